/*
 * Decides the library view, the photo kept on the left when comparing, and the split state.
 * Callers pass in the shown photo's id, which is stored only as that left photo.
 */
#include "app/ULibraryViews.h"

#include "core/UFolderIndex.h"
#include "core/UVirtualCopy.h"

namespace orvid {

bool TLibraryViews::Choose(int view, const std::string& shown, bool& refused) {
  refused = false;
  if (view < kLoupe || view > kSurvey) return false;
  // With no photo shown, a request for view 2 ends as view 0 with refused set, and the result is
  // still true.
  if (view != kLoupe && shown.empty()) {
    refused = true;
    view = kLoupe;
  }
  view_ = view;
  if (view_ == kCompare) compareLeft_ = shown;
  return true;
}

std::string TLibraryViews::RightPaneChoice(const std::vector<std::string>& picked, const std::string& shown) {
  const std::string shownKey = TFolderIndex::PathKey(shown);
  for (const std::string& id : picked)
    if (TFolderIndex::PathKey(id) != shownKey) return id;
  return {};
}

bool TLibraryViews::FixLeft(const std::string& shown, std::string& oldLeft) {
  if (view_ != kCompare || shown.empty()) return false;
  oldLeft = compareLeft_;
  compareLeft_ = shown;
  return true;
}

std::string TLibraryViews::LeftName() const {
  return compareLeft_.empty() ? std::string() : CopyDisplayName(compareLeft_);
}

std::string TLibraryViews::RightName(const std::string& shown) {
  return shown.empty() ? std::string() : CopyDisplayName(shown);
}

bool TLibraryViews::ChooseSplit(int index, bool& centre) {
  centre = false;
  if (index < 0 || index > 1) return false;
  // Must be worked out before split_ is overwritten: choosing 1 twice in a row sets centre the
  // first time only.
  centre = index == 1 && !split_;
  split_ = index == 1;
  return true;
}

}  // namespace orvid
