#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The GPU tests draw on whatever OpenGL device there is, Mesa's software one included, which
  // the program itself leaves alone unless asked.
  setenv("ORVID_GPU_SOFTWARE", "1", 0);
  // Nothing a test does may touch the real user's application folder, wherever the shell points it.
  setenv("XDG_DATA_HOME", ORVID_TEST_BINARY_DIR "/profile", 1);
  return RUN_ALL_TESTS();
}
