// Preloaded (LD_PRELOAD) into a test run of a command: pthread_create fails
// with EAGAIN, as at a process's limit of threads or of address space, from
// its REFUSE_THREADS_FROM-th call on (counting from 1); the calls before go
// to the C library's own. Without the variable every call goes through.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::atomic<long> calls{0};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                              void* argument) {
  static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  static const long from = [] {
    const char* text = std::getenv("REFUSE_THREADS_FROM");
    return text != nullptr ? std::atol(text) : 0L;
  }();
  const long call = ++calls;
  if ((from > 0 && call >= from) || real == nullptr) return EAGAIN;
  return real(thread, attributes, body, argument);
}
