#pragma once

// What the fleet tests share: durations scaled down, host files made from
// real nodeprobe-metrics runs, the counting receiver's notifications, and
// queries of the daemons on loopback.

#include <string>
#include <vector>

#include "http_server.h"
#include "private_host_fixture.h"
#include "refusing_port.h"
#include "temp_dir.h"
#include "test_pki.h"

namespace nodeprobe {

/// Seconds since the epoch, by the wall clock.
double Now();

// ---- Durations scaled down ----

/// Seconds of a Prometheus duration such as "1h30m" or "250ms"; -1 if it is none.
double DurationSeconds(const std::string& text);

/// The duration divided by scale, in whole milliseconds (at least one); a
/// text that is no duration comes back as it is.
std::string Scaled(const std::string& duration, double scale);

/// The rules with for, keep_firing_for, group intervals, range and subquery
/// selectors and offsets divided by scale. Thresholds written as numbers of
/// seconds (time() - x > 30 * 60) are left as they are.
std::string ScaleRules(std::string rules, double scale);

/// The Alertmanager configuration with its timings divided by scale and
/// every webhook pointed at webhookBase followed by the receiver's name.
std::string AdaptAlertmanager(const std::string& config, const std::string& webhookBase, double scale);

// ---- Host files from real runs ----

enum class Situation { Healthy, Refused, Failing, Stopped };

struct Recorded {
  std::string text;
  std::string server;  // the server label the run wrote, replaced per host
};

/// One nodeprobe-metrics run a situation on a fixture host with two runners,
/// be-1 and be-2, of one https server.
class FleetRecorder : public PrivateHostTest {
 protected:
  void Arrange() override;
  Recorded Record(Situation situation);

  TestPki pki_;
  HttpServer tls_{HttpServer::Options{pki_.serverCert(), pki_.serverKey(), 200}};
  RefusingPort refusing_;
};

/// A host of the fleet: its server, and a unit prefix of its own.
struct Host {
  std::string name;    // "host-017"
  std::string server;  // "https://ci-a.fleet.test"
  std::string unitPrefix;
  double variation;  // durations are multiplied by it
};

/// The recorded file as this host writes it: its server and units in place
/// of the fixture's, the certificate ending at certificateEnd, durations
/// varied.
std::string HostFile(const Recorded& recorded, const Host& host, double certificateEnd);

/// Writes a host's file into dir/hosts/NAME, whole: a scrape sees the old
/// file or the new one.
void WriteHostFile(const TempDir& dir, const Host& host, const std::string& text);

// ---- The counting receiver (fleet_server.py) ----

/// One line of the counting receiver's file.
struct Notification {
  std::string receiver, status, servers, alertnames;
  int alerts = 0;
  std::string sites;         // the alerts' sites, sorted, comma-separated
  std::string sender;        // the Alertmanager that sent it (its external URL)
  double at = 0;             // when it came, in seconds since the epoch
  std::string descriptions;  // the alerts' descriptions, " | " between them
};

std::vector<Notification> ReadNotifications(const std::string& file);

// ---- The daemons ----

/// The body of a GET of url; empty when it failed.
std::string Get(const std::string& url, const TempDir& scratch);

/// The value of a one-element instant query of the Prometheus at port; 0
/// when the result is empty, -1 when the query failed.
double Query(int port, const std::string& expr, const TempDir& scratch);

}  // namespace nodeprobe
