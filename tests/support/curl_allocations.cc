/*
 * Routes libcurl's memory callbacks through wrappers that can be made to fail, so tests can see
 * how curl handles allocation failure. InstallCurlAllocations registers the wrappers through
 * curl_global_init_mem. FailingCurlAllocations objects then switch one shared, mutex-guarded state
 * to fail every allocation, or only the strdup copies of texts that start with a prefix.
 * Destroying such an object turns failure off again.
 */
#include "curl_allocations.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace nodeprobe {

namespace {

// What fails: nothing, everything, or the copies of texts with the prefix.
struct Failing {
  std::mutex mutex;
  bool all = false;
  std::optional<std::string> copiedPrefix;
};

// A function-local static, so the state exists before any curl callback reads it, whatever the
// order of static initialisation.
Failing& State() {
  static Failing failing;
  return failing;
}

bool AllFail() {
  std::lock_guard lock(State().mutex);
  return State().all;
}

bool CopyFails(const char* text) {
  std::lock_guard lock(State().mutex);
  return State().all ||
         (State().copiedPrefix && std::strncmp(text, State().copiedPrefix->c_str(), State().copiedPrefix->size()) == 0);
}

void* Allocate(size_t size) { return AllFail() ? nullptr : std::malloc(size); }
// Freeing never fails, so memory taken before failures were turned on can still be released.
void Free(void* p) { std::free(p); }
void* Reallocate(void* p, size_t size) { return AllFail() ? nullptr : std::realloc(p, size); }
char* Copy(const char* text) { return CopyFails(text) ? nullptr : strdup(text); }
void* AllocateZeroed(size_t count, size_t size) { return AllFail() ? nullptr : std::calloc(count, size); }

void Set(bool all, std::optional<std::string> copiedPrefix) {
  std::lock_guard lock(State().mutex);
  State().all = all;
  State().copiedPrefix = std::move(copiedPrefix);
}

}  // namespace

void InstallCurlAllocations() {
  if (curl_global_init_mem(CURL_GLOBAL_DEFAULT, Allocate, Free, Reallocate, Copy, AllocateZeroed) != CURLE_OK) {
    throw std::runtime_error("curl_global_init_mem failed");
  }
}

FailingCurlAllocations::FailingCurlAllocations() { Set(true, std::nullopt); }

FailingCurlAllocations::FailingCurlAllocations(const std::string& copiedPrefix) { Set(false, copiedPrefix); }

// Turns every kind of failure off rather than restoring what an enclosing object set, so nested
// objects do not stack.
FailingCurlAllocations::~FailingCurlAllocations() { Set(false, std::nullopt); }

}  // namespace nodeprobe
