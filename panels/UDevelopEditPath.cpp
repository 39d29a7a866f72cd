/*
 * Slider movements become session edits here, and numbers become the texts that label them. A drag
 * runs through BeginDrag, Apply and EndDrag and forms one session gesture, while a change outside
 * a drag is applied as an edit of its own. Reads and writes go through the one bound session, and
 * writes are refused while it is not editable or, except for resets, while controls are being
 * filled. The factories at the end build sliders already connected to such handlers.
 */
#include "panels/UDevelopEditPath.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

#include "controls/UOrvidSlider.h"
#include "controls/foundation/UQtString.h"
#include "core/UEditParams.h"

namespace orvid {

std::string ValueText(double value, int decimals) {
  decimals = std::clamp(decimals, 0, 15);
  QLocale locale;
  // Thousands stay unseparated, so 5500 does not become "5,500" in an English locale.
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  // Values that would round to zero are caught first. With 2 decimals, -0.004 scales to 0.4, below
  // 0.5, and reads as zero, while -0.006 scales to 0.6 and keeps its sign. Infinity and NaN also
  // read as zero.
  const double scale = std::pow(10.0, decimals);
  // "-0.00" is no value a person wants to read.
  if (!std::isfinite(value) || std::abs(value) * scale < 0.5) value = 0;
  return StdStr(locale.toString(value, 'f', decimals));
}

std::string SignedValueText(double value, int decimals) {
  std::string text = ValueText(value, decimals);
  // The plus sign is left out when rounding leaves zero: 0.004 with 2 decimals reads the same as
  // 0.
  if (value > 0 && text != ValueText(0, decimals)) text = "+" + text;
  return text;
}

std::string SliderValueText(const TOrvidSlider& slider, std::string_view unit) {
  // A range reaching below zero shows a sign on positive values too; other ranges show the bare
  // number.
  std::string text = slider.Min() < 0 ? SignedValueText(slider.Value(), slider.Decimals())
                                      : ValueText(slider.Value(), slider.Decimals());
  return WithUnit(std::move(text), unit);
}

std::string WithUnit(std::string value, std::string_view unit) {
  if (unit.empty()) return value;
  // The degree sign follows the number directly, while other units take a space: "5500 K" but
  // "12°".
  if (unit != "\u00B0") value += ' ';
  value += unit;
  return value;
}

bool TDevelopEditPath::Bind(TEditSession* session, TListener listener) {
  if (session == session_) return false;
  // A drag begun on the former session must not carry over: a later EndDrag then finds nothing to
  // end.
  dragging_ = false;
  session_ = session;
  // The listener moves: the old link ends as the new one takes its place.
  listening_ = session_ != nullptr ? session_->AddChangedListener(std::move(listener)) : TConnection();
  return true;
}

void TDevelopEditPath::BindRefreshing(TEditSession* session, std::function<void()> refresh) {
  // The refresh runs once here for a newly bound session, since the listener reports only later
  // changes.
  if (!Bind(session, [refresh](TEditSession&, TEditChangeKind, const std::string&) { refresh(); })) return;
  refresh();
}

// Without a session the state is empty, which callers test before reading from it.
IEditState TDevelopEditPath::State() const { return session_ != nullptr ? session_->State() : IEditState(); }

void TDevelopEditPath::BeginDrag(const std::string& labelKey, const std::string& valueText, const std::string& focus) {
  // A refused drag leaves dragging_ false, so the matching EndDrag does nothing and reports false.
  if (!Editable() || Updating()) return;
  dragging_ = true;
  session_->BeginGesture(labelKey, {valueText}, focus);
}

bool TDevelopEditPath::Apply(const std::string& labelKey, const std::vector<std::string>& labelArgs,
                             const std::vector<TEditChange>& changes, const std::string& focus,
                             const std::string& mergeKey) {
  if (!Editable() || Updating()) return false;
  // Within a gesture only the changes are passed on; label and focus were given at its start. If
  // the session's gesture has ended meanwhile, the change is applied as a separate edit.
  if (dragging_ && session_->InGesture()) return session_->UpdateGesture(changes);
  return session_->Apply(labelKey, labelArgs, changes, focus, mergeKey);
}

bool TDevelopEditPath::ChangeNumber(const std::string& key, double value, double defaultValue,
                                    const std::string& labelKey, const std::string& valueText,
                                    const std::string& focus) {
  // The key doubles as the merge key, which ties successive edits of one number together.
  return Apply(labelKey, {valueText}, {ParamValueChange(key, value, defaultValue)}, focus, key);
}

bool TDevelopEditPath::EndDrag(const std::string& valueText) {
  if (!dragging_) return false;
  dragging_ = false;
  if (session_ != nullptr) {
    // The label was set with the value at the start of the drag, so it gets the final value before
    // the gesture closes.
    session_->SetGestureLabel({valueText});
    session_->EndGesture();
  }
  return true;
}

bool TDevelopEditPath::HoldsAny(const std::vector<std::string>& keys) const {
  const IEditState state = State();
  return state && std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return state->Has(k); });
}

