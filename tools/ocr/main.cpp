#include <iostream>

#include "tools/ocr/model.h"
#include "tools/ocr/ocr_program.h"

int main(int argc, char **argv) {
    // The runtime environment exists before the arguments are looked at.
    ocrtool::runtimeEnvironment();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return ocrtool::runProgram(arguments, std::cout, std::cerr);
}
