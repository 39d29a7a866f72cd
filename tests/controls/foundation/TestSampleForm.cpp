// A form docked the way the program's forms are, to be looked at: standard widgets under the
// style sheet, painted controls, one of them at half opacity, and a popup open over its cover.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSlider>

#include "controls/foundation/UPickerCover.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/ULocalizer.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// The theme's values carry their alpha in the top byte. fromRgba keeps it, whereas QColor's
// constructor from an integer ignores it and gives an opaque colour.
QColor C(std::uint32_t argb) { return QColor::fromRgba(argb); }

// A strip with a title on the left and a dim note on the right, as bars and status lines are.
class TStrip : public TOrvidControl {
 public:
  TStrip(QString title, QString note, double height) : title_(std::move(title)), note_(std::move(note)) {
    SetSize(100, height);
  }

 protected:
  void Paint(QPainter& canvas) override {
    canvas.fillRect(rect(), C(ThemeSurface));
    canvas.setPen(C(ThemeOutline));
    // A pen one unit wide, centred half a unit above the bottom edge, covers just the last row: at
    // height 40 the line runs at 39.5 and fills 39 to 40.
    canvas.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
    canvas.setFont(UiFont(13, true));
    canvas.setPen(C(ThemeText));
    canvas.drawText(QRectF(12, 0, width() / 2, height()), Qt::AlignLeft | Qt::AlignVCenter, title_);
    canvas.setFont(UiFont(11));
    canvas.setPen(C(ThemeTextDim));
    canvas.drawText(QRectF(width() / 2, 0, width() / 2 - 12, height()), Qt::AlignRight | Qt::AlignVCenter, note_);
  }

 private:
  QString title_, note_;
};

// The theme's colours with their names, each row shortened to the width it has.
class TPalette : public TOrvidControl {
 public:
  TPalette() { SetSize(300, 100); }

 protected:
  void Paint(QPainter& canvas) override {
    canvas.fillRect(rect(), C(ThemeSurface));
    const std::pair<const char*, std::uint32_t> rows[] = {
        {"ThemeRaised", ThemeRaised},       {"ThemeControl", ThemeControl},   {"ThemeHover", ThemeHover},
        {"ThemeText", ThemeText},           {"ThemeTextDim", ThemeTextDim},   {"ThemeAccent", ThemeAccent},
        {"ThemeAccentLight", ThemeAccentLight}, {"ThemeAccentDark", ThemeAccentDark},
        {"ThemeCloseHover", ThemeCloseHover}};
    double y = 12;
    // This size must equal the 12 given to ElideToWidth below; measured at one size and drawn at
    // another, a text would be shortened to the wrong width.
    canvas.setFont(UiFont(12));
    for (const auto& [name, colour] : rows) {
      canvas.setBrush(C(colour));
      canvas.setPen(C(ThemeOutline));
      canvas.drawRoundedRect(QRectF(12, y, 40, 20), 3, 3);
      canvas.setPen(C(ThemeText));
      // The text starts 10 past the swatch, which ends at 52, and width() - 74 leaves 12 free on
      // the right: at width 300 it spans 62 to 288.
      canvas.drawText(QRectF(62, y, width() - 74, 20), Qt::AlignLeft | Qt::AlignVCenter,
                      ElideToWidth(QString(name) + "  #" + QString::number(colour, 16).toUpper(), width() - 74, 12));
      y += 26;
    }
    y += 6;
    // Walks the enum by value and uses that value as the index into ReviewStatusKeywords, so the
    // statuses must be consecutive and in the keywords' order. One added after rsRejected would
    // not be shown.
    for (int s = rsUnset; s <= rsRejected; ++s) {
      canvas.setBrush(C(StatusColor(static_cast<TReviewStatus>(s))));
      // The row before left the text pen set, which would outline this dot if it were not cleared.
      canvas.setPen(Qt::NoPen);
      canvas.drawEllipse(QPointF(22, y + 10), 7, 7);
      canvas.setPen(C(ThemeText));
      const std::string key = "marks.status." + std::string(ReviewStatusKeywords[static_cast<std::size_t>(s)]);
      canvas.drawText(QRectF(40, y, width() - 52, 20), Qt::AlignLeft | Qt::AlignVCenter,
                      ElideToWidth(QStr(LocText(key)), width() - 52, 12));
      y += 24;
    }
  }
};

