#include "probe/trust_roots.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "common/bounds.h"
#include "common/c_ptr.h"
#include "common/fd.h"

namespace nodeprobe {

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

using DirPtr = CPtr<DIR, ::closedir>;
using X509Ptr = CPtr<X509, X509_free>;
using NamePtr = CPtr<X509_NAME, X509_NAME_free>;

using FileId = std::pair<dev_t, ino_t>;

FileId IdOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

bool TooLarge(const struct stat& st) { return static_cast<std::uint64_t>(st.st_size) > kMaxTrustFileBytes; }

// Reads an open file to its end. Sizes are taken from the read itself, not
// from stat alone, so a file that changes while it is read still ends cleanly.
bool ReadToEnd(int fd, std::size_t sizeHint, std::string& out) {
  out.clear();
  out.resize(sizeHint + 1);  // one spare byte, so that EOF is seen without a regrow
  std::size_t used = 0;
  while (true) {
    if (used == out.size()) {
      if (out.size() >= kMaxTrustFileBytes) return false;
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

using BioPtr = CPtr<BIO, BIO_free>;

constexpr std::string_view kCertificateType = "CERTIFICATE";
constexpr std::string_view kBeginLine = "-----BEGIN ";
constexpr std::string_view kBeginAfterNewline = "\n-----BEGIN ";

// OPENSSL_free is a macro; this is a function a deleter can name.
void FreeOpenSslMemory(void* memory) { OPENSSL_free(memory); }

// One block as OpenSSL's PEM reader hands it over, in memory of its own.
struct PemBlock {
  CPtr<char, FreeOpenSslMemory> type;
  CPtr<char, FreeOpenSslMemory> header;
  CPtr<unsigned char, FreeOpenSslMemory> data;
  long size = 0;
};

// Reads the next block from bio; false when the reader refuses what it finds
// (or finds nothing), in which case bio is left after the lines it took.
bool ReadPemBlock(BIO* bio, PemBlock& block) {
  char* type = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long size = 0;
  int ok = PEM_read_bio(bio, &type, &header, &data, &size);
  block.type.reset(type);
  block.header.reset(header);
  block.data.reset(data);
  block.size = size;
  return ok == 1;
}

// Where the first line at or after from that opens a block starts, or npos.
std::size_t FindBeginLine(std::string_view text, std::size_t from) {
  if (text.substr(from).starts_with(kBeginLine)) return from;
  std::size_t newline = text.find(kBeginAfterNewline, from);
  return newline == std::string_view::npos ? newline : newline + 1;
}

// Where the last BEGIN line after the first one in text from start to end
// begins, or npos when there is no second one. The PEM reader takes the lines
// up to the first END line for a block's body, a BEGIN line among them
// included, and its base64 decoder stops quietly at the "-" of such a line:
// without this check a block cut short would swallow the next one.
std::size_t NestedBeginLine(std::string_view text, std::size_t start, std::size_t end) {
  std::size_t first = FindBeginLine(text, start);
  if (first == std::string_view::npos || first >= end) return std::string_view::npos;
  std::size_t last = text.substr(0, end).rfind(kBeginAfterNewline);
  if (last == std::string_view::npos || last + 1 <= first) return std::string_view::npos;
  return last + 1;
}

bool IsCertificate(const PemBlock& block) {
  return block.type.get() == kCertificateType && *block.header == '\0' && block.size > 0;
}

// Calls onDer with the bytes of each certificate block of text, as OpenSSL's
// PEM reader decodes them. Blocks of other types, blocks with headers and
// blocks the reader refuses (bad base64, a wrong or missing END line) are
// skipped, and so is a block cut short by the next BEGIN line, whose own
// block is then read; reading goes on after each. onBlock is given the text
// of each block the reader took, from where it started reading to where it
// stopped: the same bytes on their own read as the same block, and as
// nothing more.
template <typename OnDer, typename OnBlock>
void ForEachCertificateDer(std::string_view text, OnDer onDer, OnBlock onBlock) {
  BioPtr bio;  // reads text up to its end, from where it was made
  std::size_t end = 0;
  while (end < text.size()) {
    if (!bio) {
      bio.reset(BIO_new_mem_buf(text.data() + end, static_cast<int>(text.size() - end)));
      if (!bio) return;
    }
    std::size_t start = end;
    PemBlock block;
    bool read = ReadPemBlock(bio.get(), block);
    end = text.size() - static_cast<std::size_t>(BIO_pending(bio.get()));
    if (end == start) return;  // nothing was left to read
    if (std::size_t nested = NestedBeginLine(text, start, end); nested != std::string_view::npos) {
      end = nested;
      bio.reset();  // read again from the BEGIN line that cut the block short
      continue;
    }
    onBlock(text.substr(start, end - start));
    if (read && IsCertificate(block)) {
      onDer(std::string_view(reinterpret_cast<const char*>(block.data.get()), static_cast<std::size_t>(block.size)));
    }
  }
}

// One DER element read from the front of some bytes: its tag, the whole
// element and its contents.
struct DerElement {
  unsigned char tag = 0;
  std::string_view whole;
  std::string_view contents;
};

// Takes one element off the front of der. Only what a certificate's own
// encoding uses is read: one-byte tags and definite lengths up to 4 bytes
// long. False for anything else, or when the element runs past the end.
bool TakeElement(std::string_view& der, DerElement& out) {
  if (der.size() < 2) return false;
  auto tag = static_cast<unsigned char>(der[0]);
  if ((tag & 0x1f) == 0x1f) return false;
  auto first = static_cast<unsigned char>(der[1]);
  std::size_t header = 2;
  std::size_t length = first;
  if (first >= 0x80) {
    std::size_t bytes = first & 0x7fu;
    if (bytes == 0 || bytes > 4 || der.size() < 2 + bytes) return false;
    length = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
      length = (length << 8) | static_cast<unsigned char>(der[2 + i]);
    }
    header += bytes;
  }
  if (length > der.size() - header) return false;
  out.tag = tag;
  out.whole = der.substr(0, header + length);
  out.contents = der.substr(header, length);
  der.remove_prefix(header + length);
  return true;
}

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kVersionTag = 0xa0;  // [0] EXPLICIT, before the serial number

// The encoded subject Name of a certificate, found by walking its outer
// structure without decoding anything else; empty when the walk fails.
std::string_view SubjectOf(std::string_view der) {
  DerElement cert, tbs, field;
  if (!TakeElement(der, cert) || cert.tag != kSequence) return {};
  std::string_view certBody = cert.contents;
  if (!TakeElement(certBody, tbs) || tbs.tag != kSequence) return {};
  std::string_view fields = tbs.contents;
  if (!TakeElement(fields, field)) return {};
  if (field.tag == kVersionTag && !TakeElement(fields, field)) return {};
  if (field.tag != kInteger) return {};
  // Then the signature algorithm, the issuer, the validity and the subject.
  for (int i = 0; i < 4; ++i) {
    if (!TakeElement(fields, field) || field.tag != kSequence) return {};
  }
  return field.whole;
}

// The value OpenSSL's hashed lookups file a name under (a hash of its
// canonical form, so that names differing only in string types or case
// match); nullopt when the name cannot be hashed.
std::optional<unsigned long> NameHash(const X509_NAME* name) {
  int ok = 0;
  unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
  if (ok == 0) return std::nullopt;
  return hash;
}

// A root is shared by the verifications of every thread, so its extensions
// are worked out here, once, before any other thread can see it: OpenSSL
// would otherwise cache them on first use by whichever verification comes
// first, while another reads them, having checked without a lock whether
// that was done.
X509Ptr DecodeCertificate(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (cert) X509_check_purpose(cert.get(), -1, 0);
  return cert;
}

}  // namespace

// The distinct certificates found, each filed under the hash of its subject
// name and decoded only when a lookup asks for that hash. A certificate whose
// subject cannot be found without decoding it is decoded at once instead.
//
// Filing by subject (found by the DER walk above, without decoding the rest)
// is what keeps the load cheap. Measured on a Debian 12 host over its
// /etc/ssl/certs (145 files, 144 distinct roots, each present twice: in the
// bundle and in a file of its own): reading and filing everything costs
// 40 M instructions and 5.0 ms per load, while decoding just the bundle's
// certificates up front with PEM_read_bio_X509 costs 197 M and 27 ms.
class TrustIndex {
 public:
  // Files one certificate's bytes while the sources are read (before any
  // lookup); returns the bytes as kept, or an empty view when they hold no
  // usable certificate.
  std::string_view Add(std::string_view der) {
    Root root;
    if (std::optional<unsigned long> hash = SubjectHash(der)) {
      root.hash = *hash;
      root.der.assign(der);
    } else {
      // Odd encodings that the walk does not follow: decode them now, as
      // every certificate used to be, so that they still count.
      root.tried = true;
      root.cert = DecodeCertificate(der);
      if (!root.cert) return {};
      ++stats_.certificatesDecoded;
      std::optional<unsigned long> subjectHash = NameHash(X509_get_subject_name(root.cert.get()));
      if (!subjectHash) return {};
      root.hash = *subjectHash;
      root.der.assign(der);  // kept only so that later copies are recognised
    }
    Root& kept = roots_.emplace_back(std::move(root));
    bySubject_.emplace(kept.hash, &kept);
    ++stats_.certificatesFound;
    return kept.der;
  }

  void CountFileRead() { ++stats_.filesRead; }
  void CountPemBlockRead() { ++stats_.pemBlocksRead; }

  // Decodes every certificate filed under the name's hash that is not decoded
  // yet and adds each to the store, so that all roots of one name (several
  // keys may share it) reach the store together and none is decoded twice.
  // Returns one whose subject is the name, or null.
  X509* Find(X509_STORE* store, const X509_NAME* name) {
    std::optional<unsigned long> hash = NameHash(name);
    if (!hash) return nullptr;
    std::lock_guard lock(mutex_);
    X509* match = nullptr;
    auto [begin, end] = bySubject_.equal_range(*hash);
    for (auto it = begin; it != end; ++it) {
      Root& root = *it->second;
      if (!root.tried) Decode(root);
      if (root.cert && !root.added) {
        // Certificates decoded while reading wait here too: a store that
        // already held one root of a name would not ask for the others.
        X509_STORE_add_cert(store, root.cert.get());
        root.added = true;
      }
      if (root.cert && match == nullptr && X509_NAME_cmp(X509_get_subject_name(root.cert.get()), name) == 0) {
        match = root.cert.get();
      }
    }
    return match;
  }

  TrustLoadStats Stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
  }

 private:
  struct Root {
    unsigned long hash = 0;
    std::string der;  // released once decoded
    X509Ptr cert;
    bool tried = false;  // decoding was attempted (cert is null if it failed)
    bool added = false;  // cert is in the store
  };

  static std::optional<unsigned long> SubjectHash(std::string_view der) {
    std::string_view subject = SubjectOf(der);
    if (subject.empty()) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(subject.data());
    NamePtr name(d2i_X509_NAME(nullptr, &p, static_cast<long>(subject.size())));
    if (!name) return std::nullopt;
    return NameHash(name.get());
  }

  void Decode(Root& root) {
    root.tried = true;
    root.cert = DecodeCertificate(root.der);
    std::string().swap(root.der);
    if (root.cert) ++stats_.certificatesDecoded;
  }

  mutable std::mutex mutex_;  // lookups may come from several verifications at once
  std::deque<Root> roots_;    // a deque: filed pointers and kept bytes stay put
  std::unordered_multimap<unsigned long, Root*> bySubject_;
  TrustLoadStats stats_;
};

namespace {

// The store's lookup method: it hands the store the roots of a subject name
// from the index that the lookup owns.
int LookupBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
  if (type != X509_LU_X509) return 0;
  auto* index = static_cast<TrustIndex*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (index == nullptr || store == nullptr) return 0;
  X509* cert = index->Find(store, name);
  if (cert == nullptr || X509_OBJECT_set1_X509(ret, cert) != 1) return 0;
  // The store holds the certificate; the caller takes its own reference to
  // what is returned, so the one that set1 took is given back.
  X509_free(cert);
  return 1;
}

void FreeLookup(X509_LOOKUP* lookup) {
  delete static_cast<TrustIndex*>(X509_LOOKUP_get_method_data(lookup));
  X509_LOOKUP_set_method_data(lookup, nullptr);
}

// One method for the whole process: stores may outlive the TrustRoots that
// made them (callers keep references), so it is never freed.
X509_LOOKUP_METHOD* LookupMethod() {
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("nodeprobe trusted roots by subject");
    if (m != nullptr) {
      X509_LOOKUP_meth_set_get_by_subject(m, LookupBySubject);
      X509_LOOKUP_meth_set_free(m, FreeLookup);
    }
    return m;
  }();
  return method;
}

