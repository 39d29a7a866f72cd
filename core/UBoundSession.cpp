#include "core/UBoundSession.h"

#include "core/UEditSessionCache.h"

namespace orvid {

TBoundSession::~TBoundSession() {
  if (session_ && cache_.Pinned() == session_.get()) cache_.Pin(nullptr);
}

std::shared_ptr<TEditSession> TBoundSession::For(const std::string& id) const {
  return session_ && !path_.empty() && id == path_ ? session_ : nullptr;
}

void TBoundSession::Bind(const std::string& id, std::shared_ptr<TEditSession> session) {
  if (id.empty()) session = nullptr;
  // The old session stays on this frame until nobody holds it any more.
  const std::shared_ptr<TEditSession> old = session_;
  session_ = std::move(session);
  path_ = session_ ? id : std::string();
  cache_.Pin(session_.get());
  if (old != session_) OnRebind(session_.get());
}

}  // namespace orvid
