#pragma once
#include <QDialog>
#include <array>
#include <string>
#include <vector>

#include "core/UEditGroups.h"
#include "core/UPhotoFilter.h"
#include "core/UPhotoMarks.h"
#include "core/USignal.h"

class QLabel;
class QPushButton;

namespace orvid {

class TChipBar;
class TMarkDots;
class TStarRating;
class TStatusStrip;
class TSwitch;
class TVertScrollBox;

enum class TEditGroupsMode { egmCopy, egmSync, egmPreset };

// The modal choice of the groups of edits that a copy, a sync or a new preset takes, and for a
// sync the photos it goes to, chosen by their marks. It edits nothing itself.
class TFormEditGroups : public QDialog {
  Q_OBJECT
 public:
  // True on the Go button, with groups, filter and (sync only) the target paths in candidate
  // order; false, with groups and filter as they were and no targets, otherwise. The paths are
  // the sync candidates and are ignored in the other modes. shownPart: they are the photos the
  // filmstrip shows, a part of the folder (its search or filter hides the others), and the note
  // says so rather than "the other photos of the folder".
  static bool Execute(TEditGroupsMode mode, TEditGroups& groups, TPhotoFilter& filter,
                      const std::vector<std::string>& folderPaths, const std::string& sourceName,
                      std::vector<std::string>& targets, bool shownPart = false);

  TFormEditGroups(TEditGroupsMode mode, TEditGroups groups, TPhotoFilter filter, std::vector<std::string> folderPaths,
                  const std::string& sourceName, QWidget* parent = nullptr, bool shownPart = false);

  // The controls follow the fields.
  void Fill();
  // The candidates that pass the filter, in their order; the marks are read once, and only for
  // a filter that does not let everything through.
  std::vector<std::string> Targets();

  TEditGroupsMode Mode() const { return FMode; }
  TEditGroups Groups() const { return FGroups; }
  const TPhotoFilter& Filter() const { return FFilter; }
  bool MarksLoaded() const { return FMarksLoaded; }
  TSwitch* Switch(TEditGroup group) const { return FSwitches[static_cast<std::size_t>(group)]; }
  TChipBar* AllNone() const { return FAllNone; }
  TStatusStrip* StatusStrip() const { return FStatus; }
  TStarRating* Rating() const { return FRating; }
  TMarkDots* Colors() const { return FColors; }
  QLabel* StarsCaption() const { return FStarsCaption; }
  QLabel* CountLabel() const { return FCount; }
  QLabel* Note() const { return FNote; }
  QPushButton* GoButton() const { return FGo; }
  QPushButton* CancelButton() const { return FCancel; }
  TVertScrollBox* Scroll() const { return FScroll; }

 private:
  void Build(const std::string& sourceName, bool shownPart);
  void SwitchChanged(int index);
  void AllNonePicked(int index);
  void FilterChanged();

  TEditGroupsMode FMode;
  TEditGroups FGroups;
  TPhotoFilter FFilter;
  std::vector<std::string> FFolderPaths;
  std::vector<TPhotoMarks> FMarks;
  bool FMarksLoaded = false;
  std::array<TSwitch*, kEditGroupCount> FSwitches{};
  TChipBar* FAllNone = nullptr;
  TStatusStrip* FStatus = nullptr;
  TStarRating* FRating = nullptr;
  TMarkDots* FColors = nullptr;
  QLabel* FStarsCaption = nullptr;
  QLabel* FCount = nullptr;
  QLabel* FNote = nullptr;
  QPushButton* FGo = nullptr;
  QPushButton* FCancel = nullptr;
  TVertScrollBox* FScroll = nullptr;
  bool FUpdating = false;
  // Last: the links end before anything they reach.
  TConnections FLinks;
};

}  // namespace orvid
