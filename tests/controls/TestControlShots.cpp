// Screenshots of the controls, each checked for the state it shows (suites "...Shots"); the
// galleries only for a person to look at are "...Look" suites, which scripts/shots.sh runs.
#include <gtest/gtest.h>

#include <QPainter>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "IconCases.h"
#include "controls/UChipBar.h"
#include "controls/UHistogramView.h"
#include "controls/UIconButton.h"
#include "controls/UOrvidSlider.h"
#include "controls/UTextTabs.h"
#include "controls/foundation/UOrvidControl.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/UEditParams.h"
#include "decode/ULibRaw.h"
#include "render/UViewRender.h"
#include "core/ULocalizer.h"
#include "fixtures/TestRaw.h"
#include "uikit/ShotCheck.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// Pictures of single widgets with a title each, side by side in rows, shown in a window for the
// screenshot.
class TShotSheet {
 public:
  // Pictures appear in the order they are added, filling each row from the left.
  void Add(const QString& title, const QImage& shot) { items_.emplace_back(title, shot); }
  // Sizes each cell for the largest picture, draws titles and pictures into one image and shows it
  // in a window of matching size. columns must be at least 1, as it is divided by.
  void Shoot(const QString& name, int columns) {
    // The first picture's pixel ratio is used for the whole sheet, so the pictures should come
    // from the same screen. An empty sheet falls back to 1.
    const double dpr = items_.empty() ? 1 : items_.front().second.devicePixelRatio();
    double cellW = 0, cellH = 0;
    for (const auto& [title, shot] : items_) {
      cellW = std::max(cellW, shot.width() / dpr);
      cellH = std::max(cellH, shot.height() / dpr);
    }
    // Leaves 24 between columns. The 30 holds the title, whose picture starts 20 lower, and 10 of
    // space before the next row.
    cellW += 24;
    cellH += 30;
    // Rounds up, so a part-filled last row still gets its space: 7 pictures in 2 columns give (7 +
    // 1) / 2 = 4 rows.
    const int rows = (static_cast<int>(items_.size()) + columns - 1) / columns;
    const QSize size(static_cast<int>(columns * cellW + 24), static_cast<int>(rows * cellH + 16));
    // The image is allocated in device pixels, but once its ratio is set the painter works in
    // logical units, so the positions below need no scaling.
    QImage sheet(size * dpr, QImage::Format_RGB32);
    sheet.setDevicePixelRatio(dpr);
    sheet.fill(QColor::fromRgba(ThemeSurface));
    QPainter canvas(&sheet);
    canvas.setRenderHint(QPainter::TextAntialiasing);
    canvas.setFont(UiFont(11));
    canvas.setPen(QColor::fromRgba(ThemeTextDim));
    for (int i = 0; i < static_cast<int>(items_.size()); ++i) {
      const double x = 24 + (i % columns) * cellW, y = 12 + (i / columns) * cellH;
      canvas.drawText(QRectF(x, y, cellW, 16), Qt::AlignLeft | Qt::AlignVCenter, items_[i].first);
      canvas.drawImage(QPointF(x, y + 20), items_[i].second);
    }
    // Ends painting before the image is converted to a pixmap; the painter would otherwise still
    // be active on it.
    canvas.end();
    test::TFormHost host(size);
    auto* label = new QLabel;
    QPixmap pixmap = QPixmap::fromImage(sheet);
    // Keeps the label showing the pixmap at its logical size, so that it fills the window exactly
    // on a scaled screen.
    pixmap.setDevicePixelRatio(dpr);
    label->setPixmap(pixmap);
    host.Dock(label, TAlign::Client);
    test::Shoot(host.Form(), name);
  }

 private:
  std::vector<std::pair<QString, QImage>> items_;
};

// Every icon at 16, 20 and 40 pixels, enabled and then disabled, in three columns.
class TIconSheet : public TOrvidControl {
 public:
  using TOrvidControl::TOrvidControl;

