#include "probe/trust_roots.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/c_ptr.h"
#include "common/fd.h"
#include "files.h"
#include "temp_dir.h"

namespace nodeprobe {

namespace {

namespace fs = std::filesystem;

using KeyPtr = CPtr<EVP_PKEY, EVP_PKEY_free>;
using CertPtr = CPtr<X509, X509_free>;

// A key and its certificate, signed by itself or by an issuer.
struct Identity {
  KeyPtr key;
  CertPtr cert;
};

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  ASSERT_NE(ext, nullptr);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Makes a certificate for commonName, signed by issuer (or self-signed when
// issuer is null); CAs get the extensions that verification insists on.
Identity MakeIdentity(const char* commonName, const Identity* issuer, bool ca) {
  Identity id;
  id.key.reset(EVP_EC_gen("P-256"));
  id.cert.reset(X509_new());
  X509* cert = id.cert.get();
  X509_set_version(cert, X509_VERSION_3);
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509* issuerCert = issuer ? issuer->cert.get() : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(issuerCert));
  X509_set_pubkey(cert, id.key.get());
  if (ca) {
    AddExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(cert, issuerCert, NID_subject_key_identifier, "hash");
  }
  // Key identifiers tell apart issuers that share a name, as in real chains.
  AddExtension(cert, issuerCert, NID_authority_key_identifier, "keyid:always");
  X509_sign(cert, issuer ? issuer->key.get() : id.key.get(), EVP_sha256());
  return id;
}

// A PEM certificate block holding the given bytes.
std::string PemOfBytes(const std::string& der) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio(bio, "CERTIFICATE", "", reinterpret_cast<const unsigned char*>(der.data()),
                static_cast<long>(der.size()));
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

std::string Der(const Identity& id) {
  unsigned char* data = nullptr;
  int size = i2d_X509(id.cert.get(), &data);
  std::string out(reinterpret_cast<char*>(data), static_cast<std::size_t>(size));
  OPENSSL_free(data);
  return out;
}

std::string Pem(const Identity& id) { return PemOfBytes(Der(id)); }

std::string Bundle(const std::vector<const Identity*>& ids) {
  std::string out;
  for (const Identity* id : ids) out += Pem(*id);
  return out;
}

std::string WithCrlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Whether the certificate has been decoded into the store's own objects.
bool InStore(X509_STORE* store, const Identity& id) {
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    if (cert != nullptr && X509_cmp(cert, id.cert.get()) == 0) return true;
  }
  return false;
}

// Verifies leaf with the given untrusted intermediates against the store.
bool Verifies(X509_STORE* store, const Identity& leaf, const std::vector<const Identity*>& chain) {
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  for (const Identity* id : chain) sk_X509_push(untrusted, id->cert.get());
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  bool ok = X509_STORE_CTX_init(ctx, store, leaf.cert.get(), untrusted) == 1 && X509_verify_cert(ctx) == 1;
  X509_STORE_CTX_free(ctx);
  sk_X509_free(untrusted);
  return ok;
}

// Whether the store trusts the certificate itself as an anchor.
bool Trusts(X509_STORE* store, const Identity& id) { return Verifies(store, id, {}); }

using StorePtr = CPtr<X509_STORE, X509_STORE_free>;

// The reference the lazy store must behave like: every root decoded up front.
StorePtr EagerStore(const std::vector<const Identity*>& roots) {
  StorePtr store(X509_STORE_new());
  X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
  for (const Identity* id : roots) X509_STORE_add_cert(store.get(), id->cert.get());
  return store;
}

class TrustRootsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    a_ = new Identity(MakeIdentity("Root A", nullptr, true));
    b_ = new Identity(MakeIdentity("Root B", nullptr, true));
    c_ = new Identity(MakeIdentity("Root C", nullptr, true));
  }
  static void TearDownTestSuite() {
    delete a_;
    delete b_;
    delete c_;
  }
  static Identity* a_;
  static Identity* b_;
  static Identity* c_;
  TempDir tmp_;
};
Identity* TrustRootsTest::a_ = nullptr;
Identity* TrustRootsTest::b_ = nullptr;
Identity* TrustRootsTest::c_ = nullptr;

