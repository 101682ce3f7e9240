#pragma once

#include <string>
#include <vector>

#include "temp_dir.h"

namespace nodeprobe {

/// A private certificate authority made with openssl at test time, with leaf
/// certificates signed by it.
class TestPki {
 public:
  /// Makes the root ("ca.pem"), valid for rootDays, and one leaf ("server")
  /// valid for the loopback names: localhost, 127.0.0.1, ::1, and the test
  /// names in TestHostNames(). A chain ends no later than its root, so a
  /// leaf that is to end weeks ahead wants a root of longer validity.
  explicit TestPki(int rootDays = 3);
  const std::string& dir() const { return dir_.path(); }
  std::string caFile() const { return dir_.File("ca.pem"); }
  std::string serverCert() const { return dir_.File("server.pem"); }
  std::string serverKey() const { return dir_.File("server.key"); }

  /// Signs with the root a leaf certificate whose subject Common Name is cn,
  /// carrying the given subjectAltName entries ("DNS:x", "IP:y"; none: no
  /// such extension at all), valid for days from now (a negative number: it
  /// ended that many days ago). Returns the base path: base + ".pem" and
  /// base + ".key". Throws when openssl fails.
  std::string SignLeaf(const std::string& name, const std::string& cn, const std::vector<std::string>& sans,
                       int days) const;
  /// Makes another leaf named name, valid only for sans for a few days.
  std::string MakeLeaf(const std::string& name, const std::vector<std::string>& sans) const;
  /// Like MakeLeaf, but the certificate's validity ended a day ago.
  std::string MakeExpiredLeaf(const std::string& name, const std::vector<std::string>& sans) const;
  /// Like MakeLeaf, but valid only from a day from now on, for a day.
  std::string MakeFutureLeaf(const std::string& name, const std::vector<std::string>& sans) const;
  /// A leaf signed by its own key, valid for sans; returns the base path.
  std::string MakeSelfSignedLeaf(const std::string& name, const std::vector<std::string>& sans) const;
  /// Makes an unrelated self-signed root; returns its certificate file.
  std::string MakeOtherRoot();

 private:
  // The leaf's extensions (base + ".ext"), key and signing request.
  void WriteLeafRequest(const std::string& base, const std::string& cn, const std::vector<std::string>& sans) const;

  TempDir dir_;
};

/// Host names that the server certificate of TestPki covers besides loopback.
inline std::vector<std::string> TestHostNames() { return {"probe.test", "proxy.test", "other.probe.test"}; }

}  // namespace nodeprobe