 protected:
  // Fills column by column: the index divided by perColumn picks the column, the remainder the
  // row. The list is fetched on each paint, so a new icon case appears without a change here, as
  // long as its row still fits the window.
  void Paint(QPainter& canvas) override {
    canvas.fillRect(rect(), QColor::fromRgba(ThemeSurface));
    const std::vector<test::TIconCase> icons = test::AllIcons();
    // Rounded up so that three columns are enough: 31 icons give 11 to a column.
    const int perColumn = (static_cast<int>(icons.size()) + 2) / 3;
    canvas.setFont(UiFont(11));
    for (int i = 0; i < static_cast<int>(icons.size()); ++i) {
      // Columns are 396 apart. A row needs 112 for the name and 2 * (16 + 20 + 40 + 3 * 8) + 2 *
      // 10 = 220 for the six icons, 332 in total.
      const double left = 12 + (i / perColumn) * 396.0;
      const double top = 10 + (i % perColumn) * 50.0;
      canvas.setPen(QColor::fromRgba(ThemeTextDim));
      canvas.drawText(QRectF(left, top, 110, 40), Qt::AlignLeft | Qt::AlignVCenter, QStr(icons[i].Name));
      double x = left + 112;
      for (const bool enabled : {true, false}) {
        for (const double size : {16.0, 20.0, 40.0}) {
          // Centres each size in the 40 high row; the 16 pixel icon starts 12 below the top.
          const QRectF r(x, top + (40 - size) / 2, size, size);
          // The disabled look needs both the dimmer colour and the lower opacity, because a
          // painter receives them as separate arguments.
          icons[i].Painter(canvas, r, enabled ? ThemeText : ThemeTextDim, enabled ? 1.0f : 0.45f);
          x += size + 8;
        }
        x += 10;
      }
    }
  }
};

// Has no expectations of its own: the picture is the result, to be judged by eye.
TEST(IconLook, Sheet) {
  test::TFormHost host(QSize(1200, 780));
  auto* sheet = new TIconSheet;
  host.Dock(sheet, TAlign::Client);
  test::Shoot(host.Form(), "icons");
}

// Compares pairs that differ in state: a and b are bare icon buttons, c and d carry text, and b
// and d are disabled. The icons differ within a pair, so the checks use the brightest pixel and
// not a pixel by pixel comparison.
TEST(IconShots, Buttons) {
  test::TFormHost host(QSize(560, 90));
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
  // Placed after c's actual width, since that depends on the length of the localised caption.
  d->move(92 + c->width() + 8, 12);
  d->setEnabled(false);
  for (QWidget* w : {a, b, c, d}) w->show();
  const QImage shot = test::Shoot(host.Form(), "icon-buttons");
  // A disabled button draws its icon dimmer than an enabled one; an icon-and-text button's caption
  // keeps its colour, so that its name stays readable while the icon shows the state.
  auto brightest = [&](const QRectF& area) {
    int most = 0;
    const QRectF r = area.intersected(QRectF(QPointF(0, 0), QSizeF(host.Form()->size())));
    // Half steps reach each device pixel on a screen scaled by 2; whole steps would skip every
    // other one and could miss thin strokes.
    for (double y = r.top() + 1; y < r.bottom() - 1; y += 0.5)
      for (double x = r.left() + 1; x < r.right() - 1; x += 0.5) most = std::max(most, test::PixelAt(shot, {x, y}).lightness());
    return most;
  };
  // The icon's rectangle is relative to its holder widget, so it is moved by the holder's place in
  // the form before the screenshot is sampled.
  auto icon = [&](QPushButton* button) {
    const QRectF r = IconHolderOf(button)->IconRect();
    return r.translated(test::Placed(IconHolderOf(button), host.Form()).topLeft());
  };
  // Takes what lies to the right of the icon, starting 2 further on so that the icon's soft edge
  // isn't counted as text. This relies on the icon standing left of the caption.
  auto caption = [&](QPushButton* button) {
    const QRectF r = QRectF(button->geometry());
    return QRectF(icon(button).right() + 2, r.top(), r.right() - icon(button).right() - 2, r.height());
  };
  // The margin of 40 out of 255 asks for a difference that can be seen, not just one from rounding
  // or smoothing.
  EXPECT_GT(brightest(QRectF(a->geometry())), brightest(QRectF(b->geometry())) + 40);
  EXPECT_GT(brightest(icon(c)), brightest(icon(d)) + 40);
  EXPECT_GT(brightest(caption(d)), 150);
  // Allows a little difference because the two captions have different letters, whose smoothed
  // strokes need not reach the same peak.
  EXPECT_NEAR(brightest(caption(c)), brightest(caption(d)), 12);
  // Icon and text keep clear of the buttons' ends.
  for (QPushButton* button : {a, c, d}) EXPECT_TRUE(test::InkClearOfEnds(shot, QRectF(button->geometry())));
}

