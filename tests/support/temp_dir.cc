/*
 * Creates a uniquely named directory under the system temporary directory with mkdtemp and removes
 * it with its contents on destruction, ignoring errors.
 */
#include "temp_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace nodeprobe {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "nodeprobe-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace nodeprobe