// A card with an accent band and a line of text: what fades at half opacity.
class TCard : public TOrvidControl {
 public:
  explicit TCard(QString text) : text_(std::move(text)) {}

 protected:
  void Paint(QPainter& canvas) override {
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    canvas.setBrush(C(ThemeRaised));
    canvas.setPen(C(ThemeHover));
    canvas.drawRoundedRect(r, 4, 4);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(C(ThemeAccent));
    canvas.drawRoundedRect(QRectF(12, 12, width() - 24, 10), 2, 2);
    canvas.setPen(C(ThemeText));
    canvas.setFont(UiFont(13));
    canvas.drawText(QRectF(12, 30, width() - 24, height() - 42), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text_);
  }

 private:
  QString text_;
};

// The small badge a picker opens from: a colour dot in a box.
class TBadge : public TOrvidControl {
 protected:
  void Paint(QPainter& canvas) override {
    canvas.setBrush(C(ThemeControl));
    canvas.setPen(C(ThemeHover));
    canvas.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(C(ThemeMarkColors[mcRed]));
    canvas.drawEllipse(QPointF(width() / 2.0, height() / 2.0), 6, 6);
  }
};

// A colour-label list like the program's pickers: a dot and the name per row.
class TLabelList : public TPopupControl {
 public:
  using TPopupControl::TPopupControl;
  // The caller translates the anchor first, as the test does with LocalToAbsolute. Only its left
  // and bottom edges are used, since the size comes from the names.
  void Open(QWidget* host, const QRectF& anchor) {
    Close();
    double widest = 0;
    for (std::size_t i = 0; i < MarkColorKeywords.size(); ++i) widest = std::max(widest, MeasureTextWidth(Name(i), 12));
    // Paint gives a name the list's width less 48 (8 around the row, 40 within it), so 56 leaves
    // the widest name 8 to spare. The height is 28 a row with 4 above and below.
    const double w = widest + 56, h = 28.0 * MarkColorKeywords.size() + 8;
    ShowOver(host, QRectF(anchor.left(), anchor.bottom() + 2, w, h));
  }