// Builds one slider per state, brings it into that state and adds its picture to a sheet. The
// title doubles as the key that selects the special setup, so renaming one in the table without
// its comparison below quietly yields a plain slider.
TEST(SliderLook, States) {
  using namespace edit_keys_detail;
  TShotSheet sheet;
  struct TState {
    const char* title;
    const char* captionKey;
    double min, max, def, step;
    int decimals;
    double value;
  };
  const TState states[] = {
      {"idle", "develop.param.exposure", -5, 5, 0, 0.01, 2, 0.75},
      {"hovered", "develop.param.contrast", -100, 100, 0, 1, 0, -30},
      {"dragging", "develop.param.highlights", -100, 100, 0, 1, 0, 40},
      {"gradient", "develop.param.temperature", -100, 100, 0, 1, 0, 20},
      {"stops", "develop.param.filterHue", 0, 360, 0, 1, 0, 200},
      {"log", "develop.param.lensFocal", 8, 800, 50, 1, 0, 135},
      {"long caption, at its minimum", "develop.param.lensManCaB", -100, 100, 0, 1, 0, -100},
      {"typing", "develop.param.filterNd", 0, 10, 0, 0.1, 1, 2.5},
  };
  for (const TState& st : states) {
    // A new window for each state keeps the pointer, a held button or the focus of one picture out
    // of the next.
    test::TFormHost host(QSize(240, 64));
    auto* back = new TOrvidControl;
    host.Dock(back, TAlign::Client);
    auto* slider = new TOrvidSlider(back);
    slider->SetBounds(12, 10, 200, 44);
    slider->show();
    slider->SetRange(st.min, st.max, st.def, st.step, st.decimals);
    slider->SetCaption(LocText(st.captionKey));
    slider->SetValue(st.value);
    const std::string title = st.title;
    if (title == "gradient") slider->SetTrackGradient(kBlue, kAmber);
    if (title == "stops")
      slider->SetTrackStops({0xFFE5484D, 0xFFF2D13B, 0xFF3FC16B, 0xFF3AA9F5, 0xFFA06BF0, 0xFFE5484D});
    if (title == "log") slider->SetLogScale(true);
    if (title == "hovered") test::MoveMouse(slider, {30, 10});
    // Presses on the thumb's place for 40, the value already set, so the picture shows the
    // dragging look without a jump of the value.
    if (title == "dragging") test::PressMouse(slider, {slider->ValueToX(40), 33});
    if (title == "typing") {
      slider->Edit()->setFocus();
      // Typed with a decimal comma and two decimals, though this slider is set up with one.
      test::SetText(slider, "sliderValue", "3,75");
    }
    // Lets pending events run first, so the picture includes what the input above has triggered.
    test::PumpEvents();
    sheet.Add(QString::fromUtf8(st.title), test::Grab(back));
    // The button is let go after the picture is taken, since releasing earlier would end the state
    // being shown, and before the window goes away.
    if (title == "dragging") test::ReleaseMouse(slider, {slider->ValueToX(40), 33});
  }
  sheet.Shoot("slider-states", 2);
}

