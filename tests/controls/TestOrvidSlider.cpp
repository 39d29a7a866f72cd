#include <gtest/gtest.h>

#include <QLineEdit>
#include <QLocale>
#include <cmath>
#include <string>
#include <vector>

#include "controls/UOrvidSlider.h"
#include "controls/foundation/UThemeTokens.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// A slider in a window, with every event it fires written down.
struct TSliderRig {
  test::TFormHost host{QSize(400, 200)};
  TOrvidSlider* slider = new TOrvidSlider;
  std::vector<std::string> log;
  TSliderRig() {
    host.Dock(slider, TAlign::None);
    slider->SetBounds(20, 20, 200, 44);
    links += slider->OnChange.Connect([this] { log.push_back("change " + Text(slider->Value())); });
    links += slider->OnBeginDrag.Connect([this] { log.push_back("begin"); });
    links += slider->OnEndDrag.Connect([this] { log.push_back("end"); });
  }
  static std::string Text(double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  }
  // The x of a value on the track, and a point on the bar there.
  QPointF At(double value) const { return {slider->ValueToX(value), 33}; }
  void Type(const QString& text, Qt::Key key = Qt::Key_Return) {
    slider->Edit()->setFocus();
    test::Pump([&] { return slider->Edit()->hasFocus(); }, 1000);
    test::SetText(slider, "sliderValue", text);
    test::PressKey(slider, key);
  }
  TConnections links;
};

// The locale numbers are shown and read in, for one test.
class TLocaleScope {
 public:
  explicit TLocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
  ~TLocaleScope() { QLocale::setDefault(saved_); }

 private:
  QLocale saved_;
};

TEST(OrvidSlider, RangeAndSnapping) {
  TSliderRig rig;
  TOrvidSlider& s = *rig.slider;
  EXPECT_EQ(s.Value(), 0);
  EXPECT_EQ(s.Edit()->text(), "0");
  // The default is clamped into the range; SetRange fires nothing.
  s.SetRange(0, 100, 150, 1, 0);
  EXPECT_EQ(s.DefaultValue(), 100);
  EXPECT_EQ(s.Value(), 100);
  EXPECT_EQ(s.Edit()->text(), "100");
  EXPECT_TRUE(rig.log.empty());

  struct TCase {
    double min, max, step;
    int decimals;
    double in, out;
  };
  const TCase cases[] = {
      {0, 1, 0, 0, 1.0 / 3, 0.33},     // no step: two more decimals than shown
      {0, 1, 0, 2, 1.0 / 3, 0.3333},
      {0, 1, 0, -3, 1.0 / 3, 0.33},    // negative decimals count as 0
      {0.25, 10, 0.5, 1, 0.5, 0.25},   // half way: ties go to the even step
      {0.25, 10, 0.5, 1, 1.0, 1.25},
      {0.25, 10, 0.5, 1, 1.3, 1.25},
      {-100, 100, 1, 0, -250, -100},   // clamped
      {-100, 100, 1, 0, 1e300, 100},   // no integer overflow on the way
      {-100, 100, 1, 0, -1e300, -100},
      {0, 100, 10, 0, 97, 100},        // snapped, then clamped
      {5, 5, 1, 0, 80, 5},             // an empty range holds its one value
  };
  for (const TCase& c : cases) {
    s.SetRange(c.min, c.max, c.min, c.step, c.decimals);
    s.SetValue(c.in);
    EXPECT_DOUBLE_EQ(s.Value(), c.out) << c.in << " step " << c.step << " decimals " << c.decimals;
  }
}

TEST(OrvidSlider, ValueFiresChangeAlsoFromCode) {
  TSliderRig rig;
  TOrvidSlider& s = *rig.slider;
  s.SetRange(0, 1, 0.5, 0, 14);  // 16 internal decimals: only the 1e-12 rule keeps a rewrite silent
  s.SetValue(0.5 + 5e-13);
  s.SetValue(0.5);
  EXPECT_TRUE(rig.log.empty());
  s.SetValue(0.5 + 5e-12);
  ASSERT_EQ(rig.log.size(), 1u);
  EXPECT_DOUBLE_EQ(s.Value(), 0.5 + 5e-12);
  // Not a number: ignored.
  s.SetValue(std::nan(""));
  s.SetValue(INFINITY);
  EXPECT_EQ(rig.log.size(), 1u);
  EXPECT_DOUBLE_EQ(s.Value(), 0.5 + 5e-12);
  // Reset goes back to the default, with an event.
  s.Reset();
  EXPECT_EQ(s.Value(), 0.5);
  EXPECT_EQ(rig.log.size(), 2u);
}

