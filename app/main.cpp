#include "app/UProgramMain.h"

int main(int argc, char** argv) { return orvid::ProgramMain(argc, argv); }