// Stacks three bars, with words, painted icons and glyphs, to show wrapping, selection, hover and
// half opacity in one picture. The checks that follow look at the word bar.
TEST(ChipShots, WrappedSelectedHovered) {
  test::TFormHost host(QSize(320, 250));
  auto* back = new TOrvidControl;
  host.Dock(back, TAlign::Client);
  std::vector<TChipItem> words;
  for (const char* key : {"develop.section.wb", "develop.section.tone", "develop.section.presence",
                          "develop.section.baseColor", "develop.section.grain", "develop.section.vignette",
                          "develop.section.sharpen", "develop.section.noise"})
    words.push_back({LocText(key), {}, {}, LocText(key)});
  auto* text = new TChipBar(back);
  text->SetBounds(20, 16, 276, 26);
  text->SetItems(words);
  text->SelectOnly(1);
  auto* icons = new TChipBar(back);
  // Placed from the height of the bar above, which SetItems has changed if its words wrapped. The
  // items must therefore be set before the next bar is positioned.
  icons->SetBounds(20, text->y() + text->height() + 16, 276, 26);
  icons->SetItems({{"", {}, DrawLinearMaskIcon, ""}, {"", {}, DrawRadialMaskIcon, ""}, {"", {}, DrawBrushMaskIcon, ""},
                   {"", {}, DrawLuminosityMaskIcon, ""}, {"", {}, DrawColorMaskIcon, ""}, {"", {}, DrawSubjectMaskIcon, ""}});
  icons->SelectOnly(2);
  auto* glyphs = new TChipBar(back);
  glyphs->SetBounds(20, icons->y() + icons->height() + 16, 276, 26);
  glyphs->SetItems({{"", TGeometryGlyph::ggRotateLeft, {}, ""}, {"", TGeometryGlyph::ggRotateRight, {}, ""},
                    {"", TGeometryGlyph::ggFlipHorizontal, {}, ""}, {"", TGeometryGlyph::ggFlipVertical, {}, ""},
                    {"", TGeometryGlyph::ggStraighten, {}, ""}});
  // Two chips are selected together here through their separate flags; SelectOnly would leave just
  // one.
  glyphs->SetSelected(2, true);
  glyphs->SetSelected(3, true);
  glyphs->SetOpacity(0.5);
  for (QWidget* w : {static_cast<QWidget*>(text), static_cast<QWidget*>(icons), static_cast<QWidget*>(glyphs)}) w->show();
  test::PumpEvents();
  // Taken before the pointer moves, as the resting state that the hovered picture is compared
  // with.
  const QImage idle = test::Grab(text);
  test::MoveMouse(text, text->ChipRects()[4].center());
  test::Shoot(host.Form(), "chips");
  // The hovered chip changes and nothing else; the chosen one has another face than the rest.
  const QImage hovered = test::Grab(text);
  // The box around the differing pixels must lie within chip 4, so a change to another chip or to
  // the background would fail here.
  EXPECT_TRUE(test::Inside(test::ChangedBox(idle, hovered), text->ChipRects()[4]));
  // Both chips are sampled in the idle picture, 3 inside the left edge, where the face shows and
  // not the text. Neither is chip 4, the one hovered later.
  const QRectF chosen = text->ChipRects()[1], other = text->ChipRects()[2];
  EXPECT_FALSE(test::ColourNear(test::PixelAt(idle, {chosen.left() + 3, chosen.center().y()}),
                                test::PixelAt(idle, {other.left() + 3, other.center().y()}).rgba(), 6));
  // The words wrap onto rows that stay inside the bar.
  for (const QRectF& chip : text->ChipRects()) EXPECT_TRUE(test::Inside(chip, QRectF(0, 0, text->width(), text->height())));
}