TEST(TrustSources, DefaultsAndVariables) {
  const std::vector<std::string> defaultFiles = {
      "/etc/ssl/certs/ca-certificates.crt",
      "/etc/pki/tls/certs/ca-bundle.crt",
      "/etc/ssl/ca-bundle.pem",
      "/etc/pki/tls/cacert.pem",
      "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
      "/etc/ssl/cert.pem",
  };
  const std::vector<std::string> defaultDirs = {"/etc/ssl/certs", "/etc/pki/tls/certs", "/system/etc/security/cacerts"};
  struct Case {
    const char* certFile;
    const char* certDir;
    std::vector<std::string> files;
    std::vector<std::string> dirs;
  };
  const Case cases[] = {
      {nullptr, nullptr, defaultFiles, defaultDirs},
      {"", "", defaultFiles, defaultDirs},
      {"/x/my roots.pem", nullptr, {"/x/my roots.pem"}, defaultDirs},
      {nullptr, "/a", defaultFiles, {"/a"}},
      {"/f", "/a:/b c:/d", {"/f"}, {"/a", "/b c", "/d"}},
      {nullptr, ":/a::/b:", defaultFiles, {"/a", "/b"}},
      {nullptr, ":", defaultFiles, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.certFile ? c.certFile : "(unset)") + " | " + (c.certDir ? c.certDir : "(unset)"));
    TrustSources s = TrustSources::FromValues(c.certFile, c.certDir);
    EXPECT_EQ(s.files, c.files);
    EXPECT_EQ(s.directories, c.dirs);
  }
}

TEST(TrustSources, FromEnvironmentReadsBothVariables) {
  std::optional<std::string> oldFile, oldDir;
  if (const char* v = std::getenv("SSL_CERT_FILE")) oldFile = v;
  if (const char* v = std::getenv("SSL_CERT_DIR")) oldDir = v;

  ::setenv("SSL_CERT_FILE", "/tmp/one.pem", 1);
  ::setenv("SSL_CERT_DIR", "/d1:/d2", 1);
  TrustSources set = TrustSources::FromEnvironment();
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
  TrustSources unset = TrustSources::FromEnvironment();

  if (oldFile) ::setenv("SSL_CERT_FILE", oldFile->c_str(), 1);
  if (oldDir) ::setenv("SSL_CERT_DIR", oldDir->c_str(), 1);

  EXPECT_EQ(set.files, std::vector<std::string>{"/tmp/one.pem"});
  EXPECT_EQ(set.directories, (std::vector<std::string>{"/d1", "/d2"}));
  EXPECT_EQ(unset.files.size(), 6u);
  EXPECT_EQ(unset.directories.size(), 3u);
}

TEST_F(TrustRootsTest, FirstReadableFileWins) {
  WriteFile(tmp_ / "b.pem", Pem(*b_));
  WriteFile(tmp_ / "c.pem", Pem(*c_));
  WriteFile(tmp_ / "empty.pem", "");
  fs::create_directory(tmp_ / "adir");
  const std::string missing = (tmp_ / "missing.pem").string();
  const std::string dir = (tmp_ / "adir").string();  // opens, but cannot be read
  const std::string b = (tmp_ / "b.pem").string();
  const std::string c = (tmp_ / "c.pem").string();
  const std::string empty = (tmp_ / "empty.pem").string();

  {
    TrustRoots roots({{missing, dir, b, c}, {}});
    X509_STORE* store = roots.Store();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(roots.Stats().certificatesFound, 1u);
    EXPECT_TRUE(Trusts(store, *b_));
    EXPECT_FALSE(Trusts(store, *c_));
  }
  {
    // A file with no certificate still ends the search; an empty one is
    // not even read.
    TrustRoots roots({{missing, empty, c}, {}});
    EXPECT_FALSE(Trusts(roots.Store(), *c_));
    EXPECT_EQ(roots.Stats().filesRead, 0u);
    EXPECT_EQ(roots.Stats().certificatesFound, 0u);
  }
  {
    TrustRoots roots({{missing, dir}, {}});
    ASSERT_NE(roots.Store(), nullptr);
    EXPECT_EQ(roots.Stats().certificatesFound, 0u);
  }
}

TEST_F(TrustRootsTest, EveryFileOfEachDirectoryUnderAnyName) {
  TempDir outside;
  const fs::path d1 = tmp_ / "d1";
  const fs::path d2 = tmp_ / "d2";
  fs::create_directories(d1 / "sub");
  fs::create_directory(d2);
  WriteFile(d1 / "odd name, not hashed.txt", Pem(*a_));
  WriteFile(d1 / "sub" / "c.pem", Pem(*c_));  // not read: directories are not walked into
  WriteFile(outside / "b", Pem(*b_));
  fs::create_symlink(outside / "b", d2 / "link to b");
  fs::create_symlink(tmp_ / "nowhere", d2 / "dangling");
  fs::create_symlink(d1 / "sub", d2 / "link to a directory");

  TrustRoots roots({{}, {d1.string(), (tmp_ / "no such dir").string(), d2.string()}});
  X509_STORE* store = roots.Store();
  EXPECT_EQ(roots.Stats().certificatesFound, 2u);
  EXPECT_TRUE(Trusts(store, *a_));
  EXPECT_TRUE(Trusts(store, *b_));
  EXPECT_FALSE(Trusts(store, *c_));
}

