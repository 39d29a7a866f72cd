#include "app/UProgramMain.h"
#include "core/UHugePages.h"

int main(int argc, char** argv) {
  // "--help" and "--version" answer on the terminal: no second start, no window.
  if (int rc = 0; orvid::AnswerProgramInfo(argc, argv, rc)) return rc;
  // Before anything else: this may start the program once more.
  orvid::StartWithMallocTunables(argv);
  return orvid::ProgramMain(argc, argv);
}
