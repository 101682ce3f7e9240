#include "atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace

}  // namespace nodeprobe
