#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/UDopFile.h"
#include "core/UPhotoMarks.h"
#include "core/UXmpFile.h"

namespace orvid {

// The marks as the program itself reads them back from the ".dop".
inline TPhotoMarks DopMarks(const std::string& id) {
  TPhotoMarks marks;
  std::int64_t stamp = 0;
  EXPECT_EQ(ReadDopMarks(id, marks, stamp), DopRead) << id;
  return marks;
}

// ... and from the ".xmp".
inline TXmpMarks XmpMarks(const std::string& id) {
  TXmpMarks marks;
  EXPECT_EQ(ReadXmpMarks(XmpPath(id), marks), 1) << id;
  return marks;
}

}  // namespace orvid
