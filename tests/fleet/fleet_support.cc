#include "fleet_support.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "child_process.h"
#include "files.h"

namespace nodeprobe {

namespace {

constexpr char kCurl[] = "/usr/bin/curl";

// Replaces capture group 2 of every match of pattern with its scaled value.
std::string ScaleMatches(const std::string& text, const std::regex& pattern, double scale) {
  std::string out;
  auto last = text.cbegin();
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    out.append(last, m[2].first);
    out += Scaled(m[2].str(), scale);
    last = m[2].second;
  }
  out.append(last, text.cend());
  return out;
}

// What `systemctl show` answers for a unit, as the fake systemctl prints it.
std::string ShowText(const std::string& active, const std::string& sub) {
  return "LoadState=loaded\nActiveState=" + active + "\nSubState=" + sub +
         "\nNRestarts=0\nActiveEnterTimestamp=@1765000000\n";
}

}  // namespace

double Now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

double DurationSeconds(const std::string& text) {
  static const std::regex part("(\\d+)(ms|s|m|h|d|w|y)");
  static const std::map<std::string, double> unit{{"ms", 0.001}, {"s", 1},      {"m", 60},      {"h", 3600},
                                                  {"d", 86400},  {"w", 604800}, {"y", 31536000}};
  double total = 0;
  size_t at = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), part); it != std::sregex_iterator(); ++it) {
    if (static_cast<size_t>(it->position()) != at) return -1;
    total += std::stod((*it)[1]) * unit.at((*it)[2]);
    at += static_cast<size_t>(it->length());
  }
  return at == text.size() && at > 0 ? total : -1;
}

std::string Scaled(const std::string& duration, double scale) {
  double value = DurationSeconds(duration);
  if (value < 0) return duration;
  long long ms = std::max(1LL, std::llround(value * 1000 / scale));
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
}

std::string ScaleRules(std::string rules, double scale) {
  rules = ScaleMatches(rules, std::regex("(\\b(?:for|keep_firing_for|interval):\\s*)(\\w+)"), scale);
  rules = ScaleMatches(rules, std::regex("(\\[)(\\d+(?:ms|s|m|h|d|w|y)(?:\\d+(?:ms|s|m|h|d|w|y))*)"), scale);
  rules = ScaleMatches(rules, std::regex("(\\[\\w+:)(\\d+(?:ms|s|m|h|d|w|y)(?:\\d+(?:ms|s|m|h|d|w|y))*)"), scale);
  return ScaleMatches(rules, std::regex("(\\boffset\\s+)(\\d+(?:ms|s|m|h|d|w|y)(?:\\d+(?:ms|s|m|h|d|w|y))*)"), scale);
}

std::string AdaptAlertmanager(const std::string& config, const std::string& webhookBase, double scale) {
  std::string scaled = ScaleMatches(
      config, std::regex("(\\b(?:group_wait|group_interval|repeat_interval|resolve_timeout):\\s*)(\\w+)"), scale);
  static const std::regex name("^\\s*-?\\s*name:\\s*['\"]?([^'\"\\s]+)");
  static const std::regex url("^(\\s*-?\\s*url:\\s*).*$");
  std::istringstream lines(scaled);
  std::string out, line, receiver;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, m, name)) receiver = m[1];
    if (std::regex_match(line, m, url)) line = m[1].str() + "'" + webhookBase + receiver + "'";
    out += line + "\n";
  }
  return out;
}

void FleetRecorder::Arrange() {
  ResolveTestNames();
  ScratchDirectory("textfile");
}