TEST(OrvidSlider, TypedValuesUnderTwoLocales) {
  struct TCase {
    const char* typed;
    double value;  // the value after Enter
    const char* german;
    const char* english;
  };
  const TCase cases[] = {
      {"1,5", 1.5, "1,5", "1.5"},    {"1.5", 1.5, "1,5", "1.5"},      {" 1.5 ", 1.5, "1,5", "1.5"},
      {"\t7,25\n", 7.2, "7,2", "7.2"},  // 7.25 lies below 7.25 in binary: it rounds down to the step
      {"abc", 3, "3,0", "3.0"},      {"nan", 3, "3,0", "3.0"},        {"-inf", 3, "3,0", "3.0"},
      {"", 3, "3,0", "3.0"},         {"1e300", 10, "10,0", "10.0"},   {"-4", 0, "0,0", "0.0"},
      {"1,234.5", 3, "3,0", "3.0"},  // a grouped number is no number here
  };
  for (const bool german : {true, false}) {
    TLocaleScope locale(german ? QLocale(QLocale::German, QLocale::Germany) : QLocale(QLocale::English, QLocale::UnitedStates));
    for (const TCase& c : cases) {
      TSliderRig rig;
      rig.slider->SetRange(0, 10, 3, 0.1, 1);
      rig.Type(QString::fromUtf8(c.typed));
      EXPECT_DOUBLE_EQ(rig.slider->Value(), c.value) << c.typed << (german ? " (de)" : " (en)");
      EXPECT_EQ(rig.slider->Edit()->text(), QString::fromUtf8(german ? c.german : c.english)) << c.typed;
      EXPECT_EQ(rig.log.empty(), c.value == 3) << c.typed;
    }
  }
  // Large numbers are never grouped, so they can be typed back.
  TLocaleScope locale(QLocale(QLocale::English, QLocale::UnitedStates));
  TSliderRig rig;
  rig.slider->SetRange(0, 100000, 12345.5, 0, 1);
  EXPECT_EQ(rig.slider->Edit()->text(), "12345.5");
}

TEST(OrvidSlider, EscapeEnterAndLeavingTheBox) {
  TLocaleScope locale(QLocale(QLocale::English, QLocale::UnitedStates));
  TSliderRig rig;
  TOrvidSlider& s = *rig.slider;
  s.SetRange(0, 100, 10, 1, 0);
  rig.Type("42", Qt::Key_Escape);
  EXPECT_EQ(s.Value(), 10);
  EXPECT_EQ(s.Edit()->text(), "10");
  EXPECT_TRUE(rig.log.empty());
  rig.Type("42", Qt::Key_Enter);  // the keypad's Enter too
  EXPECT_EQ(s.Value(), 42);
  // While the box has the focus, values from elsewhere do not overwrite the typing.
  test::SetText(&s, "sliderValue", "7");
  s.SetValue(50);
  EXPECT_EQ(s.Edit()->text(), "7");
  // A press on the track moves the thumb, then takes the focus from the box, which reads the
  // typed text.
  rig.log.clear();
  test::PressMouse(&s, rig.At(80));
  EXPECT_FALSE(s.Edit()->hasFocus());
  test::ReleaseMouse(&s, rig.At(80));
  EXPECT_EQ(s.Value(), 7);
  EXPECT_EQ(rig.log, (std::vector<std::string>{"begin", "change 80", "change 7", "end"}));
  EXPECT_EQ(s.Edit()->text(), "7");
  // A slider that goes while text is typed in its box calls nobody.
  test::SetText(&s, "sliderValue", "12");
  s.Edit()->setFocus();
  rig.log.clear();
  delete rig.slider;
  EXPECT_TRUE(rig.log.empty());
}

// Once what was typed is read, the box follows the value again although it keeps the focus (an
// undo from the window shows at once), leaving it untouched changes nothing (no rounding to the
// digits it shows), and Escape drops the typing and leaves the box.
TEST(OrvidSlider, TheBoxFollowsTheValueOnceItsTypingIsRead) {
  TLocaleScope locale(QLocale::c());
  TSliderRig rig;
  TOrvidSlider& s = *rig.slider;
  s.SetRange(-5, 5, 0, 0, 2);
  rig.Type("1.5");
  ASSERT_TRUE(s.Edit()->hasFocus());
  EXPECT_EQ(s.Value(), 1.5);
  EXPECT_FALSE(s.Edit()->isUndoAvailable()) << "nothing of the box's own is left to undo";
  s.SetValue(0.25);  // an undo from the window
  EXPECT_EQ(s.Edit()->text(), "0.25");
  s.SetValue(1.2345);  // more digits than the box shows
  EXPECT_EQ(s.Edit()->text(), "1.23");
  rig.log.clear();
  s.Edit()->clearFocus();
  EXPECT_EQ(s.Value(), 1.2345);
  EXPECT_TRUE(rig.log.empty());
  rig.Type("3", Qt::Key_Escape);
  EXPECT_FALSE(s.Edit()->hasFocus());
  EXPECT_EQ(s.Value(), 1.2345);
  EXPECT_EQ(s.Edit()->text(), "1.23");
  EXPECT_TRUE(rig.log.empty());
}

