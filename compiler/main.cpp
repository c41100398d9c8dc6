/*
 * Passes the command line to CompilerMain, whose result becomes the exit status.
 */
#include "compiler/Driver.h"

int main(int argc, char** argv) { return CompilerMain(argc, argv); }
