/*
 * Shows a photo's metadata as foldable sections of wrapped name and value rows, and sizes itself
 * to fit them. SetMetadata copies everything into FSections, then Relayout wraps the texts for the
 * current width and sets the control's height from the resulting row heights. Relayout, HitTest
 * and Paint all take section heights from SectionHeight, so what is drawn and what is clicked stay
 * in step. FFitWidth holds the width the lines were wrapped for; code that changes a shown text
 * must reset it to -1 before calling Relayout.
 */
#include "panels/UMetadataView.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <string_view>
#include <utility>

#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/ULocalizer.h"

namespace orvid {

namespace {

// The initial fold state, with these kinds folded. The bits are built as in KindBit, so a kind's
// value must be below 8 to fit the byte.
constexpr std::uint8_t kAllKinds = (1u << mkExif) | (1u << mkMaker) | (1u << mkIptc) | (1u << mkIcc);

// A section's title in the current language; a title we do not know is shown as it came.
QString ShownTitle(const std::string& title) {
  static constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
      {kMetaTitleExif, "meta.section.exif"}, {kMetaTitleMaker, "meta.section.maker"},
      {kMetaTitleIptc, "meta.section.iptc"}, {kMetaTitleIcc, "meta.section.icc"},
      {kMetaTitleCamera, "meta.section.camera"}};
  // Only an exact match is translated; the titles are compared character for character.
  for (const auto& [source, key] : kKeys)
    if (title == source) return QStr(LocText(key));
  return QStr(title);
}

bool IsDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Checks the text by fixed positions and returns it untouched at the first mismatch. "2005:08:03
// 18:59:18" has 19 characters: separators at 4 and 7, a blank at 10 and the time from 11 on.
std::string ShownMetaValue(const std::string& value) {
  // "yyyy:mm:dd" or "yyyy-mm-dd", then " hh:mm:ss" or nothing.
  const std::string_view v(value);
  // This length test keeps every fixed index and substr below in range; the time part is read only
  // for 19 characters.
  if (v.size() != 10 && v.size() != 19) return value;
  const char sep = v[4];
  if ((sep != ':' && sep != '-') || v[7] != sep || !IsDigits(v.substr(0, 4)) || !IsDigits(v.substr(5, 2)) ||
      !IsDigits(v.substr(8, 2)))
    return value;
  // The digit checks above must come first: std::stoi would throw on text without digits.
  const int month = std::stoi(std::string(v.substr(5, 2))), day = std::stoi(std::string(v.substr(8, 2)));
  // An empty date ("0000:00:00") is shown as it came.
  if (month < 1 || month > 12 || day < 1 || day > 31) return value;
  const std::string year(v.substr(0, 4)), mm(v.substr(5, 2)), dd(v.substr(8, 2));
  if (v.size() == 10) return LocFormat("meta.date", year, mm, dd);
  const std::string_view time = v.substr(11);
  if (v[10] != ' ' || time[2] != ':' || time[5] != ':' || !IsDigits(time.substr(0, 2)) || !IsDigits(time.substr(3, 2)) ||
      !IsDigits(time.substr(6, 2)))
    return value;
  return LocFormat("meta.dateTime", year, mm, dd, std::string(time));
}

TMetadataView::TMetadataView(QWidget* parent) : TOrvidControl(parent), FFolded(kAllKinds) {
  SetSize(width(), 0);
}

// Resets all state tied to the former photo but leaves FFolded alone, which is how the folding
// carries over.
void TMetadataView::SetMetadata(const TPhotoMetadata* metadata) {
  FNoMetadata = false;
  FUnreadable = false;
  FSections.clear();
  // No real width equals -1, so Relayout is forced to wrap the new rows, whose line lists are
  // still empty.
  FFitWidth = -1;
  // The old indices could point past the new sections. Row -2 means nowhere, because -1 already
  // stands for the header.
  FHoverSection = -1;
  FHoverRow = -2;
  if (metadata != nullptr) {
    for (const TMetaSection& source : metadata->Sections()) {
      TSection section;
      section.Kind = source.Kind();
      section.Source = source.Title();
      section.Title = ShownTitle(section.Source);
      section.Rows.reserve(source.Count());
      // The raw value is kept beside the shown one so that ApplyLanguage can format it again from
      // the source.
      for (const TMetaItem& item : source.Items())
        section.Rows.push_back({QStr(item.Name), QStr(ShownMetaValue(item.Value)), {}, {}, kRowHeight, item.Value});
      FSections.push_back(std::move(section));
    }
  }
  Relayout();
}

void TMetadataView::SetNoMetadata(bool unreadable) {
  // SetMetadata clears both flags, so they can be set only after it. It also lays out for empty
  // content, hence the second Relayout below.
  SetMetadata(nullptr);
  FNoMetadata = true;
  FUnreadable = unreadable;
  Relayout();
}

void TMetadataView::Clear() { SetMetadata(nullptr); }

void TMetadataView::ApplyLanguage() {
  for (TSection& section : FSections) {
    section.Title = ShownTitle(section.Source);
    // Names are not translated here, only section titles and values.
    for (TRow& row : section.Rows) row.Value = QStr(ShownMetaValue(row.Source));
  }
  FFitWidth = -1;  // the values may wrap otherwise now
  Relayout();
}

QString TMetadataView::NoMetadataText() const {
  if (!FNoMetadata) return {};
  return QStr(LocText(FUnreadable ? "meta.unreadable" : "meta.none"));
}

// A folded section counts its header alone. For an unfolded one the row heights must already come
// from WrapTexts for the current width.
double TMetadataView::SectionHeight(int section) const {
  const TSection& s = FSections[static_cast<std::size_t>(section)];
  double height = kHeaderHeight;
  if (!IsFolded(s.Kind))
    for (const TRow& row : s.Rows) height += row.Height;
  return height;
}

void TMetadataView::Relayout() {
  // The rows wrap at the width they are shown at, which sets their heights.
  if (width() > 0 && width() != FFitWidth) WrapTexts(width());
  double height = 0;
  if (FNoMetadata) {
    const auto lines = WrapToWidth(NoMetadataText(), width(), UiFont(kFontSize)).size();
    // One line takes the header height and each further one adds kLineHeight: three lines give 28
    // + 2 * 14 = 56. The maximum keeps a text without lines at 28.
    height = kHeaderHeight + kLineHeight * static_cast<double>(std::max<qsizetype>(lines, 1) - 1);
  } else {
    // The gap follows the last section too, so two folded sections take 2 * (28 + 4) = 64.
    for (int i = 0; i < static_cast<int>(FSections.size()); ++i) height += SectionHeight(i) + kSectionGap;
  }
  // Resized leads back here, so the size is set only when the height really differs; otherwise a
  // layout could keep triggering itself.
  if (height != this->height()) SetSize(width(), height);
  Repaint();
}

// Walks the sections from the top with half-open ranges. For a first section with rows 18 and 32
// high, the header covers 0 to 28, row 0 runs to 46 and row 1 to 78; y = 50 gives (0, 1), while y
// = 80 lies in the gap and gives (-1, -2).
void TMetadataView::HitTest(double y, int& section, int& row) const {
  section = -1;
  row = -2;
  double top = 0;
  for (int i = 0; i < static_cast<int>(FSections.size()); ++i) {
    const double h = SectionHeight(i);
    if (y >= top && y < top + h) {
      section = i;
      row = -1;
      // A folded section is just as high as its header, so it always returns here and its hidden
      // rows are never hit.
      if (y < top + kHeaderHeight) return;
      // Below the header: the row whose lines reach that far.
      const std::vector<TRow>& rows = FSections[static_cast<std::size_t>(i)].Rows;
      double bottom = top + kHeaderHeight;
      for (int j = 0; j < static_cast<int>(rows.size()); ++j) {
        bottom += rows[static_cast<std::size_t>(j)].Height;
        if (y < bottom) {
          row = j;
          return;
        }
      }
      return;
    }
    top += h + kSectionGap;
  }
}

void TMetadataView::WrapTexts(double width) {
  const QFont font = UiFont(kFontSize);
  // Nothing is cut: a name or value wider than its column goes on in the lines below.
  for (TSection& section : FSections) {
    for (TRow& row : section.Rows) {
      row.NameLines = WrapToWidth(row.Name, NameWidth(width), font);
      row.ValueLines = WrapToWidth(row.Value, ValueWidth(width), font);
      // The longer column decides: a one-line name beside a three-line value gives 18 + 2 * 14 =
      // 46.
      const auto lines = std::max(row.NameLines.size(), row.ValueLines.size());
      row.Height = kRowHeight + kLineHeight * static_cast<double>(lines - 1);
    }
  }
  FFitWidth = width;
}

void TMetadataView::Resized() { Relayout(); }

void TMetadataView::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, double, double y, bool) {
  if (button != Qt::LeftButton) return;
  int section = -1, row = -2;
  HitTest(y, section, row);
  if (section < 0 || row != -1) return;
  // The bit belongs to the kind, not to the section, so sections of the same kind fold together.
  FFolded ^= KindBit(FSections[static_cast<std::size_t>(section)].Kind);
  Relayout();
}

