/*
 * Shows snapshots and history steps as two painted row lists and translates row numbers into the
 * snapshot indexes and history positions its owner works with. Refresh rebuilds both lists from
 * snapshots_ and session_ and ends in Relayout, since the heights depend on the rows and texts
 * just set. Signals run the other way: TRowsList reports a bare row, and the lambdas in the
 * THistoryPanel constructor convert it and pass it on. count_, set by Refresh, is what ties a
 * history row to its position.
 */
#include "panels/UHistoryPanel.h"

#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <algorithm>

#include "controls/UChipBar.h"
#include "controls/foundation/UDockLayout.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/ULocalizer.h"
#include "panels/UDevelopLabels.h"

namespace orvid {
namespace {

// Qt reads these as alpha, red, green, blue. An alpha of 0x40 is 64 of 255, about a quarter
// opaque, so the background shows through.
constexpr std::uint32_t kMarkedFill = 0x40F28C28;
constexpr std::uint32_t kHoverFill = 0x18FFFFFF;

// The first character of a format that is no letter, quote or blank: the separator it uses
// (a format that spells the month out has none).
QString SeparatorOf(const QString& format, const QString& fallback) {
  // "dd.MM.yy" gives "." and "HH:mm" gives ":", while "d MMM yyyy" runs through without a match
  // and yields the fallback.
  for (const QChar c : format)
    if (!c.isLetter() && c != QLatin1Char('\'') && !c.isSpace()) return QString(c);
  return fallback;
}

}  // namespace

// ---- TRowsList ----

TRowsList::TRowsList(QWidget* parent) : TRowListBase(parent, kRowHeight) {}

// sides may be shorter than texts or empty, as Paint checks its size for each row. A marked of -1
// marks no row.
void TRowsList::SetRows(std::vector<std::string> texts, std::vector<std::string> sides, int marked, int dimBefore) {
  texts_ = std::move(texts);
  sides_ = std::move(sides);
  marked_ = marked;
  dimBefore_ = dimBefore;
  // Comes after the texts are stored, because Paint uses the row count to index texts_.
  SetRowCount(static_cast<int>(texts_.size()));
}

void TRowsList::HoverChanged(int row) {
  if (OnRowHover) OnRowHover(row);
}

void TRowsList::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, double x, double y, bool) {
  const int row = RowAt(y);
  if (row < 0) return;
  if (button != Qt::LeftButton && button != Qt::RightButton) return;
  // A preview under way ends before the row acts.
  if (OnRowHover) OnRowHover(-1);
  if (button == Qt::RightButton) {
    if (OnRowRight) OnRowRight(row, LocalToAbsolute(QPointF(x, y)));
  } else if (OnRowPick) {
    OnRowPick(row);
  }
}

