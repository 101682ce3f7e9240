#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/x509_vfy.h>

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

/// What loading the roots cost: how many files were read whole and how many
/// PEM blocks were decoded into certificates.
struct TrustLoadStats {
  std::size_t filesRead = 0;
  std::size_t certificatesDecoded = 0;
};

/// The trusted roots, loaded on first use and kept for the life of the object.
/// Every loaded certificate is a trust anchor, self-signed or not.
class TrustRoots {
 public:
  explicit TrustRoots(TrustSources sources);
  ~TrustRoots();
  TrustRoots(const TrustRoots&) = delete;
  TrustRoots& operator=(const TrustRoots&) = delete;

  /// The store holding every root, loading it on the first call. The store is
  /// owned by this object; callers that keep it take their own reference.
  /// An empty store (no roots found) makes every verification fail; null only
  /// when the store itself could not be allocated.
  X509_STORE* Store();

  /// The cost of the load done by the first Store() call (zero before it).
  TrustLoadStats Stats() const { return stats_; }

 private:
  TrustSources sources_;
  X509_STORE* store_ = nullptr;
  TrustLoadStats stats_;
  std::once_flag loaded_;
};
