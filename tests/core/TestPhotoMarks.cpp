/*
 * Checks the rules that keep a photo's marks in one form: the keywords for colours and statuses,
 * the cleaning of tags, and the limits on rating and notes. NormalizeTag cleans a single tag;
 * Normalize does so for the whole list and merges tags that differ only in letter case, and AddTag
 * keeps to the same rules as tags come in one by one.
 */
#include <gtest/gtest.h>

#include "core/UPhotoMarks.h"
#include "core/UText.h"

namespace orvid {

// Unknown words, the empty text and a keyword with a blank before it fall back to mcNone, and an
// unknown status to rsUnset; nothing is trimmed and nothing raised.
TEST(MarkTypes, KeywordsIgnoreCaseOfAZOnly) {
  EXPECT_EQ(ParseMarkColor("AZURE"), mcAzure);
  EXPECT_EQ(ParseMarkColor("white"), mcWhite);
  EXPECT_EQ(ParseMarkColor("blue"), mcNone);
  EXPECT_EQ(ParseMarkColor(""), mcNone);
  EXPECT_EQ(ParseMarkColor(" red"), mcNone);
  EXPECT_EQ(ParseReviewStatus("INPROGRESS"), rsInProgress);
  EXPECT_EQ(ParseReviewStatus("Rejected"), rsRejected);
  EXPECT_EQ(ParseReviewStatus("done"), rsUnset);
  // Every keyword reads back as its own value.
  for (std::size_t i = 0; i < MarkColorKeywords.size(); ++i)
    EXPECT_EQ(ParseMarkColor(MarkColorKeywords[i]), static_cast<TMarkColor>(i));
  for (std::size_t i = 0; i < ReviewStatusKeywords.size(); ++i)
    EXPECT_EQ(ParseReviewStatus(ReviewStatusKeywords[i]), static_cast<TReviewStatus>(i));
}

TEST(PhotoMarks, NormalizeTagTable) {
  const std::string e100(100, 'e');
  // 79 letters then a character outside the BMP: the cut at 80 units must not split its pair.
  const std::string emoji79 = std::string(79, 'a') + "\xF0\x9F\x8C\x8A";
  const std::pair<std::string, std::string> cases[] = {
      {"  summer,, beach ;trip ", "summer beach trip"},
      {"\t\r\n", ""},
      {",;, ", ""},
      {"Sea", "Sea"},
      {"sea ", "sea"},
      {"caf\xC3\xA9  cr\xC3\xA8me", "caf\xC3\xA9 cr\xC3\xA8me"},
      {e100, std::string(80, 'e')},
      {std::string(79, 'x') + " yz", std::string(79, 'x')},  // the blank left at the cut goes too
      {emoji79, std::string(79, 'a')},
      {"\x01tag\x02", "tag"},
  };
  for (const auto& [in, want] : cases) {
    const std::string got = NormalizeTag(in);
    EXPECT_EQ(got, want) << in;
    // The limit counts UTF-16 units, not bytes: 79 letters and a pair make 81, so the cut drops
    // the whole pair and leaves 79.
    EXPECT_LE(Utf16Length(got), 80u);
  }
}

TEST(PhotoMarks, NormalizeClampsAndMergesTags) {
  TPhotoMarks m;
  m.Rating = 9;
  // The first spelling wins: "Sea" takes in "sea " and "SEA", the blank tag goes, and
  // "beach,,sand" becomes "beach sand", which then takes in "Beach Sand".
  m.Tags = {"Sea", "sea ", "SEA", " ", "beach,,sand", "Beach Sand"};
  m.Notes = std::string(19999, 'n') + "\xF0\x9F\x8C\x8A" + "tail";  // the pair would straddle the limit
  m.Normalize();
  EXPECT_EQ(m.Rating, 5);
  EXPECT_EQ(m.Tags, (std::vector<std::string>{"Sea", "beach sand"}));
  // There is room for 20000 units; 19999 letters and the pair make 20001, so the notes end before
  // the pair.
  EXPECT_EQ(m.Notes, std::string(19999, 'n'));
  m.Rating = -1;
  m.Normalize();
  EXPECT_EQ(m.Rating, 0);

  TPhotoMarks n;
  n.Notes = "short\nnote";
  n.Normalize();
  EXPECT_EQ(n.Notes, "short\nnote");
}

TEST(PhotoMarks, EmptyEqualsAndTags) {
  EXPECT_TRUE(TPhotoMarks::None().IsEmpty());
  TPhotoMarks rejected;
  rejected.Status = rsRejected;
  EXPECT_FALSE(rejected.IsEmpty());
  TPhotoMarks noted;
  noted.Notes = "x";
  EXPECT_FALSE(noted.IsEmpty());
  TPhotoMarks labelled;
  labelled.Color = mcWhite;
  EXPECT_FALSE(labelled.IsEmpty());

  TPhotoMarks a;
  a.AddTag("Sea");
  a.AddTag(" beach ");
  a.AddTag("SEA");
  a.AddTag(",;");
  EXPECT_EQ(a.Tags, (std::vector<std::string>{"Sea", "beach"}));
  EXPECT_TRUE(a.HasTag("sea"));
  EXPECT_FALSE(a.HasTag(" sea")) << "the asked text is not normalised";
  TPhotoMarks b;
  b.AddTag("beach");
  b.AddTag("Sea");
  EXPECT_FALSE(a.Equals(b)) << "order matters";
  TPhotoMarks c = a;
  EXPECT_TRUE(a.Equals(c));
  c.Tags[0] = "sea";
  EXPECT_FALSE(a == c) << "tag text compares exactly";
  // RemoveTag ignores letter case as HasTag does, although Equals compares tag text exactly.
  a.RemoveTag("SEA");
  EXPECT_EQ(a.Tags, (std::vector<std::string>{"beach"}));
}

}  // namespace orvid
