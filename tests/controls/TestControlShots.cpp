// Screenshots of the controls for a person to look at (suites "...Shots").
#include <gtest/gtest.h>

#include <QPainter>
#include <QPushButton>

#include "IconCases.h"
#include "controls/UIconButton.h"
#include "controls/foundation/UOrvidControl.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/ULocalizer.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// Every icon at 16, 20 and 40 pixels, enabled and then disabled, in three columns.
class TIconSheet : public TOrvidControl {
 public:
  using TOrvidControl::TOrvidControl;

 protected:
  void Paint(QPainter& canvas) override {
    canvas.fillRect(rect(), QColor::fromRgba(ThemeSurface));
    const std::vector<test::TIconCase> icons = test::AllIcons();
    const int perColumn = (static_cast<int>(icons.size()) + 2) / 3;
    canvas.setFont(UiFont(11));
    for (int i = 0; i < static_cast<int>(icons.size()); ++i) {
      const double left = 12 + (i / perColumn) * 396.0;
      const double top = 10 + (i % perColumn) * 50.0;
      canvas.setPen(QColor::fromRgba(ThemeTextDim));
      canvas.drawText(QRectF(left, top, 110, 40), Qt::AlignLeft | Qt::AlignVCenter, QStr(icons[i].Name));
      double x = left + 112;
      for (const bool enabled : {true, false}) {
        for (const double size : {16.0, 20.0, 40.0}) {
          const QRectF r(x, top + (40 - size) / 2, size, size);
          icons[i].Painter(canvas, r, enabled ? ThemeText : ThemeTextDim, enabled ? 1.0f : 0.45f);
          x += size + 8;
        }
        x += 10;
      }
    }
  }
};

TEST(IconShots, Sheet) {
  test::TFormHost host(QSize(1200, 780));
  auto* sheet = new TIconSheet;
  host.Dock(sheet, TAlign::Client);
  test::Shoot(host.Form(), "icons");
}

TEST(IconShots, Buttons) {
  test::TFormHost host(QSize(420, 90));
  auto* back = new TOrvidControl;
  host.Dock(back, TAlign::Client);
  QPushButton* a = CreateIconButton(back, DrawDeleteIcon, LocText("develop.section.maskList"), 30, 28);
  a->move(12, 12);
  QPushButton* b = CreateIconButton(back, DrawFilterIcon, "", 30, 28);
  b->move(50, 12);
  b->setEnabled(false);
  QPushButton* c = CreateIconTextButton(back, LocText("develop.tab.geometry"), DrawBrowseIcon, 28);
  c->move(92, 12);
  QPushButton* d = CreateIconTextButton(back, LocText("develop.section.maskTools"), DrawNewMaskIcon, 28);
  d->move(92 + c->width() + 8, 12);
  d->setEnabled(false);
  for (QWidget* w : {a, b, c, d}) w->show();
  test::Shoot(host.Form(), "icon-buttons");
}

}  // namespace
}  // namespace orvid
