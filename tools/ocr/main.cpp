#include <cstdlib>
#include <iostream>

#include "tools/ocr/model.h"
#include "tools/ocr/ocr_program.h"

// OpenBLAS starts a worker thread per processor as it loads, and they spin
// for about a tenth of a second before they sleep: a crop's whole run, on
// the processors the program itself needs. Its products run on one thread
// (the program's own pool splits the work), so it is told so before it
// starts; linked into the program, its start-up runs after this one.
__attribute__((constructor(101))) static void singleThreadedBlas() {
    setenv("OPENBLAS_NUM_THREADS", "1", 1);
}

int main(int argc, char **argv) {
    // The runtime environment exists before the arguments are looked at.
    ocrtool::runtimeEnvironment();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // The models stay in memory to the end: unmapping them and freeing their
    // graphs piece by piece took 2-4 ms of processor time a run, some 3 % of
    // a crop's, for memory the process's end returns at once.
    std::shared_ptr<void> models;
    const int status = ocrtool::runProgram(arguments, std::cout, std::cerr, &models);
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(std::cout ? status : 1);
}
