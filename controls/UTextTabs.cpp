/*
 * Shows captions in equal shares of the width and reports which one is clicked. TabAt maps a mouse
 * x to a tab by the same division that Paint uses for the tab edges, so the two have to change
 * together. A click leaves index_ alone: the accent line moves when the owner answers OnPick with
 * SetIndex.
 */
#include "controls/UTextTabs.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"

namespace orvid {
namespace {

constexpr double kHeight = 38;
constexpr std::uint32_t kStrip = 0xFF2A2A2A;
constexpr std::uint32_t kHoveredCaption = 0xFFC8C8C8;

}  // namespace

TTextTabs::TTextTabs(QWidget* parent) : TOrvidControl(parent) { resize(width(), static_cast<int>(kHeight)); }

// index_ and hover_ are kept. Paint only compares them with tab numbers, so a value past the end
// of a shorter list highlights nothing.
void TTextTabs::SetTexts(const std::vector<std::string>& texts) {
  texts_.clear();
  for (const std::string& t : texts) texts_.push_back(QStr(t));
  Repaint();
}

void TTextTabs::SetIndex(int index) {
  if (index == index_) return;
  index_ = index;
  Repaint();
}

int TTextTabs::TabAt(double x) const {
  const int n = Count();
  const double w = width();
  // A control without width has nothing under the mouse (and nothing to divide by).
  if (n == 0 || !(w > 0)) return -1;
  // With 3 tabs in a width of 300, x = 150 gives 1.5 and so tab 1, while x = 300 gives 3 and is
  // clamped to tab 2. Clamping before the cast keeps a far-off x within the range of int.
  const double t = std::trunc(x * n / w);
  return static_cast<int>(std::clamp(t, 0.0, static_cast<double>(n - 1)));
}

void TTextTabs::Paint(QPainter& canvas) {
  const double w = width(), h = height();
  canvas.fillRect(rect(), QColor::fromRgba(kStrip));
  canvas.setPen(QPen(QColor::fromRgba(ThemeOutline), 1));
  // The half-unit offset centres the 1-wide pen on a row of pixels, so the line is not spread over
  // two.
  canvas.drawLine(QPointF(0, 0.5), QPointF(w, 0.5));
  canvas.drawLine(QPointF(0, h - 0.5), QPointF(w, h - 0.5));
  const int n = Count();
  if (n == 0) return;
  canvas.setFont(UiFont(13));
  for (int i = 0; i < n; ++i) {
    const double left = w * i / n, right = w * (i + 1) / n;
    const std::uint32_t colour = i == index_ ? ThemeTextStrong : i == hover_ ? kHoveredCaption : ThemeTextDim;
    canvas.setPen(QColor::fromRgba(colour));
    canvas.drawText(QRectF(QPointF(left, -1), QPointF(right, h - 1)), Qt::AlignCenter | Qt::TextSingleLine, texts_[i]);
  }
  if (index_ >= 0 && index_ < n)
    canvas.fillRect(QRectF(QPointF(w * index_ / n, h - 2.5), QPointF(w * (index_ + 1) / n, h - 0.5)),
                    QColor::fromRgba(ThemeAccent));
}

void TTextTabs::MouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, double x, double) {
  const int at = TabAt(x);
  if (at == hover_) return;
  hover_ = at;
  SetCursorShape(crHandPoint);
  Repaint();
}

void TTextTabs::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, double x, double, bool) {
  if (button != Qt::LeftButton) return;
  const int at = TabAt(x);
  if (at >= 0 && OnPick) OnPick(at);
}

void TTextTabs::DoMouseLeave() {
  // With hover_ back at -1, coming back to the same tab counts as a change and sets the hand
  // cursor again.
  hover_ = -1;
  SetCursorShape(crDefault);
  Repaint();
}

}  // namespace orvid
