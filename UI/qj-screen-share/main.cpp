/*
 * The whole run is ProgramStartup::Run; its result is the exit code.
 */
#include "ProgramStartup.h"

int main(int argc, char** argv) { return ProgramStartup::Run(argc, argv); }
