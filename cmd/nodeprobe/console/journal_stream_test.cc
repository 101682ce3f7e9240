#include "console/journal_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/fd.h"

namespace nodeprobe {

namespace {

// Only the stream the text names, by device and inode both, is the
// journal's; any other text, or a descriptor that is gone, is not.
TEST(JournalStream, IsTheStreamThatJournalStreamNames) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  Fd readEnd(ends[0]);
  Fd writeEnd(ends[1]);
  struct stat status {};
  ASSERT_EQ(fstat(writeEnd.get(), &status), 0);
  const std::string dev = std::to_string(status.st_dev);
  const std::string ino = std::to_string(status.st_ino);
  const std::string named = dev + ":" + ino;
  EXPECT_TRUE(IsJournalStream(writeEnd.get(), named.c_str()));
  EXPECT_FALSE(IsJournalStream(writeEnd.get(), nullptr));
  const std::vector<std::string> kNotIt = {
      "",
      dev + ":" + std::to_string(status.st_ino + 1),
      std::to_string(status.st_dev + 1) + ":" + ino,
      ino + ":" + dev,
      dev + ino,
      dev + ":",
      ":" + ino,
      named + ":",
      named + ":1",
      " " + named,
      named + " ",
      named + "\n",
      "+" + dev + ":" + ino,
      "-" + dev + ":" + ino,
      "0x" + dev + ":" + ino,
      "99999999999999999999999:" + ino,  // beyond any number of the type
  };
  for (const std::string& text : kNotIt) EXPECT_FALSE(IsJournalStream(writeEnd.get(), text.c_str())) << text;
  // Another stream: a second pipe.
  int other[2];
  ASSERT_EQ(pipe(other), 0);
  Fd otherRead(other[0]);
  Fd otherWrite(other[1]);
  EXPECT_FALSE(IsJournalStream(otherWrite.get(), named.c_str()));
  const int gone = writeEnd.Release();
  close(gone);
  EXPECT_FALSE(IsJournalStream(gone, named.c_str()));
}

TEST(JournalStream, PrefixesEveryLineWhereverThePiecesEnd) {
  struct Piece {
    Priority priority;
    std::string text;
  };
  struct Case {
    std::vector<Piece> pieces;
    std::string expected;
  };
  const Case kCases[] = {
      {{{Priority::Info, "one\n"}}, "<6>one\n"},
      {{{Priority::Warning, "one\ntwo\n \n"}}, "<4>one\n<4>two\n<4> \n"},
      {{{Priority::Info, "\n\n"}}, "<6>\n<6>\n"},
      {{{Priority::Info, ""}, {Priority::Error, "x\n"}}, "<3>x\n"},
      // A line that goes on in the next piece keeps the first piece's prefix.
      {{{Priority::Notice, "begun "}, {Priority::Warning, "ended\nnext\n"}}, "<5>begun ended\n<4>next\n"},
      {{{Priority::Info, "a\n"}, {Priority::Warning, "b\n"}, {Priority::Info, "no line end"}},
       "<6>a\n<4>b\n<6>no line end"},
  };
  for (const Case& c : kCases) {
    PriorityPrefixer prefixer;
    std::string written;
    for (const Piece& piece : c.pieces) written += prefixer.Prefixed(piece.priority, piece.text);
    EXPECT_EQ(written, c.expected);
  }
}

}  // namespace

}  // namespace nodeprobe
