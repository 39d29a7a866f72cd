#pragma once
#include <QRectF>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "controls/foundation/UThemeTokens.h"
#include "panels/UDevelopRowList.h"
#include "core/USignal.h"

class QPainter;

namespace orvid {

// How the develop column's painted lists draw a row: rounded fill with an outline, and one line
// of text trimmed to the room between left and right.
inline constexpr std::uint32_t kListRowFill = ThemeControl;
inline constexpr std::uint32_t kListRowHover = ThemeHover;
inline constexpr std::uint32_t kListRowSelected = ThemeAccentDark;
inline constexpr std::uint32_t kListRowOutline = ThemeOutline;
inline constexpr std::uint32_t kListRowText = ThemeText;
inline constexpr std::uint32_t kListRowTextStrong = ThemeTextStrong;
inline constexpr std::uint32_t kListRowTextEmpty = ThemeTextDim;

void PaintListRowBox(QPainter& canvas, const QRectF& row, std::uint32_t fill);
// With no fill: only the outline (the placeholder of an empty list).
void PaintListRowOutline(QPainter& canvas, const QRectF& row);
void PaintListRowText(QPainter& canvas, const QRectF& row, double left, double right, const QString& text,
                      std::uint32_t colour);

// A small painted list of one-line text rows with one selected row, a hover highlight and a
// placeholder text when empty. It does not scroll: its height follows the rows. It never
// selects by itself: a click reports the row and the owner calls SetItems again.
class TRowList : public TRowListBase {
  Q_OBJECT
 public:
  static constexpr double kPitch = 26;
  static constexpr double kRowHeight = 24;
  explicit TRowList(QWidget* parent = nullptr);

  // A hover past the new end is forgotten; height := max(count, 1) rows.
  void SetItems(std::vector<std::string> items, int selected, std::string emptyText);
  const std::vector<std::string>& Items() const { return items_; }
  // As given; any value outside the rows selects nothing.
  int Selected() const { return selected_; }
  const std::string& EmptyText() const { return emptyText_; }
  QRectF RowRect(int row) const { return QRectF(0, row * kPitch, width(), kRowHeight); }

  TSignal<void(int index)> OnPick;

 protected:
  void Paint(QPainter& canvas) override;
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) override;

 private:
  std::vector<std::string> items_;
  int selected_ = -1;
  std::string emptyText_;
};

}  // namespace orvid
