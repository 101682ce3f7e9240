#include "test_pki.h"

#include <stdexcept>

#include "child_process.h"
#include "files.h"

namespace nodeprobe {

namespace {

void OpenSsl(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/openssl");
  if (RunToCompletion(args, dir + "/openssl.log") != 0) {
    throw std::runtime_error("openssl " + args[1] + " failed: " + ReadFile(dir + "/openssl.log"));
  }
}

// A self-signed root with an EC key (quick to make).
void MakeRoot(const std::string& dir, const std::string& base, const std::string& cn) {
  OpenSsl(dir, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                base + ".key", "-out", base + ".pem", "-days", "3", "-subj", "/CN=" + cn, "-addext",
                "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

}  // namespace

TestPki::TestPki() {
  MakeRoot(dir_.path(), dir_.File("ca"), "nodeprobe test root");
  std::vector<std::string> sans = {"DNS:localhost", "IP:127.0.0.1", "IP:::1"};
  for (const std::string& name : TestHostNames()) sans.push_back("DNS:" + name);
  MakeLeaf("server", sans);
}

std::string TestPki::MakeLeaf(const std::string& name, const std::vector<std::string>& sans) const {
  return SignLeaf(name, name, sans, 3);
}

std::string TestPki::MakeExpiredLeaf(const std::string& name, const std::vector<std::string>& sans) const {
  // A validity of -1 days ends one day before it begins, which is now.
  return SignLeaf(name, name, sans, -1);
}

std::string TestPki::SignLeaf(const std::string& name, const std::string& cn, const std::vector<std::string>& sans,
                              int days) const {
  const std::string base = dir_.File(name);
  std::string extensions = "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n";
  std::string sanList;
  for (const std::string& s : sans) sanList += (sanList.empty() ? "" : ",") + s;
  if (!sanList.empty()) extensions += "subjectAltName=" + sanList + "\n";
  WriteFile(base + ".ext", extensions);
  OpenSsl(dir_.path(), {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                        base + ".key", "-out", base + ".csr", "-subj", "/CN=" + cn});
  OpenSsl(dir_.path(),
          {"x509", "-req", "-in", base + ".csr", "-CA", caFile(), "-CAkey", dir_.File("ca.key"), "-CAcreateserial",
           "-days", std::to_string(days), "-extfile", base + ".ext", "-out", base + ".pem"});
  return base;
}

std::string TestPki::MakeOtherRoot() {
  MakeRoot(dir_.path(), dir_.File("other-ca"), "unrelated root");
  return dir_.File("other-ca.pem");
}

}  // namespace nodeprobe
