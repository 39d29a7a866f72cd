#pragma once
#include <string>
#include <vector>

#include "core/ULeftovers.h"

namespace orvid {

// Where the program's own leftovers lie: the safe write's temporaries anywhere in the application
// folder (the thumbnail cache, whose ".part" files every prune deletes, aside), the developed
// pictures' ".part" files, the preset import's staging folders, and the import's private folders
// in the temporary folder.
std::vector<TLeftoverPlace> AppFolderLeftoverPlaces();
// A photo folder: the temporaries of the sidecars the program writes there, and the batch renames
// a stop cut short, put right once they are seen to be over.
TLeftoverPlace PhotoFolderLeftoverPlace(const std::string& folder);

}  // namespace orvid
