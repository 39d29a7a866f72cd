/*
 * Drives a metadata view docked in a test form and checks its height, folding, hit testing, hover
 * hints, wrapping and translation. The tests build a metadata object, hand it to the view, act
 * through simulated clicks and mouse moves, and read the result back from the view. The expected
 * numbers rest on one layout: a header of 28, 18 for a row of one line and a gap of 4 after a
 * section, so a folded section takes 32. Sections start folded, so a test that needs rows first
 * clicks a header. The language is shared through Localizer(), so tests that change it have to
 * mind the ones that run after them.
 */
#include <gtest/gtest.h>

#include <QFont>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "controls/foundation/UTextMeasure.h"
#include "core/ULocalizer.h"
#include "fixtures/LanguageScope.h"
#include "panels/UMetadataView.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// EXIF with 3 rows, a maker note with 2 and ICC with 1.
TPhotoMetadata Sample() {
  TPhotoMetadata metadata;
  TMetaSection exif(mkExif, "EXIF");
  exif.Add("Make", "Canon");
  exif.Add("Model", "Canon EOS 40D");
  exif.Add("Exposure Time", "1/160");
  metadata.AddSection(std::move(exif));
  TMetaSection maker(mkMaker, "MAKER NOTE");
  maker.Add("White Balance", "AUTO");
  maker.Add("Lens", "EF-S 18-55mm");
  metadata.AddSection(std::move(maker));
  TMetaSection icc(mkIcc, "ICC");
  icc.Add("Description", "sRGB");
  metadata.AddSection(std::move(icc));
  return metadata;
}

// Docks the view at the top of a form 400 wide with side margins of 10, which leaves the view 380.
// Only the width comes from the form. The height is the view's own answer to its content, and that
// is what the tests measure.
struct TViewHost {
  test::TFormHost host{QSize(400, 600)};
  TMetadataView* view = new TMetadataView;
  TViewHost() { host.Dock(view, TAlign::Top, QMarginsF(10, 10, 10, 0)); }
};

TEST(MetadataViewScaled, HeightFollowsTheContent) {
  TViewHost h;
  EXPECT_EQ(h.view->height(), 0);
  const TPhotoMetadata metadata = Sample();
  h.view->SetMetadata(&metadata);
  EXPECT_EQ(h.view->height(), 3 * 32);  // all folded at first
  // The three sections give way to a single message line, so the height drops from 96 to 28 and no
  // section stays behind.
  h.view->SetNoMetadata();
  EXPECT_EQ(h.view->height(), 28);
  EXPECT_TRUE(h.view->Sections().empty());
  h.view->Clear();
  EXPECT_EQ(h.view->height(), 0);
  EXPECT_FALSE(h.view->NoMetadata());
  // A null pointer counts as nothing to show, with height 0. It does not bring up the message line
  // that SetNoMetadata gives.
  h.view->SetMetadata(nullptr);
  EXPECT_EQ(h.view->height(), 0);
}

// The folded state belongs to the section's kind and not to the metadata object, so a second photo
// opens with the same kinds unfolded. That is why this test swaps in a separate object instead of
// showing the first one again.
TEST(MetadataViewScaled, AHeaderClickFoldsAndTheFoldingOutlivesThePhoto) {
  TViewHost h;
  const TPhotoMetadata metadata = Sample();
  h.view->SetMetadata(&metadata);
  test::Click(h.view, {100, 14});  // the EXIF header
  EXPECT_FALSE(h.view->IsFolded(mkExif));
  // EXIF grows to 28 + 54 + 4 = 86 while the two folded sections stay at 32 each, 150 in all.
  EXPECT_EQ(h.view->height(), (28 + 3 * 18 + 4) + 32 + 32);
  // The maker note's header now starts below EXIF's rows.
  test::Click(h.view, {100, 28 + 3 * 18 + 4 + 10});
  EXPECT_FALSE(h.view->IsFolded(mkMaker));
  // The maker note has two rows, so it takes 28 + 36 + 4 = 68, and the total is 86 + 68 + 32 =
  // 186.
  EXPECT_EQ(h.view->height(), 86 + (28 + 2 * 18 + 4) + 32);

  TPhotoMetadata next;
  TMetaSection exif(mkExif, "EXIF");
  exif.Add("Make", "Nikon");
  next.AddSection(std::move(exif));
  h.view->SetMetadata(&next);
  EXPECT_FALSE(h.view->IsFolded(mkExif));
  // No photo here had an IPTC section, so this reads the default of a kind that was never clicked.
  EXPECT_TRUE(h.view->IsFolded(mkIptc));
  EXPECT_EQ(h.view->height(), 28 + 18 + 4);
  test::Click(h.view, {100, 5});
  // The second click on the same header folds it again, and the one row no longer counts: 50
  // becomes 32.
  EXPECT_EQ(h.view->height(), 32);
}

