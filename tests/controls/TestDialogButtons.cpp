#include <gtest/gtest.h>

#include <QPushButton>

#include "controls/UDialogButtons.h"
#include "controls/foundation/UTextMeasure.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

TEST(DialogButtonsScaled, RowAtTheBottomRightAligned) {
  test::TFormHost host(QSize(460, 300));
  auto* other = new QWidget;
  other->resize(460, 40);
  other->move(0, 500);  // another bottom row, given a large position of its own
  host.Dock(other, TAlign::Bottom);
  auto* ok = new QPushButton("OK", host.Form());
  auto* no = new QPushButton("No", host.Form());
  ASSERT_LT(MeasureTextWidth("OK", 12), 56);
  ASSERT_LT(MeasureTextWidth("No", 12), 56);
  EXPECT_EQ(LayoutDialogButtons(host.Form(), 444, 16, {no, ok}), 54);
  QWidget* row = ok->parentWidget();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->objectName(), "dialogbuttons");
  EXPECT_EQ(row->geometry(), QRect(0, 300 - 54, 460, 54));
  EXPECT_EQ(other->geometry(), QRect(0, 300 - 54 - 40, 460, 40));  // the buttons stay lowest
  EXPECT_EQ(ok->geometry(), QRect(356, 8, 88, 30));
  EXPECT_EQ(no->geometry(), QRect(260, 8, 88, 30));
  EXPECT_TRUE(ok->isVisible());

  // Again after a caption changed: the same row, the buttons placed anew.
  no->setText("Keep the original file");
  // Measured in the font the style sheet gives the button, not a fixed size.
  const double wide = MeasureTextWidth(no->text(), no->font()) + 32;
  ASSERT_GT(wide, MeasureTextWidth(no->text(), 12) + 32);
  ASSERT_GT(wide, 88);
  EXPECT_EQ(LayoutDialogButtons(host.Form(), 444, 8, {no, ok}), 46);
  EXPECT_EQ(host.Form()->findChildren<QWidget*>("dialogbuttons").size(), 1);
  EXPECT_EQ(ok->parentWidget(), row);
  EXPECT_EQ(row->geometry(), QRect(0, 300 - 46, 460, 46));
  EXPECT_EQ(ok->geometry(), QRect(356, 8, 88, 30));
  EXPECT_EQ(no->geometry(), QRectF(348 - wide, 8, wide, 30).toRect());
}

TEST(DialogButtonsScaled, NoButtons) {
  test::TFormHost host(QSize(300, 200));
  EXPECT_EQ(LayoutDialogButtons(host.Form(), 284, 16, {}), 54);
  EXPECT_EQ(host.Form()->findChildren<QWidget*>("dialogbuttons").size(), 1);
}

}  // namespace
}  // namespace orvid
