/*
 * Hands the command-line arguments, without the program name, to RunAssembler and exits with its
 * code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "assembler/AsmDriver.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    int code = RunAssembler(arguments, std::cout, std::cerr);
    std::cout.flush();
    return code;
}
