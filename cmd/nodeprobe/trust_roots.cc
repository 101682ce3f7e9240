#include "trust_roots.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <openssl/x509.h>

namespace {

constexpr std::array<const char*, 6> kDefaultFiles = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem",
};

constexpr std::array<const char*, 3> kDefaultDirectories = {
    "/etc/ssl/certs",
    "/etc/pki/tls/certs",
    "/system/etc/security/cacerts",
};

// No certificate store comes near this; refusing larger files bounds the time
// and memory that one odd file in a certificate directory can cost.
constexpr std::size_t kMaxFileSize = std::size_t{64} << 20;

constexpr std::string_view kBeginLine = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEndLine = "-----END CERTIFICATE-----";
constexpr std::string_view kBoundaryPrefix = "-----";

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

struct X509Freer {
  void operator()(X509* cert) const { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Freer>;

using FileId = std::pair<dev_t, ino_t>;

FileId IdOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// Reads an open file to its end. Sizes are taken from the read itself, not
// from stat alone, so a file that changes while it is read still ends cleanly.
bool ReadToEnd(int fd, std::size_t sizeHint, std::string& out) {
  out.clear();
  out.resize(sizeHint + 1);  // one spare byte, so that EOF is seen without a regrow
  std::size_t used = 0;
  while (true) {
    if (used == out.size()) {
      if (out.size() >= kMaxFileSize) return false;
      out.resize(out.size() * 2);
    }
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  return true;
}

std::string_view TrimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  return line;
}

// The value of each byte in base64 text: 0 to 63 for digits, kBlank for the
// blanks and line ends that PEM text may hold, kPad for "=", kBad otherwise.
constexpr std::uint8_t kBlank = 64;
constexpr std::uint8_t kPad = 65;
constexpr std::uint8_t kBad = 255;

constexpr std::array<std::uint8_t, 256> MakeBase64Table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kBad);
  constexpr std::string_view digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    table[static_cast<unsigned char>(digits[i])] = static_cast<std::uint8_t>(i);
  }
  for (unsigned char c : std::string_view(" \t\r\n\f\v")) table[c] = kBlank;
  table['='] = kPad;
  return table;
}
constexpr std::array<std::uint8_t, 256> kBase64 = MakeBase64Table();

// Decodes the body of a PEM block; blanks and line ends are ignored, "="
// padding may only end it. False for anything else.
bool DecodeBase64(std::string_view text, std::string& out) {
  out.resize(text.size() / 4 * 3 + 3);
  char* dst = out.data();
  std::uint32_t bits = 0;
  int count = 0;
  int padding = 0;
  for (unsigned char c : text) {
    std::uint8_t value = kBase64[c];
    if (value < kBlank) {
      if (padding > 0) return false;
      bits = (bits << 6) | value;
      if (++count == 4) {
        dst[0] = static_cast<char>(bits >> 16);
        dst[1] = static_cast<char>(bits >> 8);
        dst[2] = static_cast<char>(bits);
        dst += 3;
        bits = 0;
        count = 0;
      }
    } else if (value == kPad) {
      ++padding;
    } else if (value == kBad) {
      return false;
    }
  }
  // What is left must be a final group completed by its padding.
  if (count == 0 && padding != 0) return false;
  if (count != 0) {
    if (count + padding != 4 || count < 2) return false;
    bits <<= 6 * (4 - count);
    *dst++ = static_cast<char>(bits >> 16);
    if (count == 3) *dst++ = static_cast<char>(bits >> 8);
  }
  out.resize(static_cast<std::size_t>(dst - out.data()));
  return true;
}

// Calls onBody with the text between each "BEGIN CERTIFICATE" line and its
// "END CERTIFICATE" line. A block cut short by another boundary line or by
// the end of the text is dropped; scanning goes on after it.
template <typename OnBody>
void ForEachCertificateBody(std::string_view text, OnBody onBody) {
  std::size_t bodyStart = std::string_view::npos;  // npos: outside a block
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    std::size_t next = eol == std::string_view::npos ? text.size() : eol + 1;
    std::string_view line = text.substr(pos, next - pos - (eol == std::string_view::npos ? 0 : 1));
    if (line.starts_with(kBoundaryPrefix)) {
      line = TrimLineEnd(line);
      if (bodyStart != std::string_view::npos && line == kEndLine) {
        onBody(text.substr(bodyStart, pos - bodyStart));
        bodyStart = std::string_view::npos;
      } else {
        // Any other boundary ends the current block unfinished; only a
        // certificate's own BEGIN line opens a new one.
        bodyStart = line == kBeginLine ? next : std::string_view::npos;
      }
    }
    pos = next;
  }
}

