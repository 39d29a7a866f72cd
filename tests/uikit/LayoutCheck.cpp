#include "uikit/LayoutCheck.h"

#include <QAbstractScrollArea>
#include <QFontMetricsF>
#include <QLabel>
#include <QListWidget>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextItem>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <memory>

#include "controls/foundation/UTextMeasure.h"
#include "core/ULocalizer.h"

namespace orvid::test {
namespace {

// Rounding of glyph advances leaves a little across; a line's box (ascent and descent, room for
// accents) may stand out a little above and below where its glyphs do not.
constexpr double kSlack = 1.0;
constexpr double kSlackY = 3.0;

struct TDrawnText {
  QString Text;
  QRectF Box;   // the widget's coordinates
  QRectF Clip;  // the painter's clip then; empty when none
};

// Keeps every piece of text drawn through it; draws nothing.
class TRecordingEngine : public QPaintEngine {
 public:
  TRecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState&) override {}
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
  void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
  void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
  void drawPath(const QPainterPath&) override {}
  void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
  void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
  void drawRects(const QRectF*, int) override {}
  void drawRects(const QRect*, int) override {}
  void drawLines(const QLineF*, int) override {}
  void drawLines(const QLine*, int) override {}
  void drawEllipse(const QRectF&) override {}
  void drawPoints(const QPointF*, int) override {}
  Type type() const override { return QPaintEngine::User; }

  void drawTextItem(const QPointF& p, const QTextItem& item) override {
    const QString text = item.text();
    if (text.trimmed().isEmpty()) return;
    QPainter* painter = this->painter();
    const QTransform t = painter != nullptr ? painter->transform() : QTransform();
    TDrawnText drawn;
    drawn.Text = text;
    drawn.Box = t.mapRect(QRectF(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent()));
    if (painter != nullptr && painter->hasClipping()) drawn.Clip = t.mapRect(painter->clipBoundingRect());
    Texts.push_back(drawn);
  }

  std::vector<TDrawnText> Texts;
};

class TRecorder : public QPaintDevice {
 public:
  explicit TRecorder(QSize size) : size_(size) {}
  ~TRecorder() override {
    // Qt asks that a device outlive its engine's use; the widget's painter has ended by now.
  }
  QPaintEngine* paintEngine() const override { return &engine_; }
  TRecordingEngine& Engine() { return engine_; }

 protected:
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth: return size_.width();
      case PdmHeight: return size_.height();
      case PdmWidthMM: return size_.width() * 254 / 960;
      case PdmHeightMM: return size_.height() * 254 / 960;
      case PdmNumColors: return 0;
      case PdmDepth: return 32;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY: return 96;
      case PdmDevicePixelRatio: return 1;
      case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
      default: return 0;
    }
  }

 private:
  QSize size_;
  mutable TRecordingEngine engine_;
};

QString WidgetPath(const QWidget* widget, const QWidget* window) {
  QString path;
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    const QString name = QString::fromLatin1(w->metaObject()->className()) +
                         (w->objectName().isEmpty() ? QString() : "#" + w->objectName());
    path = path.isEmpty() ? name : name + " > " + path;
    if (w == window) break;
  }
  return path;
}

// Whether a widget is the view of a scroll area, and the directions that area scrolls in.
bool ScrollView(const QWidget* view, bool& across, bool& down) {
  const auto* area = view->parentWidget() != nullptr ? qobject_cast<const QAbstractScrollArea*>(view->parentWidget())
                                                     : nullptr;
  if (area == nullptr || area->viewport() != view) return false;
  across = area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
  down = area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
  return true;
}

// A rectangle made endless in the directions given.
QRectF Endless(QRectF r, bool across, bool down) {
  constexpr double kFar = 1e7;
  if (across) r.setLeft(-kFar), r.setRight(kFar);
  if (down) r.setTop(-kFar), r.setBottom(kFar);
  return r;
}

