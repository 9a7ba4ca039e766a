#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "tools/ocr/model.h"
#include "tools/ocr/ocr_program.h"

int main(int argc, char **argv) {
    // The matrix library starts a thread per processor as it is loaded, before
    // main, and each spins a while waiting for work it never gets: this
    // program calls it from its own two workers, one thread each. Started
    // without a thread count for it, the program starts itself again with one.
    if (!std::getenv("OPENBLAS_NUM_THREADS") && ::setenv("OPENBLAS_NUM_THREADS", "1", 1) == 0)
        ::execv("/proc/self/exe", argv);
    // The runtime environment exists before the arguments are looked at.
    ocrtool::runtimeEnvironment();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return ocrtool::runProgram(arguments, std::cout, std::cerr);
}