TEST(TabShots, CurrentAndHovered) {
  test::TFormHost host(QSize(420, 120));
  auto* back = new TOrvidControl;
  host.Dock(back, TAlign::Client);
  auto* three = new TTextTabs(back);
  three->SetBounds(20, 14, 300, 38);
  three->SetTexts({LocText("develop.tab.base"), LocText("develop.tab.curve"), LocText("develop.tab.color")});
  auto* four = new TTextTabs(back);
  four->SetBounds(20, 66, 380, 38);
  four->SetTexts({LocText("develop.tab.detail"), LocText("develop.tab.geometry"), LocText("develop.tab.masks"),
                  LocText("develop.tab.retouch")});
  // Selects the last of the four tabs, so the picture shows a current tab that isn't the first.
  four->SetIndex(3);
  three->show();
  four->show();
  test::PumpEvents();
  const QImage idle = test::Grab(three);
  // Three tabs share 300, so each is 100 wide and x = 250 falls in the middle of the third, which
  // spans 200 to 300.
  test::MoveMouse(three, {250, 19});
  test::Shoot(host.Form(), "tabs");
  // Only the hovered third tab changes.
  EXPECT_EQ(three->HoverIndex(), 2);
  EXPECT_TRUE(test::Inside(test::ChangedBox(idle, test::Grab(three)), QRectF(200, 0, 100, 38)));
}

TEST(HistogramShots, RenderedPhoto) {
  // A real RAW file developed and rendered 480 wide, as the develop panel feeds its histogram.
  const ILinearImage linear = test::DevelopedTestRaw();
  ASSERT_TRUE(linear);
  const int w = linear->Width(), h = linear->Height();
  // Scales the photo to 480 wide; the height follows from the same factor, rounded to whole pixels
  // so that the proportions hold.
  const double zoom = 480.0 / w;
  QImage photo(480, static_cast<int>(std::lround(h * zoom)), QImage::Format_RGB32);
  // Writes straight into the image's own memory, so the stride passed along has to be the image's,
  // which may include padding at the end of a row.
  RenderLinearView(linear, zoom, 0, 0, photo.bits(), photo.bytesPerLine(), photo.width(), photo.height(), ThemeImageDark);
  THistogram histogram;
  ASSERT_TRUE(ComputeBitmapHistogram(photo, histogram));

  // Leaves room for the photo, two histograms of 110 and the spacing: the lower one ends at photo
  // height + 272, with 18 below it.
  test::TFormHost host(QSize(520, photo.height() + 290));
  auto* back = new TOrvidControl;
  host.Dock(back, TAlign::Client);
  auto* shown = new QLabel(back);
  shown->setPixmap(QPixmap::fromImage(photo));
  shown->setGeometry(20, 20, photo.width(), photo.height());
  auto* view = new THistogramView(back);
  view->SetBounds(20, photo.height() + 36, 480, 110);
  view->SetHistogram(histogram);
  // Never given a histogram, so it serves as the blank picture that the filled view is compared
  // with. Both must have the same size for that.
  auto* empty = new THistogramView(back);
  empty->SetBounds(20, photo.height() + 162, 480, 110);
  for (QWidget* wdg : {static_cast<QWidget*>(shown), static_cast<QWidget*>(view), static_cast<QWidget*>(empty)})
    wdg->show();
  test::PumpEvents();
  test::Shoot(host.Form(), "histogram");
  // The filled histogram covers most of the width that the empty one leaves plain.
  const QRectF drawn = test::ChangedBox(test::Grab(empty), test::Grab(view));
  // The changed area must be more than 384 wide and 55 high, which a histogram squeezed into a
  // corner or drawn as a flat line would not reach.
  EXPECT_GT(drawn.width(), 480 * 0.8);
  EXPECT_GT(drawn.height(), 110 * 0.5);
}

}  // namespace
}  // namespace orvid
