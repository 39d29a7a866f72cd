#pragma once
#include <string>
#include <vector>

namespace orvid {

// Which view the photo area shows: the library's loupe, compare view or survey, the photo fixed
// on the compare view's left, and the develop module's split before/after view. The window shows
// and hides the panes; this decides. Main thread only.
class TLibraryViews {
 public:
  static constexpr int kLoupe = 0;
  static constexpr int kCompare = 1;
  static constexpr int kSurvey = 2;

  // The library view: kLoupe, kCompare or kSurvey.
  int View() const { return view_; }
  bool Comparing() const { return view_ == kCompare; }
  bool Surveying() const { return view_ == kSurvey; }
  // The photo id in the compare view's left pane.
  const std::string& CompareLeft() const { return compareLeft_; }
  // The develop module's view is split into before and after.
  bool Split() const { return split_; }

  // Switches the library view; false (nothing changes) for a number that is no view. Compare and
  // survey need a shown photo: without one the loupe is taken and `refused` is set. The compare
  // view fixes the shown photo on the left.
  bool Choose(int view, const std::string& shown, bool& refused);
  // The photo the compare view's right pane starts with: the first picked photo that is not the
  // shown one (ids compared as paths); empty when there is none (the strip's next photo then).
  static std::string RightPaneChoice(const std::vector<std::string>& picked, const std::string& shown);
  // A compare chip: in the compare view with a shown photo, that photo becomes the left one and
  // `oldLeft` the one it replaced; false (nothing changes) otherwise.
  bool FixLeft(const std::string& shown, std::string& oldLeft);
  // The names over the compare panes: the left photo's and the shown one's (empty for none).
  std::string LeftName() const;
  static std::string RightName(const std::string& shown);

  // A develop view chip (0 normal, 1 split); false for any other index. `centre` is set when the
  // split is chosen while the view was not split: its line starts in the middle.
  bool ChooseSplit(int index, bool& centre);

 private:
  int view_ = kLoupe;
  std::string compareLeft_;
  bool split_ = false;
};

}  // namespace orvid
