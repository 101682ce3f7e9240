#include "server_label.h"

#include "address.h"

std::string ServerLabel(std::string_view checkUrl) {
  ParsedAddress parsed = ParseHttpAddress(checkUrl);
  if (parsed.error) return "";
  return parsed.address.scheme + "://" + parsed.address.hostPort;
}