// What of the widget its parents show, in the window's coordinates. In and below the view of a
// scroll area, what lies past its edges in the directions it scrolls counts as shown (scrolled
// away, not cut), while `scrolling`; without it, only what is on screen now.
QRectF ShownRoom(const QWidget* widget, const QWidget* window, bool scrolling = true) {
  bool across = false, down = false;
  if (scrolling) ScrollView(widget, across, down);
  QRectF room = Endless(QRectF(widget->mapTo(window, QPoint(0, 0)), QSizeF(widget->size())), across, down);
  for (const QWidget* w = widget; w != window && w->parentWidget() != nullptr; w = w->parentWidget()) {
    const QWidget* parent = w->parentWidget();
    bool a = false, d = false;
    if (scrolling && ScrollView(parent, a, d)) across |= a, down |= d;
    room &= Endless(QRectF(parent->mapTo(window, QPoint(0, 0)), QSizeF(parent->size())), across, down);
  }
  return room;
}

bool Inside(const QRectF& box, const QRectF& room) {
  return box.left() >= room.left() - kSlack && box.right() <= room.right() + kSlack &&
         box.top() >= room.top() - kSlackY && box.bottom() <= room.bottom() + kSlackY;
}

// A text of the table as a pattern: placeholders ("%s", "%d", "%0:s", ...) stand for anything.
QRegularExpression TablePattern(const QString& value) {
  static const QRegularExpression placeholder(QStringLiteral("%(\\d+:)?[sd]"));
  QString pattern;
  qsizetype at = 0;
  for (auto it = placeholder.globalMatch(value); it.hasNext();) {
    const auto m = it.next();
    pattern += QRegularExpression::escape(value.mid(at, m.capturedStart() - at)) + "(.*)";
    at = m.capturedEnd();
  }
  pattern += QRegularExpression::escape(value.mid(at));
  return QRegularExpression(QRegularExpression::anchoredPattern(pattern),
                            QRegularExpression::DotMatchesEverythingOption);
}

}  // namespace

TLayoutCheck::TLayoutCheck() { Observe(); }

void TLayoutCheck::Observe() {
  SetElideObserver([this](const QString& full, const QString& shown, double width, const QFont& font) {
    for (const TElided& e : elided_)
      if (e.Full == full && e.Shown == shown && e.Width == width) return;
    elided_.push_back({full, width, font, shown});
  });
}

TLayoutCheck::~TLayoutCheck() { SetElideObserver(nullptr); }

namespace {

// A text of the program's table in the current language, as it stands.
bool IsFixedText(const QString& text) {
  for (const auto& [key, value] : Localizer().TableFor(Localizer().Language()))
    if (QString::fromStdString(value) == text) return true;
  return false;
}

}  // namespace

bool TLayoutCheck::FixedTextCut(const TElided& elided) const {
  // A fixed text of the interface, or one made from it whose own words alone do not fit: the
  // translation is too long for its place. A long name in a made text is the user's.
  const QFontMetricsF fm(elided.Font);
  const auto& table = Localizer().TableFor(Localizer().Language());
  for (const auto& [key, text] : table) {
    const QString value = QString::fromStdString(text);
    if (!value.contains('%')) {
      if (value == elided.Full) return true;
      continue;
    }
    const QRegularExpressionMatch m = TablePattern(value).match(elided.Full);
    if (!m.hasMatch()) continue;
    QString own = elided.Full;
    for (int i = m.lastCapturedIndex(); i >= 1; --i) own.remove(m.capturedStart(i), m.capturedLength(i));
    if (fm.horizontalAdvance(own) > elided.Width) return true;
  }
  return false;
}

