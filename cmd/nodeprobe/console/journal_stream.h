#pragma once

#include <string>
#include <string_view>

namespace nodeprobe {

// Writing to systemd's journal through a service's standard output or
// standard error. The journal reads a line that begins with "<N>" as a
// message of priority N (sd-daemon(3), SyslogLevelPrefix= in
// systemd.exec(5)) and stores the rest of the line as its text.

/// The syslog priorities that the output marks its lines with.
enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

/// True when fd is the stream that journalStream names: systemd's
/// JOURNAL_STREAM, the device and inode of the journal's stream in decimal,
/// as "DEV:INODE", compared with fstat of fd. False for a null or malformed
/// text (anything but two decimal numbers and one colon), and for an fd
/// that cannot be looked at: a service's command that replaced its output
/// keeps the variable but no longer writes to the journal.
bool IsJournalStream(int fd, const char* journalStream);

/// Puts the priority prefix before every line of a stream's text, which may
/// come in pieces that end anywhere: the piece's first byte gets it when
/// the piece before ended a line (or there was none), and so does every
/// byte after a line end within the piece.
class PriorityPrefixer {
 public:
  std::string Prefixed(Priority priority, std::string_view text);

 private:
  bool atLineStart_ = true;
};

}  // namespace nodeprobe