TEST(OrvidSliderScaled, DragEvents) {
  TSliderRig rig;
  TOrvidSlider& s = *rig.slider;
  s.SetRange(0, 188, 0, 1, 0);  // the track is 188 wide: one unit a pixel
  EXPECT_EQ(s.TrackRect(), QRectF(6, 26, 188, 18));
  test::DragMouse(&s, {56, 33}, {86, 33}, 3);
  EXPECT_EQ(rig.log, (std::vector<std::string>{"begin", "change 50", "change 60", "change 70", "change 80", "end"}));
  EXPECT_FALSE(s.Dragging());
  // Off the ends the value stays clamped.
  rig.log.clear();
  test::DragMouse(&s, {150, 33}, {400, 40}, 2);
  EXPECT_EQ(s.Value(), 188);
  EXPECT_EQ(rig.log.front(), "begin");
  EXPECT_EQ(rig.log.back(), "end");
  // Presses in the caption row or with another button do nothing.
  rig.log.clear();
  test::Click(&s, {40, 21});
  test::Click(&s, {40, 33}, Qt::RightButton);
  EXPECT_TRUE(rig.log.empty());
  EXPECT_EQ(s.Value(), 188);
}

TEST(OrvidSliderScaled, ShiftDragIsTenTimesFiner) {
  TSliderRig rig;
  TOrvidSlider& s = *rig.slider;
  s.SetRange(0, 188, 20, 0, 1);
  test::PressMouse(&s, {106, 33}, Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(s.Value(), 20);  // the thumb does not jump
  test::MoveMouse(&s, {116, 33}, Qt::ShiftModifier);
  EXPECT_DOUBLE_EQ(s.Value(), 21);
  // Shift is read at every move: without it the thumb follows the pointer.
  test::MoveMouse(&s, {126, 33});
  EXPECT_DOUBLE_EQ(s.Value(), 120);
  test::MoveMouse(&s, {136, 33}, Qt::ShiftModifier);
  EXPECT_DOUBLE_EQ(s.Value(), 23);  // a tenth of 30 from where the drag began
  test::ReleaseMouse(&s, {136, 33}, Qt::LeftButton, Qt::ShiftModifier);
}

TEST(OrvidSlider, LogScale) {
  TSliderRig rig;
  TOrvidSlider& s = *rig.slider;
  s.SetRange(1, 100, 1, 0, 2);
  s.SetLogScale(true);
  EXPECT_NEAR(s.ValueToX(10), 100, 1e-9);  // the middle of 6..194
  EXPECT_NEAR(s.XToValue(100), 10, 1e-9);
  s.SetValue(10);
  EXPECT_TRUE(test::TurnWheel(&s, {100, 33}, 120));
  EXPECT_DOUBLE_EQ(s.Value(), 10.1);
  test::TurnWheel(&s, {100, 33}, -120, Qt::ShiftModifier);
  EXPECT_DOUBLE_EQ(s.Value(), 9.595);  // 10.1 × 0.95, to the four internal decimals
  // Fine drag in track space.
  test::PressMouse(&s, {100, 33}, Qt::LeftButton, Qt::ShiftModifier);
  test::MoveMouse(&s, {194, 33}, Qt::ShiftModifier);
  EXPECT_NEAR(s.Value(), s.XToValue(s.ValueToX(9.595) + 9.4), 0.00005);
  test::ReleaseMouse(&s, {194, 33});

  // A minimum of 0 or less: linear mapping, wheel and fine drag.
  for (const double min : {0.0, -50.0}) {
    s.SetRange(min, 100, min, 1, 0);
    s.SetLogScale(true);
    EXPECT_NEAR(s.ValueToX((min + 100) / 2), 100, 1e-9);
    EXPECT_TRUE(test::TurnWheel(&s, {100, 33}, 120));
    EXPECT_EQ(s.Value(), min + 1);
    test::TurnWheel(&s, {100, 33}, 120, Qt::ShiftModifier);
    EXPECT_EQ(s.Value(), min + 11);
    test::PressMouse(&s, {100, 33}, Qt::LeftButton, Qt::ShiftModifier);
    test::MoveMouse(&s, {194, 33}, Qt::ShiftModifier);
    EXPECT_NEAR(s.Value(), min + 11 + 94 * (100 - min) / 188 / 10, 0.5);
    test::ReleaseMouse(&s, {194, 33});
  }
}

TEST(OrvidSlider, WheelIsAlwaysTaken) {
  TSliderRig rig;
  TOrvidSlider& s = *rig.slider;
  s.SetRange(0, 10, 10, 0, 1);  // no step: a hundredth of the range
  EXPECT_TRUE(test::TurnWheel(&s, {100, 33}, 120));  // at the end: nothing changes, still taken
  EXPECT_TRUE(rig.log.empty());
  test::TurnWheel(&s, {100, 33}, -120);
  EXPECT_DOUBLE_EQ(s.Value(), 9.9);
  test::TurnWheel(&s, {100, 10}, -120, Qt::ShiftModifier);  // anywhere on the control
  EXPECT_DOUBLE_EQ(s.Value(), 8.9);
  EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "begin"), 0);
}

