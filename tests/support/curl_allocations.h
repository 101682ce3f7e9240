#pragma once

#include <string>

namespace nodeprobe {

/// Makes libcurl allocate through the C library's functions with a switch in
/// front, so that a test can make libcurl run out of memory at the place it
/// is about. Call it before anything else in the process uses libcurl: only
/// the first global initialisation takes memory functions.
void InstallCurlAllocations();

/// While an object lives, libcurl's allocations fail: every one, or only the
/// copies (strdup) of texts that begin with a given prefix, which picks out
/// one place (a header line, an option's value). Needs
/// InstallCurlAllocations; one object at a time.
class FailingCurlAllocations {
 public:
  FailingCurlAllocations();
  explicit FailingCurlAllocations(const std::string& copiedPrefix);
  ~FailingCurlAllocations();
  FailingCurlAllocations(const FailingCurlAllocations&) = delete;
  FailingCurlAllocations& operator=(const FailingCurlAllocations&) = delete;
};

}  // namespace nodeprobe