// What was opened in a directory while the roots were read: the entries'
// names, and "." for the directory itself.
std::vector<std::string> OpenedIn(int inotifyFd) {
  std::vector<std::string> opened;
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = ::read(inotifyFd, events, sizeof events)) > 0;) {
    for (char* p = events; p < events + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      opened.push_back(event->len > 0 ? event->name : ".");
      p += sizeof(inotify_event) + event->len;
    }
  }
  return opened;
}

// A FIFO may never answer and a device may act on being opened, pseudo-files
// say they are empty: only non-empty regular files are opened, and a
// directory named twice, under another path too, is opened once.
TEST_F(TrustRootsTest, OpensOnlyNonEmptyRegularFilesAndEachDirectoryOnce) {
  const fs::path dir = tmp_ / "certs";
  fs::create_directory(dir);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  WriteFile(dir / "empty.pem", "");
  WriteFile(dir / "a.pem", Pem(*a_));
  fs::create_directory_symlink(dir, tmp_ / "same certs");
  WriteFile(tmp_ / "b.pem", Pem(*b_));
  Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch.valid());
  ASSERT_GE(::inotify_add_watch(watch.get(), dir.c_str(), IN_OPEN), 0);

  TrustRoots roots({{(dir / "fifo").string(), (dir / "empty.pem").string(), (tmp_ / "b.pem").string()},
                    {dir.string(), (tmp_ / "same certs").string(), (dir / "fifo").string()}});
  X509_STORE* store = roots.Store();
  EXPECT_EQ(OpenedIn(watch.get()), (std::vector<std::string>{".", "a.pem"}));
  // The empty file ended the search of the file list.
  EXPECT_FALSE(Trusts(store, *b_));
  EXPECT_TRUE(Trusts(store, *a_));
}

TEST_F(TrustRootsTest, EachFileAndCertificateReadAndDecodedOnce) {
  // The layout of a hashed directory: the bundle inside it, per-certificate
  // files repeating the bundle's blocks, and hash links to those files.
  const fs::path dir = tmp_ / "certs";
  fs::create_directory(dir);
  WriteFile(dir / "bundle.crt", Pem(*a_) + Pem(*b_));
  WriteFile(dir / "a.pem", Pem(*a_));
  WriteFile(dir / "b.pem", WithCrlf(Pem(*b_)));  // other bytes, same certificate
  WriteFile(dir / "c.pem", Pem(*c_) + Pem(*c_));
  fs::create_symlink("a.pem", dir / "1a2b3c4d.0");
  fs::create_symlink("c.pem", dir / "5e6f7a8b.0");

  TrustRoots roots({{(dir / "bundle.crt").string()}, {dir.string(), dir.string()}});
  X509_STORE* store = roots.Store();
  TrustLoadStats stats = roots.Stats();
  EXPECT_EQ(stats.filesRead, 4u);
  // The bundle's two blocks, b.pem's and c.pem's two: a.pem repeats one of
  // the bundle's byte for byte and is not read as PEM again.
  EXPECT_EQ(stats.pemBlocksRead, 5u);
  EXPECT_EQ(stats.certificatesFound, 3u);
  EXPECT_EQ(stats.certificatesDecoded, 0u);  // reading decodes nothing

  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(Trusts(store, *a_));
    EXPECT_TRUE(Trusts(store, *b_));
    EXPECT_TRUE(Trusts(store, *c_));
  }
  EXPECT_EQ(roots.Stats().certificatesDecoded, 3u);
}

