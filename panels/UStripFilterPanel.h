#pragma once
#include <QRectF>
#include <functional>
#include <string>
#include <vector>

#include "controls/foundation/UPickerCover.h"
#include "core/UPhotoFilter.h"
#include "core/USignal.h"

namespace orvid {

class TChipBar;
class TMarkDots;
class TStarRating;
class TStatusStrip;
class TPanelCaption;

// The popup that edits the filter part of a folder's strip view: the review statuses and colour
// labels that pass, the least rating and the tags of which a photo must carry one. It reports
// every edit at once and keeps nothing of the view beyond what it shows.
class TStripFilterPanel : public TPopupControl {
  Q_OBJECT
 public:
  using TStripFilterChange = TSignal<void(const TPhotoFilter& filter, const std::vector<std::string>& tags)>;

  explicit TStripFilterPanel(QWidget* owner);

  // Shows the panel on the form for this filter, right-aligned to the anchor (the filter
  // button's rectangle in the form) and above it, else below it. Loading the editors reports nothing.
  void Open(QWidget* parent, const QRectF& anchor, const TPhotoFilter& filter, const std::vector<std::string>& chosenTags,
            const std::vector<std::string>& folderTags);
  // Replaces the folder's tags; an open panel shows the new chips at once.
  void SetFolderTags(const std::vector<std::string>& folderTags);
  void ApplyLanguage();

  TStripFilterChange OnChange;

  const std::vector<std::string>& FolderTags() const { return FFolderTags; }
  const std::vector<std::string>& ChosenTags() const { return FChosenTags; }
  TPhotoFilter Filter() const;
  TStatusStrip* StatusStrip() const { return FStatus; }
  TStarRating* Stars() const { return FStars; }
  TMarkDots* ColorDots() const { return FColors; }
  TChipBar* TagChips() const { return FTags; }
  TPanelCaption* NoTagsLabel() const { return FNoTags; }
  TChipBar* ClearChip() const { return FClear; }

  // Where a panel of this size goes for the anchor in a client area of that width.
  static QPointF PlaceAt(const QRectF& anchor, const QSizeF& size, double clientWidth);

 protected:
  void Paint(QPainter& canvas) override;

 private:
  void Layout();
  void RebuildTagChips();
  void ToggleTag(int index);
  void Reset();
  void ReportChange();

  TPanelCaption* FCapStatus;
  TStatusStrip* FStatus;
  TPanelCaption* FCapStars;
  TStarRating* FStars;
  TPanelCaption* FCapColors;
  TMarkDots* FColors;
  TPanelCaption* FCapTags;
  TChipBar* FTags;
  TPanelCaption* FNoTags;
  TChipBar* FClear;
  std::vector<std::string> FFolderTags;
  std::vector<std::string> FChosenTags;
  bool FUpdating = false;
  QRectF FAnchor;
  // Last: the links end before anything they reach.
  TConnections FLinks;
};

// A caption of the panel: one line of dim text at size 11, the mouse goes through it.
class TPanelCaption : public TOrvidControl {
  Q_OBJECT
 public:
  explicit TPanelCaption(QWidget* parent = nullptr);
  const QString& Text() const { return text_; }
  void SetText(const QString& text);

 protected:
  void Paint(QPainter& canvas) override;

 private:
  QString text_;
};

}  // namespace orvid