Recorded FleetRecorder::Record(Situation situation) {
  const std::string healthy = "https://probe.test:" + std::to_string(tls_.port());
  const std::string refused = "https://probe.test:" + std::to_string(refusing_.port());
  const std::string server = situation == Situation::Refused ? refused : healthy;
  const std::string url = situation == Situation::Failing ? server + "/status/503" : server;
  for (const char* runner : {"be-1", "be-2"}) {
    const std::string unit = std::string(runner) + "-runner.service";
    const bool stopped = situation == Situation::Stopped && unit == "be-1-runner.service";
    if (stopped) {
      host().AddStoppedUnit(unit);
      host().SetUnitProperties(unit, ShowText("failed", "failed"));
    } else {
      host().AddRunningUnit(unit);
      host().SetUnitProperties(unit, ShowText("active", "running"));
    }
    host().WriteRunnerConfig(std::string(runner) + "-runner", "url: " + url + "\n");
  }
  RunOutput run = host().RunMetrics({"--textfile-dir", host().dir() + "/textfile"}, {"SSL_CERT_FILE=" + pki_.caFile()});
  EXPECT_TRUE(run.exited()) << run.Describe();
  return {ReadFile(host().dir() + "/textfile/nodeprobe.prom"), server};
}

std::string HostFile(const Recorded& recorded, const Host& host, double certificateEnd) {
  std::istringstream lines(recorded.text);
  std::string out, line;
  static const std::regex unit("\\bbe-([12])-runner\\.service");
  while (std::getline(lines, line)) {
    for (size_t at; (at = line.find(recorded.server)) != std::string::npos;) {
      line.replace(at, recorded.server.size(), host.server);
    }
    line = std::regex_replace(line, unit, host.unitPrefix + "-$1-runner.service");
    const size_t space = line.rfind(' ');
    const bool sample = !line.empty() && line[0] != '#' && space != std::string::npos;
    if (sample && line.starts_with("nodeprobe_runner_server_certificate_expiry_timestamp_seconds")) {
      line = line.substr(0, space + 1) + std::to_string(static_cast<long long>(certificateEnd));
    } else if (sample && line.find("_seconds") != std::string::npos && line.find("timestamp") == std::string::npos) {
      char value[64];
      std::snprintf(value, sizeof value, "%.6f", std::stod(line.substr(space + 1)) * host.variation);
      line = line.substr(0, space + 1) + value;
    }
    out += line + "\n";
  }
  return out;
}

void WriteHostFile(const TempDir& dir, const Host& host, const std::string& text) {
  const std::string path = dir.File("hosts/" + host.name);
  WriteFile(path + ".new", text);
  std::filesystem::rename(path + ".new", path);
}

std::vector<Notification> ReadNotifications(const std::string& file) {
  std::vector<Notification> out;
  std::istringstream lines(ReadFile(file));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    f.resize(9);
    out.push_back({f[0], f[1], f[2], f[3], std::atoi(f[4].c_str()), f[5], f[6], std::atof(f[7].c_str()), f[8]});
  }
  return out;
}

std::string Get(const std::string& url, const TempDir& scratch) {
  const std::string out = scratch.File("get.out");
  std::remove(out.c_str());
  int status = RunToCompletion({kCurl, "--noproxy", "*", "-sS", "-m", "10", "-o", out, url}, scratch.File("get.log"),
                               std::chrono::milliseconds(15000));
  return status == 0 ? ReadFile(out) : "";
}

double Query(int port, const std::string& expr, const TempDir& scratch) {
  const std::string out = scratch.File("query.out");
  std::remove(out.c_str());
  int status = RunToCompletion({kCurl, "--noproxy", "*", "-sS", "-m", "10", "-o", out, "--data-urlencode",
                                "query=" + expr, "http://127.0.0.1:" + std::to_string(port) + "/api/v1/query"},
                               scratch.File("query.log"), std::chrono::milliseconds(15000));
  const std::string body = status == 0 ? ReadFile(out) : "";
  if (body.find("\"status\":\"success\"") == std::string::npos) return -1;
  static const std::regex value("\"value\":\\[[^,]+,\"([^\"]+)\"\\]");
  std::smatch m;
  return std::regex_search(body, m, value) ? std::stod(m[1]) : 0;
}

}  // namespace nodeprobe
