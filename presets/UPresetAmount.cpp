/*
 * Blends the last applied preset again at another amount while keeping a single undo step. Applied
 * stores the states before and after the preset; Revise then replaces the session's last step,
 * recognised by the stored after state, and StillLast tells whether that step still ends the
 * history.
 */
#include "presets/UPresetAmount.h"

#include <cmath>
#include <utility>

#include "core/UEditSession.h"
#include "core/ULocalizer.h"
#include "presets/UPresetBlend.h"

namespace orvid {
namespace {

// The step's argument: the title, with the amount below 100 %.
std::string AmountArgument(const std::string& title, double percent) {
  // Rounding comes first, so 99.6 shows the bare title and 99.4 shows 99.
  const long rounded = std::lround(percent);
  if (rounded >= 100) return title;
  return LocFormat("preset.amountLabel", title, static_cast<int>(rounded));
}

}  // namespace

const char* TPresetAmount::LabelKey(bool additive) {
  return additive ? "develop.edit.presetAdd" : "develop.edit.preset";
}

void TPresetAmount::Applied(const TPreset& preset, const std::string& title, const std::string& id, IEditState base,
                            IEditState after, bool additive) {
  preset_ = preset;
  title_ = title;
  photo_ = id;
  base_ = std::move(base);
  after_ = std::move(after);
  additive_ = additive;
}

bool TPresetAmount::Revise(TEditSession& session, double percent) {
  if (photo_.empty() || !base_ || !after_) return false;
  // Blending starts from the base and not from the last result, so amounts do not pile up.
  const std::vector<TEditChange> changes = BlendPreset(base_, preset_.Snapshot, percent / 100.0, additive_);
  const char* key = LabelKey(additive_);
  const std::string argument = AmountArgument(title_, percent);
  bool done = false;
  {
    const TBusy busy(*this);
    IEditState top;
    if (after_->SameAs(base_)) {
      // The preset at the last amount changed nothing, so no step of it exists yet.
      done = session.Apply(key, {argument}, changes, {});
    } else if (session.LastStepBase(after_, top)) {
      done = session.ReviseLast(after_, key, {argument}, changes);
    }
  }
  // The next revision finds its step by this state, so it has to follow each change.
  if (done) after_ = session.State();
  return done;
}

bool TPresetAmount::StillLast(const TEditSession& session) const {
  if (!base_ || !after_) return false;
  // With no step to look for, an equal state is not enough: after an undo it could match too,
  // which the redo count reveals.
  if (after_->SameAs(base_)) return session.State()->SameAs(base_) && session.History().RedoCount() == 0;
  IEditState top;
  return session.LastStepBase(after_, top) && top && top->SameAs(base_);
}

void TPresetAmount::Drop() {
  photo_.clear();
  base_ = nullptr;
  after_ = nullptr;
}

}  // namespace orvid