 protected:
  static QString Name(std::size_t i) { return QStr(LocText("marks.color." + std::string(MarkColorKeywords[i]))); }
  void Paint(QPainter& canvas) override {
    canvas.setBrush(C(ThemeRaised));
    canvas.setPen(Qt::NoPen);
    canvas.drawRoundedRect(QRectF(rect()), 4, 4);
    for (std::size_t i = 0; i < MarkColorKeywords.size(); ++i) {
      const QRectF row(4, 28.0 * i + 4, width() - 8, 28);
      if (i == 2) {
        canvas.setBrush(C(ThemeControl));
        canvas.drawRoundedRect(row, 3, 3);
      }
      const QPointF dot(row.left() + 18, row.top() + 14);
      // The first entry is a hollow ring: radius 6 and half of the 1.5 pen reach 6.75, close to
      // the 7 of the filled dots.
      if (i == 0) {
        canvas.setBrush(Qt::NoBrush);
        canvas.setPen(QPen(C(ThemeTextDim), 1.5));
        canvas.drawEllipse(dot, 6, 6);
        canvas.setPen(Qt::NoPen);
      } else {
        // The keyword's index also picks the colour, so MarkColorKeywords and ThemeMarkColors must
        // keep the same order.
        canvas.setBrush(C(ThemeMarkColors[i]));
        canvas.drawEllipse(dot, 7, 7);
      }
      canvas.setPen(C(ThemeText));
      canvas.drawText(QRectF(row.left() + 36, row.top(), row.width() - 40, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      Name(i));
      // Without this the next row's background and dot would be outlined in the text colour.
      canvas.setPen(Qt::NoPen);
    }
    // The border comes last so that no row paints over it, and with no brush, because the last
    // dot's colour would otherwise fill the whole list.
    canvas.setBrush(Qt::NoBrush);
    canvas.setPen(C(ThemeHover));
    canvas.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  }
};

// Builds the form, opens the list from the badge and lets pending events run before any geometry
// is read. The checks then cover the popup, the inherited opacity and the text widths, and the
// picture is taken for the eye to judge.
TEST(FoundationShots, DockedSampleForm) {
  test::TFormHost host;
  QWidget* form = host.Form();
  host.Dock(new TStrip(QStr(LocText("module.library")), "Docked sample form", 40), TAlign::Top);
  host.Dock(new TStrip("3 of 128 photos", "Ready", 26), TAlign::Bottom);

  auto* left = new TVertScrollBox;
  SetWidgetBounds(left, QRectF(0, 0, 280, 10));
  host.Dock(left, TAlign::Left);
  auto add = [&](QWidget* w, double height) {
    SetWidgetBounds(w, QRectF(0, 100000, 100, height));
    left->ContentLayout()->Add(w, TAlign::Top, QMarginsF(12, 10, 12, 0));
  };
  auto* caption = new QLabel("Search");
  add(caption, 18);
  auto* search = new QLineEdit;
  search->setPlaceholderText("Search…");
  add(search, 28);
  auto* sort = new QComboBox;
  for (const char* k : {"marks.status.approved", "marks.status.inProgress", "marks.status.approval"})
    sort->addItem(QStr(LocText(k)));
  add(sort, 28);
  add(new QCheckBox("Show virtual copies"), 22);
  auto* checked = new QCheckBox("Write .xmp sidecars");
  checked->setChecked(true);
  add(checked, 22);
  auto* slider = new QSlider(Qt::Horizontal);
  slider->setRange(-100, 100);
  slider->setValue(35);
  add(slider, 22);
  auto* disabled = new QPushButton("Disabled button");
  disabled->setEnabled(false);
  add(disabled, 30);
  add(new QPushButton("Apply"), 30);
  auto* edit = new QLineEdit("Summer in the hills");
  add(edit, 28);

  auto* palette = new TPalette;
  host.Dock(palette, TAlign::Right, QMarginsF(1, 0, 0, 0));

  auto* view = new TStrip("", "", 10);
  host.Dock(view, TAlign::Client);
  auto* full = new TCard("Opacity 1: the card as it is.");
  full->setParent(view);
  full->SetBounds(40, 40, 220, 120);
  auto* half = new TCard("Opacity 0.5: the same card, faded by its parent.");
  auto* fader = new TOrvidControl(view);
  fader->SetBounds(300, 40, 220, 120);
  // Only the parent is given an opacity. The card inside sets none of its own, so the 0.5 expected
  // of its AbsoluteOpacity below has to come from here.
  fader->SetOpacity(0.5);
  half->setParent(fader);
  half->SetBounds(0, 0, 220, 120);
  auto* badge = new TBadge;
  badge->setParent(view);
  badge->SetBounds(40, 200, 26, 26);
  // setParent leaves a widget hidden, and a child created under a parent already on screen is not
  // shown by itself, so each of these is shown explicitly.
  for (QWidget* w : {static_cast<QWidget*>(full), static_cast<QWidget*>(fader), static_cast<QWidget*>(half),
                     static_cast<QWidget*>(badge)})
    w->show();

  QPointer<TLabelList> list = new TLabelList(view);
  // The badge's own rectangle starts at 0, 0; untranslated, it would say nothing of where the
  // badge sits in the form.
  list->Open(form, badge->LocalToAbsolute(QRectF(badge->rect())));
  test::PumpEvents();

  // An assertion rather than an expectation, because the lines below use the cover of an open
  // list.
  ASSERT_TRUE(list->IsOpen());
  EXPECT_EQ(list->Cover()->geometry(), form->rect());
  double widest = 0;
  for (const auto word : MarkColorKeywords)
    widest = std::max(widest, MeasureTextWidth(QStr(LocText("marks.color." + std::string(word))), 12));
  // Repeats the sum made in Open, so a change to the 56 there has to be made here too. Exact
  // equality works because measured widths are whole numbers.
  EXPECT_EQ(list->width(), widest + 56);
  EXPECT_DOUBLE_EQ(half->AbsoluteOpacity(), 0.5);
  EXPECT_EQ(MeasureTextWidth("Orvid", 12), 33);  // the same on every platform and scale
  EXPECT_EQ(left->Content()->width(), left->viewport()->width());
  // Taken before the list is closed, so that the popup is in the picture.
  test::Shoot(form, "foundation-sample");
  list->Close();
}

}  // namespace
}  // namespace orvid
