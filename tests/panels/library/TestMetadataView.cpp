#include <gtest/gtest.h>

#include <QFont>

#include "controls/foundation/UTextMeasure.h"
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
  h.view->SetNoMetadata();
  EXPECT_EQ(h.view->height(), 28);
  EXPECT_TRUE(h.view->Sections().empty());
  h.view->Clear();
  EXPECT_EQ(h.view->height(), 0);
  EXPECT_FALSE(h.view->NoMetadata());
  h.view->SetMetadata(nullptr);
  EXPECT_EQ(h.view->height(), 0);
}

TEST(MetadataViewScaled, AHeaderClickFoldsAndTheFoldingOutlivesThePhoto) {
  TViewHost h;
  const TPhotoMetadata metadata = Sample();
  h.view->SetMetadata(&metadata);
  test::Click(h.view, {100, 14});  // the EXIF header
  EXPECT_FALSE(h.view->IsFolded(mkExif));
  EXPECT_EQ(h.view->height(), (28 + 3 * 18 + 4) + 32 + 32);
  // The maker note's header now starts below EXIF's rows.
  test::Click(h.view, {100, 28 + 3 * 18 + 4 + 10});
  EXPECT_FALSE(h.view->IsFolded(mkMaker));
  EXPECT_EQ(h.view->height(), 86 + (28 + 2 * 18 + 4) + 32);

  TPhotoMetadata next;
  TMetaSection exif(mkExif, "EXIF");
  exif.Add("Make", "Nikon");
  next.AddSection(std::move(exif));
  h.view->SetMetadata(&next);
  EXPECT_FALSE(h.view->IsFolded(mkExif));
  EXPECT_TRUE(h.view->IsFolded(mkIptc));
  EXPECT_EQ(h.view->height(), 28 + 18 + 4);
  test::Click(h.view, {100, 5});
  EXPECT_EQ(h.view->height(), 32);
}

TEST(MetadataViewScaled, GapsRowsAndOtherButtonsDoNotFold) {
  TViewHost h;
  const TPhotoMetadata metadata = Sample();
  h.view->SetMetadata(&metadata);
  test::Click(h.view, {100, 14});  // EXIF unfolded: 86 high
  const double height = h.view->height();
  for (const double y : {86.0 - 2, 28.0 + 18 + 5}) {  // the gap after EXIF, a row
    test::Click(h.view, {100, y});
    EXPECT_EQ(h.view->height(), height) << y;
  }
  test::Click(h.view, {100, 90}, Qt::RightButton);  // the maker note's header
  EXPECT_TRUE(h.view->IsFolded(mkMaker));
  EXPECT_EQ(h.view->height(), height);
}

TEST(MetadataViewScaled, HitTestWalksSectionsByY) {
  TViewHost h;
  const TPhotoMetadata metadata = Sample();
  h.view->SetMetadata(&metadata);
  test::Click(h.view, {100, 14});
  struct TCase {
    double Y;
    int Section, Row;
  } cases[] = {{0, 0, -1}, {27.9, 0, -1}, {28, 0, 0}, {28 + 18 * 2 + 17, 0, 2}, {82, -1, -2}, {85.9, -1, -2},
               {86, 1, -1}, {86 + 31, -1, -2}, {118, 2, -1}, {146, -1, -2}, {-1, -1, -2}};
  for (const TCase& c : cases) {
    int section = 0, row = 0;
    h.view->HitTest(c.Y, section, row);
    EXPECT_EQ(section, c.Section) << c.Y;
    EXPECT_EQ(row, c.Row) << c.Y;
  }
}

TEST(MetadataViewScaled, HoverShowsTheWholeNameAndValue) {
  TViewHost h;
  TPhotoMetadata metadata;
  TMetaSection exif(mkExif, "EXIF");
  const std::string longValue(200, 'x');
  exif.Add("Comment", longValue);
  metadata.AddSection(std::move(exif));
  h.view->SetMetadata(&metadata);
  test::Click(h.view, {100, 14});
  test::MoveMouse(h.view, {200, 30});
  EXPECT_EQ(h.view->HoverSection(), 0);
  EXPECT_EQ(h.view->HoverRow(), 0);
  EXPECT_EQ(h.view->Hint(), QString("Comment: ") + QString::fromStdString(longValue));
  test::MoveMouse(h.view, {200, 10});  // the header
  EXPECT_EQ(h.view->HoverRow(), -1);
  EXPECT_TRUE(h.view->Hint().isEmpty());
  test::MoveMouse(h.view, {200, 40});
  test::MoveMouse(h.host.Form(), {390, 590});  // out of the view
  EXPECT_EQ(h.view->HoverSection(), -1);
  EXPECT_EQ(h.view->HoverRow(), -2);
  EXPECT_TRUE(h.view->Hint().isEmpty());
}

TEST(MetadataViewScaled, TextsAreShortenedToTheirColumnsAndRefitAfterAResize) {
  TViewHost h;
  TPhotoMetadata metadata;
  TMetaSection exif(mkExif, "EXIF");
  exif.Add("A rather long name of a tag", "A value much too long to fit in the value column of this view");
  metadata.AddSection(std::move(exif));
  h.view->SetMetadata(&metadata);
  test::Click(h.view, {100, 14});
  test::Grab(h.view);  // painting fits the texts
  const QFont font = UiFont(TMetadataView::kFontSize);
  auto check = [&](double width) {
    const auto& row = h.view->Sections()[0].Rows[0];
    const double nameColumn = width * TMetadataView::kNameColumn;
    EXPECT_EQ(row.ShownName, ElideToWidth(row.Name, nameColumn - 12, font)) << width;
    EXPECT_EQ(row.ShownValue, ElideToWidth(row.Value, width - 2 - nameColumn, font)) << width;
    EXPECT_TRUE(row.ShownValue.endsWith(QString::fromUtf8("…"))) << width;
  };
  check(h.view->width());
  const QString before = h.view->Sections()[0].Rows[0].ShownValue;
  h.host.Layout()->SetMargins(h.view, QMarginsF(10, 10, 150, 0));
  ASSERT_EQ(h.view->width(), 400 - 160);
  test::Grab(h.view);
  check(h.view->width());
  EXPECT_LT(h.view->Sections()[0].Rows[0].ShownValue.size(), before.size());
}

}  // namespace
}  // namespace orvid
