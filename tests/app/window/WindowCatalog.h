#pragma once
#include <string>
#include <vector>

#include "app/UFormMain.h"
#include "app/window/WindowHome.h"
#include "core/UCatalogManager.h"
#include "core/UDopFile.h"
#include "core/UFolderIndex.h"
#include "core/USettings.h"

namespace orvid {

// A catalogue listing the folders (the first one shown last time), named in the settings, made
// before the window opens.
inline void MakeCatalog(const std::string& name, const std::vector<std::string>& folders) {
  TCatalogManager manager(TCatalogManager::DefaultFolder());
  manager.Refresh();
  manager.CreateCatalog(name);
  auto index = manager.OpenCatalog(name);
  for (const std::string& folder : folders) index->Add(folder);
  if (!folders.empty()) index->SetLastFolder(folders.front());
  index->Save();
  AppSettings().SetCatalogName(name);
}

inline std::string Status(const TFormMain& form) { return form.StatusLineText().toStdString(); }

// A photo's edits as its sidecar holds them; the empty state when it has none.
inline IEditState Edits(const std::string& id) {
  IEditState state;
  ReadDopEdit(id, state);
  return state ? state : EmptyEditState();
}

}  // namespace orvid
