/*
 * Checks LookPath against real files: a fixture builds a scratch tree with several copies of
 * "prog" that differ in kind and mode, and a single table-driven test runs each case from a chosen
 * current directory with a PATH list naming the tree. Each case checks the path found or the exact
 * error text.
 */
#include "command/look_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "temp_dir.h"

namespace nodeprobe {

namespace fs = std::filesystem;

namespace {

constexpr char kNotFound[] = "exec: \"prog\": executable file not found in $PATH";
constexpr char kRelative[] = "exec: \"prog\": cannot run executable found relative to current directory";

void WriteScript(const fs::path& path, fs::perms perms) {
  std::ofstream(path) << "#!/bin/sh\n";
  fs::permissions(path, perms);
}

// A scratch tree in which "prog" is, in turn, executable, not executable,
// a directory and missing; each case runs with the tree's root or "bin" as
// its current directory.
class LookPathTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = tree_.path();
    // "isdir/prog" makes "prog" a directory inside isdir, which the search must skip.
    for (const char* dir : {"bin", "other", "noexec", "isdir/prog", "empty"}) fs::create_directories(root_ / dir);
    WriteScript(root_ / "bin/prog", fs::perms::owner_all);
    // Only the others' execute bit is set, yet any of the three execute bits makes it a match.
    WriteScript(root_ / "other/prog", fs::perms::owner_read | fs::perms::others_exec);
    WriteScript(root_ / "noexec/prog", fs::perms::owner_read | fs::perms::owner_write);
    // Saved because each case moves the current directory, and TearDown moves it back.
    old_cwd_ = fs::current_path();
  }
  void TearDown() override { fs::current_path(old_cwd_); }
  // Replaces every "$T" with the tree's root.
  std::string Expand(std::string text) const {
    for (size_t at; (at = text.find("$T")) != std::string::npos;) text.replace(at, 2, root_.string());
    return text;
  }

  TempDir tree_;
  fs::path root_;  // tree_'s path
  fs::path old_cwd_;
};

TEST_F(LookPathTest, SearchesEntriesInOrder) {
  struct Case {
    const char* what;
    const char* cwd;       // inside the tree
    const char* pathList;  // null: PATH unset
    const char* name;
    const char* wantPath;  // empty when an error is expected
    const char* wantError;
  };
  // E.g. "middle empty entry": from bin, $T/empty/prog is missing, then the empty entry finds
  // ./prog, which is refused, so $T/other is never reached.
  const Case cases[] = {
      {"found", "", "$T/bin", "prog", "$T/bin/prog", ""},
      {"trailing slash", "", "$T/bin/", "prog", "$T/bin/prog", ""},
      {"missing everywhere", "", "$T/empty:/nonexistent", "prog", "", kNotFound},
      {"directory skipped", "", "$T/isdir:$T/bin", "prog", "$T/bin/prog", ""},
      {"no execute bit skipped", "", "$T/noexec:$T/bin", "prog", "$T/bin/prog", ""},
      {"any execute bit counts", "", "$T/other:$T/bin", "prog", "$T/other/prog", ""},
      {"only unusable files", "", "$T/isdir:$T/noexec", "prog", "", kNotFound},
      {"relative first match", "", "bin:$T/bin", "prog", "", kRelative},
      {"dot first match", "bin", ".:$T/bin", "prog", "", kRelative},
      {"relative miss then absolute", "", "empty:$T/bin", "prog", "$T/bin/prog", ""},
      {"leading empty entry", "bin", ":$T/bin", "prog", "", kRelative},
      {"middle empty entry", "bin", "$T/empty::$T/other", "prog", "", kRelative},
      {"trailing empty entry", "bin", "$T/empty:", "prog", "", kRelative},
      {"empty entry misses", "", ":$T/bin", "prog", "$T/bin/prog", ""},
      {"earlier absolute beats empty entry", "bin", "$T/other:", "prog", "$T/other/prog", ""},
      {"unset PATH", "bin", nullptr, "prog", "", kNotFound},
      {"empty PATH", "bin", "", "prog", "", kNotFound},
      {"name with slash is taken as is", "", nullptr, "./prog", "./prog", ""},
      {"name with slash is not checked", "", "$T/bin", "no/such", "no/such", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::current_path(root_ / c.cwd);
    // The expanded text must outlive the call, since only its c_str() is passed.
    std::string pathList = c.pathList != nullptr ? Expand(c.pathList) : "";
    // A null list is passed on as null, so an unset PATH is tested apart from an empty one.
    Result<std::string> got = LookPath(c.name, c.pathList != nullptr ? pathList.c_str() : nullptr);
    // On an error value_or gives "", which matches the empty wantPath that Expand leaves as is.
    EXPECT_EQ(got.value_or(""), Expand(c.wantPath));
    EXPECT_EQ(got.ok(), *c.wantError == '\0');
    EXPECT_EQ(got.ok() ? "" : got.error().text(), c.wantError);
  }
}

}  // namespace

}  // namespace nodeprobe
