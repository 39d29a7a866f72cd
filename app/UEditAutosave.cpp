#include "app/UEditAutosave.h"

#include <exception>

#include "core/UBoundSession.h"
#include "core/UDopFile.h"
#include "core/UErrorCause.h"
#include "core/UEditSession.h"

namespace orvid {

TEditAutosave::TEditAutosave(TBoundSession& bound, int delayMs) : bound_(bound) {
  timer_.setObjectName("SaveTimer");
  timer_.setInterval(delayMs);
  QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { Flush(); });
}

void TEditAutosave::Edited() {
  // Started again, so it fires once the delay passed after the last edit.
  timer_.start();
}

bool TEditAutosave::Flush() {
  timer_.stop();
  // Through the bound session itself, whatever the cache holds.
  TEditSession* session = bound_.Session();
  if (session == nullptr || !session->Modified() || session->ReadOnly()) return false;
  // The id is copied: a handler of OnSaved may bind another photo.
  const std::string id = bound_.Path();
  if (!Write(id, *session)) return false;
  OnSaved(id);
  return true;
}

bool TEditAutosave::Write(const std::string& id, TEditSession& session) {
  try {
    WriteDopEdit(id, session.State());
  } catch (const std::exception& e) {
    OnFailed(FailureOf(e));
    return false;
  }
  ++writes_;
  session.MarkSaved();
  return true;
}

}  // namespace orvid
