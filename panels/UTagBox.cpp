/*
 * Edits a list of tags with three stacked widgets: chips, a text field and a suggestion list.
 * FTags in TTagBox is the leading list, and the chips hold a copy of it. Keys and focus changes
 * reach the box through eventFilter, typed text through textEdited, and clicks on chips or rows
 * through signals. User edits of the list end in Changed, which refreshes the chips, the layout
 * and the suggestions and then fires OnChange. Layout derives the box's height from its parts, so
 * it has to run after the chips or the suggestions change.
 */
#include "panels/UTagBox.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "controls/foundation/UDockLayout.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/UPhotoMarks.h"
#include "core/UText.h"

namespace orvid {

namespace {

constexpr double kChipGap = 4;
constexpr double kChipsBottomGap = 6;
constexpr double kListGap = 2;

// Case folding of the user's language, for matching typed text against known tags.
QString LocaleLower(const std::string& text) { return QLocale::system().toLower(QStr(text)); }

}  // namespace

// ---- TTagChips

TTagChips::TTagChips(QWidget* parent) : TOrvidControl(parent) {}

// The boxes in FChips still describe the old tags until Arrange runs, so painting and hit testing
// must not come in between.
void TTagChips::SetTags(const std::vector<std::string>& tags) {
  FTags = tags;
  FHoverCross = -1;
}

double TTagChips::Arrange(double width) {
  FChips.clear();
  double x = 0, y = 0;
  for (const std::string& tag : FTags) {
    // The 28 units hold 8 left of the text, 19 from the cross to the chip's right end, and 1
    // spare. A tag too long for the row is capped at the width, and Paint elides its text.
    const double c = std::min(width, MeasureTextWidth(QStr(tag), kFontSize) + 28);
    // In a width of 200, chips of 90, 80 and 60 start at x = 0 and 94; the third would end at 178
    // + 60 = 238, so it wraps to y = 26.
    if (x > 0 && x + c > width) {
      x = 0;
      y += kRowPitch;
    }
    FChips.push_back({tag, QRectF(x, y, c, kChipHeight), QRectF(x + c - 19, y, 17, kChipHeight)});
    x += c + kChipGap;
  }
  if (FHoverCross >= static_cast<int>(FChips.size())) FHoverCross = -1;
  // The last row counts with its chip height, not the pitch: two rows need 26 + 22 = 48.
  return FChips.empty() ? 0 : y + kChipHeight;
}

int TTagChips::CrossAt(double x, double y) const {
  int found = -1;
  for (int i = 0; i < static_cast<int>(FChips.size()); ++i) {
    const QRectF& r = FChips[static_cast<std::size_t>(i)].Cross;
    if (x >= r.left() && x <= r.right() && y >= r.top() && y <= r.bottom()) found = i;
  }
  return found;
}

void TTagChips::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, double x, double y, bool) {
  if (button != Qt::LeftButton) return;
  const int i = CrossAt(x, y);
  if (i < 0 || !OnRemove) return;
  // A copy, because TTagBox answers OnRemove with RemoveTag, which leads to Arrange and clears
  // FChips while the tag is still in use.
  const std::string tag = FChips[static_cast<std::size_t>(i)].Tag;
  OnRemove(tag);
}

void TTagChips::MouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, double x, double y) {
  const int i = CrossAt(x, y);
  if (i == FHoverCross) return;
  FHoverCross = i;
  SetCursorShape(i >= 0 ? crHandPoint : crDefault);
  Repaint();
}

void TTagChips::DoMouseLeave() {
  if (FHoverCross < 0) return;
  FHoverCross = -1;
  SetCursorShape(crDefault);
  Repaint();
}

void TTagChips::Paint(QPainter& canvas) {
  canvas.setFont(UiFont(kFontSize));
  for (int i = 0; i < static_cast<int>(FChips.size()); ++i) {
    const TChipBox& chip = FChips[static_cast<std::size_t>(i)];
    QPainterPath pill;
    pill.addRoundedRect(chip.Box, 11, 11);
    canvas.fillPath(pill, QColor::fromRgba(ThemeControl));
    const QRectF textRect(chip.Box.left() + 8, chip.Box.top(), chip.Cross.left() - chip.Box.left() - 8,
                          chip.Box.height());
    canvas.setPen(QColor::fromRgba(ThemeText));
    canvas.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    ElideToWidth(QStr(chip.Tag), textRect.width(), canvas.font()));
    QPen cross(QColor::fromRgba(i == FHoverCross ? ThemeText : ThemeTextDim), 1.3);
    cross.setCapStyle(Qt::RoundCap);
    canvas.setPen(cross);
    const QPointF c = chip.Cross.center();
    canvas.drawLine(c + QPointF(-3, -3), c + QPointF(3, 3));
    canvas.drawLine(c + QPointF(-3, 3), c + QPointF(3, -3));
  }
}