// Only a left click on a header may change the folding. The test tries a gap, a row and a right
// click, and the height must stay at the value taken after the first unfolding.
TEST(MetadataViewScaled, GapsRowsAndOtherButtonsDoNotFold) {
  TViewHost h;
  const TPhotoMetadata metadata = Sample();
  h.view->SetMetadata(&metadata);
  test::Click(h.view, {100, 14});  // EXIF unfolded: 86 high
  const double height = h.view->height();
  // With EXIF open its rows run from 28 to 82 and the gap from 82 to 86. So 84 falls in the gap
  // and 51 in the second row, which spans 46 to 64.
  for (const double y : {86.0 - 2, 28.0 + 18 + 5}) {  // the gap after EXIF, a row
    test::Click(h.view, {100, y});
    EXPECT_EQ(h.view->height(), height) << y;
  }
  // The maker note's header spans 86 to 114, so y 90 would unfold it with the left button.
  test::Click(h.view, {100, 90}, Qt::RightButton);  // the maker note's header
  EXPECT_TRUE(h.view->IsFolded(mkMaker));
  EXPECT_EQ(h.view->height(), height);
}

// HitTest reports a header as row -1 of its section, and a miss as section -1 with row -2. Each
// band includes its top edge and excludes its bottom edge, so 27.9 is still the header and 28 is
// already the first row.
TEST(MetadataViewScaled, HitTestWalksSectionsByY) {
  TViewHost h;
  const TPhotoMetadata metadata = Sample();
  h.view->SetMetadata(&metadata);
  test::Click(h.view, {100, 14});
  // With only EXIF open the bands are: EXIF header 0 to 28, rows to 82, gap to 86; maker note
  // header to 114, gap to 118; ICC header to 146, then its gap. For example 28 + 36 + 17 = 81 is
  // the last unit of the third row, and 86 + 31 = 117 lies in a gap.
  struct TCase {
    double Y;
    int Section, Row;
  } cases[] = {{0, 0, -1}, {27.9, 0, -1}, {28, 0, 0}, {28 + 18 * 2 + 17, 0, 2}, {82, -1, -2}, {85.9, -1, -2},
               {86, 1, -1}, {86 + 31, -1, -2}, {118, 2, -1}, {146, -1, -2}, {-1, -1, -2}};
  for (const TCase& c : cases) {
    // Both start at 0, a value no miss returns, so a HitTest that left them untouched on a miss
    // would fail the check.
    int section = 0, row = 0;
    h.view->HitTest(c.Y, section, row);
    EXPECT_EQ(section, c.Section) << c.Y;
    EXPECT_EQ(row, c.Row) << c.Y;
  }
}

