#include "app/UDevelopSession.h"

#include <algorithm>

#include "app/UEditAutosave.h"
#include "core/UBoundSession.h"
#include "core/UDopFile.h"
#include "core/UEditSessionCache.h"
#include "core/UFileUtil.h"
#include "core/ULocalizer.h"
#include "core/ULog.h"
#include "core/UText.h"
#include "develop/ULookAssembly.h"
#include "panels/UDevelopBinding.h"
#include "panels/UDevelopBindings.h"
#include "panels/UGeometryBinding.h"
#include "panels/ULensBinding.h"

namespace orvid {

TDevelopSession::TDevelopSession(int autosaveDelayMs)
    : sessions_(std::make_unique<TEditSessionCache>(20)),
      bound_(std::make_unique<TBoundSession>(*sessions_)),
      autosave_(std::make_unique<TEditAutosave>(*bound_, autosaveDelayMs)) {}

TDevelopSession::~TDevelopSession() { Close(); }

void TDevelopSession::Close() {
  // Nothing may reach the bindings from the autosave any more.
  autosave_.reset();
  // Every binding and the history let go of the bound session while both still exist.
  if (bound_) bound_->Bind(std::string(), nullptr);
  bindings_.reset();
  bound_.reset();
  sessions_.reset();
  snapshots_.clear();
  probeLook_ = nullptr;
  probeState_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Sessions

namespace {

// The photo's edits are shown and never written when its sidecar is of a newer format or the user
// made it read-only.
bool RefusesEdits(const std::string& id, std::int32_t code) { return code == DopTooNew || IsReadOnlyFile(DopPath(id)); }

bool SidecarRefusesEdits(const std::string& id) {
  IEditState state;
  std::int32_t code = DopMissing;
  try {
    code = ReadDopEdit(id, state);
  } catch (const std::exception&) {
  }
  return RefusesEdits(id, code);
}

}  // namespace

std::shared_ptr<TEditSession> TDevelopSession::CachedSession(const std::string& id) const {
  // The bound photo's session is the bound one, always.
  if (bound_)
    if (std::shared_ptr<TEditSession> session = bound_->For(id)) return session;
  return sessions_ ? sessions_->Find(id) : nullptr;
}

IEditState TDevelopSession::StateOf(const std::string& id) const {
  if (id.empty()) return nullptr;
  if (const std::shared_ptr<TEditSession> session = CachedSession(id)) return session->State();
  IEditState state;
  try {
    if (ReadDopEdit(id, state) == DopRead && state) return state;
  } catch (const std::exception&) {
  }
  return EmptyEditState();
}

std::shared_ptr<TEditSession> TDevelopSession::SessionFor(const std::string& id) {
  if (std::shared_ptr<TEditSession> found = CachedSession(id)) return found;
  // An unreadable sidecar gives the empty state (the reader keeps a copy of it).
  IEditState state;
  std::int32_t code = DopMissing;
  try {
    code = ReadDopEdit(id, state);
  } catch (const std::exception&) {
    code = DopMissing;
    state = nullptr;
  }
  auto session = std::make_shared<TEditSession>(state ? state : EmptyEditState(), 200);
  session->SetReadOnly(RefusesEdits(id, code));
  if (sessions_) sessions_->Add(id, session);
  return session;
}

TEditSession* TDevelopSession::BoundSession() const { return bound_ ? bound_->Session() : nullptr; }

bool TDevelopSession::BoundWritable() const { return BoundSession() != nullptr && !BoundSession()->ReadOnly(); }

bool TDevelopSession::BoundLocked() const {
  return BoundSession() != nullptr && BoundSession()->ReadOnly() && IsReadOnlyFile(DopPath(EditPath()));
}

const std::string& TDevelopSession::EditPath() const {
  static const std::string none;
  return bound_ ? bound_->Path() : none;
}

void TDevelopSession::SetBlind(bool blind) {
  TEditSession* session = BoundSession();
  if (session == nullptr) blind = false;
  if (blind == blind_) return;
  blind_ = blind;
  if (blind) {
    if (autosave_) autosave_->Flush();
    session->SetReadOnly(true);
  } else if (session != nullptr) {
    session->SetReadOnly(SidecarRefusesEdits(EditPath()));
  }
}

bool TDevelopSession::BlindMayStep(bool redo) const {
  TEditSession* session = BoundSession();
  if (!blind_ || session == nullptr) return false;
  // The blind session is read-only, which names no step: its history does.
  TEditStep step;
  const bool has = redo ? session->History().PeekRedo(step) : session->History().PeekUndo(step);
  return has && step.LabelKey == kRevertStepLabel && !SidecarRefusesEdits(EditPath());
}

bool TDevelopSession::BlindStep(const std::function<bool()>& step) {
  const std::shared_ptr<TEditSession> session = bound_ ? bound_->Shared() : nullptr;
  if (!blind_ || !session || SidecarRefusesEdits(EditPath())) return false;
  session->SetReadOnly(false);
  const bool done = step();
  // Written now: the autosave writes no read-only session.
  if (autosave_) autosave_->Flush();
  if (blind_ && BoundSession() == session.get()) session->SetReadOnly(true);
  return done;
}

void TDevelopSession::Bind(const std::string& id, bool editable) {
  if (!bound_) return;
  // A photo left behind takes edits again (a sync may reach it while it waits in the cache).
  SetBlind(false);
  // The previous photo's pending edits go first.
  if (autosave_) autosave_->Flush();
  // Every photo starts with its edits shown.
  showBefore_ = false;
  std::shared_ptr<TEditSession> session;
  if (editable && !id.empty()) {
    // The user may lock or unlock the sidecar while its session waits in the cache.
    const bool cached = CachedSession(id) != nullptr;
    session = SessionFor(id);
    if (cached) session->SetReadOnly(SidecarRefusesEdits(id));
  }
  if (bindings_) {
    // No tool armed on one photo stays armed on the next.
    if (session.get() != BoundSession()) bindings_->All.Disarm();
    // The photo path first, so that the lens binding reads the new photo's lens when its session
    // arrives.
    bindings_->GeoBinding->SetPhotoPath(session ? id : std::string());
    bindings_->LensBinding->SetPhotoPath(session ? id : std::string());
  }
  probeLook_ = nullptr;
  probeState_ = nullptr;
  // Every binding, in the list's order, and then the history move to the new session while the
  // old one still lives; from now on the cache keeps the new one while it is bound.
  bound_->Bind(id, std::move(session));
  snapshots_.clear();
  if (BoundSession() != nullptr) {
    try {
      ReadDopSnapshots(EditPath(), snapshots_);
    } catch (const std::exception&) {
      snapshots_.clear();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The bindings

void TDevelopSession::MakeBindings(TDevelopPanel* panel, TImageViewer* viewer) {
  bindings_ = std::make_unique<TEditBindings>(panel, viewer);
  if (bound_) bindings_->All.Follow(*bound_);
}

std::vector<IDevelopBinding*> TDevelopSession::Bindings() const {
  std::vector<IDevelopBinding*> all;
  if (bindings_)
    for (const auto& binding : bindings_->All.Items()) all.push_back(binding.get());
  return all;
}

TDevelopBinding* TDevelopSession::DevelopBinding() const { return bindings_ ? bindings_->Binding : nullptr; }
TGeometryBinding* TDevelopSession::GeoBinding() const { return bindings_ ? bindings_->GeoBinding : nullptr; }
TCurveBinding* TDevelopSession::CurveBinding() const { return bindings_ ? bindings_->CurveBinding : nullptr; }
TMaskBinding* TDevelopSession::MaskBinding() const { return bindings_ ? bindings_->MaskBinding : nullptr; }
TColorBinding* TDevelopSession::ColorBinding() const { return bindings_ ? bindings_->ColorBinding : nullptr; }
TDetailBinding* TDevelopSession::DetailBinding() const { return bindings_ ? bindings_->DetailBinding : nullptr; }
TSpotBinding* TDevelopSession::SpotBinding() const { return bindings_ ? bindings_->SpotBinding : nullptr; }
TRetouchBinding* TDevelopSession::RetouchBinding() const { return bindings_ ? bindings_->RetouchBinding : nullptr; }
TLensBinding* TDevelopSession::LensBinding() const { return bindings_ ? bindings_->LensBinding : nullptr; }
TRetouchRouter* TDevelopSession::RetouchRouter() const { return bindings_ ? bindings_->RetouchRouter.get() : nullptr; }

void TDevelopSession::ApplyLanguage() {
  // Every develop binding, in the list's order.
  if (bindings_) bindings_->All.ApplyLanguage();
}

// ---------------------------------------------------------------------------------------------
// Undo and redo

std::string TDevelopSession::StepText(const std::string& labelKey, const std::vector<std::string>& args) {
  std::string text = LocText(labelKey);
  if (args.empty()) return text;
  if (text.find('%') != std::string::npos) return LocFormat(labelKey, args.front());
  return text + " " + args.front();
}

namespace {

using TStepLabel = bool (TEditSession::*)(std::string&, std::vector<std::string>&) const;

TDevelopSession::TUndoItem UndoRedoItem(const TEditSession* session, TStepLabel label, const char* namedKey,
                                        const char* plainKey) {
  // A read-only session offers no undo or redo.
  std::string key;
  std::vector<std::string> args;
  if (session != nullptr && !session->ReadOnly() && (session->*label)(key, args))
    return {LocFormat(namedKey, TDevelopSession::StepText(key, args)), true};
  return {LocText(plainKey), false};
}

}  // namespace

TDevelopSession::TUndoItem TDevelopSession::UndoItem() const {
  // A blind session offers the one step it takes all the same.
  if (BlindMayStep(false)) return {LocFormat("menu.undoNamed", StepText(kRevertStepLabel, {})), true};
  return UndoItemOf(BoundSession());
}

TDevelopSession::TUndoItem TDevelopSession::RedoItem() const {
  if (BlindMayStep(true)) return {LocFormat("menu.redoNamed", StepText(kRevertStepLabel, {})), true};
  return RedoItemOf(BoundSession());
}

TDevelopSession::TUndoItem TDevelopSession::UndoItemOf(const TEditSession* session) {
  return UndoRedoItem(session, &TEditSession::UndoLabel, "menu.undoNamed", "menu.undo");
}

TDevelopSession::TUndoItem TDevelopSession::RedoItemOf(const TEditSession* session) {
  return UndoRedoItem(session, &TEditSession::RedoLabel, "menu.redoNamed", "menu.redo");
}

// ---------------------------------------------------------------------------------------------
// Snapshots

IEditState TDevelopSession::SnapshotState(int index) const {
  if (index < 0 || index >= static_cast<int>(snapshots_.size())) return nullptr;
  return snapshots_[static_cast<std::size_t>(index)].State;
}

bool TDevelopSession::AddSnapshot(const std::string& name) {
  if (!BoundWritable() || snapshots_.size() >= MaxSnapshots || !CheckSnapshotName(snapshots_, name, -1).empty())
    return false;
  snapshots_.push_back(MakeSnapshot(name, BoundSession()->State()));
  return true;
}

bool TDevelopSession::UpdateSnapshot(int index) {
  if (!BoundWritable() || index < 0 || index >= static_cast<int>(snapshots_.size())) return false;
  const std::size_t at = static_cast<std::size_t>(index);
  snapshots_[at] = MakeSnapshot(snapshots_[at].Name, BoundSession()->State());
  return true;
}

bool TDevelopSession::RenameSnapshot(int index, const std::string& name, const std::string& renamed) {
  if (!BoundWritable() || index < 0 || index >= static_cast<int>(snapshots_.size())) return false;
  const std::size_t at = static_cast<std::size_t>(index);
  if (snapshots_[at].Name != name || !CheckSnapshotName(snapshots_, renamed, index).empty()) return false;
  snapshots_[at].Name = Trim(renamed);
  return true;
}

bool TDevelopSession::DeleteSnapshot(int index, const std::string& name) {
  if (!BoundWritable() || index < 0 || index >= static_cast<int>(snapshots_.size())) return false;
  if (snapshots_[static_cast<std::size_t>(index)].Name != name) return false;
  snapshots_.erase(snapshots_.begin() + index);
  return true;
}

bool TDevelopSession::SaveSnapshots() {
  if (EditPath().empty()) return false;
  try {
    WriteDopSnapshots(EditPath(), snapshots_);
  } catch (const std::exception& e) {
    LogError("snapshots", e.what());
    return false;
  }
  return true;
}

bool TDevelopSession::RestoreSnapshot(int index) {
  if (!BoundWritable() || index < 0 || index >= static_cast<int>(snapshots_.size())) return false;
  const TNamedSnapshot& snapshot = snapshots_[static_cast<std::size_t>(index)];
  TEditSession* session = BoundSession();
  const std::vector<TEditChange> changes = DiffEditStates(session->State(), snapshot.State);
  // An equal snapshot adds no step.
  if (changes.empty()) return false;
  return session->Apply("history.edit.snapshot", {snapshot.Name}, changes, std::string());
}

// ---------------------------------------------------------------------------------------------
// The look rebuild and the before view

TDevelopSession::TLookRequest TDevelopSession::LookChanged(bool byEdit) {
  TLookRequest request;
  // An edit made while looking at the before view shows its result.
  if (showBefore_ && !photoArriving_ && byEdit) {
    showBefore_ = false;
    request.BeforeEnded = true;
  }
  if (!lookQueued_) {
    lookQueued_ = true;
    request.Post = true;
  }
  return request;
}

bool TDevelopSession::AcceptBeforeToggle() {
  const std::int64_t now = beforeClock_ ? beforeClock_() : DefaultEditClock();
  if (beforeTicked_ && now - beforeTick_ < 250) return false;
  beforeTick_ = now;
  beforeTicked_ = true;
  return true;
}

bool TDevelopSession::SetHistogramImage(const ILinearImage& image) {
  if (image == histogramImage_) return false;
  histogramImage_ = image;
  return true;
}

IDevelopLookRef TDevelopSession::ProbeLook(int nativeWidth, int nativeHeight, const TWhiteBalanceInfo& whiteBalance) {
  TEditSession* session = BoundSession();
  if (session == nullptr) return nullptr;
  if (!probeLook_ || !probeState_ || !probeState_->SameAs(session->State())) {
    probeState_ = session->State();
    const std::string withoutCurve[] = {"curve"};
    probeLook_ = BuildDevelopLook(probeState_, withoutCurve, nativeWidth, nativeHeight, whiteBalance, 0);
  }
  return probeLook_;
}

bool TDevelopSession::ProbeCurve(const ILinearImage& image, double sourceX, double sourceY, TCurveChannel channel,
                                 double& value) {
  value = -1;
  if (!image || image->Width() <= 0 || BoundSession() == nullptr || !BindingsExist()) return false;
  const int nw = image->NativeWidth(), nh = image->NativeHeight();
  if (sourceX < 0 || sourceY < 0 || sourceX >= nw || sourceY >= nh) return false;
  const int ix = static_cast<int>(sourceX * image->Width() / nw), iy = static_cast<int>(sourceY * image->Height() / nh);
  // The mean of the 3x3 pixels around it.
  double sum[3] = {0, 0, 0};
  int count = 0;
  for (int yy = std::max(0, iy - 1); yy <= std::min(image->Height() - 1, iy + 1); ++yy) {
    const std::uint16_t* row = image->Row(yy);
    for (int xx = std::max(0, ix - 1); xx <= std::min(image->Width() - 1, ix + 1); ++xx) {
      for (int c = 0; c < 3; ++c) sum[c] += row[xx * TLinearImage::WordsPerPixel + c];
      ++count;
    }
  }
  if (count == 0) return false;
  float r = static_cast<float>(sum[0] / count / 65535), g = static_cast<float>(sum[1] / count / 65535),
        b = static_cast<float>(sum[2] / count / 65535);
  // The look without the curve, built again only when the edits changed.
  if (const IDevelopLookRef look = ProbeLook(nw, nh, DevelopBinding()->WhiteBalance()))
    look->ProcessAt(static_cast<float>(sourceX), static_cast<float>(sourceY), r, g, b, 1.0f);
  value = CurveChannelValue(channel, r, g, b);
  return true;
}

}  // namespace orvid
