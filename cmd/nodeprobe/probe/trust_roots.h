#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/x509_vfy.h>

namespace nodeprobe {

/// Where the trusted root certificates come from.
struct TrustSources {
  std::vector<std::string> files;        // the first of these that can be read is used
  std::vector<std::string> directories;  // every file in each of these is used

  /// The host's default locations, with SSL_CERT_FILE replacing the file list
  /// and SSL_CERT_DIR (colon-separated) replacing the directory list.
  static TrustSources FromEnvironment();

  /// The same, from the given values of SSL_CERT_FILE and SSL_CERT_DIR; a null
  /// or empty value keeps that default list. Empty entries of the directory
  /// list are dropped.
  static TrustSources FromValues(const char* certFile, const char* certDir);
};

/// What the roots cost so far: how many files were read whole, how many PEM
/// blocks OpenSSL's reader took from them (a file that repeats, byte for
/// byte, one block of a file read before is not read again), how many distinct
/// certificates were found in them (each kept as its encoded bytes, filed
/// under its subject name), and how many of those were decoded in full.
/// Certificates are decoded only when a verification asks for their subject.
struct TrustLoadStats {
  std::size_t filesRead = 0;
  std::size_t pemBlocksRead = 0;
  std::size_t certificatesFound = 0;
  std::size_t certificatesDecoded = 0;
};

/// The found certificates by subject name; defined in trust_roots.cc.
class TrustIndex;

/// The trusted roots, read on first use and kept for the life of the object.
/// Every found certificate is a trust anchor, self-signed or not.
class TrustRoots {
 public:
  explicit TrustRoots(TrustSources sources);
  ~TrustRoots();
  TrustRoots(const TrustRoots&) = delete;
  TrustRoots& operator=(const TrustRoots&) = delete;

  /// The store of every root, reading the sources on the first call. A root
  /// enters the store's own list of objects only once a verification has
  /// looked up its subject name. The store is owned by this object; callers
  /// that keep it take their own reference. An empty store (no roots found)
  /// makes every verification fail; null only when the store itself could not
  /// be allocated.
  X509_STORE* Store();

  /// What the roots have cost up to now (zero before the first Store() call).
  TrustLoadStats Stats() const;

 private:
  TrustSources sources_;
  X509_STORE* store_ = nullptr;
  TrustIndex* index_ = nullptr;  // owned by store_, which frees it with itself
  std::once_flag loaded_;
};

}  // namespace nodeprobe
