#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Nothing a test does may touch the real user's application folder.
  if (std::getenv("USERPROFILE") == nullptr) setenv("USERPROFILE", ORVID_TEST_BINARY_DIR "/profile", 1);
  return RUN_ALL_TESTS();
}