std::vector<TTextProblem> TLayoutCheck::Problems(QWidget* window) {
  std::vector<TTextProblem> problems;
  struct TSeen {
    QString Text, Widget;
    QRectF Box;
    const QWidget* Owner;
  };
  std::vector<TSeen> seen;   // on screen now
  std::vector<TSeen> drawn;  // also what is scrolled away
  QList<QWidget*> widgets = window->findChildren<QWidget*>();
  widgets.prepend(window);
  for (QWidget* w : widgets) {
    if (w != window && (!w->isVisibleTo(window) || w->isWindow())) continue;
    if (w->width() <= 0 || w->height() <= 0) continue;
    const QPoint origin = w->mapTo(window, QPoint(0, 0));
    TRecorder recorder(w->size());
    w->render(&recorder, QPoint(), QRegion(), QWidget::RenderFlags());
    const QRectF shown = ShownRoom(w, window);
    const QRectF onScreen = ShownRoom(w, window, false);
    // A wrapped label whose lines do not all fit: the lines past its bottom are not even drawn.
    if (const auto* label = qobject_cast<const QLabel*>(w); label != nullptr && label->wordWrap() &&
                                                            !label->text().isEmpty() &&
                                                            label->heightForWidth(label->width()) > label->height() + kSlackY)
      problems.push_back({"cut", label->text(), WidgetPath(w, window),
                          QRectF(origin, QSizeF(label->width(), label->heightForWidth(label->width()))), shown});
    // A list of the program's own words (a dialog's sections) that needs scrolling across to be
    // read: the list is too narrow for the translation, though its view draws the text whole.
    if (const auto* list = qobject_cast<const QListWidget*>(w); list != nullptr) {
      const QFontMetricsF fm(list->font());
      for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem* item = list->item(i);
        const QRect rect = list->visualItemRect(item);
        const QRectF room(QPointF(list->viewport()->mapTo(window, QPoint(0, 0))), QSizeF(list->viewport()->size()));
        const QRectF box(room.topLeft() + QPointF(rect.left() + list->horizontalScrollBar()->value(), rect.top()),
                         QSizeF(fm.horizontalAdvance(item->text()), rect.height()));
        if (box.right() > room.right() + kSlack && IsFixedText(item->text()))
          problems.push_back({"cut", item->text(), WidgetPath(w, window), box, room});
      }
    }
    // The view of a scroll area draws what it scrolls: past its own edges in the directions it
    // can scroll, which is scrolled away, not cut.
    bool scrollsAcross = false, scrollsDown = false;
    ScrollView(w, scrollsAcross, scrollsDown);
    for (const TDrawnText& d : recorder.Engine().Texts) {
      QRectF room = Endless(QRectF(QPointF(0, 0), QSizeF(w->size())), scrollsAcross, scrollsDown);
      if (!d.Clip.isEmpty() && !scrollsAcross && !scrollsDown) room &= d.Clip;
      room = room.translated(origin) & shown;
      const QRectF box = d.Box.translated(origin);
      const QString path = WidgetPath(w, window);
      if (!Inside(box, room)) problems.push_back({"cut", d.Text, path, box, room});
      drawn.push_back({d.Text, path, box, w});
      const QRectF visible = box & room & onScreen;
      if (visible.isValid() && !visible.isEmpty()) seen.push_back({d.Text, path, visible, w});
    }
  }
  // Texts over other texts: their shown parts meet by more than the slack.
  for (std::size_t i = 0; i < seen.size(); ++i)
    for (std::size_t j = i + 1; j < seen.size(); ++j) {
      const QRectF a = seen[i].Box.adjusted(kSlack, kSlackY, -kSlack, -kSlackY);
      const QRectF b = seen[j].Box.adjusted(kSlack, kSlackY, -kSlack, -kSlackY);
      if (!a.isValid() || !b.isValid() || !a.intersects(b)) continue;
      problems.push_back({"overlap", seen[i].Text + " | " + seen[j].Text, seen[i].Widget + " | " + seen[j].Widget,
                          seen[i].Box, seen[j].Box});
    }
  // Shortened fixed texts that are on show now (one shortened while a window was being built and
  // fitted again later is not): a drawn line with an ellipsis that is a line of the shortened text.
  for (const TElided& e : elided_) {
    const auto on = std::find_if(drawn.begin(), drawn.end(), [&](const TSeen& t) {
      const QString line = t.Text.trimmed();
      return line.size() > 1 && line.contains(QChar(0x2026)) && e.Shown.contains(line);
    });
    if (on != drawn.end() && FixedTextCut(e))
      problems.push_back({"elided", e.Full + " -> " + e.Shown, on->Widget, on->Box, QRectF(0, 0, e.Width, 0)});
  }
  return problems;
}

std::string TLayoutCheck::Describe(const std::vector<TTextProblem>& problems) const {
  std::string out;
  auto rect = [](const QRectF& r) {
    return QString("%1,%2 %3x%4").arg(r.x(), 0, 'f', 0).arg(r.y(), 0, 'f', 0).arg(r.width(), 0, 'f', 0).arg(r.height(), 0, 'f', 0);
  };
  for (const TTextProblem& p : problems)
    out += QString("%1: \"%2\" in %3 (box %4, room %5)\n")
               .arg(p.Kind, p.Text, p.Widget, rect(p.Box), rect(p.Room))
               .toStdString();
  return out;
}

}  // namespace orvid::test
