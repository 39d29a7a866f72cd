#pragma once
#include <string>

#include "core/UEditState.h"
#include "presets/UPresets.h"

namespace orvid {

class TEditSession;

// The preset last applied to a photo, which the presets panel's amount slider blends again at
// another amount: the whole slider gesture stays one undo step of the photo's session, labelled
// with the final amount. Main thread only.
class TPresetAmount {
 public:
  // The label key of a preset's undo step, by its mode.
  static const char* LabelKey(bool additive);

  // While one lives, changes of the photo's session come from the preset itself: the target is
  // not checked against them.
  class TBusy {
   public:
    explicit TBusy(TPresetAmount& owner) : owner_(owner) { owner_.busy_ = true; }
    ~TBusy() { owner_.busy_ = false; }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

   private:
    TPresetAmount& owner_;
  };

  // The preset was applied to the photo at full amount: `base` is the photo's state before it,
  // `after` the state it gave.
  void Applied(const TPreset& preset, const std::string& title, const std::string& id, IEditState base,
               IEditState after, bool additive);
  // The photo the slider acts on; empty when there is none.
  const std::string& Photo() const { return photo_; }
  const std::string& Title() const { return title_; }
  bool Additive() const { return additive_; }
  void SetAdditive(bool additive) { additive_ = additive; }
  bool Busy() const { return busy_; }

  // The preset at `percent` over the state it was applied to, as the session's step of it (made
  // again when the last amount changed nothing); true when the session changed.
  bool Revise(TEditSession& session, double percent);
  // Whether the session still ends in the preset's step at its current amount: nothing edited,
  // undone or redone since.
  bool StillLast(const TEditSession& session) const;
  void Drop();

 private:
  TPreset preset_;
  std::string title_;
  std::string photo_;
  IEditState base_;
  IEditState after_;
  bool additive_ = false;
  bool busy_ = false;
};

}  // namespace orvid