// The section titles are the user's words, and follow a change of language; the rows' names stay
// the English EXIF names.
TEST(MetadataViewScaled, SectionTitlesInTheUsersLanguage) {
  TViewHost h;
  TPhotoMetadata metadata;
  // Two sections share the kind mkExif but need different translations, CAMERA and EXIF, so the
  // kind alone cannot decide the shown title.
  const std::pair<TMetaKind, const char*> given[] = {
      {mkExif, "CAMERA"}, {mkExif, "EXIF"}, {mkMaker, "MAKER NOTE"}, {mkIptc, "IPTC"}, {mkIcc, "ICC"}};
  for (const auto& [kind, title] : given) {
    TMetaSection section(kind, title);
    section.Add("Model", "X100");
    metadata.AddSection(std::move(section));
  }
  struct TCase {
    TAppLanguage Language;
    std::vector<std::string> Titles;
  };
  const TCase cases[] = {
      {TAppLanguage::alEnglish, {"CAMERA", "EXIF", "MAKER NOTE", "IPTC", "ICC"}},
      {TAppLanguage::alGerman, {"KAMERA", "EXIF-DATEN", "HERSTELLERDATEN", "IPTC-DATEN", "ICC-PROFIL"}},
      {TAppLanguage::alFrench, {"APPAREIL PHOTO", "DONN\u00C9ES EXIF", "NOTE DU FABRICANT", "DONN\u00C9ES IPTC", "PROFIL ICC"}},
      {TAppLanguage::alItalian, {"FOTOCAMERA", "DATI EXIF", "NOTA DEL PRODUTTORE", "DATI IPTC", "PROFILO ICC"}},
      {TAppLanguage::alSpanish, {"C\u00C1MARA", "DATOS EXIF", "NOTA DEL FABRICANTE", "DATOS IPTC", "PERFIL ICC"}},
  };
  // Reads the sections afresh on each call, because both SetMetadata and ApplyLanguage may change
  // the titles between two checks.
  auto titles = [&] {
    std::vector<std::string> out;
    for (const TMetadataView::TSection& section : h.view->Sections()) out.push_back(section.Title.toStdString());
    return out;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(LanguageCode(c.Language)));
    // Shown in English, then the language changes.
    Localizer().SetLanguage(TAppLanguage::alEnglish);
    h.view->SetMetadata(&metadata);
    Localizer().SetLanguage(c.Language);
    // The titles must change through this call alone, without the metadata being handed over
    // again.
    h.view->ApplyLanguage();
    EXPECT_EQ(titles(), c.Titles);
    // Shown in the language.
    h.view->SetMetadata(&metadata);
    EXPECT_EQ(titles(), c.Titles);
    EXPECT_EQ(h.view->Sections()[0].Rows[0].Name.toStdString(), "Model");
  }
  // Puts the shared language back. The checks above are EXPECTs, which do not leave the test, so
  // this line is reached even after a failed comparison.
  Localizer().SetLanguage(TAppLanguage::alEnglish);
}

// A date reads in the language's form in every section: the camera's facts, which keep the EXIF
// storage form, and the reader's EXIF rows alike; a value that only looks like one stays.
TEST(MetadataViewScaled, DatesReadInTheLanguagesForm) {
  struct TCase {
    TAppLanguage Language;
    const char* Value;
    const char* Shown;
  };
  // Colons or dashes may separate the date, but the same one in both places: "2005:08-03" stays as
  // it is. A date alone is converted, while an all-zero date, a time without seconds and a time
  // without a date are left untouched.
  const TCase cases[] = {
      {TAppLanguage::alGerman, "2003:11:10 17:39:26", "10.11.2003 17:39:26"},
      {TAppLanguage::alGerman, "2005-08-03 18:59:18", "03.08.2005 18:59:18"},
      {TAppLanguage::alFrench, "2003:11:10 17:39:26", "10/11/2003 17:39:26"},
      {TAppLanguage::alEnglish, "2003:11:10 17:39:26", "2003-11-10 17:39:26"},
      {TAppLanguage::alGerman, "2005:08:03", "03.08.2005"},
      {TAppLanguage::alGerman, "0000:00:00 00:00:00", "0000:00:00 00:00:00"},
      {TAppLanguage::alGerman, "2005:08-03 18:59:18", "2005:08-03 18:59:18"},
      {TAppLanguage::alGerman, "2005:08:03 18:59", "2005:08:03 18:59"},
      {TAppLanguage::alGerman, "17:39:26", "17:39:26"},
      {TAppLanguage::alGerman, "1/160", "1/160"},
  };
  for (const TCase& c : cases) {
    // Built inside the loop, so that each case is formatted under its own language.
    const test::TLanguageScope speaking(c.Language);
    EXPECT_EQ(ShownMetaValue(c.Value), c.Shown) << LanguageCode(c.Language) << " " << c.Value;
  }

  TViewHost h;
  // One date is stored with colons and the other with dashes, in two sections, so both forms pass
  // through the view and not only through ShownMetaValue.
  TPhotoMetadata metadata;
  TMetaSection camera(mkExif, "CAMERA");
  camera.Add("Date/Time Original", "2003:11:10 17:39:26");
  metadata.AddSection(std::move(camera));
  TMetaSection exif(mkExif, "EXIF");
  exif.Add("Create Date", "2005-08-03 18:59:18");
  metadata.AddSection(std::move(exif));
  const test::TLanguageScope speaking(TAppLanguage::alGerman);
  h.view->SetMetadata(&metadata);
  auto values = [&] {
    std::vector<std::string> out;
    for (const auto& section : h.view->Sections())
      for (const auto& row : section.Rows) out.push_back(row.Value.toStdString());
    return out;
  };
  EXPECT_EQ(values(), (std::vector<std::string>{"10.11.2003 17:39:26", "03.08.2005 18:59:18"}));
  Localizer().SetLanguage(TAppLanguage::alFrench);
  // The values have to follow the language too: the shown 10.11.2003 becomes 10/11/2003 with no
  // second SetMetadata.
  h.view->ApplyLanguage();
  EXPECT_EQ(values(), (std::vector<std::string>{"10/11/2003 17:39:26", "03/08/2005 18:59:18"}));
}

