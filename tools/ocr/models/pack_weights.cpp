// Build step: writes the packed weights of the OCR models in a folder beside
// them, so that the program maps them instead of packing them at every start.
// Models not there yet (not fetched) are left for a later build.
#include <filesystem>
#include <iostream>

#include "tools/ocr/ocr_program.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " MODEL_FOLDER\n";
        return 2;
    }
    const std::string folder = argv[1];
    for (const char *name : {"/det.onnx", "/cls.onnx", "/rec.onnx"})
        if (!std::filesystem::exists(folder + name)) return 0;
    try {
        ocrtool::writePackedWeights(folder);
    } catch (const std::exception &error) {
        std::cerr << argv[0] << ": " << error.what() << "\n";
        return 1;
    }
    return 0;
}