void TRowsList::Paint(QPainter& canvas) {
  const double w = width();
  const QFont main = UiFont(12);
  const QFont side = UiFont(11);
  for (int i = 0; i < RowCount(); ++i) {
    const double top = i * kRowHeight;
    const QRectF row(0, top, w, kRowHeight);
    // The mark wins over the hover fill, so the marked row looks the same under the pointer.
    if (i == marked_) {
      canvas.fillRect(row, QColor::fromRgba(kMarkedFill));
      canvas.fillRect(QRectF(0, top, 3, kRowHeight), QColor::fromRgba(ThemeAccent));
    } else if (i == HoverRow()) {
      canvas.fillRect(row, QColor::fromRgba(kHoverFill));
    }
    // The width taken by the side text with its gap of 6, or 0 without one. In a row 300 wide, a
    // side text of 54 makes s 60: it is drawn from 228 to 288, and the main text gets 12 to 228
    // and is elided there.
    double s = 0;
    const std::size_t index = static_cast<std::size_t>(i);
    if (index < sides_.size() && !sides_[index].empty()) {
      const QString text = QStr(sides_[index]);
      s = MeasureTextWidth(text, side) + 6;
      canvas.setFont(side);
      canvas.setPen(QColor::fromRgba(ThemeTextDim));
      canvas.drawText(QRectF(QPointF(w - 12 - s, top), QPointF(w - 12, top + kRowHeight)),
                      Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
    canvas.setFont(main);
    canvas.setPen(QColor::fromRgba(i < dimBefore_ ? ThemeTextDim : ThemeText));
    const QRectF textRect(QPointF(12, top), QPointF(w - 12 - s, top + kRowHeight));
    canvas.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    ElideToWidth(QStr(texts_[index]), textRect.width(), main));
  }
}

// ---- THistoryPanel ----

THistoryPanel::THistoryPanel(QWidget* parent) : TOrvidControl(parent) {
  setObjectName("historyPanel");
  snapTitle_ = MakeCaptionLabel(this, 11, ThemeTextDim, true);
  new_ = new TChipBar(this);
  // The bar holds a single chip, so the index is of no use.
  links_ += new_->OnPick.Connect([this](int) {
    if (OnSnapshotNew) OnSnapshotNew();
  });
  snapList_ = new TRowsList(this);
  // Without snapshots the list still has one row, the "none" text. hasSnapshotRows_ keeps that row
  // from being reported as snapshot 0.
  links_ += snapList_->OnRowPick.Connect([this](int row) {
    if (hasSnapshotRows_ && OnSnapshotPick) OnSnapshotPick(row);
  });
  links_ += snapList_->OnRowHover.Connect([this](int row) {
    // Row -1, sent when a preview ends, goes through as inactive, and so does the marked row,
    // whose state is already the current one.
    if (hasSnapshotRows_ && OnSnapshotPreview) OnSnapshotPreview(row, row >= 0 && row != snapList_->Marked());
  });
  links_ += snapList_->OnRowRight.Connect([this](int row, QPointF at) {
    if (hasSnapshotRows_ && OnSnapshotMenu) OnSnapshotMenu(row, at);
  });
  histTitle_ = MakeCaptionLabel(this, 11, ThemeTextDim, true);
  hint_ = MakeCaptionLabel(this, 11, ThemeTextDim, false);
  hint_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  scroll_ = new TVertScrollBox(this);
  scroll_->ContentLayout()->SetFitHeight(false);
  list_ = new TRowsList(scroll_->Content());
  links_ += list_->OnRowPick.Connect([this](int row) {
    // Rows run from newest to oldest. With 5 steps, row 0 is position 5 and row 5, the "opened"
    // row, is position 0.
    if (OnPick) OnPick(count_ - row);
  });
  links_ += list_->OnRowHover.Connect([this](int row) {
    if (!OnPreview) return;
    // Real rows cover positions 0 to count_, so count_ + 1 cannot be mistaken for one of them.
    if (row < 0)
      OnPreview(count_ + 1, false);
    else
      OnPreview(count_ - row, row != list_->Marked());
  });
  for (QWidget* w : std::initializer_list<QWidget*>{snapTitle_, new_, snapList_, histTitle_, hint_, scroll_, list_})
    w->show();
  // Must come after all children exist: it ends in Refresh, which fills both lists and lays
  // everything out.
  ApplyLanguage();
}

void THistoryPanel::SetSession(TEditSession* session) {
  // The session is not owned here, and Refresh reads through this pointer, so it has to be
  // replaced or set to null before the session is destroyed.
  session_ = session;
  Refresh();
}

void THistoryPanel::SetSnapshots(std::vector<TNamedSnapshot> snapshots) {
  snapshots_ = std::move(snapshots);
  Refresh();
}

void THistoryPanel::ApplyLanguage() {
  snapTitle_->setText(QStr(LocText("snapshot.title")).toUpper());
  histTitle_->setText(QStr(LocText("history.title")).toUpper());
  new_->SetItems({TChipItem{LocText("snapshot.new"), {}, {}, LocText("snapshot.newHint")}});
  Refresh();
}

std::string THistoryPanel::SnapshotTimeText(const std::string& created) {
  // Tried with milliseconds first, then without, so both forms of the stored text are read.
  QDateTime time = QDateTime::fromString(QStr(created), Qt::ISODateWithMs);
  if (!time.isValid()) time = QDateTime::fromString(QStr(created), Qt::ISODate);
  if (!time.isValid()) return {};
  const QDateTime local = time.toLocalTime();
  const QLocale locale;
  const QString dateSep = SeparatorOf(locale.dateFormat(QLocale::ShortFormat), QStringLiteral("/"));
  const QString timeSep = SeparatorOf(locale.timeFormat(QLocale::ShortFormat), QStringLiteral(":"));
  const QDate d = local.date();
  const QTime t = local.time();
  auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  // Day and month keep this order in any locale; only the separators vary. Day 5 of month 3 at
  // 9:07 gives "05/03 09:07" with "/" and ":".
  return StdStr(two(d.day()) + dateSep + two(d.month()) + QLatin1Char(' ') + two(t.hour()) + timeSep + two(t.minute()));
}

void THistoryPanel::Refresh() {
  // Snapshots.
  hasSnapshotRows_ = !snapshots_.empty();
  if (hasSnapshotRows_) {
    std::vector<std::string> texts, sides;
    int marked = -1;
    for (std::size_t i = 0; i < snapshots_.size(); ++i) {
      texts.push_back(snapshots_[i].Name);
      sides.push_back(SnapshotTimeText(snapshots_[i].Created));
      // Only the first snapshot equal to the session's state is marked, even if several match; one
      // without a state is skipped.
      if (marked < 0 && session_ != nullptr && snapshots_[i].State && snapshots_[i].State->SameAs(session_->State()))
        marked = static_cast<int>(i);
    }
    snapList_->SetRows(std::move(texts), std::move(sides), marked, 0);
  } else {
    // A single placeholder row: nothing marked, and dimmed because a limit of 1 covers row 0.
    snapList_->SetRows({LocText("snapshot.none")}, {}, -1, 1);
  }
  new_->setEnabled(session_ != nullptr && !session_->ReadOnly());
  // History.
  if (session_ != nullptr) {
    count_ = session_->StepCount();
    std::vector<std::string> rows;
    // Steps are numbered from 1; position 0, before any step, is the row added after the loop.
    for (int p = count_; p >= 1; --p) {
      const TEditStep& step = session_->StepAt(p);
      // Without a StepText function the row shows the label's plain text, and its arguments are
      // not used.
      rows.push_back(StepText ? StepText(step.LabelKey, step.LabelArgs) : LocText(step.LabelKey));
    }
    rows.push_back(LocText("history.opened"));
    hint_->setText(QStr(LocText(count_ > 0 ? "history.hint" : "history.empty")));
    // The current row is also the dimming limit. With 5 steps and the session at step 3, row 2 is
    // marked, and rows 0 and 1, the undone steps, are dimmed.
    const int current = count_ - session_->CurrentStep();
    list_->SetRows(std::move(rows), {}, current, current);
  } else {
    count_ = 0;
    hint_->setText(QStr(LocText("history.none")));
    list_->SetRows({}, {}, -1, 0);
  }
  Relayout();
}

void THistoryPanel::Relayout() {
  const double W = width();
  const double w = std::max(40.0, W - 24);
  SetWidgetBounds(snapTitle_, QRectF(12, 8, w, 18));
  SetWidgetBounds(new_, QRectF(12, 28, w, new_->height()));
  const double t = 28 + std::max<double>(new_->height(), 26) + 4;
  SetWidgetBounds(snapList_, QRectF(0, t, W, snapList_->height()));
  // An empty list still takes the height of one row.
  const double y = t + (snapList_->RowCount() > 0 ? snapList_->height() : 26);
  SetWidgetBounds(histTitle_, QRectF(12, y + 12, w, 18));
  // As tall as its text wrapped at the column's width, which differs by language; two lines at
  // least, so that the rows below stay put in the common case.
  const double hintH = std::max(30.0, MeasureTextHeight(hint_->text(), w, hint_->font()));
  SetWidgetBounds(hint_, QRectF(12, y + 32, w, hintH));
  const double listTop = y + 34 + hintH;
  SetWidgetBounds(scroll_, QRectF(0, listTop, W, std::max(10.0, height() - listTop)));
  // The viewport is measured only after scroll_ has its new bounds; measured earlier, its width
  // would be the old one.
  const double listW = std::max(10.0, scroll_->viewport()->width() - 2.0);
  SetWidgetBounds(list_, QRectF(0, 0, listW, list_->height()));
  // The content is given the list's height, so the scroll range follows the number of rows.
  SetWidgetBounds(scroll_->Content(), QRectF(0, 0, scroll_->viewport()->width(), list_->height()));
}

void THistoryPanel::Resized() {
  // list_ is the last child created, so a resize before that is ignored; Relayout needs all of
  // them.
  if (list_ != nullptr) Relayout();
}

}  // namespace orvid
