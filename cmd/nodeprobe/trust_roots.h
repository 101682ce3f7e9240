#pragma once

#include <memory>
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
};

/// The trusted roots, loaded on first use and kept for the life of the object.
class TrustRoots {
 public:
  explicit TrustRoots(TrustSources sources);
  ~TrustRoots();
  TrustRoots(const TrustRoots&) = delete;
  TrustRoots& operator=(const TrustRoots&) = delete;

  /// The store holding every root, loading it on the first call. The store is
  /// owned by this object; callers that keep it take their own reference.
  X509_STORE* Store();

 private:
  TrustSources sources_;
  X509_STORE* store_ = nullptr;
};