// A file is left unread as PEM only when it is, byte for byte, one block as
// the reader took it from a file before (with the lines it skipped to reach
// the BEGIN line), whatever that block held.
TEST_F(TrustRootsTest, AFileRepeatingABlockAsReadBeforeIsNotReadAgain) {
  std::string refused = Pem(*c_);
  refused.insert(refused.find('\n') + 10, "*");
  const std::string commentedB = "# b\n" + Pem(*b_);
  WriteFile(tmp_ / "bundle.pem", Pem(*a_) + refused + commentedB);
  const fs::path dir = tmp_ / "certs";
  fs::create_directory(dir);
  WriteFile(dir / "a.pem", Pem(*a_));
  WriteFile(dir / "refused.pem", refused);
  WriteFile(dir / "b.pem", commentedB);
  WriteFile(dir / "b-alone.pem", Pem(*b_));  // not one of the bundle's blocks as read
  WriteFile(dir / "c.pem", Pem(*c_));

  TrustRoots roots({{(tmp_ / "bundle.pem").string()}, {dir.string()}});
  X509_STORE* store = roots.Store();
  EXPECT_EQ(roots.Stats().filesRead, 6u);
  EXPECT_EQ(roots.Stats().pemBlocksRead, 5u);  // the bundle's three, b-alone.pem's and c.pem's
  EXPECT_EQ(roots.Stats().certificatesFound, 3u);
  EXPECT_TRUE(Trusts(store, *a_));
  EXPECT_TRUE(Trusts(store, *b_));
  EXPECT_TRUE(Trusts(store, *c_));
}

TEST_F(TrustRootsTest, MalformedBlocksAreSkipped) {
  const std::string a = Pem(*a_);
  const std::string b = Pem(*b_);
  std::string c = Pem(*c_);
  std::string trusted = c;  // same body, a type that does not count
  trusted.replace(trusted.find("BEGIN CERTIFICATE"), 17, "BEGIN TRUSTED CERTIFICATE");
  trusted.replace(trusted.find("END CERTIFICATE"), 15, "END TRUSTED CERTIFICATE");
  std::string badBase64 = c;
  badBase64.insert(badBase64.find('\n') + 10, "*");
  std::string withHeader = c;  // a header ahead of the body: not a plain certificate block
  withHeader.insert(withHeader.find('\n') + 1, "Comment: one header line\n\n");
  std::string truncatedDer = c;  // valid base64 without its first line: not a certificate
  truncatedDer.erase(truncatedDer.find('\n') + 1, 65);

  const std::string text =
      "random text before\n"
      "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n" +
      badBase64 + a + truncatedDer + "-----BEGIN CERTIFICATE-----\nTUlJ\n" +  // cut short by the next block
      b + trusted + withHeader +
      "-----BEGIN CERTIFICATE-----\nTUlJ\n-----END X509 CRL-----\n"
      "  -----BEGIN CERTIFICATE-----\n" +
      c.substr(c.find('\n') + 1) +             // indented begin line
      "-----BEGIN CERTIFICATE-----\nTUlJQ\n";  // never ended
  WriteFile(tmp_ / "mixed.pem", text);

  TrustRoots roots({{(tmp_ / "mixed.pem").string()}, {}});
  X509_STORE* store = roots.Store();
  EXPECT_EQ(roots.Stats().certificatesFound, 2u);
  EXPECT_TRUE(Trusts(store, *a_));
  EXPECT_TRUE(Trusts(store, *b_));
  EXPECT_FALSE(Trusts(store, *c_));
}

