/*
 * Tells whether a descriptor is the journal's stream, and marks each line of output with a syslog
 * priority prefix. The check parses the "DEV:INODE" text and compares both numbers with fstat of
 * the descriptor. The prefixer keeps one flag between calls, so the pieces of one stream must pass
 * through the same object, in the order they are written.
 */
#include "console/journal_stream.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <cstring>

namespace nodeprobe {

namespace {

// A whole decimal number, nothing before or after it.
bool ReadDecimal(std::string_view text, std::uintmax_t& value) {
  // from_chars takes no leading blank, no "+" and no base prefix, and no "-" for this unsigned
  // type; a number too large for the type is an error.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool IsJournalStream(int fd, const char* journalStream) {
  if (journalStream == nullptr) return false;
  const std::string_view text(journalStream, std::strlen(journalStream));
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::uintmax_t device = 0;
  std::uintmax_t inode = 0;
  if (!ReadDecimal(text.substr(0, colon), device) || !ReadDecimal(text.substr(colon + 1), inode)) return false;
  struct stat status {};
  if (fstat(fd, &status) != 0) return false;
  return static_cast<std::uintmax_t>(status.st_dev) == device && static_cast<std::uintmax_t>(status.st_ino) == inode;
}

std::string PriorityPrefixer::Prefixed(Priority priority, std::string_view text) {
  // Syslog priorities are the digits 0 to 7.
  const char prefix[] = {'<', static_cast<char>('0' + static_cast<int>(priority)), '>'};
  std::string marked;
  marked.reserve(text.size() + sizeof prefix);
  for (char c : text) {
    if (atLineStart_) marked.append(prefix, sizeof prefix);
    marked += c;
    // A piece that ends mid-line leaves the flag false, so "begun " then "ended\n" give "<5>begun
    // ended\n".
    atLineStart_ = c == '\n';
  }
  return marked;
}

}  // namespace nodeprobe
