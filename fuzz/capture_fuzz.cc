// Feeding a child and collecting its output. Input: a mode byte, a repeat
// byte, then the bytes fed to the child (repeated, so that they overrun a
// pipe's capacity). Each mode knows what the buffers must hold afterwards.

#include <signal.h>

#include <cstdint>
#include <string>

#include "command/subprocess.h"
#include "common/buffer.h"
#include "fuzz_input.h"

using namespace nodeprobe;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // As the command does: a child that stops reading is a broken pipe, not a crash.
  signal(SIGPIPE, SIG_IGN);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  unsigned mode = data[0] % 4;
  size_t repeat = 1 + data[1] % 64;
  std::string_view chunk(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string fed;
  for (size_t i = 0; i < repeat; ++i) fed += chunk;

  Buffer in;
  in.Append(fed);
  Buffer out;
  Buffer err;
  Error error;
  switch (mode) {
    case 0:  // reads everything and echoes it
      error = SpawnAndCollect("/bin/cat", {"cat"}, &in, &out, &err);
      FUZZ_CHECK(!error);
      FUZZ_CHECK(out.String() == fed);
      FUZZ_CHECK(err.empty());
      FUZZ_CHECK(in.empty());
      break;
    case 1: {  // stops reading early: the broken pipe is no failure
      size_t keep = data[1] * size_t{97};
      error = SpawnAndCollect("/usr/bin/head", {"head", "-c", std::to_string(keep)}, &in, &out, &err);
      FUZZ_CHECK(!error);
      FUZZ_CHECK(out.String() == fed.substr(0, keep));
      FUZZ_CHECK(err.empty());
      break;
    }
    case 2:  // echoes to standard error and fails
      error = SpawnAndCollect("/bin/sh", {"sh", "-c", "cat >&2; exit 3"}, &in, &out, &err);
      FUZZ_CHECK(error.text() == "exit status 3");
      FUZZ_CHECK(err.String() == fed);
      FUZZ_CHECK(out.empty());
      break;
    default:  // both streams at once, the output discarded
      error = SpawnAndCollect("/usr/bin/tee", {"tee", "/dev/stderr"}, &in, nullptr, &err);
      FUZZ_CHECK(!error);
      FUZZ_CHECK(err.String() == fed);
      break;
  }
  return 0;
}