void TMetadataView::MouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, double, double y) {
  int section = -1, row = -2;
  HitTest(y, section, row);
  // Moves within the same row stop here, which spares a new hint and a repaint for each of them.
  if (section == FHoverSection && row == FHoverRow) return;
  FHoverSection = section;
  FHoverRow = row;
  // A header has row -1 and a gap has section -1; both clear the hint.
  if (section >= 0 && row >= 0 && row < static_cast<int>(FSections[static_cast<std::size_t>(section)].Rows.size())) {
    const TRow& r = FSections[static_cast<std::size_t>(section)].Rows[static_cast<std::size_t>(row)];
    SetHint(QStr(LocLabelValue(r.Name.toStdString(), r.Value.toStdString())));
  } else {
    SetHint({});
  }
  Repaint();
}

// Stores the same pair HitTest gives outside the sections, so coming back to the same row counts
// as a change and sets its hint again.
void TMetadataView::DoMouseLeave() {
  FHoverSection = -1;
  FHoverRow = -2;
  SetHint({});
  Repaint();
}

void TMetadataView::Paint(QPainter& canvas) {
  const double w = width();
  const QFont regular = UiFont(kFontSize);
  canvas.setFont(regular);
  if (FNoMetadata) {
    canvas.setPen(QColor::fromRgba(ThemeTextDim));
    canvas.drawText(QRectF(0, 0, w, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, NoMetadataText());
    return;
  }
  if (FSections.empty()) return;
  // Covers a width that Relayout has not wrapped for; the lines must fit the column widths used
  // below.
  if (w != FFitWidth) WrapTexts(w);
  const QFont bold = UiFont(kFontSize, true);
  const double nameColumn = w * kNameColumn;
  const int flags = Qt::AlignVCenter | Qt::TextSingleLine;
  // The lines of a row's column, the first centred in the row's first kRowHeight.
  auto drawLines = [&](const QStringList& lines, double left, double top, double columnWidth) {
    // Boxes are 18 high but only 14 apart, so they overlap. Three lines start at 0, 14 and 28 and
    // the last box ends at 46, exactly the row's height.
    for (qsizetype k = 0; k < lines.size(); ++k)
      canvas.drawText(QRectF(left, top + kLineHeight * static_cast<double>(k), columnWidth, kRowHeight),
                      Qt::AlignLeft | flags, lines[k]);
  };
  double y = 0;
  for (int i = 0; i < static_cast<int>(FSections.size()); ++i) {
    const TSection& section = FSections[static_cast<std::size_t>(i)];
    const bool folded = IsFolded(section.Kind);
    // The hover fill goes first, so that the line, chevron and texts lie on top of it.
    if (FHoverSection == i && FHoverRow == -1) {
      QPainterPath path;
      path.addRoundedRect(QRectF(0, y, w, kHeaderHeight), 3, 3);
      canvas.fillPath(path, QColor::fromRgba(ThemeRaised));
    }
    canvas.setPen(QPen(QColor::fromRgba(ThemeControl), 1));
    // The half pixel centres the one-wide pen on a pixel row, which keeps the line sharp.
    canvas.drawLine(QPointF(0, y + 0.5), QPointF(w, y + 0.5));
    QPen mark(QColor::fromRgba(ThemeTextDim), 1);
    mark.setCapStyle(Qt::RoundCap);
    mark.setJoinStyle(Qt::RoundJoin);
    canvas.setPen(mark);
    if (folded) {
      // Points right when folded and down when open; both shapes are centred near the middle of
      // the header, at y + 14.
      const QPointF chevron[] = {{5, y + 9}, {10, y + 14}, {5, y + 19}};
      canvas.drawPolyline(chevron, 3);
    } else {
      const QPointF chevron[] = {{3, y + 11}, {8, y + 16}, {13, y + 11}};
      canvas.drawPolyline(chevron, 3);
    }
    canvas.setFont(bold);
    canvas.setPen(QColor::fromRgba(ThemeText));
    canvas.drawText(QRectF(20, y, w - 20, kHeaderHeight), Qt::AlignLeft | flags, section.Title);
    // The rows below need this font again, since WrapTexts measured their lines with the regular
    // one.
    canvas.setFont(regular);
    canvas.setPen(QColor::fromRgba(ThemeTextDim));
    canvas.drawText(QRectF(0, y, w - 4, kHeaderHeight), Qt::AlignRight | flags,
                    QString::number(section.Rows.size()));
    if (!folded) {
      double top = y + kHeaderHeight;
      for (int j = 0; j < static_cast<int>(section.Rows.size()); ++j) {
        const TRow& row = section.Rows[static_cast<std::size_t>(j)];
        if (FHoverSection == i && FHoverRow == j) {
          QPainterPath path;
          path.addRoundedRect(QRectF(0, top, w, row.Height), 2, 2);
          canvas.fillPath(path, QColor::fromRgba(ThemeRaised));
        }
        canvas.setPen(QColor::fromRgba(ThemeTextDim));
        drawLines(row.NameLines, kNameLeft, top, NameWidth(w));
        canvas.setPen(QColor::fromRgba(ThemeText));
        drawLines(row.ValueLines, nameColumn, top, ValueWidth(w));
        top += row.Height;
      }
    }
    // Advances exactly as HitTest does; a different step here would shift clicks and hover away
    // from the painted sections.
    y += SectionHeight(i) + kSectionGap;
  }
}

}  // namespace orvid