TEST(OrvidSliderScaled, DoubleClickResets) {
  TSliderRig rig;
  TOrvidSlider& s = *rig.slider;
  s.SetRange(0, 188, 94, 1, 0);
  s.SetValue(20);
  test::DoubleClick(&s, {150, 33});
  EXPECT_EQ(s.Value(), 94);
  EXPECT_FALSE(s.Dragging());
  EXPECT_EQ(rig.log.back(), "end");
}

TEST(OrvidSliderScaled, Look) {
  TSliderRig rig;
  TOrvidSlider& s = *rig.slider;
  test::MoveMouse(rig.host.Form(), {380, 180});
  const QColor form = test::PixelAt(test::Grab(rig.host.Form()), {10, 10});
  auto pixel = [&](double x, double y) {
    return test::PixelAt(test::Grab(rig.host.Form()), s.mapTo(rig.host.Form(), QPointF(x, y)));
  };
  s.SetRange(0, 100, 25, 1, 0);
  s.SetValue(75);
  // Value fill from the default to the value, the well elsewhere, the marker under the default.
  EXPECT_TRUE(test::ColourNear(pixel(s.ValueToX(50), 33), ThemeAccent));
  EXPECT_TRUE(test::ColourNear(pixel(s.ValueToX(10), 33), ThemeSurface));
  EXPECT_TRUE(test::ColourNear(pixel(s.ValueToX(90), 33), ThemeSurface));
  const int markerY = 33 + 2 + 5;
  EXPECT_GT(pixel(s.ValueToX(25), markerY).red(), form.red() + 8);
  EXPECT_TRUE(test::ColourNear(pixel(s.ValueToX(75), 33), 0xFFC4C4C4, 6));  // idle thumb
  // A default at the minimum has no marker; the fill starts at the left end.
  s.SetRange(0, 100, 0, 1, 0);
  s.SetValue(50);
  EXPECT_TRUE(test::ColourNear(pixel(s.ValueToX(0), markerY), form.rgba()));
  EXPECT_TRUE(test::ColourNear(pixel(s.ValueToX(10), 33), ThemeAccent));
  // A gradient has no value fill; two stops or more win over it.
  s.SetTrackGradient(0xFF0000FF, 0xFF0000FF);
  EXPECT_TRUE(test::ColourNear(pixel(s.ValueToX(25), 33), 0xFF0000FF));
  s.SetTrackStops({0xFF00FF00, 0xFF00FF00, 0xFF00FF00});
  EXPECT_TRUE(test::ColourNear(pixel(s.ValueToX(25), 33), 0xFF00FF00));
  s.SetTrackStops({0xFFFF0000});  // one stop is not enough
  EXPECT_TRUE(test::ColourNear(pixel(s.ValueToX(25), 33), 0xFF0000FF));
  // Hovered and dragged thumbs.
  test::MoveMouse(&s, {20, 10});
  EXPECT_TRUE(s.Hovered());
  EXPECT_TRUE(test::ColourNear(pixel(s.ValueToX(50), 33), ThemeText, 6));
  test::PressMouse(&s, {s.ValueToX(50), 33});
  EXPECT_TRUE(test::ColourNear(pixel(s.ValueToX(50), 33), ThemeAccentLight));
  test::ReleaseMouse(&s, {s.ValueToX(50), 33});
  test::MoveMouse(rig.host.Form(), {380, 180});
  EXPECT_FALSE(s.Hovered());
  // An empty range puts the thumb at the left end.
  s.SetRange(5, 5, 5, 1, 0);
  EXPECT_EQ(s.ValueToX(5), 6);
}

}  // namespace
}  // namespace orvid
