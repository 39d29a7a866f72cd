#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "decode/URawStream.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

using test::TTempDir;

TEST(RawStream, ReadsLikeAFileAndCountsWhatLiesPastTheEnd) {
  TTempDir dir;
  std::string text = "12 -7.5\nsecond line\n";
  text.resize(200000, 'x');  // past one block
  text[150000] = 'y';
  test::WriteFile(dir.File("f"), text);
  TRawStream s(dir.File("f"), nullptr);
  ASSERT_EQ(s.valid(), 1);
  EXPECT_EQ(s.size(), 200000);
  int i = 0;
  float f = 0;
  EXPECT_EQ(s.scanf_one("%d", &i), 1);
  EXPECT_EQ(i, 12);
  EXPECT_EQ(s.scanf_one("%f", &f), 1);
  EXPECT_FLOAT_EQ(f, -7.5f);
  char line[64];
  EXPECT_STREQ(s.gets(line, sizeof line), "\n");
  EXPECT_STREQ(s.gets(line, sizeof line), "second line\n");
  EXPECT_EQ(s.seek(150000, SEEK_SET), 0);
  EXPECT_EQ(s.get_char(), 'y');
  EXPECT_EQ(s.tell(), 150001);
  EXPECT_EQ(s.PastEnd(), 0u);
  // Reading up to the end asks for nothing past it; finding the end there marks it reached.
  EXPECT_EQ(s.seek(-1, SEEK_END), 0);
  EXPECT_EQ(s.get_char(), 'x');
  EXPECT_FALSE(s.ReachedEnd());
  EXPECT_EQ(s.eof(), 1);
  EXPECT_TRUE(s.ReachedEnd());
  EXPECT_EQ(s.PastEnd(), 0u);
  s.ResetPastEnd();
  EXPECT_FALSE(s.ReachedEnd());
  // A read across the end gives what is there; the rest counts as asked for past the end.
  EXPECT_EQ(s.seek(-10, SEEK_END), 0);
  char buffer[100];
  EXPECT_EQ(s.read(buffer, 1, 100), 10);
  EXPECT_EQ(s.eof(), 1);
  EXPECT_EQ(s.get_char(), -1);
  EXPECT_EQ(s.PastEnd(), 91u);
  EXPECT_TRUE(s.ReachedEnd());
  // A large read goes to the file directly.
  std::string big(250000, '\0');
  EXPECT_EQ(s.seek(0, SEEK_SET), 0);
  EXPECT_EQ(s.read(big.data(), 2, 125000), 100000);
  EXPECT_EQ(big.substr(0, 200000), text);
  EXPECT_EQ(s.seek(-1, SEEK_SET), 1);  // before the start
  EXPECT_STREQ(s.fname(), dir.File("f").c_str());
}

// What a decoder read is told by where it moved to and where it was when it moved away.
TEST(RawStream, KeepsTheStretchesReadWhileAskedTo) {
  TTempDir dir;
  test::WriteFile(dir.File("f"), std::string(300000, 'z'));
  TRawStream s(dir.File("f"), nullptr);
  char buffer[100];
  EXPECT_EQ(s.read(buffer, 1, 10), 10);
  EXPECT_TRUE(s.Spans().empty()) << "nothing kept before it is asked for";
  s.RecordSpans(true);
  EXPECT_EQ(s.seek(1000, SEEK_SET), 0);
  EXPECT_EQ(s.read(buffer, 1, 100), 100);
  s.get_char();
  EXPECT_EQ(s.seek(1101, SEEK_SET), 0) << "a seek to where it stands ends nothing";
  s.get_char();
  EXPECT_EQ(s.seek(-2, SEEK_CUR), 0);
  s.get_char();
  EXPECT_EQ(s.seek(200000, SEEK_SET), 0);
  EXPECT_EQ(s.seek(250000, SEEK_SET), 0) << "a stretch of nothing read is not kept";
  EXPECT_EQ(s.read(buffer, 1, 5), 5);
  const std::vector<TReadSpan> spans = s.Spans();
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0].Start, 1000u);
  EXPECT_EQ(spans[0].End, 1102u);
  EXPECT_EQ(spans[1].Start, 1100u);
  EXPECT_EQ(spans[1].End, 1101u);
  EXPECT_EQ(spans[2].Start, 250000u);
  EXPECT_EQ(spans[2].End, 250005u);
  // Asked again: the earlier ones are forgotten.
  s.RecordSpans(true);
  EXPECT_TRUE(s.Spans().empty());
  // A decoder that moves about endlessly: past the bound nothing is kept, so nothing is judged.
  for (std::size_t i = 0; i <= TRawStream::kMaxReadSpans + 1; ++i) {
    s.seek(static_cast<std::int64_t>(i % 2) * 10, SEEK_SET);
    s.get_char();
  }
  EXPECT_TRUE(s.Spans().empty());
  s.RecordSpans(false);
  EXPECT_EQ(s.seek(5, SEEK_SET), 0);
  EXPECT_TRUE(s.Spans().empty());
}

TEST(RawStream, AStoppedStreamThrowsTheLibrarysCancel) {
  TTempDir dir;
  test::WriteFile(dir.File("f"), "abc");
  TRawStream s(dir.File("f"), nullptr);
  EXPECT_EQ(s.get_char(), 'a');
  s.Stop();
  for (int call = 0; call < 3; ++call) {
    try {
      char b[2];
      if (call == 0) s.read(b, 1, 2);
      if (call == 1) s.seek(0, SEEK_SET);
      if (call == 2) s.get_char();
      ADD_FAILURE() << call;
    } catch (LibRaw_exceptions e) {
      EXPECT_EQ(e, LIBRAW_EXCEPTION_CANCELLED_BY_CALLBACK);
    }
  }
  TRawStream missing(dir.File("none"), nullptr);
  EXPECT_EQ(missing.valid(), 0);
  EXPECT_EQ(missing.OpenError(), ENOENT);
}

}  // namespace
}  // namespace orvid
