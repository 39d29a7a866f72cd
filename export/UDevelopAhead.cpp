#include "export/UDevelopAhead.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/UMachine.h"
#include "develop/UMemoryRoom.h"

namespace orvid {

int ExportPhotosInFlight(int cores, std::int64_t availableBytes) {
  if (availableBytes < 0) return 1;
  const std::int64_t byMemory = availableBytes / 2 / kExportPhotoPeakBytes;
  const int byCores = std::max(1, cores / 2);
  return static_cast<int>(std::clamp<std::int64_t>(byMemory, 1, byCores));
}

int ExportPhotosInFlight() { return ExportPhotosInFlight(UsableCores(), MemoryRoomBytes()); }

int ExportReadsAhead(int cores, std::int64_t availableBytes, int inFlight) {
  if (availableBytes < 0) return 0;
  const std::int64_t left = availableBytes / 2 - std::int64_t{inFlight} * kExportPhotoPeakBytes;
  const int byCores = std::max(1, cores / 2);
  return static_cast<int>(std::clamp<std::int64_t>(left / kExportSensorDataBytes, 0, byCores));
}

int ExportReadsAhead(int inFlight) { return ExportReadsAhead(UsableCores(), MemoryRoomBytes(), inFlight); }

TDevelopAhead::TDevelopAhead(std::vector<std::string> keys, int inFlight, int readsAhead, TPrepare prepare,
                             TDevelop develop)
    : keys_(std::move(keys)),
      inFlight_(static_cast<std::size_t>(std::max(inFlight, 1))),
      readsAhead_(static_cast<std::size_t>(std::max(readsAhead, 0))),
      prepare_(std::move(prepare)),
      develop_(std::move(develop)),
      slots_(keys_.size()) {
  const std::size_t helpers = std::min(inFlight_ - 1 + readsAhead_, keys_.empty() ? 0 : keys_.size() - 1);
  // The first photo is the caller's own: it develops it at once while the helpers begin the next,
  // its place among the develops held for it until it begins.
  if (helpers > 0) {
    next_ = 1;
    firstReserved_ = true;
    developing_ = 1;
  }
  helpers_.reserve(helpers);
  for (std::size_t i = 0; i < helpers; ++i) helpers_.emplace_back([this] { Help(); });
}

TDevelopAhead::TDevelopAhead(std::vector<std::string> keys, int inFlight, TDevelopKey develop)
    : TDevelopAhead(
          std::move(keys), inFlight, 0, [](const std::string& key) {
            TPreparedSource named;
            named.Key = key;
            return named;
          },
          [develop = std::move(develop)](TPreparedSource prepared) { return develop(prepared.Key); }) {}

TDevelopAhead::~TDevelopAhead() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

bool TDevelopAhead::MayPrepare() const {
  return next_ < keys_.size() && next_ < current_ + inFlight_ + readsAhead_;
}

bool TDevelopAhead::MayDevelop(std::size_t index) const {
  const std::size_t most = std::max<std::size_t>(inFlight_ - 1, 1);
  if (index >= current_ + inFlight_ || developing_ >= most) return false;
  if (index > current_ && developing_ + sync_->Pictures >= most) return false;
  // The photos in their order, as the caller waits for them: a later one whose data were read
  // first would otherwise take the place of a develop the caller needs sooner.
  for (std::size_t i = current_; i < index; ++i)
    if (slots_[i].State == TState::sPrepared || slots_[i].State == TState::sPreparing) return false;
  return true;
}

TDevelopAhead::TSlot TDevelopAhead::PrepareNow(std::size_t index) {
  TSlot slot;
  try {
    slot.Prepared = prepare_(keys_[index]);
  } catch (...) {
    slot.Error = std::current_exception();
  }
  return slot;
}

ILinearImage TDevelopAhead::Counted(ILinearImage image) {
  if (!image) return image;
  {
    std::lock_guard<std::mutex> guard(sync_->Lock);
    ++sync_->Pictures;
  }
  const TLinearImage* pixels = image.get();
  return ILinearImage(pixels, [sync = sync_, image = std::move(image)](const TLinearImage*) mutable {
    image.reset();
    {
      std::lock_guard<std::mutex> guard(sync->Lock);
      --sync->Pictures;
    }
    sync->Changed.notify_all();
  });
}

void TDevelopAhead::DevelopNow(TSlot& slot) {
  if (!slot.Error) {
    try {
      slot.Source = develop_(std::move(slot.Prepared));
      slot.Source.Image = Counted(std::move(slot.Source.Image));
    } catch (...) {
      slot.Error = std::current_exception();
    }
  }
  slot.Prepared = TPreparedSource();
  slot.State = TState::sReady;
}

void TDevelopAhead::Help() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    changed_.wait(guard, [this] { return stop_ || next_ >= keys_.size() || MayPrepare(); });
    if (stop_ || next_ >= keys_.size()) return;
    const std::size_t index = next_++;
    slots_[index].State = TState::sPreparing;
    guard.unlock();
    TSlot work = PrepareNow(index);
    guard.lock();
    slots_[index].State = TState::sPrepared;
    changed_.notify_all();
    changed_.wait(guard, [&] { return stop_ || index < current_ || MayDevelop(index); });
    if (stop_ || index < current_) {
      // A photo whose turn passed without taking its develop (its export failed before), or a run
      // that ends: its sensor data go now.
      slots_[index].State = TState::sReady;
      changed_.notify_all();
      guard.unlock();
      work = TSlot();
      guard.lock();
      continue;
    }
    slots_[index].State = TState::sDeveloping;
    ++developing_;
    guard.unlock();
    DevelopNow(work);
    guard.lock();
    --developing_;
    changed_.notify_all();
    if (index >= current_) {
      slots_[index] = std::move(work);
      changed_.notify_all();
      continue;
    }
    guard.unlock();
    work = TSlot();
    guard.lock();
  }
}

TDevelopedSource TDevelopAhead::Take(std::size_t index) {
  std::unique_lock<std::mutex> guard(lock_);
  if (index >= keys_.size()) throw std::out_of_range("No photo to develop at that place");
  // The photos before this one are finished: their places go to the next ones, and a develop
  // that was never taken (its export failed before it) is dropped.
  std::vector<TSlot> passed;
  for (std::size_t i = current_; i < index; ++i)
    if (slots_[i].State == TState::sReady) {
      passed.push_back(std::move(slots_[i]));
      slots_[i] = TSlot();
    }
  current_ = std::max(current_, index);
  // The caller's first develop begins now, or never (its export failed before): either way the
  // place held for it is no longer held.
  if (firstReserved_) {
    firstReserved_ = false;
    --developing_;
  }
  changed_.notify_all();
  if (!passed.empty()) {
    guard.unlock();
    passed.clear();
    guard.lock();
  }
  TSlot slot;
  if (slots_[index].State == TState::sWaiting) {
    // Nobody began it (the helpers begin in order, so nobody began a later one either).
    next_ = std::max(next_, index + 1);
    slots_[index].State = TState::sDeveloping;
    ++developing_;
    guard.unlock();
    slot = PrepareNow(index);
    DevelopNow(slot);
    guard.lock();
    --developing_;
    changed_.notify_all();
    guard.unlock();
  } else {
    // A helper prepares or develops it (or has): its own slot, whatever later photos finished first.
    changed_.wait(guard, [&] { return slots_[index].State == TState::sReady; });
    slot = std::move(slots_[index]);
    slots_[index] = TSlot();
    guard.unlock();
  }
  if (slot.Error) std::rethrow_exception(slot.Error);
  return std::move(slot.Source);
}

}  // namespace orvid
