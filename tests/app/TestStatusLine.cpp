// Which status keys are failures that go to the log, without a window.
#include <gtest/gtest.h>

#include <utility>

#include "app/UStatusLine.h"

namespace orvid {
namespace {

// The words count only in the letter case the keys use: "status.gpuFailed" is an error,
// "status.FAILED" and "status.error" are not. A key that merely sounds bad, such as
// "status.gpuLost", is no error either, while "status.indexRecovered" is one.
TEST(StatusLine, ErrorKeysByTheirWordsInTheirLetterCase) {
  const std::pair<const char*, bool> keys[] = {
      {"status.indexError", true},        {"status.catalogError", true},   {"develop.saveFailed", true},
      {"prefs.saveFailed", true},         {"status.settingsSaveFailed", true}, {"status.gpuFailed", true},
      {"status.indexTooNew", true},       {"status.indexRecovered", true}, {"status.catalogUnreadable", false},
      {"status.gpuLost", false},          {"status.gpuUnavailable", false}, {"export.noPhotos", false},
      {"edit.noPhoto", false},            {"status.FAILED", false},        {"status.error", false},
  };
  for (const auto& [key, error] : keys) EXPECT_EQ(IsErrorStatusKey(key), error) << key;
}

}  // namespace
}  // namespace orvid
