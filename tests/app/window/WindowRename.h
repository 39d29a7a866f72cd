#pragma once
#include <gtest/gtest.h>

#include <string>

#include "app/window/WindowHome.h"
#include "core/URenamePlan.h"
#include "fixtures/FileFaults.h"
#include "fixtures/TiffBuilder.h"

namespace orvid {

// The home's photos folder with a.jpg (and its sidecar), b.jpg and e.jpg, where a batch rename of
// a and b to c and d stopped as it began to give the new names: both wait under passing names.
inline std::string FolderWithAStoppedRename(const TWindowHome& home) {
  const std::string jpeg = test::MakeJpeg(8, 6);
  const std::string folder = PhotosFolder(home);
  const std::string a = home.Home().Photo("a.jpg", jpeg), b = home.Home().Photo("b.jpg", jpeg);
  home.Home().Photo("e.jpg", jpeg);
  test::WriteFile(a + ".dop", "{}");
  TRenamePlan plan;
  plan.Items = {{a, folder + "/c.jpg"}, {b, folder + "/d.jpg"}};
  EXPECT_TRUE(test::StoppedAt(
      [&] {
        std::string error;
        ExecuteRenamePlan(plan, error);
      },
      [&](TFileCall, const std::string& path) { return path == folder + "/c.jpg"; }, false));
  return folder;
}

}  // namespace orvid