// Loads certificates into one store, reading each file and decoding each
// distinct certificate once however often it appears.
class Loader {
 public:
  Loader(X509_STORE* store, TrustLoadStats& stats) : store_(store), stats_(stats) {}

  // Loads the first file of the list that can be read, whatever it holds.
  void LoadFirstReadable(const std::vector<std::string>& files) {
    for (const std::string& path : files) {
      // O_NONBLOCK keeps a FIFO from holding the open; only regular files count.
      Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
      if (fd.get() < 0) continue;
      if (LoadOpenFile(fd.get())) return;
    }
  }

  // Loads every file directly in the directory, under any name, following
  // symbolic links; entries that cannot be read are skipped.
  void LoadDirectory(const std::string& path) {
    DirPtr dir(::opendir(path.c_str()));
    if (!dir) return;
    int dirFd = ::dirfd(dir.get());
    while (const struct dirent* entry = ::readdir(dir.get())) {
      if (entry->d_type == DT_DIR) continue;
      // Most entries of a hashed directory are links to files already read
      // (or to the bundle itself): a stat finds them without opening them.
      struct stat st;
      if (::fstatat(dirFd, entry->d_name, &st, 0) != 0) continue;
      if (!S_ISREG(st.st_mode) || seenFiles_.contains(IdOf(st))) continue;
      Fd fd(::openat(dirFd, entry->d_name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
      if (fd.get() < 0) continue;
      LoadOpenFile(fd.get());
    }
  }

 private:
  // True when the file is a regular file that was read to its end (or had
  // been read before).
  bool LoadOpenFile(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (seenFiles_.contains(IdOf(st))) return true;
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileSize) return false;
    if (!ReadToEnd(fd, static_cast<std::size_t>(st.st_size), text_)) return false;
    seenFiles_.insert(IdOf(st));
    ++stats_.filesRead;
    ForEachCertificateBody(text_, [this](std::string_view body) { AddBody(body); });
    return true;
  }

  void AddBody(std::string_view body) {
    std::string der;
    if (!DecodeBase64(body, der) || der.empty()) return;
    // The same certificate under other line ends or in another file decodes
    // to the same bytes: parse it only the first time.
    auto [it, fresh] = seenDer_.insert(std::move(der));
    if (!fresh) return;
    const auto* p = reinterpret_cast<const unsigned char*>(it->data());
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(it->size())));
    if (!cert) return;
    ++stats_.certificatesDecoded;
    X509_STORE_add_cert(store_, cert.get());
  }

  X509_STORE* store_;
  TrustLoadStats& stats_;
  std::set<FileId> seenFiles_;
  std::unordered_set<std::string> seenDer_;
  std::string text_;  // reused between files to spare reallocations
};

std::vector<std::string> SplitDirectories(std::string_view value) {
  std::vector<std::string> out;
  while (true) {
    std::size_t colon = value.find(':');
    std::string_view entry = value.substr(0, colon);
    if (!entry.empty()) out.emplace_back(entry);
    if (colon == std::string_view::npos) return out;
    value.remove_prefix(colon + 1);
  }
}

}  // namespace

TrustSources TrustSources::FromValues(const char* certFile, const char* certDir) {
  TrustSources sources;
  if (certFile != nullptr && *certFile != '\0') {
    sources.files = {certFile};
  } else {
    sources.files.assign(kDefaultFiles.begin(), kDefaultFiles.end());
  }
  if (certDir != nullptr && *certDir != '\0') {
    sources.directories = SplitDirectories(certDir);
  } else {
    sources.directories.assign(kDefaultDirectories.begin(), kDefaultDirectories.end());
  }
  return sources;
}

TrustSources TrustSources::FromEnvironment() {
  return FromValues(std::getenv("SSL_CERT_FILE"), std::getenv("SSL_CERT_DIR"));
}

TrustRoots::TrustRoots(TrustSources sources) : sources_(std::move(sources)) {}

TrustRoots::~TrustRoots() { X509_STORE_free(store_); }

X509_STORE* TrustRoots::Store() {
  std::call_once(loaded_, [this] {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return;
    // Every root loaded here is an anchor in its own right, whether or not it
    // is self-signed, as an operator who installs an intermediate expects.
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
    Loader loader(store, stats_);
    loader.LoadFirstReadable(sources_.files);
    for (const std::string& dir : sources_.directories) loader.LoadDirectory(dir);
    store_ = store;
  });
  return store_;
}
