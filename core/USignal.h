#pragma once
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvid {

// Links between an object that tells (a control's "changed", a session's "edited") and the
// objects that listen. A listener connects a handler and keeps the returned TConnection; the link
// is gone as soon as either side is: the connection's end removes the handler from the signal,
// and a signal that ends first leaves its connections with nothing to remove. Nobody clears a
// handler by hand. Main thread only: there are no locks.
//
// Firing calls the handlers connected at that moment in the order of connection. A handler may
// connect (the new one is called from the next firing on), disconnect any handler (one not yet
// called is then skipped), or destroy the signal's owner (the handlers not yet called are
// skipped); nothing of the signal is touched after that.

namespace signal_detail {

struct TSlotBase {
  bool Live = true;
  virtual ~TSlotBase() = default;
};

struct TSlotList {
  std::vector<std::shared_ptr<TSlotBase>> Slots;
};

}  // namespace signal_detail

// The listener's end of one link: removes its handler when it ends, is reset or is overwritten.
class [[nodiscard]] TConnection {
 public:
  TConnection() = default;
  TConnection(std::weak_ptr<signal_detail::TSlotList> list, std::weak_ptr<signal_detail::TSlotBase> slot)
      : list_(std::move(list)), slot_(std::move(slot)) {}
  ~TConnection() { Disconnect(); }
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;
  TConnection(TConnection&& other) noexcept : list_(std::move(other.list_)), slot_(std::move(other.slot_)) {}
  TConnection& operator=(TConnection&& other) noexcept {
    if (this != &other) {
      Disconnect();
      list_ = std::move(other.list_);
      slot_ = std::move(other.slot_);
    }
    return *this;
  }

  // The handler is not called again, even by a firing in progress. Nothing when already gone.
  void Disconnect() {
    const std::shared_ptr<signal_detail::TSlotBase> slot = slot_.lock();
    const std::shared_ptr<signal_detail::TSlotList> list = list_.lock();
    slot_.reset();
    list_.reset();
    if (!slot) return;
    slot->Live = false;
    if (!list) return;
    auto& entries = list->Slots;
    for (auto it = entries.begin(); it != entries.end(); ++it)
      if (*it == slot) {
        entries.erase(it);
        break;
      }
  }
  // True while both the signal and the handler are there.
  bool Connected() const {
    const std::shared_ptr<signal_detail::TSlotBase> slot = slot_.lock();
    return slot && slot->Live && !list_.expired();
  }

 private:
  std::weak_ptr<signal_detail::TSlotList> list_;
  std::weak_ptr<signal_detail::TSlotBase> slot_;
};

// The links one listener holds, all ended together (by its end, or by Clear when it stops
// listening before that).
class TConnections {
 public:
  TConnections() = default;
  TConnections(const TConnections&) = delete;
  TConnections& operator=(const TConnections&) = delete;
  TConnections& operator+=(TConnection connection) {
    links_.push_back(std::move(connection));
    return *this;
  }
  void Clear() {
    // Moved out first: a handler ended here may not reach this list while it shrinks.
    std::vector<TConnection> gone;
    gone.swap(links_);
  }
  std::size_t Count() const { return links_.size(); }

 private:
  std::vector<TConnection> links_;
};

template <class TSignature>
class TSignal;

// An event of an object: R(Args...) is what a handler takes and answers. Firing answers the last
// handler's result, or R() when no handler is connected.
template <class R, class... Args>
class TSignal<R(Args...)> {
 public:
  using THandler = std::function<R(Args...)>;

  TSignal() = default;
  // A firing in progress calls none of the handlers it has not reached yet.
  ~TSignal() {
    for (const auto& slot : list_->Slots) slot->Live = false;
  }
  TSignal(const TSignal&) = delete;
  TSignal& operator=(const TSignal&) = delete;
  // The handlers go along with the object that moves; the one left behind has none.
  TSignal(TSignal&& other) noexcept : list_(std::exchange(other.list_, std::make_shared<signal_detail::TSlotList>())) {}
  TSignal& operator=(TSignal&& other) noexcept {
    if (this != &other) {
      for (const auto& slot : list_->Slots) slot->Live = false;
      list_ = std::exchange(other.list_, std::make_shared<signal_detail::TSlotList>());
    }
    return *this;
  }

  // Connects the handler; it is called until the returned connection ends.
  TConnection Connect(THandler handler) {
    auto slot = std::make_shared<TSlot>();
    slot->Handler = std::move(handler);
    list_->Slots.push_back(slot);
    return TConnection(list_, slot);
  }

  // True when a handler is connected.
  explicit operator bool() const { return !list_->Slots.empty(); }
  std::size_t Count() const { return list_->Slots.size(); }

  R operator()(Args... args) const {
    // Everything used after the first call lives on this frame: the handlers may end the signal.
    const std::vector<std::shared_ptr<signal_detail::TSlotBase>> calls = list_->Slots;
    if constexpr (std::is_void_v<R>) {
      for (const auto& base : calls)
        if (base->Live) static_cast<const TSlot&>(*base).Handler(args...);
    } else {
      R result{};
      for (const auto& base : calls)
        if (base->Live) result = static_cast<const TSlot&>(*base).Handler(args...);
      return result;
    }
  }

 private:
  struct TSlot : signal_detail::TSlotBase {
    THandler Handler;
  };

  std::shared_ptr<signal_detail::TSlotList> list_ = std::make_shared<signal_detail::TSlotList>();
};

}  // namespace orvid
