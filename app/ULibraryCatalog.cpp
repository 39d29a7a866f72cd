/*
 * Holds at most one open catalogue and takes it through opening, saving, renaming and deleting.
 * The database depends on the index: OpenDb derives its file name from the open index, and Close
 * drops the database first. Failures in opening the database or saving the index are turned into a
 * TFailure, while the other operations let exceptions through.
 */
#include "app/ULibraryCatalog.h"

#include <filesystem>

#include "core/UCatalogDb.h"
#include "core/UCatalogManager.h"
#include "core/UFolderIndex.h"

namespace orvid {

TLibraryCatalog::TLibraryCatalog(std::string folder) : FManager(std::make_unique<TCatalogManager>(std::move(folder))) {
  FManager->Refresh();
}

TLibraryCatalog::~TLibraryCatalog() { Close(); }

std::string TLibraryCatalog::StartName(const std::string& stored) const {
  if (FManager->Exists(stored)) return stored;
  return FManager->Names().empty() ? std::string() : FManager->Names().front();
}

void TLibraryCatalog::Open(const std::string& name) {
  Close();
  if (name.empty()) return;
  FIndex = FManager->OpenCatalog(name);
  // Connected only after OpenCatalog has returned, so changes signalled while it loads are not
  // passed on.
  FIndexLink = FIndex->OnChange.Connect([this](TFolderIndex&) { OnIndexChange(); });
}

void TLibraryCatalog::Close() {
  CloseDb();
  FIndex.reset();
}

TIndexDbState TLibraryCatalog::OpenDb(TFailure& failure) {
  CloseDb();
  if (!FIndex) return TIndexDbState::idNone;
  const std::string dbFile = TCatalogDb::DatabaseFileFor(FIndex->FileName());
  FDb = std::make_unique<TCatalogDb>(dbFile);
  try {
    FDb->Open();
    return FDb->Recovered() ? TIndexDbState::idRecovered : TIndexDbState::idOpen;
  } catch (const ECatalogDbTooNew&) {
    // Left as it is, so that the newer program can still use it.
    FDb.reset();
    return TIndexDbState::idTooNew;
  } catch (const std::exception& e) {
    FDb.reset();
    failure = FailureOf(e, dbFile);
    return TIndexDbState::idFailed;
  }
}

void TLibraryCatalog::CloseDb() { FDb.reset(); }

bool TLibraryCatalog::SaveIndex(TFailure& failure) {
  // Cleared first, so the flag tells about this save alone, also when there is no index to save.
  FSaveFailed = false;
  if (!FIndex) return true;
  try {
    FIndex->Save();
    return true;
  } catch (const std::exception& e) {
    FSaveFailed = true;
    failure = FailureOf(e, FIndex->FileName());
    return false;
  }
}

std::string TLibraryCatalog::AddFolder(const std::string& chosen, bool& known) {
  // Asked before Add, after which the folder would be known in any case.
  known = FIndex->Contains(chosen);
  const std::string path = FIndex->Add(chosen);
  FLastBrowseDir = std::filesystem::path(path).parent_path().string();
  return path;
}

std::string TLibraryCatalog::Rename(const std::string& name) {
  // The database file's name comes from the index's file name, so the database is let go before
  // the rename can change that.
  CloseDb();
  FManager->RenameCatalog(*FIndex, name);
  return FIndex->Name();
}

std::string TLibraryCatalog::DeleteOpen() {
  // The catalogue is let go before its files go.
  CloseDb();
  // Moved out first, so Index() is already nullptr whether DeleteCatalog succeeds or throws.
  std::unique_ptr<TFolderIndex> taken = std::move(FIndex);
  try {
    FManager->DeleteCatalog(*taken);
  } catch (...) {
    taken.reset();
    FManager->Refresh();
    throw;
  }
  return FManager->Names().empty() ? std::string() : FManager->Names().front();
}

}  // namespace orvid
