/*
 * Builds a throwaway certificate authority by running the openssl command-line tool inside a
 * TempDir. The constructor makes a self-signed EC root (ca.pem, ca.key) and a "server" leaf. Each
 * leaf first gets a key, signing request and extension file from WriteLeafRequest, and is then
 * signed either by openssl x509, with a validity in days from now, or by openssl ca, with set
 * start and end dates. Each openssl run appends to openssl.log and throws with that log when it
 * exits nonzero.
 */
#include "test_pki.h"

#include <ctime>
#include <stdexcept>

#include "child_process.h"
#include "files.h"

namespace nodeprobe {

namespace {

void OpenSsl(const std::string& dir, std::vector<std::string> args) {
  // The program path goes first, so args[1] is the subcommand named in the error message.
  args.insert(args.begin(), "/usr/bin/openssl");
  // RunToCompletion appends to the log, so a failure message also carries the output of earlier
  // openssl runs.
  if (RunToCompletion(args, dir + "/openssl.log") != 0) {
    throw std::runtime_error("openssl " + args[1] + " failed: " + ReadFile(dir + "/openssl.log"));
  }
}

// A self-signed root with an EC key (quick to make).
void MakeRoot(const std::string& dir, const std::string& base, const std::string& cn, int days = 3) {
  // -nodes leaves the key unencrypted so servers load it without a passphrase; CA:TRUE and
  // keyCertSign let the root sign leaves.
  OpenSsl(dir, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                base + ".key", "-out", base + ".pem", "-days", std::to_string(days), "-subj", "/CN=" + cn, "-addext",
                "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

// A time as openssl ca takes it: YYYYMMDDHHMMSSZ.
std::string CaTime(std::time_t when) {
  std::tm tm{};
  // UTC, to match the trailing Z; a time of 0 gives "19700101000000Z".
  gmtime_r(&when, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &tm);
  return text;
}

std::string SanList(const std::vector<std::string>& sans) {
  std::string list;
  // Joins with commas: {"DNS:a", "IP:b"} gives "DNS:a,IP:b".
  for (const std::string& s : sans) list += (list.empty() ? "" : ",") + s;
  return list;
}

}  // namespace

TestPki::TestPki(int rootDays) {
  MakeRoot(dir_.path(), dir_.File("ca"), "nodeprobe test root", rootDays);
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

void TestPki::WriteLeafRequest(const std::string& base, const std::string& cn,
                               const std::vector<std::string>& sans) const {
  std::string extensions = "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n";
  // With no sans the line is left out, so the certificate carries no subjectAltName extension at
  // all.
  if (!sans.empty()) extensions += "subjectAltName=" + SanList(sans) + "\n";
  WriteFile(base + ".ext", extensions);
  OpenSsl(dir_.path(), {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                        base + ".key", "-out", base + ".csr", "-subj", "/CN=" + cn});
}

std::string TestPki::MakeFutureLeaf(const std::string& name, const std::vector<std::string>& sans) const {
  // openssl x509 sets no start date of its own choosing; openssl ca does,
  // with a database of its own.
  const std::string base = dir_.File(name);
  WriteLeafRequest(base, name, sans);
  const std::string db = base + ".db";
  // openssl ca needs an existing index file, even an empty one.
  WriteFile(db, "");
  // unique_subject = no lets several leaves share a subject; the policy requires only a
  // commonName.
  WriteFile(base + ".cnf", "[ca]\ndefault_ca = test\n[test]\ndatabase = " + db + "\nnew_certs_dir = " + dir_.path() +
                               "\nserial = " + base +
                               ".serial\ndefault_md = sha256\npolicy = any\n"
                               "unique_subject = no\n[any]\ncommonName = supplied\n");
  WriteFile(base + ".serial", "1000\n");
  const std::time_t now = std::time(nullptr);
  // The start is 86400 s from now and the end 172800 s from now, so the leaf is valid for one day
  // starting tomorrow.
  OpenSsl(dir_.path(), {"ca", "-batch", "-notext", "-config", base + ".cnf", "-in", base + ".csr", "-cert", caFile(),
                        "-keyfile", dir_.File("ca.key"), "-startdate", CaTime(now + 86400), "-enddate",
                        CaTime(now + 2 * 86400), "-extfile", base + ".ext", "-out", base + ".pem"});
  return base;
}

std::string TestPki::MakeSelfSignedLeaf(const std::string& name, const std::vector<std::string>& sans) const {
  const std::string base = dir_.File(name);
  OpenSsl(dir_.path(), {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", base + ".key", "-out", base + ".pem", "-days", "3", "-subj", "/CN=" + name,
                        "-addext", "subjectAltName=" + SanList(sans), "-addext", "basicConstraints=CA:FALSE"});
  return base;
}

std::string TestPki::SignLeaf(const std::string& name, const std::string& cn, const std::vector<std::string>& sans,
                              int days) const {
  const std::string base = dir_.File(name);
  WriteLeafRequest(base, cn, sans);
  OpenSsl(dir_.path(),
          {"x509", "-req", "-in", base + ".csr", "-CA", caFile(), "-CAkey", dir_.File("ca.key"), "-CAcreateserial",
           "-days", std::to_string(days), "-extfile", base + ".ext", "-out", base + ".pem"});
  return base;
}

std::string TestPki::MakeOtherRoot() {
  // Uses MakeRoot's default validity of 3 days.
  MakeRoot(dir_.path(), dir_.File("other-ca"), "unrelated root");
  return dir_.File("other-ca.pem");
}

}  // namespace nodeprobe