TEST(MetadataViewScaled, HoverShowsTheWholeNameAndValue) {
  TViewHost h;
  TPhotoMetadata metadata;
  TMetaSection exif(mkExif, "EXIF");
  // A value without a blank offers no natural place to wrap, yet the hint must carry all 200
  // letters unbroken.
  const std::string longValue(200, 'x');
  exif.Add("Comment", longValue);
  metadata.AddSection(std::move(exif));
  h.view->SetMetadata(&metadata);
  test::Click(h.view, {100, 14});
  // The only row starts right below the header at 28, so y 30 hits it however many lines it wraps
  // to.
  test::MoveMouse(h.view, {200, 30});
  EXPECT_EQ(h.view->HoverSection(), 0);
  EXPECT_EQ(h.view->HoverRow(), 0);
  EXPECT_EQ(h.view->Hint(), QString("Comment: ") + QString::fromStdString(longValue));
  // The colon between them as the language writes it.
  Localizer().SetLanguage(TAppLanguage::alFrench);
  // The pointer goes to the header and back, so the row is entered anew under the new language.
  // ApplyLanguage is not called here, and the hint from the earlier hover was made in English.
  test::MoveMouse(h.view, {200, 10});
  test::MoveMouse(h.view, {200, 30});
  EXPECT_EQ(h.view->Hint(), QString::fromUtf8("Comment\u00A0: ") + QString::fromStdString(longValue));
  Localizer().SetLanguage(TAppLanguage::alEnglish);
  test::MoveMouse(h.view, {200, 10});  // the header
  EXPECT_EQ(h.view->HoverRow(), -1);
  EXPECT_TRUE(h.view->Hint().isEmpty());
  test::MoveMouse(h.view, {200, 40});
  // This move goes to the form and not to the view, at a point outside the view's right edge of
  // 390. Leaving has to reset the hover to the same pair a HitTest miss gives, and drop the hint.
  test::MoveMouse(h.host.Form(), {390, 590});  // out of the view
  EXPECT_EQ(h.view->HoverSection(), -1);
  EXPECT_EQ(h.view->HoverRow(), -2);
  EXPECT_TRUE(h.view->Hint().isEmpty());
}

