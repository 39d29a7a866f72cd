#include "panels/UMetadataView.h"

#include <QPainter>
#include <QPainterPath>

#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/ULocalizer.h"

namespace orvid {

namespace {

constexpr std::uint8_t kAllKinds = (1u << mkExif) | (1u << mkMaker) | (1u << mkIptc) | (1u << mkIcc);

}  // namespace

TMetadataView::TMetadataView(QWidget* parent) : TOrvidControl(parent), FFolded(kAllKinds) {
  SetSize(width(), 0);
}

void TMetadataView::SetMetadata(const TPhotoMetadata* metadata) {
  FNoMetadata = false;
  FSections.clear();
  FFitWidth = -1;
  FHoverSection = -1;
  FHoverRow = -2;
  if (metadata != nullptr) {
    for (const TMetaSection& source : metadata->Sections()) {
      TSection section;
      section.Kind = source.Kind();
      section.Title = QStr(source.Title());
      section.Rows.reserve(source.Count());
      for (const TMetaItem& item : source.Items()) section.Rows.push_back({QStr(item.Name), QStr(item.Value), {}, {}});
      FSections.push_back(std::move(section));
    }
  }
  Relayout();
}

void TMetadataView::SetNoMetadata() {
  SetMetadata(nullptr);
  FNoMetadata = true;
  Relayout();
}

void TMetadataView::Clear() { SetMetadata(nullptr); }

double TMetadataView::SectionHeight(int section) const {
  const TSection& s = FSections[static_cast<std::size_t>(section)];
  if (IsFolded(s.Kind)) return kHeaderHeight;
  return kHeaderHeight + kRowHeight * static_cast<double>(s.Rows.size());
}

void TMetadataView::Relayout() {
  double height = 0;
  if (FNoMetadata) {
    height = kHeaderHeight;
  } else {
    for (int i = 0; i < static_cast<int>(FSections.size()); ++i) height += SectionHeight(i) + kSectionGap;
  }
  if (height != this->height()) SetSize(width(), height);
  Repaint();
}

void TMetadataView::HitTest(double y, int& section, int& row) const {
  section = -1;
  row = -2;
  double top = 0;
  for (int i = 0; i < static_cast<int>(FSections.size()); ++i) {
    const double h = SectionHeight(i);
    if (y >= top && y < top + h) {
      section = i;
      row = y < top + kHeaderHeight ? -1 : static_cast<int>((y - top - kHeaderHeight) / kRowHeight);
      return;
    }
    top += h + kSectionGap;
  }
}

void TMetadataView::FitTexts(double width) {
  const QFont font = UiFont(kFontSize);
  // Each text is fitted to the rectangle it is drawn in, which clips it: a text fitted to a
  // wider measure would lose its last letters instead of ending in "…".
  for (TSection& section : FSections) {
    for (TRow& row : section.Rows) {
      row.ShownName = ElideToWidth(row.Name, NameWidth(width), font);
      row.ShownValue = ElideToWidth(row.Value, ValueWidth(width), font);
    }
  }
  FFitWidth = width;
}

void TMetadataView::Resized() { FFitWidth = -1; }

void TMetadataView::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, double, double y, bool) {
  if (button != Qt::LeftButton) return;
  int section = -1, row = -2;
  HitTest(y, section, row);
  if (section < 0 || row != -1) return;
  FFolded ^= KindBit(FSections[static_cast<std::size_t>(section)].Kind);
  Relayout();
}

void TMetadataView::MouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, double, double y) {
  int section = -1, row = -2;
  HitTest(y, section, row);
  if (section == FHoverSection && row == FHoverRow) return;
  FHoverSection = section;
  FHoverRow = row;
  if (section >= 0 && row >= 0 && row < static_cast<int>(FSections[static_cast<std::size_t>(section)].Rows.size())) {
    const TRow& r = FSections[static_cast<std::size_t>(section)].Rows[static_cast<std::size_t>(row)];
    SetHint(r.Name + QStringLiteral(": ") + r.Value);
  } else {
    SetHint({});
  }
  Repaint();
}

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
    canvas.drawText(QRectF(0, 0, w, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    QStr(LocText("meta.none")));
    return;
  }
  if (FSections.empty()) return;
  if (w != FFitWidth) FitTexts(w);
  const QFont bold = UiFont(kFontSize, true);
  const double nameColumn = w * kNameColumn;
  const int flags = Qt::AlignVCenter | Qt::TextSingleLine;
  double y = 0;
  for (int i = 0; i < static_cast<int>(FSections.size()); ++i) {
    const TSection& section = FSections[static_cast<std::size_t>(i)];
    const bool folded = IsFolded(section.Kind);
    if (FHoverSection == i && FHoverRow == -1) {
      QPainterPath path;
      path.addRoundedRect(QRectF(0, y, w, kHeaderHeight), 3, 3);
      canvas.fillPath(path, QColor::fromRgba(ThemeRaised));
    }
    canvas.setPen(QPen(QColor::fromRgba(ThemeControl), 1));
    canvas.drawLine(QPointF(0, y + 0.5), QPointF(w, y + 0.5));
    QPen mark(QColor::fromRgba(ThemeTextDim), 1);
    mark.setCapStyle(Qt::RoundCap);
    mark.setJoinStyle(Qt::RoundJoin);
    canvas.setPen(mark);
    if (folded) {
      const QPointF chevron[] = {{5, y + 9}, {10, y + 14}, {5, y + 19}};
      canvas.drawPolyline(chevron, 3);
    } else {
      const QPointF chevron[] = {{3, y + 11}, {8, y + 16}, {13, y + 11}};
      canvas.drawPolyline(chevron, 3);
    }
    canvas.setFont(bold);
    canvas.setPen(QColor::fromRgba(ThemeText));
    canvas.drawText(QRectF(20, y, w - 20, kHeaderHeight), Qt::AlignLeft | flags, section.Title);
    canvas.setFont(regular);
    canvas.setPen(QColor::fromRgba(ThemeTextDim));
    canvas.drawText(QRectF(0, y, w - 4, kHeaderHeight), Qt::AlignRight | flags,
                    QString::number(section.Rows.size()));
    if (!folded) {
      for (int j = 0; j < static_cast<int>(section.Rows.size()); ++j) {
        const TRow& row = section.Rows[static_cast<std::size_t>(j)];
        const double top = y + kHeaderHeight + kRowHeight * j;
        if (FHoverSection == i && FHoverRow == j) {
          QPainterPath path;
          path.addRoundedRect(QRectF(0, top, w, kRowHeight), 2, 2);
          canvas.fillPath(path, QColor::fromRgba(ThemeRaised));
        }
        canvas.setPen(QColor::fromRgba(ThemeTextDim));
        canvas.drawText(QRectF(kNameLeft, top, NameWidth(w), kRowHeight), Qt::AlignLeft | flags, row.ShownName);
        canvas.setPen(QColor::fromRgba(ThemeText));
        canvas.drawText(QRectF(nameColumn, top, ValueWidth(w), kRowHeight), Qt::AlignLeft | flags,
                        row.ShownValue);
      }
    }
    y += SectionHeight(i) + kSectionGap;
  }
}

}  // namespace orvid
