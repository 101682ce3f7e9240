/*
 * Issues test leaf certificates by running the openssl command line against a TestPki's root. A
 * helper runs one openssl subcommand and turns a nonzero exit into an exception that carries its
 * log. SignCustomLeaf writes an extension file, makes a fresh P-256 key and signing request, and
 * then has the root key sign that request.
 */
#include "custom_leaf.h"

#include <stdexcept>

#include "servers.h"

namespace nodeprobe {

namespace {

// Putting the program path in front makes args[1] the subcommand, which the error message names.
void OpenSsl(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/openssl");
  if (RunToCompletion(args, dir + "/openssl-custom.log") != 0) {
    throw std::runtime_error("openssl " + args[1] + " failed: " + ReadFile(dir + "/openssl-custom.log"));
  }
}

}  // namespace

std::string SignCustomLeaf(const TestPki& pki, const std::string& name, const std::string& cn,
                           const std::vector<std::string>& sans, int days) {
  const std::string base = pki.dir() + "/" + name;
  std::string extensions = "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n";
  std::string sanList;
  // Joins the entries with commas, so {"DNS:a", "IP:b"} gives "DNS:a,IP:b". An empty list adds no
  // subjectAltName line at all.
  for (const std::string& s : sans) sanList += (sanList.empty() ? "" : ",") + s;
  if (!sanList.empty()) extensions += "subjectAltName=" + sanList + "\n";
  WriteFile(base + ".ext", extensions);
  OpenSsl(pki.dir(), {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                      base + ".key", "-out", base + ".csr", "-subj", "/CN=" + cn});
  OpenSsl(pki.dir(),
          {"x509", "-req", "-in", base + ".csr", "-CA", pki.caFile(), "-CAkey", pki.dir() + "/ca.key",
           "-CAcreateserial", "-days", std::to_string(days), "-extfile", base + ".ext", "-out", base + ".pem"});
  return base;
}

}  // namespace nodeprobe
