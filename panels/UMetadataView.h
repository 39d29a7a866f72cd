#pragma once
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>
#include <vector>

#include "controls/foundation/UOrvidControl.h"
#include "decode/UMetadata.h"

namespace orvid {

// A metadata value as the panel shows it: a date, with or without its time, as the readers give
// it ("2005:08:03 18:59:18", the EXIF form, or "2005-08-03 18:59:18") in the current language's
// form; any other value as it is. Main thread (the localiser).
std::string ShownMetaValue(const std::string& value);

// The painted list of a photo's metadata: one foldable section per kind (EXIF, maker note, IPTC,
// ICC), each a header with title and row count and, unfolded, one row per name/value pair whose
// name and value wrap in their columns (a row is as high as its longer one). The control sets its
// own height from its content and width (the owner scrolls). A click on a header folds or
// unfolds it; the folding is kept from photo to photo. Hovering a row shows "name: value".
class TMetadataView : public TOrvidControl {
  Q_OBJECT
 public:
  struct TRow {
    QString Name;
    QString Value;
    QStringList NameLines;   // Name wrapped in its column
    QStringList ValueLines;  // Value wrapped in its column
    double Height = 0;       // kRowHeight, and kLineHeight more for each further line
    std::string Source;      // the value as the metadata gave it (Value is it as shown)
  };
  struct TSection {
    TMetaKind Kind = mkExif;
    std::string Source;  // the title the metadata gave
    QString Title;       // as shown, in the current language
    std::vector<TRow> Rows;
  };

  static constexpr double kHeaderHeight = 28;
  static constexpr double kRowHeight = 18;   // a row of one line
  static constexpr double kLineHeight = 14;  // each further line of a wrapped row
  static constexpr double kSectionGap = 4;
  static constexpr double kNameColumn = 0.42;  // of the width
  static constexpr double kFontSize = 11.5;
  static constexpr double kNameLeft = 4;

  // The widths of the name and the value of a row at a control width: the name from 4 to 8
  // before the value column, the value from its column to 2 before the right edge.
  static double NameWidth(double width) { return width * kNameColumn - 8 - kNameLeft; }
  static double ValueWidth(double width) { return width - 2 - width * kNameColumn; }

  explicit TMetadataView(QWidget* parent = nullptr);

  // Copies the sections of the metadata (none for null); keeps no reference to it.
  void SetMetadata(const TPhotoMetadata* metadata);
  // One grey line instead of sections: "meta.none", or "meta.unreadable" when the file has
  // facts that cannot be read.
  void SetNoMetadata(bool unreadable = false);
  // Empty, height 0.
  void Clear();
  // The titles, the dates and the grey line in the new language (the line may take another
  // number of lines).
  void ApplyLanguage();

  const std::vector<TSection>& Sections() const { return FSections; }
  bool NoMetadata() const { return FNoMetadata; }
  bool Unreadable() const { return FNoMetadata && FUnreadable; }
  // The grey line's text in the language shown; empty while sections or nothing are shown.
  QString NoMetadataText() const;
  bool IsFolded(TMetaKind kind) const { return (FFolded & KindBit(kind)) != 0; }
  int HoverSection() const { return FHoverSection; }
  int HoverRow() const { return FHoverRow; }

  // The section and row at a y position: row -1 is the header; (-1, -2) outside every section.
  void HitTest(double y, int& section, int& row) const;
  double SectionHeight(int section) const;

 protected:
  void Paint(QPainter& canvas) override;
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) override;
  void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, double x, double y) override;
  void DoMouseLeave() override;
  void Resized() override;

 private:
  static std::uint8_t KindBit(TMetaKind kind) { return static_cast<std::uint8_t>(1u << kind); }
  void Relayout();
  void WrapTexts(double width);

  std::vector<TSection> FSections;
  std::uint8_t FFolded;  // bits of the folded kinds
  bool FNoMetadata = false;
  bool FUnreadable = false;
  double FFitWidth = -1;
  int FHoverSection = -1;
  int FHoverRow = -2;
};

}  // namespace orvid
