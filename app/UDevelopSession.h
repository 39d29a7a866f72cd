#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/UEditSession.h"
#include "core/UEditState.h"
#include "core/USnapshots.h"
#include "develop/UDevelopLook.h"
#include "develop/ULinearImage.h"
#include "develop/UToneCurve.h"
#include "panels/UDevelopBindings.h"

namespace orvid {

class TEditAutosave;
class TEditSessionCache;
struct TWhiteBalanceInfo;

// The history label of the revert to the original: the one edit a photo that cannot be developed
// takes (see TDevelopSession::BlindStep).
inline constexpr char kRevertStepLabel[] = "filmstrip.menu.revert";

// The develop module's editing of the shown photo, without its window: the cache of edit
// sessions, the one bound session and its autosave, the nine bindings that show it, the photo's
// named snapshots, the undo and redo items, and the state of the look rebuild and the before
// view. The window owns it, makes the bindings on its own panel and viewer, wires their signals
// and draws. Main thread only.
class TDevelopSession {
 public:
  explicit TDevelopSession(int autosaveDelayMs = 500);
  ~TDevelopSession();
  TDevelopSession(const TDevelopSession&) = delete;
  TDevelopSession& operator=(const TDevelopSession&) = delete;

  // Takes it down in a fixed order: the autosave, the bindings (which let go of the bound session
  // first), the bound session, the cache. Every getter answers nullptr or empty afterwards.
  void Close();

  // ---- Sessions ----
  TEditSessionCache* Sessions() const { return sessions_.get(); }
  // The photo's session: the bound one when the photo is bound, else the cached one, else read
  // from its sidecar and cached (a newer or read-only sidecar gives a read-only session, an
  // unreadable one the empty state).
  std::shared_ptr<TEditSession> SessionFor(const std::string& id);
  // The bound or the cached session of the photo; nullptr when it has none (nothing is read).
  std::shared_ptr<TEditSession> CachedSession(const std::string& id) const;
  // The photo's edits without making it a session: its session's (pending edits included), else
  // its sidecar's, else the empty state (also for a sidecar of a newer format); nullptr for an
  // empty id.
  IEditState StateOf(const std::string& id) const;
  TBoundSession* Bound() const { return bound_.get(); }
  TEditSession* BoundSession() const;
  bool BoundWritable() const;
  // The bound session is read-only because the user made its sidecar so.
  bool BoundLocked() const;
  // The photo id of the bound session; empty when none is bound.
  const std::string& EditPath() const;
  // The edits' writes to the sidecars.
  TEditAutosave* Autosave() const { return autosave_.get(); }

  // Binds the photo's session (none for an empty id or when `editable` is false), read-only while
  // its sidecar refuses edits: its pending edits are written first, the before view ends, a tool
  // armed on another photo is put down, and the photo's snapshots are read.
  void Bind(const std::string& id, bool editable);
  // The bound photo cannot be developed, so nothing of it is seen: its session takes no edit
  // (read-only, as a locked sidecar's) until it can again or another photo is bound. What was
  // pending is written first. Off again, the sidecar decides as at binding.
  void SetBlind(bool blind);
  bool Blind() const { return blind_; }
  // While blind the bound session still takes what cannot make the unseen worse: the revert to the
  // original, which removes every edit, and going back over such a step or forward again. True
  // when the next undo (or redo) step is a revert and the sidecar takes edits.
  bool BlindMayStep(bool redo) const;
  // Runs such a step: the session takes edits for it, what it did is written to the sidecar at
  // once, and it is read-only again. False (nothing run) when not blind or the sidecar refuses
  // edits; else what the step answers.
  bool BlindStep(const std::function<bool()>& step);

  // ---- The bindings ----
  // Makes the nine bindings on the panel and viewer; they follow the bound session from now on.
  void MakeBindings(TDevelopPanel* panel, TImageViewer* viewer);
  bool BindingsExist() const { return bindings_ != nullptr; }
  // The nine bindings in their fixed order; empty before they were made and after Close.
  std::vector<IDevelopBinding*> Bindings() const;
  TDevelopBinding* DevelopBinding() const;
  TGeometryBinding* GeoBinding() const;
  TCurveBinding* CurveBinding() const;
  TMaskBinding* MaskBinding() const;
  TColorBinding* ColorBinding() const;
  TDetailBinding* DetailBinding() const;
  TSpotBinding* SpotBinding() const;
  TRetouchBinding* RetouchBinding() const;
  TLensBinding* LensBinding() const;
  TRetouchRouter* RetouchRouter() const;
  void ApplyLanguage();