bool TDevelopEditPath::ResetKeys(const std::vector<std::string>& keys, const std::string& labelArg,
                                 const std::string& focus) {
  if (!Editable()) return false;
  std::vector<TEditChange> changes;
  for (const std::string& k : keys)
    if (session_->State()->Has(k)) changes.push_back(TEditChange::Delete(k));
  if (changes.empty()) return false;
  return session_->Apply("develop.edit.reset", {labelArg}, changes, focus, {});
}

void TDevelopEditPath::WireSlider(TOrvidSlider* slider, TSliderEdit edit, std::function<void()> onEdited) {
  // The three handlers share one description. Its key and default are functions, called at each
  // change, so they can follow the target or the white balance.
  auto shared = std::make_shared<TSliderEdit>(std::move(edit));
  links_ += slider->OnBeginDrag.Connect([this, slider, shared] {
    BeginDrag(shared->LabelKey, SliderValueText(*slider, shared->Unit), shared->Focus);
  });
  links_ += slider->OnChange.Connect([this, slider, shared] {
    // Stops before the texts are built when the value was set by a refresh; Apply makes the same
    // test for its other callers.
    if (Updating()) return;
    ChangeNumber(shared->Key(), slider->Value(), shared->Default(), shared->LabelKey,
                 SliderValueText(*slider, shared->Unit), shared->Focus);
  });
  links_ += slider->OnEndDrag.Connect([this, slider, shared, onEdited = std::move(onEdited)] {
    // EndDrag is true only if a drag was really open, so onEdited stays silent for refused drags
    // and for changes made without one.
    if (EndDrag(SliderValueText(*slider, shared->Unit)) && onEdited) onEdited();
  });
}

void ShowParamRow(TOrvidSlider& slider, const TEditParamDef& def) {
  slider.setObjectName(QStr(def.Name));
  slider.SetRange(def.Min, def.Max, def.Default, def.Step, def.Decimals);
  // Two zero colours mean the row has no gradient, and the slider keeps its usual track.
  if (def.TrackFrom != 0 || def.TrackTo != 0) slider.SetTrackGradient(def.TrackFrom, def.TrackTo);
}

TOrvidSlider* MakeWholePhotoSlider(TDevelopEditPath& path, QWidget* owner, const TEditParamDef& def, int tag,
                                   const std::string& focus, std::function<void()> onEdited) {
  auto* slider = new TOrvidSlider(owner);
  slider->Tag = tag;
  ShowParamRow(*slider, def);
  // The key is fixed in the global scope, so a mask as target does not redirect this slider's
  // edits.
  const std::string key = ParamKey(kGlobalScope, def.Name);
  const double fallback = def.Default;
  path.WireSlider(slider,
                  TSliderEdit{[key] { return key; }, ParamLabelKey(def.Name), focus, [fallback] { return fallback; },
                              std::string(ParamUnit(def.Name))},
                  std::move(onEdited));
  return slider;
}

TOrvidSlider* MakeHandledSlider(TConnections& links, QWidget* owner, int tag, double min, double max,
                                double defaultValue, double step, int decimals, TSliderHandler onBegin,
                                TSliderHandler onChange, TSliderHandler onEnd) {
  auto* slider = new TOrvidSlider(owner);
  slider->Tag = tag;
  slider->SetRange(min, max, defaultValue, step, decimals);
  // The handlers are called without a check, so all three must be callable. They stay connected as
  // long as the caller keeps links.
  links += slider->OnBeginDrag.Connect([slider, onBegin = std::move(onBegin)] { onBegin(slider); });
  links += slider->OnChange.Connect([slider, onChange = std::move(onChange)] { onChange(slider); });
  links += slider->OnEndDrag.Connect([slider, onEnd = std::move(onEnd)] { onEnd(slider); });
  return slider;
}

}  // namespace orvid
