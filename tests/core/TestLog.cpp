#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "core/UFileUtil.h"
#include "core/ULog.h"
#include "fixtures/DirList.h"
#include "fixtures/Names.h"
#include "fixtures/TempDir.h"

namespace orvid {
using test::Exists;
using test::ReadFile;
using test::TScopedEnv;
using test::TTempDir;
using test::WriteFile;

class LogTest : public testing::Test {
 protected:
  void SetUp() override { LogClose(); }
  void TearDown() override { LogClose(); }
  TTempDir dir_;
  TScopedEnv env_{"XDG_DATA_HOME", dir_.Path().c_str()};
  std::string Log() const { return dir_.File("orvid/logs/orvid.log"); }
  std::string Older() const { return dir_.File("orvid/logs/orvid.1.log"); }
};

TEST_F(LogTest, FirstLineCreatesTheFolderAndHasTheExactLayout) {
  LogWarn("photo", "line one\r\nline two\nthree\rfour");
  const std::string text = ReadFile(Log());
  const std::regex layout(
      R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} WARN photo: line one \| line two \| three \| four\r\n)");
  EXPECT_TRUE(std::regex_match(text, layout)) << text;
  EXPECT_EQ(FormatLogLine("T", 2, "export", "x"), "T ERROR export: x\r\n");
}

TEST_F(LogTest, RotatesOnlyPastTheLimit) {
  const std::string stamp = "2026-01-01 00:00:00.000";
  const std::string line = FormatLogLine(stamp, 0, "s", "x");
  // Fill so that one more line makes the file exactly the limit: no rotation.
  const std::size_t fill = kLogSizeLimit - line.size();
  WriteFile(Log(), std::string(fill, 'a'));
  WriteFile(Older(), "older");
  LogInfo("s", "x");
  EXPECT_EQ(ReadFile(Log()).size(), static_cast<std::size_t>(kLogSizeLimit));
  EXPECT_EQ(ReadFile(Older()), "older");
  // One byte more does rotate: the full file becomes the older one, the line starts a new file.
  LogInfo("s", "x");
  EXPECT_EQ(ReadFile(Older()).size(), static_cast<std::size_t>(kLogSizeLimit));
  EXPECT_EQ(ReadFile(Log()).size(), line.size());
}

TEST_F(LogTest, ExistingFileNearTheLimitRotatesOnTheFirstLine) {
  WriteFile(Log(), std::string(524200, 'a'));
  LogInfo("start", std::string(100, 'b'));
  EXPECT_EQ(ReadFile(Older()).size(), 524200u);
  EXPECT_EQ(ReadFile(Log()).find("INFO start: "), 24u);
}

TEST_F(LogTest, UnwritableLogIsSilentlyDropped) {
  // A folder stands where the log file belongs: the line is dropped, nothing raises, and it is
  // not written later either.
  ForceDirectories(Log());
  EXPECT_NO_THROW(LogError("status", "dropped"));
  EXPECT_TRUE(DirectoryExists(Log()));
  EXPECT_EQ(test::SortedFileNames(Log()), std::vector<std::string>{});
  std::filesystem::remove(Log());
  LogInfo("status", "kept");
  const std::string text = ReadFile(Log());
  EXPECT_NE(text.find("INFO status: kept"), std::string::npos) << text;
  EXPECT_EQ(text.find("dropped"), std::string::npos) << text;

  // A log folder blocked by a plain file is dropped too, and the file stays as it was.
  LogClose();
  TTempDir other;
  WriteFile(other.File("orvid"), "not a folder");
  TScopedEnv env("XDG_DATA_HOME", other.Path().c_str());
  EXPECT_NO_THROW(LogInfo("start", "dropped"));
  EXPECT_EQ(ReadFile(other.File("orvid")), "not a folder");
  EXPECT_EQ(test::SortedFileNames(other.Path()), std::vector<std::string>{"orvid"});
}

TEST_F(LogTest, LinesFromManyThreadsNeverInterleaveAndTailReadsBothFiles) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) LogInfo(test::Numbered("t", t), std::string(50, static_cast<char>('a' + t)));
    });
  for (auto& th : threads) th.join();
  const auto lines = LogTail(1000);
  ASSERT_EQ(lines.size(), 800u);
  const std::regex layout(R"(\S+ \S+ INFO t(\d): ([a-h])\2{49})");
  for (const auto& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, layout)) << l;
    EXPECT_EQ(m[1].str()[0] - '0', m[2].str()[0] - 'a');
  }
  LogClose();
  WriteFile(Older(), "o1\r\no2\r\n");
  WriteFile(Log(), "n1\r\n");
  EXPECT_EQ(LogTail(50), (std::vector<std::string>{"o1", "o2", "n1"}));
  EXPECT_EQ(LogTail(2), (std::vector<std::string>{"o2", "n1"}));
}

}  // namespace orvid