  // ---- Undo and redo ----
  struct TUndoItem {
    std::string Text;
    bool Enabled = false;
  };
  // The menu item of the next undo or redo: named after the step, enabled, when the bound
  // session is writable and has one (while blind, when BlindMayStep); else the plain text,
  // disabled.
  TUndoItem UndoItem() const;
  TUndoItem RedoItem() const;
  // The same of any session (none: the plain texts, disabled).
  static TUndoItem UndoItemOf(const TEditSession* session);
  static TUndoItem RedoItemOf(const TEditSession* session);
  // A history step's text in the language shown: the label with its first argument.
  static std::string StepText(const std::string& labelKey, const std::vector<std::string>& args);

  // ---- Snapshots of the bound photo ----
  const std::vector<TNamedSnapshot>& Snapshots() const { return snapshots_; }
  // The snapshot's state; nullptr for an index out of range.
  IEditState SnapshotState(int index) const;
  // Adds a snapshot of the bound state under the name (trimmed); false when nothing writable is
  // bound, the list is full or the name is refused.
  bool AddSnapshot(const std::string& name);
  // The snapshot at the index takes the bound state, or (while still called `name`) a new name, or goes;
  // false when it is not there any more or the new name is refused.
  bool UpdateSnapshot(int index);
  bool RenameSnapshot(int index, const std::string& name, const std::string& renamed);
  bool DeleteSnapshot(int index, const std::string& name);
  // Writes the list to the bound photo's sidecar; false (the list kept in memory until the next
  // bind) when nothing is bound or the write failed.
  bool SaveSnapshots();
  // Makes the bound state the snapshot's as one undo step; false when that changed nothing.
  bool RestoreSnapshot(int index);

  // ---- The look rebuild and the before view ----
  // What a change of the look asks of the window.
  struct TLookRequest {
    bool BeforeEnded = false;  // the before view ended: its status line is due
    bool Post = false;         // a rebuild must be queued (none was)
  };
  // A change of the look; `byEdit` when a control other than the develop panel made it (an edit
  // made while the before view shows ends it, unless the photo's own data is arriving).
  TLookRequest LookChanged(bool byEdit);
  // The queued rebuild runs (whether or not it draws).
  void LookDequeued() { lookQueued_ = false; }
  // A rebuild drew.
  void LookRebuilt() { ++lookRebuilds_; }
  bool LookQueued() const { return lookQueued_; }
  int LookRebuilds() const { return lookRebuilds_; }

  bool ShowingBefore() const { return showBefore_; }
  void SetShowBefore(bool on) { showBefore_ = on; }
  // A held key repeats: true for at most one toggle of the before view every 250 ms.
  bool AcceptBeforeToggle();
  // The clock of the toggle's guard (a monotonic one by default).
  void SetBeforeClock(TEditClock clock) { beforeClock_ = std::move(clock); }

  // While the shown photo's own data reaches the bindings: their look changes are no edit.
  class TArriving {
   public:
    explicit TArriving(TDevelopSession& owner) : owner_(owner), was_(owner.photoArriving_) {
      owner_.photoArriving_ = true;
    }
    ~TArriving() { owner_.photoArriving_ = was_; }
    TArriving(const TArriving&) = delete;
    TArriving& operator=(const TArriving&) = delete;

   private:
    TDevelopSession& owner_;
    bool was_;
  };

  // The linear image the histogram and the geometry size follow; true when it is another one.
  bool SetHistogramImage(const ILinearImage& image);
  const ILinearImage& HistogramImage() const { return histogramImage_; }

  // The bound state's look without the curve (what the curve's probe reads), built again only
  // when the edits changed since the last call or the photo was bound again; nullptr when nothing
  // is bound.
  IDevelopLookRef ProbeLook(int nativeWidth, int nativeHeight, const TWhiteBalanceInfo& whiteBalance);
  // Where the photo's colour at the source point (native pixels) enters the channel's curve: the
  // mean of the image's 3 x 3 pixels around it, through the probe look at the develop binding's
  // white balance. False (and -1) without an image, a bound session or the bindings, or for a
  // point outside the photo.
  bool ProbeCurve(const ILinearImage& image, double sourceX, double sourceY, TCurveChannel channel, double& value);

 private:
  std::unique_ptr<TEditSessionCache> sessions_;
  // The one owner of the bound session (it pins it in the cache); before the bindings, so that it
  // outlives them.
  std::unique_ptr<TBoundSession> bound_;
  // Watches the bound session, so it goes before it.
  std::unique_ptr<TEditAutosave> autosave_;
  std::unique_ptr<TEditBindings> bindings_;
  std::vector<TNamedSnapshot> snapshots_;
  bool showBefore_ = false;
  bool blind_ = false;
  bool photoArriving_ = false;
  bool lookQueued_ = false;
  int lookRebuilds_ = 0;
  std::int64_t beforeTick_ = 0;  // clock time of the last accepted toggle
  bool beforeTicked_ = false;
  TEditClock beforeClock_;
  ILinearImage histogramImage_;
  IDevelopLookRef probeLook_;
  IEditState probeState_;
};

}  // namespace orvid