// ---- TTagSuggestions

TTagSuggestions::TTagSuggestions(QWidget* parent) : TOrvidControl(parent) { setVisible(false); }

void TTagSuggestions::SetItems(const std::vector<std::string>& items) {
  FItems = items;
  FSelected = -1;
  FHover = -1;
  // TTagBox::Layout reads this visibility to decide whether the list takes up height.
  setVisible(!FItems.empty());
  Repaint();
}

void TTagSuggestions::MoveSelection(int delta) {
  if (FItems.empty()) return;
  if (FSelected < 0)
    FSelected = 0;
  else
    FSelected = std::clamp(FSelected + delta, 0, static_cast<int>(FItems.size()) - 1);
  Repaint();
}

std::string TTagSuggestions::Selected() const {
  // An empty result makes Enter in TTagBox fall back to the typed text.
  return FSelected >= 0 && FSelected < static_cast<int>(FItems.size()) ? FItems[static_cast<std::size_t>(FSelected)]
                                                                       : std::string();
}

int TTagSuggestions::RowAt(double y) const {
  // Rows start below a 1-unit border. The early return is needed because the cast truncates toward
  // zero: y = 0.5 would otherwise count as row 0. At y = 23 the result is 22 / 22 = row 1.
  if (y < 1) return -1;
  const int row = static_cast<int>((y - 1) / kRowHeight);
  return row < static_cast<int>(FItems.size()) ? row : -1;
}

void TTagSuggestions::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, double, double y, bool) {
  if (button != Qt::LeftButton) return;
  const int row = RowAt(y);
  if (row < 0 || !OnPick) return;
  // A copy, because the box's OnPick handler calls SetItems, which replaces FItems during the
  // call.
  const std::string item = FItems[static_cast<std::size_t>(row)];
  OnPick(item);
}

void TTagSuggestions::MouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, double, double y) {
  const int row = RowAt(y);
  if (row == FHover) return;
  FHover = row;
  Repaint();
}

void TTagSuggestions::DoMouseLeave() {
  if (FHover < 0) return;
  FHover = -1;
  Repaint();
}