// Each case holds against the lazily filled store and against one holding
// every root from the start; a verification decodes only the roots named by
// the chain it builds.
TEST_F(TrustRootsTest, VerifiesLikeAStoreOfEveryRootDecodingOnlyWhatItUses) {
  Identity intermediate = MakeIdentity("Intermediate", a_, true);
  Identity leaf = MakeIdentity("server.test", &intermediate, false);
  Identity stranger = MakeIdentity("other.test", b_, false);
  // Two roots with one name and different keys, each with its own leaf.
  Identity twin1 = MakeIdentity("Twin Root", nullptr, true);
  Identity twin2 = MakeIdentity("Twin Root", nullptr, true);
  Identity leaf1 = MakeIdentity("one.test", &twin1, false);
  Identity leaf2 = MakeIdentity("two.test", &twin2, false);

  struct Check {
    const Identity* leaf;
    std::vector<const Identity*> untrusted;
    bool verifies;
  };
  struct Case {
    const char* name;
    std::vector<const Identity*> roots;  // the bundle, in this order
    std::vector<Check> checks;           // run in this order on one store
    std::size_t decoded;
  };
  const Case cases[] = {
      {"chain to a loaded root", {c_, a_, b_}, {{&leaf, {&intermediate}, true}}, 1},
      {"intermediate missing", {c_, a_, b_}, {{&leaf, {}, false}}, 0},
      {"unknown root", {a_, c_}, {{&stranger, {}, false}}, 0},
      {"loaded intermediate is an anchor", {c_, &intermediate}, {{&leaf, {}, true}}, 1},
      {"empty store", {}, {{&leaf, {&intermediate}, false}}, 0},
      {"roots sharing a name are all there", {a_, &twin1, &twin2}, {{&leaf2, {}, true}, {&leaf1, {}, true}}, 2},
      {"a name is not enough", {&twin1}, {{&leaf2, {}, false}, {&leaf1, {}, true}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = tmp_ / "bundle.pem";
    WriteFile(file, Bundle(c.roots));
    TrustRoots roots({{file.string()}, {}});
    StorePtr eager = EagerStore(c.roots);
    for (const Check& check : c.checks) {
      EXPECT_EQ(Verifies(roots.Store(), *check.leaf, check.untrusted), check.verifies);
      EXPECT_EQ(Verifies(eager.get(), *check.leaf, check.untrusted), check.verifies);
    }
    EXPECT_EQ(roots.Stats().certificatesFound, c.roots.size());
    EXPECT_EQ(roots.Stats().certificatesDecoded, c.decoded);
  }
}

TEST_F(TrustRootsTest, OnlyTheMatchingRootEntersTheStore) {
  Identity intermediate = MakeIdentity("Intermediate", a_, true);
  Identity leaf = MakeIdentity("server.test", &intermediate, false);
  WriteFile(tmp_ / "bundle.pem", Bundle({b_, a_, c_}));
  TrustRoots roots({{(tmp_ / "bundle.pem").string()}, {}});
  X509_STORE* store = roots.Store();
  EXPECT_FALSE(InStore(store, *a_));
  ASSERT_TRUE(Verifies(store, leaf, {&intermediate}));
  EXPECT_TRUE(InStore(store, *a_));
  EXPECT_FALSE(InStore(store, *b_));
  EXPECT_FALSE(InStore(store, *c_));
}

TEST_F(TrustRootsTest, CertificatesInUnusualEncodingsAreDecodedWhenRead) {
  // The same root with its outer length in indefinite form: still a
  // certificate to the decoder, but not followed by the index's walk.
  Identity twin1 = MakeIdentity("Twin Root", nullptr, true);
  Identity twin2 = MakeIdentity("Twin Root", nullptr, true);
  Identity leaf1 = MakeIdentity("one.test", &twin1, false);
  Identity leaf2 = MakeIdentity("two.test", &twin2, false);
  std::string der = Der(twin1);
  ASSERT_EQ(static_cast<unsigned char>(der[1]), 0x82);
  std::string indefinite = "\x30\x80" + der.substr(4) + std::string(2, '\0');
  WriteFile(tmp_ / "bundle.pem", PemOfBytes(indefinite) + Pem(twin2));

  TrustRoots roots({{(tmp_ / "bundle.pem").string()}, {}});
  X509_STORE* store = roots.Store();
  EXPECT_EQ(roots.Stats().certificatesFound, 2u);
  EXPECT_EQ(roots.Stats().certificatesDecoded, 1u);
  // The root decoded early must not hide its namesake from the lookup.
  EXPECT_TRUE(Verifies(store, leaf2, {}));
  EXPECT_TRUE(Verifies(store, leaf1, {}));
  EXPECT_EQ(roots.Stats().certificatesDecoded, 2u);
}

TEST_F(TrustRootsTest, LoadsOnceOnFirstUse) {
  WriteFile(tmp_ / "a.pem", Pem(*a_));
  TrustRoots roots({{(tmp_ / "a.pem").string()}, {tmp_.path()}});
  EXPECT_EQ(roots.Stats().filesRead, 0u);
  X509_STORE* first = roots.Store();
  WriteFile(tmp_ / "b.pem", Pem(*b_));
  EXPECT_EQ(roots.Store(), first);
  EXPECT_TRUE(Trusts(first, *a_));
  EXPECT_FALSE(Trusts(first, *b_));
  EXPECT_EQ(roots.Stats().filesRead, 1u);
  EXPECT_EQ(roots.Stats().certificatesFound, 1u);
}

TEST_F(TrustRootsTest, StoreOutlivesItsRoots) {
  // Callers keep their own reference to the store (a TLS context does).
  Identity leaf = MakeIdentity("server.test", a_, false);
  WriteFile(tmp_ / "a.pem", Pem(*a_));
  X509_STORE* kept = nullptr;
  {
    TrustRoots roots({{(tmp_ / "a.pem").string()}, {}});
    kept = roots.Store();
    ASSERT_EQ(X509_STORE_up_ref(kept), 1);
  }
  EXPECT_TRUE(Verifies(kept, leaf, {}));
  X509_STORE_free(kept);
}

}  // namespace

}  // namespace nodeprobe