// Nothing is cut with "…": a name or value wider than its column wraps onto more lines (inside a
// word only where the word alone is too wide), the row grows by a line each, and a resize wraps
// again.
TEST(MetadataViewScaled, LongNamesAndValuesWrapInTheirColumnsAndAResizeWrapsThemAgain) {
  TViewHost h;
  TPhotoMetadata metadata;
  TMetaSection exif(mkExif, "EXIF");
  exif.Add("Date/Time Original", "2021:06:15 09:30:45");
  exif.Add("Lens Model", "EF-M15-45mm f/3.5-6.3 IS STM");
  exif.Add("A_name_without_any_blank_far_too_wide", "x");
  exif.Add("Make", "Canon");
  metadata.AddSection(std::move(exif));
  h.view->SetMetadata(&metadata);
  test::Click(h.view, {100, 14});
  const QFont font = UiFont(TMetadataView::kFontSize);
  // Recomputes the expected layout for a given width and compares it with what the view stored,
  // row by row. It runs once at the first width and once after the resize, so the same rules are
  // held against both.
  auto check = [&](double width) {
    SCOPED_TRACE(width);
    // Starts from the header and the gap, 32 together. The loop adds each row's own height, so the
    // sum must match the view's height exactly.
    double height = TMetadataView::kHeaderHeight + TMetadataView::kSectionGap;
    for (const TMetadataView::TRow& row : h.view->Sections()[0].Rows) {
      SCOPED_TRACE(row.Name.toStdString());
      EXPECT_EQ(row.NameLines, WrapToWidth(row.Name, TMetadataView::NameWidth(width), font));
      // Blanks are removed on both sides because a wrap may drop the one it breaks at. The QString
      // copy is needed since remove() changes its string and the row is const.
      EXPECT_EQ(row.ValueLines, WrapToWidth(row.Value, TMetadataView::ValueWidth(width), font));
      // Every letter is there, no line is wider than its column.
      EXPECT_EQ(row.NameLines.join("").remove(' '), QString(row.Name).remove(' '));
      EXPECT_EQ(row.ValueLines.join("").remove(' '), QString(row.Value).remove(' '));
      // The extra 1 leaves room for rounding in the text measurement.
      for (const QString& line : row.NameLines) EXPECT_LE(MeasureTextWidth(line, font), TMetadataView::NameWidth(width) + 1);
      for (const QString& line : row.ValueLines) EXPECT_LE(MeasureTextWidth(line, font), TMetadataView::ValueWidth(width) + 1);
      // The column with more lines decides the row's height. A name on one line beside a value on
      // three gives the base height plus two line heights.
      const auto lines = std::max(row.NameLines.size(), row.ValueLines.size());
      EXPECT_EQ(row.Height, TMetadataView::kRowHeight + TMetadataView::kLineHeight * static_cast<double>(lines - 1));
      height += row.Height;
    }
    EXPECT_EQ(h.view->height(), height);
  };
  check(h.view->width());
  // This reference is read again after the resize, so the checks below count on the view wrapping
  // its rows in place instead of building new ones.
  const auto& rows = h.view->Sections()[0].Rows;
  EXPECT_EQ(rows[0].NameLines.size(), 1);
  EXPECT_GT(rows[2].NameLines.size(), 1) << "a word wider than its column is broken";
  EXPECT_EQ(rows[3].Height, TMetadataView::kRowHeight);
  const double before = h.view->height();
  // Side margins of 10 and 230 leave 160 of the form's 400.
  h.host.Layout()->SetMargins(h.view, QMarginsF(10, 10, 230, 0));
  ASSERT_EQ(h.view->width(), 400 - 240);
  check(h.view->width());
  EXPECT_GT(rows[1].ValueLines.size(), 1);
  EXPECT_GT(h.view->height(), before);
  // A y in the second line of a wrapped row is that row; the row below starts after its lines.
  int section = -1, row = -2;
  // The first row's real height is used because in the narrow view it may have wrapped as well.
  const double lensTop = TMetadataView::kHeaderHeight + rows[0].Height;
  // An offset of kRowHeight + 2 is past the end of an unwrapped row, so only a HitTest that uses
  // each row's own height still answers row 1.
  h.view->HitTest(lensTop + TMetadataView::kRowHeight + 2, section, row);
  EXPECT_EQ(row, 1);
  h.view->HitTest(lensTop + rows[1].Height + 1, section, row);
  EXPECT_EQ(row, 2);
  // Hovering a wrapped row still shows its whole name and value.
  test::MoveMouse(h.view, {100, lensTop + TMetadataView::kRowHeight + 2});
  EXPECT_EQ(h.view->Hint(), "Lens Model: EF-M15-45mm f/3.5-6.3 IS STM");
}

// The line without metadata says which case it is, and wraps in a narrow view.
TEST(MetadataViewScaled, NoMetadataOrUnreadableMetadataWrapsInANarrowView) {
  TViewHost h;
  h.view->SetNoMetadata();
  EXPECT_EQ(h.view->NoMetadataText(), "No metadata in the file");
  EXPECT_FALSE(h.view->Unreadable());
  EXPECT_EQ(h.view->height(), 28);
  h.view->SetNoMetadata(true);
  EXPECT_TRUE(h.view->Unreadable());
  EXPECT_EQ(h.view->NoMetadataText(), "The metadata of this file cannot be read");
  EXPECT_EQ(h.view->height(), 28);
  // Narrows the view to 400 - 310 = 90. The message then wraps over the full width of the view,
  // not over a name or value column, and each line after the first adds kLineHeight to the base of
  // 28.
  h.host.Layout()->SetMargins(h.view, QMarginsF(10, 10, 300, 0));
  EXPECT_EQ(h.view->height(), 28 + TMetadataView::kLineHeight * static_cast<double>(
                                       WrapToWidth(h.view->NoMetadataText(), h.view->width(), UiFont(TMetadataView::kFontSize)).size() - 1));
  EXPECT_GT(h.view->height(), 28);
  // Clear must also drop the unreadable state, or the next file could inherit it.
  h.view->Clear();
  EXPECT_FALSE(h.view->Unreadable());
  EXPECT_EQ(h.view->NoMetadataText(), "");
}

}  // namespace
}  // namespace orvid