void TTagSuggestions::Paint(QPainter& canvas) {
  const QRectF all(0, 0, width(), height());
  QPainterPath back;
  back.addRoundedRect(all, 3, 3);
  canvas.fillPath(back, QColor::fromRgba(ThemeRaised));
  canvas.setFont(UiFont(TTagChips::kFontSize));
  for (int i = 0; i < static_cast<int>(FItems.size()); ++i) {
    const QRectF row(1, kRowHeight * i + 1, width() - 2, kRowHeight);
    if (i == FSelected || i == FHover) {
      QPainterPath fill;
      fill.addRoundedRect(row, 2, 2);
      canvas.fillPath(fill, QColor::fromRgba(ThemeControl));
    }
    canvas.setPen(QColor::fromRgba(ThemeText));
    canvas.drawText(QRectF(row.left() + 8, row.top(), row.width() - 12, row.height()),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QStr(FItems[static_cast<std::size_t>(i)]));
  }
  canvas.setPen(QPen(QColor::fromRgba(ThemeControl), 1));
  canvas.setBrush(Qt::NoBrush);
  // The half-unit inset keeps the 1-unit border whole within the widget.
  canvas.drawRoundedRect(all.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
}

// ---- TTagBox

TTagBox::TTagBox(QWidget* parent) : TOrvidControl(parent) {
  FChips = new TTagChips(this);
  FChips->setVisible(false);
  FEdit = new QLineEdit(this);
  FEdit->setObjectName("tagInput");
  FEdit->setMaxLength(kMaxTextLength);
  // Lets eventFilter see keys and focus changes before the field handles them.
  FEdit->installEventFilter(this);
  FSuggestions = new TTagSuggestions(this);
  FLinks += FChips->OnRemove.Connect([this](const std::string& tag) { RemoveTag(tag); });
  // AddTags refreshes the suggestions while the old text is still in the field, so they are built
  // again once it is cleared.
  FLinks += FSuggestions->OnPick.Connect([this](const std::string& tag) {
    AddTags(tag);
    FEdit->clear();
    UpdateSuggestions();
  });
  // The signal comes for user edits only, not for setText or clear. Code here that changes the
  // text must therefore update the suggestions itself.
  connect(FEdit, &QLineEdit::textEdited, this, [this] { TextEdited(); });
  SetSize(width(), kEditHeight);
  Layout();
}

TTagBox::~TTagBox() {
  // The field losing the focus while the box goes commits nothing.
  FEdit->removeEventFilter(this);
}

// Drops half-typed text and closes the suggestions, even if the field has the focus; they return
// with the next edit or focus change.
void TTagBox::SetTags(const std::vector<std::string>& tags) {
  FTags = tags;
  FChips->SetTags(FTags);
  FEdit->clear();
  FSuggestions->SetItems({});
  Layout();
}

void TTagBox::SetKnownTags(const std::vector<std::string>& tags) {
  FKnown = tags;
  // Without the focus no suggestions are shown, and FocusIn builds them from the new list.
  if (FEdit->hasFocus()) UpdateSuggestions();
}

QString TTagBox::Placeholder() const { return FEdit->placeholderText(); }

void TTagBox::SetPlaceholder(const QString& text) { FEdit->setPlaceholderText(text); }

void TTagBox::SetActive(bool active) {
  active_ = active;
  FEdit->setEnabled(active);
  FChips->SetHitTest(active);
  if (!active) {
    FSuggestions->SetItems({});
    Layout();
  }
}

bool TTagBox::HasTag(const std::string& tag) const {
  return std::any_of(FTags.begin(), FTags.end(), [&](const std::string& t) { return SameTextAZ(t, tag); });
}

void TTagBox::AddTags(const std::string& text) {
  std::string all = text;
  // Leaves one separator to look for. "sea;sun,sea" becomes "sea,sun,sea" and is cut at 3 and 7;
  // if NormalizeTag keeps the words as they are, the third piece is dropped, since HasTag already
  // sees the first.
  std::replace(all.begin(), all.end(), ';', ',');
  bool added = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = all.find(',', start);
    std::string tag = NormalizeTag(std::string_view(all).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!tag.empty() && !HasTag(tag)) {
      // Takes over the known spelling: with "Tokyo" known, "tokyo" is stored as "Tokyo". The loop
      // runs on, so the last matching entry decides.
      for (const std::string& known : FKnown)
        if (SameTextAZ(known, tag)) tag = known;
      FTags.push_back(std::move(tag));
      added = true;
    }
    // Tested after the piece is handled, so the text behind the last comma counts too.
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Fires once however many tags were pasted, and not at all when they were all present.
  if (added) Changed();
}

// The chips come first because Layout arranges them. OnChange comes last, so its handlers find the
// list, the layout and the suggestions up to date.
void TTagBox::Changed() {
  FChips->SetTags(FTags);
  Layout();
  UpdateSuggestions();
  OnChange();
}

void TTagBox::RemoveTag(const std::string& tag) {
  std::erase_if(FTags, [&](const std::string& t) { return SameTextAZ(t, tag); });
  Changed();
}

void TTagBox::UpdateSuggestions() {
  std::vector<std::string> items;
  if (FEdit->hasFocus()) {
    // Normalized as in AddTags, so the match uses the tag that the text would become.
    const QString typed = LocaleLower(NormalizeTag(StdStr(FEdit->text())));
    std::vector<std::string> inside;
    for (const std::string& known : FKnown) {
      if (HasTag(known)) continue;
      const QString lower = LocaleLower(known);
      // Tags that start with the text go before those that merely contain it, each group in the
      // order of FKnown. Typing "sun" with "sunset", "midsun" and "sunny" known offers "sunset",
      // "sunny", "midsun".
      if (typed.isEmpty() || lower.startsWith(typed))
        items.push_back(known);
      else if (lower.contains(typed))
        inside.push_back(known);
    }
    items.insert(items.end(), inside.begin(), inside.end());
    // Cut after joining the groups, so a match inside a tag never displaces one at its start.
    if (items.size() > static_cast<std::size_t>(kMaxSuggestions)) items.resize(kMaxSuggestions);
    // A lone suggestion equal to the typed text would offer nothing new.
    if (items.size() == 1 && LocaleLower(items.front()) == typed) items.clear();
  }
  FSuggestions->SetItems(items);
  Layout();
}

void TTagBox::Layout() {
  const double w = width();
  // Comes first, because the rows the chips need at this width decide where the field goes. Two
  // rows take 48, so the field starts at 48 + 6 = 54 and ends at 80; three suggestions then run
  // from 82 to 150.
  const double chipsHeight = FChips->Arrange(w);
  double y = 0;
  if (chipsHeight > 0) {
    SetWidgetBounds(FChips, QRectF(0, 0, w, chipsHeight));
    FChips->setVisible(true);
    y = chipsHeight + kChipsBottomGap;
  } else {
    FChips->setVisible(false);
  }
  SetWidgetBounds(FEdit, QRectF(0, y, w, kEditHeight));
  double bottom = y + kEditHeight;
  // Asks about visibility relative to the box, so the height also comes out right while the box
  // itself is hidden.
  if (FSuggestions->isVisibleTo(this)) {
    SetWidgetBounds(FSuggestions, QRectF(0, bottom + kListGap, w, FSuggestions->RowsHeight()));
    bottom += kListGap + FSuggestions->RowsHeight();
  }
  // A size change can lead back here through Resized; the test ends that round once the height
  // fits.
  if (bottom != height()) SetSize(w, bottom);
  FChips->Repaint();
}

void TTagBox::Resized() { Layout(); }

void TTagBox::TextEdited() {
  // Each separator typed (or pasted) turns the text before it into tags.
  for (;;) {
    const QString text = FEdit->text();
    qsizetype at = text.indexOf(QLatin1Char(','));
    // The comma is looked for first even if a semicolon stands before it. For "a;b,c" the part
    // "a;b" goes to AddTags, which splits it, and "c" stays in the field.
    if (at < 0) at = text.indexOf(QLatin1Char(';'));
    if (at < 0) break;
    AddTags(StdStr(text.left(at)));
    // Each pass removes at least the separator, so the loop ends. setText does not emit
    // textEdited, so this method is not entered again.
    FEdit->setText(text.mid(at + 1));
    FEdit->end(false);
  }
  UpdateSuggestions();
}

// True means the key is used up and eventFilter withholds it from the field.
bool TTagBox::KeyDownInEdit(int key) {
  switch (key) {
    case Qt::Key_Backspace:
      // Backspace takes the last tag only when the field is empty; otherwise the field deletes a
      // character as usual.
      if (!FEdit->text().isEmpty() || FTags.empty()) return false;
      FTags.pop_back();
      Changed();
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      const std::string selected = FSuggestions->Selected();
      // A selected suggestion wins over the typed text, which is then discarded.
      AddTags(selected.empty() ? StdStr(FEdit->text()) : selected);
      FEdit->clear();
      UpdateSuggestions();
      return true;
    }
    case Qt::Key_Escape:
      // Throws the text away without making a tag, so leaving the field later finds nothing to
      // commit.
      FEdit->clear();
      FSuggestions->SetItems({});
      Layout();
      return true;
    case Qt::Key_Up:
      FSuggestions->MoveSelection(-1);
      return true;
    case Qt::Key_Down:
      FSuggestions->MoveSelection(1);
      return true;
    default:
      return false;
  }
}

void TTagBox::LeaveEdit() {
  const std::string typed = StdStr(FEdit->text());
  // Cleared before AddTags fires OnChange, so a handler that leads back here finds an empty field
  // and the text is not committed twice.
  FEdit->clear();
  if (!NormalizeTag(typed).empty()) AddTags(typed);
  // CommitTyped may run while the field keeps the focus, and AddTags would then have refilled the
  // list.
  FSuggestions->SetItems({});
  Layout();
}

bool TTagBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FEdit) {
    switch (event->type()) {
      case QEvent::KeyPress:
        if (KeyDownInEdit(static_cast<QKeyEvent*>(event)->key())) return true;
        // Focus events are only observed: they go on to the field, which needs them for its own
        // state.
        break;
      case QEvent::FocusIn:
        UpdateSuggestions();
        break;
      case QEvent::FocusOut:
        LeaveEdit();
        break;
      default:
        break;
    }
  }
  return TOrvidControl::eventFilter(watched, event);
}

}  // namespace orvid
