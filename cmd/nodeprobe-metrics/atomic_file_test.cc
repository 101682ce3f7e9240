#include "atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include <filesystem>
#include <set>
#include <string>

#include "files.h"
#include "temp_dir.h"

namespace nodeprobe {

namespace {

TEST(ReplaceFileAtomically, ReplacesTheFileWithTheGivenMode) {
  TempDir dir;
  WriteFile(dir.File("out.prom"), "old\n");
  ASSERT_EQ(ReplaceFileAtomically(dir.path(), "out.prom", "new\n", 0644).text(), "");
  EXPECT_EQ(ReadFile(dir.File("out.prom")), "new\n");
  struct stat status {};
  ASSERT_EQ(stat(dir.File("out.prom").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  EXPECT_EQ(DirectoryEntries(dir.path()), std::set<std::string>{"out.prom"});
}

TEST(ReplaceFileAtomically, FailureLeavesTheDirectoryAsItWas) {
  TempDir dir;
  // A directory in the target's place: everything succeeds up to the rename.
  std::filesystem::create_directory(dir.File("out.prom"));
  WriteFile(dir.File("out.prom/kept"), "old\n");
  Error error = ReplaceFileAtomically(dir.path(), "out.prom", "new\n", 0644);
  EXPECT_EQ(error.text(), "cannot replace " + dir.File("out.prom") + ": is a directory");
  EXPECT_EQ(DirectoryEntries(dir.path()), std::set<std::string>{"out.prom"});
  EXPECT_EQ(ReadFile(dir.File("out.prom/kept")), "old\n");

  // A symbolic link in the directory's place is refused, whatever it points to.
  std::filesystem::create_directory(dir.File("real"));
  std::filesystem::create_directory_symlink(dir.File("real"), dir.File("link"));
  EXPECT_EQ(ReplaceFileAtomically(dir.File("link"), "out.prom", "new\n", 0644).text(),
            "refusing the directory " + dir.File("link") + ": it is a symbolic link");
  EXPECT_EQ(DirectoryEntries(dir.File("real")), std::set<std::string>{});

  const std::string missing = dir.File("missing");
  EXPECT_EQ(ReplaceFileAtomically(missing, "out.prom", "new\n", 0644).text(),
            "cannot open the directory " + missing + ": no such file or directory");
}

// Only a path with nothing at it is absent; whatever stands there, a link
// to nowhere or a file included, is a target that writing must fail on.
TEST(DirectoryAbsent, OnlyWhenNothingIsThere) {
  TempDir dir;
  WriteFile(dir.File("file"), "x\n");
  std::filesystem::create_symlink(dir.File("nowhere"), dir.File("dangling"));
  EXPECT_TRUE(DirectoryAbsent(dir.File("missing")));
  EXPECT_TRUE(DirectoryAbsent(dir.File("missing/below")));
  EXPECT_FALSE(DirectoryAbsent(dir.path()));
  EXPECT_FALSE(DirectoryAbsent(dir.File("file")));
  EXPECT_FALSE(DirectoryAbsent(dir.File("dangling")));
  EXPECT_FALSE(DirectoryAbsent(dir.File("file/below")));
}

// Sets the last access and write of path, a link itself rather than its
// target, to ago before now.
void Age(const std::string& path, std::chrono::seconds ago) {
  const timespec when{time(nullptr) - ago.count(), 0};
  const timespec both[2] = {when, when};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), both, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Only old regular files of the target's own temporary pattern go; a fresh
// one (a run writing now) stays, and so does everything else, old or not.
TEST(ReplaceFileAtomically, RemovesOldLeftoversOfItsOwnPatternOnly) {
  using std::chrono::hours;
  using std::chrono::minutes;
  TempDir dir;
  const std::set<std::string> kept{
      ".out.prom.Fresh1",    // a run writing now
      ".out.prom.Short",     // five letters
      ".out.prom.Lo-ng1",    // a character the pattern never makes
      ".other.prom.AbC123",  // another target's pattern
      "out.prom.AbC123",     // not hidden
      "notes.txt",           // a foreign file
      ".out.prom.Dir456",    // a directory of the pattern
      ".out.prom.Lnk789",    // a link of the pattern
      "target",              // the link's target
  };
  for (const std::string& name : kept) {
    if (name == ".out.prom.Dir456") {
      std::filesystem::create_directory(dir.File(name));
    } else if (name == ".out.prom.Lnk789") {
      std::filesystem::create_symlink(dir.File("target"), dir.File(name));
    } else {
      WriteFile(dir.File(name), "x\n");
    }
  }
  WriteFile(dir.File(".out.prom.AbC123"), "left by a killed run\n");
  WriteFile(dir.File(".out.prom.zz9ZZ9"), "and another\n");
  for (const std::string& name : DirectoryEntries(dir.path())) Age(dir.File(name), hours(2));
  Age(dir.File(".out.prom.Fresh1"), minutes(1));
  // Just younger than the age: kept.
  WriteFile(dir.File(".out.prom.Young1"), "x\n");
  Age(dir.File(".out.prom.Young1"), kLeftoverFileAge - minutes(1));

  ASSERT_EQ(ReplaceFileAtomically(dir.path(), "out.prom", "new\n", 0644).text(), "");
  std::set<std::string> expected = kept;
  expected.insert({"out.prom", ".out.prom.Young1"});
  EXPECT_EQ(DirectoryEntries(dir.path()), expected);
  EXPECT_EQ(ReadFile(dir.File("target")), "x\n");
}

}  // namespace

}  // namespace nodeprobe
