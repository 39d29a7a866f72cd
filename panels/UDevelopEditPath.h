#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/UEditSession.h"
#include "core/UEditState.h"
#include "core/USignal.h"

class QWidget;

namespace orvid {

class TOrvidSlider;
struct TEditParamDef;

// A value as the develop controls show it in labels: fixed notation with `decimals` digits in the
// user's regional format, no group separators ("0.35", "-20", "5500"). A value that shows as
// zero shows without a sign.
std::string ValueText(double value, int decimals);
// The same with "+" in front of values above zero ("+0.35", "-20", "0", "+5500").
std::string SignedValueText(double value, int decimals);
// A slider's value as its history step names it: with its sign when the slider's range reaches
// below zero, where the sign says which way ("Exposure +0.35", "Tint -20"); otherwise as the
// value it sets ("Temperature 6500 K", "Amount 40"). The unit, if any, follows (WithUnit).
std::string SliderValueText(const TOrvidSlider& slider, std::string_view unit = {});
// A value text and its unit: a unit of letters after a blank ("6500 K"), the degree sign right
// after the number ("+2.5°"), as every angle the program shows.
std::string WithUnit(std::string value, std::string_view unit);

// What a slider edits: the key it writes now (the scope may follow the target), the label of its
// history steps, the focus of its section and the value that is stored as no value at all.
struct TSliderEdit {
  std::function<std::string()> Key;
  std::string LabelKey;
  std::string Focus;
  std::function<double()> Default;
  std::string Unit;  // after the value in the history's label ("K", "°"); empty for none
};

// The one way the develop bindings turn their controls into edits of the photo's session:
//  - a drag is one gesture (its live changes notify, the whole drag becomes one step labelled
//    with the final value);
//  - a single change (a typed value, a click, the wheel) is one step whose merge key is the edit
//    key, so quick repeats of one control merge within the session's window;
//  - a value at its default removes the key;
//  - control events while the binding copies model values into its controls (Updating) and
//    edits without a bound, writable session are dropped.
// The binding holds one path, binds its session through it (which moves its session listener),
// and fires its own "edited" event after a drag ends, since ending a gesture notifies nobody.
class TDevelopEditPath {
 public:
  TDevelopEditPath() = default;
  TDevelopEditPath(const TDevelopEditPath&) = delete;
  TDevelopEditPath& operator=(const TDevelopEditPath&) = delete;

  using TListener = std::function<void(TEditSession& sender, TEditChangeKind kind, const std::string& focus)>;
  // False when the session is the bound one. Otherwise the drag flag drops (an open gesture of
  // the old session is left to it) and the listener moves to the new session.
  bool Bind(TEditSession* session, TListener listener);
  // For a binding that shows every change alike: binds with a listener that calls refresh, and
  // refreshes once when the session changed.
  void BindRefreshing(TEditSession* session, std::function<void()> refresh);
  TEditSession* Session() const { return session_; }
  // The state shown: the session's, or nil without one.
  IEditState State() const;
  bool Editable() const { return session_ != nullptr && !session_->ReadOnly(); }
  bool Dragging() const { return dragging_; }
  bool Updating() const { return updating_ > 0; }

  // Set while the binding pushes values into its controls.
  class TUpdating {
   public:
    explicit TUpdating(TDevelopEditPath& path) : path_(path) { ++path_.updating_; }
    ~TUpdating() { --path_.updating_; }
    TUpdating(const TUpdating&) = delete;
    TUpdating& operator=(const TUpdating&) = delete;

   private:
    TDevelopEditPath& path_;
  };

  // A drag begins: one gesture with the label and the value text as its one argument.
  void BeginDrag(const std::string& labelKey, const std::string& valueText, const std::string& focus);
  // Changes of the current drag (live), or one step with the merge key outside a drag.
  bool Apply(const std::string& labelKey, const std::vector<std::string>& labelArgs,
             const std::vector<TEditChange>& changes, const std::string& focus, const std::string& mergeKey);
  // One number: a removal at the default (within the edit tolerance), else the number; merged by
  // its key outside a drag.
  bool ChangeNumber(const std::string& key, double value, double defaultValue, const std::string& labelKey,
                    const std::string& valueText, const std::string& focus);
  // The drag ends with its final value text; true when a drag was open (the binding then fires
  // its edited event).
  bool EndDrag(const std::string& valueText);
  // A section reset: removes, in one step, those of the keys the state holds. False (no step)
  // when it holds none or nothing is editable.
  bool ResetKeys(const std::vector<std::string>& keys, const std::string& labelArg, const std::string& focus);
  // True when the state holds any of the keys.
  bool HoldsAny(const std::vector<std::string>& keys) const;

  // Wires a slider's drag and change events to this path. onEdited runs after a drag ended.
  void WireSlider(TOrvidSlider* slider, TSliderEdit edit, std::function<void()> onEdited);

 private:
  TEditSession* session_ = nullptr;
  // The listener's link to session_: it ends when the path goes or binds another session.
  TConnection listening_;
  bool dragging_ = false;
  int updating_ = 0;
  // Last: the links end before anything they reach.
  TConnections links_;
};

// Gives a slider its parameter row's object name, range, default, step, decimals and track colours.
void ShowParamRow(TOrvidSlider& slider, const TEditParamDef& def);

// A slider of a parameter row owned by `owner`: the row's range, default, step, decimals, track
// colours, object name and tag, wired through the path to the row's whole-photo key with its label and
// the focus given. onEdited runs after a drag ended.
TOrvidSlider* MakeWholePhotoSlider(TDevelopEditPath& path, QWidget* owner, const TEditParamDef& def, int tag,
                                   const std::string& focus, std::function<void()> onEdited);

// A slider of a binding that handles its events itself: the range, step, decimals and tag, and the
// three events passed to the handlers with the slider, linked for as long as `links` lives.
using TSliderHandler = std::function<void(TOrvidSlider* slider)>;
TOrvidSlider* MakeHandledSlider(TConnections& links, QWidget* owner, int tag, double min, double max,
                                double defaultValue, double step, int decimals, TSliderHandler onBegin,
                                TSliderHandler onChange, TSliderHandler onEnd);

}  // namespace orvid
