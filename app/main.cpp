#include "app/UProgramMain.h"
#include "core/UHugePages.h"

int main(int argc, char** argv) {
  // Before anything else: this may start the program once more.
  orvid::StartWithMallocTunables(argv);
  return orvid::ProgramMain(argc, argv);
}
