#pragma once
#include <memory>
#include <string>

#include "core/USignal.h"

namespace orvid {

class TEditSession;
class TEditSessionCache;

// The one owner of the edit session the window edits (the shown photo's in the develop module).
// While a session is bound the cache cannot evict it, and it lives until the next Bind has moved
// everyone who holds it to the next session. Main thread only.
class TBoundSession {
 public:
  explicit TBoundSession(TEditSessionCache& cache) : cache_(cache) {}
  ~TBoundSession();
  TBoundSession(const TBoundSession&) = delete;
  TBoundSession& operator=(const TBoundSession&) = delete;

  // The photo id of the bound session; empty when none is bound.
  const std::string& Path() const { return path_; }
  TEditSession* Session() const { return session_.get(); }
  const std::shared_ptr<TEditSession>& Shared() const { return session_; }
  // The bound session when the id is the bound photo's, else nullptr.
  std::shared_ptr<TEditSession> For(const std::string& id) const;

  // Binds the session of the photo (nullptr, or an empty id, for none). OnRebind tells every
  // holder of the old session about the next one while the old one still lives; then the old one
  // is unpinned and let go.
  void Bind(const std::string& id, std::shared_ptr<TEditSession> session);

  TSignal<void(TEditSession* next)> OnRebind;

 private:
  TEditSessionCache& cache_;
  std::string path_;
  std::shared_ptr<TEditSession> session_;
};

}  // namespace orvid
