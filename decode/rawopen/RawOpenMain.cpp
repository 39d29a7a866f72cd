// orvid-rawopen FILE: opens a RAW file with the RAW library and exits; the program runs it on a
// file's first open, so that an open that never ends can be stopped.
#include "decode/URawOpenChild.h"

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  return orvid::RawOpenHelperMain(argv[1]);
}
