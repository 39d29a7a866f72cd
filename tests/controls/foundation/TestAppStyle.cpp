// The program's style sheet on the stock widgets it uses.
#include <gtest/gtest.h>

#include <QComboBox>

#include "uikit/UiKit.h"

namespace orvid {
namespace {

// The combo box's drop-down part lies flat in the box: only its arrow is drawn there, no button
// of its own (Fusion's would be a dark square).
TEST(AppStyleScaled, ComboDropDownIsOnlyAnArrow) {
  test::TFormHost host(QSize(300, 100));
  auto* combo = new QComboBox(host.Form());
  combo->addItem("Holidays");
  combo->setGeometry(20, 20, 200, 26);
  combo->show();
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    combo->setEnabled(enabled);
    const QImage grab = test::Grab(combo);
    const QColor box(0x1d, 0x1e, 0x21);
    int arrow = 0;
    // The right end of the box, inside its 1-wide border.
    for (double y = 3; y <= 23; y += 1)
      for (double x = 200 - 20; x <= 200 - 3; x += 1) {
        const QColor c = test::PixelAt(grab, {x, y});
        EXPECT_GE(c.lightness(), box.lightness() - 2) << x << "," << y << " " << c.name().toStdString();
        arrow += c.lightness() > box.lightness() + 40 ? 1 : 0;
      }
    EXPECT_GT(arrow, 4) << "the arrow is drawn";
  }
}

}  // namespace
}  // namespace orvid
