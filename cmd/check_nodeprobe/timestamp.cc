#include "timestamp.h"

#include <cstdint>

namespace nodeprobe::plugin {

namespace {

// The number written in text[at, at + digits), or -1 unless all are digits.
int Digits(std::string_view text, size_t at, size_t digits) {
  if (at + digits > text.size()) return -1;
  int value = 0;
  for (size_t i = at; i < at + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool CharAt(std::string_view text, size_t at, char expected) { return at < text.size() && text[at] == expected; }

// The fraction after the seconds' dot in microseconds, with the position of
// what follows it; digits past the sixth are read and dropped.
std::optional<std::pair<std::int64_t, size_t>> Fraction(std::string_view text, size_t at) {
  size_t end = at;
  std::int64_t micros = 0;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - at < 9) {
    if (end - at < 6) micros = micros * 10 + (text[end] - '0');
    ++end;
  }
  if (end == at) return std::nullopt;
  for (size_t kept = end - at; kept < 6; ++kept) micros *= 10;
  return std::pair{micros, end};
}

}  // namespace

std::optional<Timestamp> ParseTimestamp(std::string_view text) {
  using namespace std::chrono;
  const int yearNumber = Digits(text, 0, 4);
  const int monthNumber = Digits(text, 5, 2);
  const int dayNumber = Digits(text, 8, 2);
  const int hour = Digits(text, 11, 2);
  const int minute = Digits(text, 14, 2);
  const int second = Digits(text, 17, 2);
  if (yearNumber < 0 || monthNumber < 0 || dayNumber < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
  if (!CharAt(text, 4, '-') || !CharAt(text, 7, '-') || !CharAt(text, 10, 'T') || !CharAt(text, 13, ':') ||
      !CharAt(text, 16, ':')) {
    return std::nullopt;
  }
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const year_month_day date{year{yearNumber}, month{static_cast<unsigned>(monthNumber)},
                            day{static_cast<unsigned>(dayNumber)}};
  if (!date.ok()) return std::nullopt;

  size_t at = 19;
  std::int64_t micros = 0;
  if (CharAt(text, at, '.')) {
    auto fraction = Fraction(text, at + 1);
    if (!fraction) return std::nullopt;
    micros = fraction->first;
    at = fraction->second;
  }
  if (!CharAt(text, at, 'Z') || at + 1 != text.size()) return std::nullopt;
  return Timestamp(sys_days(date)) + hours(hour) + minutes(minute) + seconds(second) + microseconds(micros);
}

double SecondsBetween(Timestamp from, Timestamp to) { return std::chrono::duration<double>(to - from).count(); }

}  // namespace nodeprobe::plugin