// Reads the sources into an index, reading each file and keeping each
// distinct certificate once however often it appears.
class Loader {
 public:
  explicit Loader(TrustIndex& index) : index_(index) {}

  // Loads the first file of the list that can be read, whatever it holds.
  // Only regular files are opened: opening a device may act on it, and a
  // FIFO may never answer. An empty one (pseudo-files say they are) is the
  // file used, holding nothing, and is not read.
  void LoadFirstReadable(const std::vector<std::string>& files) {
    for (const std::string& path : files) {
      struct stat st;
      if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (st.st_size == 0) return;
      if (TooLarge(st)) continue;
      Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
      if (fd.valid() && LoadOpenFile(fd.get(), st)) return;
    }
  }

  // Loads every non-empty regular file directly in the directory, under any
  // name, following symbolic links; entries that cannot be read are skipped,
  // and a directory named again (under any path) is not read again.
  void LoadDirectory(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || seenDirectories_.contains(IdOf(st))) return;
    DirPtr dir(::opendir(path.c_str()));
    if (!dir) return;
    int dirFd = ::dirfd(dir.get());
    if (::fstat(dirFd, &st) != 0 || !seenDirectories_.insert(IdOf(st)).second) return;
    while (const struct dirent* entry = ::readdir(dir.get())) {
      if (entry->d_type == DT_DIR) continue;
      // Most entries of a hashed directory are links to files already read
      // (or to the bundle itself): a stat finds them without opening them.
      if (::fstatat(dirFd, entry->d_name, &st, 0) != 0) continue;
      if (!S_ISREG(st.st_mode) || st.st_size == 0 || TooLarge(st) || seenFiles_.contains(IdOf(st))) continue;
      Fd fd(::openat(dirFd, entry->d_name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
      if (!fd.valid()) continue;
      LoadOpenFile(fd.get(), st);
    }
  }

 private:
  // True when the open file is the regular file looked at before (`seen`)
  // and was read to its end, or had been read before.
  bool LoadOpenFile(int fd, const struct stat& seen) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || IdOf(st) != IdOf(seen)) return false;
    if (seenFiles_.contains(IdOf(st))) return true;
    if (TooLarge(st)) return false;
    if (!ReadToEnd(fd, static_cast<std::size_t>(st.st_size), text_)) return false;
    seenFiles_.insert(IdOf(st));
    index_.CountFileRead();
    // A file that is, byte for byte, one block as the reader took it from a
    // file before would read as that block again and file nothing new. Each
    // file of a hashed directory is such a block of the bundle read before
    // it: reading them all again would double what reading the roots costs.
    if (readBlocks_.contains(text_)) return true;
    const std::string& text = readTexts_.emplace_back(std::move(text_));
    ForEachCertificateDer(
        text, [this](std::string_view der) { AddDer(der); },
        [this](std::string_view block) {
          index_.CountPemBlockRead();
          readBlocks_.insert(block);
        });
    return true;
  }

  void AddDer(std::string_view der) {
    // The same certificate under other line ends or in another file decodes
    // to the same bytes: file it only the first time. The set points at the
    // bytes that the index keeps, so they are held once.
    if (seenDer_.contains(der)) return;
    std::string_view kept = index_.Add(der);
    if (kept.empty()) kept = rejected_.emplace_back(der);
    seenDer_.insert(kept);
  }

  TrustIndex& index_;
  std::set<FileId> seenFiles_;
  std::set<FileId> seenDirectories_;
  std::unordered_set<std::string_view> seenDer_;
  std::deque<std::string> rejected_;                 // blocks that held no certificate, not to be tried again
  std::string text_;                                 // the file being read; reused while files are skipped
  std::deque<std::string> readTexts_;                // the files decoded, kept while the sources are read
  std::unordered_set<std::string_view> readBlocks_;  // the text of every block the reader took, in readTexts_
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
    auto index = std::make_unique<TrustIndex>();
    // The blocks that the PEM reader refuses leave errors in the thread's
    // queue, where the TLS handshake that asked for the roots would find them.
    ERR_set_mark();
    Loader loader(*index);
    loader.LoadFirstReadable(sources_.files);
    for (const std::string& dir : sources_.directories) loader.LoadDirectory(dir);
    ERR_pop_to_mark();

    X509_LOOKUP_METHOD* method = LookupMethod();
    X509_STORE* store = X509_STORE_new();
    if (method == nullptr || store == nullptr) {
      X509_STORE_free(store);
      return;
    }
    // Every root is an anchor in its own right, whether or not it is
    // self-signed, as an operator who installs an intermediate expects.
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, method);
    if (lookup == nullptr || X509_LOOKUP_set_method_data(lookup, index.get()) != 1) {
      X509_STORE_free(store);
      return;
    }
    index_ = index.release();  // the lookup frees it with the store
    store_ = store;
  });
  return store_;
}

TrustLoadStats TrustRoots::Stats() const { return index_ != nullptr ? index_->Stats() : TrustLoadStats{}; }

}  // namespace nodeprobe
