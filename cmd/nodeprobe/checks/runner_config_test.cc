/*
 * Table tests for the runner configuration helpers, checking the exact first-match cuts of
 * RunnerName and ServerAddress and the newline-only trimming of StorageProbeAddress. PathExists is
 * checked against a scratch directory that holds a file, a directory and symbolic links: working,
 * dangling and looping.
 */
#include "checks/runner_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "temp_dir.h"

namespace nodeprobe {

namespace {

struct RunnerNameCase {
  const char* unit;
  std::optional<std::string> name;
};

TEST(RunnerName, CutsFromFirstPrefixToFirstSuffix) {
  // ".service be-a.service" gives nothing because only the first ".service" is looked at.
  // "be-a-runner.service " keeps no trailing blank, since the cut ends before ".service".
  const RunnerNameCase cases[] = {
      {"be-abc.service", "be-abc"},
      {"x-be-abc.service", "be-abc"},
      {"telmora-be-7f3-runner.service", "be-7f3-runner"},
      {"be-a.service.service", "be-a"},
      {"be-a.service-be-b.service", "be-a"},
      {"be-.service", "be-"},
      {"be-a-runner.service ", "be-a-runner"},
      {"abc-runner.service", std::nullopt},
      {"be-abc-runner", std::nullopt},
      {"x.service-be-abc", std::nullopt},
      {".service be-a.service", std::nullopt},
      {"", std::nullopt},
  };
  for (const RunnerNameCase& c : cases) {
    EXPECT_EQ(RunnerName(c.unit), c.name) << "unit \"" << c.unit << "\"";
  }
}

TEST(RunnerConfigPath, PlacesNameUnderRunnerHome) {
  EXPECT_EQ(RunnerConfigPath("be-abc"), "/root/telmora/be-abc/runner/config/config.yml");
}

struct AddressCase {
  const char* what;
  const char* urlLines;
  std::optional<std::string> address;
};

TEST(ServerAddress, TakesEverythingFromFirstHttp) {
  const AddressCase cases[] = {
      {"plain", "url: http://server:8080\n", "http://server:8080\n"},
      {"quoted keeps the closing quote", "url: \"http://server\"\n", "http://server\"\n"},
      {"carriage return kept", "url: http://server\r\n", "http://server\r\n"},
      {"trailing blanks kept", "url: http://server  \n", "http://server  \n"},
      {"two url lines joined", "url: http://a\nbackup_url: http://b\n", "http://a\nbackup_url: http://b\n"},
      {"https", "url: https://server/\n", "https://server/\n"},
      {"capitals not found", "url: HTTP://server\n", std::nullopt},
      {"text before dropped", "# url below\nurl: http://a\n", "http://a\n"},
      {"later line without http joined", "url: http://a\nurl_note: none\n", "http://a\nurl_note: none\n"},
      {"no url lines", "", std::nullopt},
      {"no http at all", "url: server:8080\n", std::nullopt},
  };
  for (const AddressCase& c : cases) {
    EXPECT_EQ(ServerAddress(c.urlLines), c.address) << c.what;
  }
}

TEST(StorageProbeAddress, DropsLineEndsOnlyAndAddsEndpoint) {
  const std::string endpoint = "/api/v2/runner/storage/latest?os=linux&arch=amd64";
  EXPECT_EQ(StorageProbeAddress("http://a:1\n"), "http://a:1" + endpoint);
  EXPECT_EQ(StorageProbeAddress("http://a/\n"), "http://a/" + endpoint);
  EXPECT_EQ(StorageProbeAddress("http://a\"  \r\n"), "http://a\"  \r" + endpoint);
  // With two url lines, only the newlines are dropped, so the lines run together into one address.
  EXPECT_EQ(StorageProbeAddress("http://a\nurl: http://b\n"), "http://aurl: http://b" + endpoint);
}

struct ExistsCase {
  const char* what;
  const char* path;  // relative to the scratch directory
  bool exists;
  const char* error;  // empty: no error
};

TEST(PathExists, FollowsLinksAndTellsMissingFromFailure) {
  TempDir dir;
  const std::filesystem::path root = dir.path();
  std::ofstream(root / "file") << "url: http://a\n";
  std::filesystem::create_directory(root / "dir");
  std::filesystem::create_symlink(root / "file", root / "link");
  // "gone" is never created, so stat() on this link fails with ENOENT and the path counts as
  // missing.
  std::filesystem::create_symlink(root / "gone", root / "dangling");
  // The two links point at each other, so following either one makes stat() fail with ELOOP.
  std::filesystem::create_symlink(root / "loop-b", root / "loop-a");
  std::filesystem::create_symlink(root / "loop-a", root / "loop-b");

  const ExistsCase cases[] = {
      {"file", "file", true, ""},
      {"directory", "dir", true, ""},
      {"link to a file", "link", true, ""},
      {"missing", "missing", false, ""},
      {"missing directory on the way", "missing/config.yml", false, ""},
      {"dangling link", "dangling", false, ""},
      {"file used as a directory", "file/config.yml", false, "not a directory"},
      {"link loop", "loop-a", false, "too many levels of symbolic links"},
  };
  for (const ExistsCase& c : cases) {
    Result<bool> exists = PathExists((root / c.path).string());
    // value_or(false) makes a failed query compare as not existing, so the error columns below
    // tell an error apart from a plain false.
    EXPECT_EQ(exists.value_or(false), c.exists) << c.what;
    EXPECT_EQ(exists.ok(), std::string(c.error).empty()) << c.what;
    // The expected error words are the texts SystemErrorText gives for ENOTDIR and ELOOP.
    EXPECT_EQ(exists.ok() ? "" : exists.error().text(), c.error) << c.what;
  }
}

}  // namespace

}  // namespace nodeprobe
