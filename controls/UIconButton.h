#pragma once
#include <QPushButton>
#include <QRectF>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

class QPainter;

namespace orvid {

// Draws an icon into a rectangle in an ARGB colour at an opacity (0..1). A painter sets the
// painter's opacity itself for each thing it draws (opacity times its own shading factor), so
// callers pass the absolute opacity of their control and leave the canvas state as it was.
using TIconPainter = std::function<void(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity)>;

// The painted face of an icon button: calls its painter with its own rectangle, in the text
// colour while it is enabled (its parents included) and dimmed grey otherwise. With a caption
// (icon-and-text buttons) it spans the button, the icon sits in a 16 × 16 square 10 from the
// left edge and the caption follows 6 further right, in the text colour whatever the state.
// The mouse goes through it to the button.
class TIconHolder : public QWidget {
  Q_OBJECT
 public:
  TIconHolder(QWidget* parent, TIconPainter painter, QString caption = {});
  const TIconPainter& Painter() const { return painter_; }
  void SetPainter(TIconPainter painter);
  const QString& Caption() const { return caption_; }
  // Where the icon is drawn, in the holder's coordinates.
  QRectF IconRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TIconPainter painter_;
  QString caption_;
};

// A standard push button showing only an icon, centred in a 16 × 16 square, with a hint
// (tooltip). Its size is width × height at (0, 0); the caller sets parent, position and the
// click handler (clicked signal).
QPushButton* CreateIconButton(QWidget* parent, TIconPainter painter, const std::string& hint, double width,
                              double height);

// A push button with an icon and a caption at font size 12; as wide as the caption plus 42.
QPushButton* CreateIconTextButton(QWidget* parent, const std::string& caption, TIconPainter painter, double height);

// The painted face of a button made by the two functions above, or null.
TIconHolder* IconHolderOf(const QPushButton* button);

}  // namespace orvid
