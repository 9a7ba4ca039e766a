// The command line of tessaron-ocr.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ocrtool {

// Runs the program with its arguments (without the program name); returns
// the exit status. Output goes to `out` in one piece, messages to `err`.
// Given `models`, the models read with are handed over there rather than
// freed (see recognizeImage).
int runProgram(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err,
               std::shared_ptr<void> *models = nullptr);

// Wall time of a run's phases, in seconds: loading (the models, and the image
// decoded meanwhile), detection, and reading the lines (of which the
// orientation of the lines is a part).
struct PhaseTimes {
    double load = 0, detection = 0, recognition = 0, orientation = 0;
    // The same phases in processor time (all threads), and within detection
    // and recognition the time inside the models' runs (their floor on this
    // runtime: the rest is the phase's own work around them).
    double loadProcessor = 0, detectionProcessor = 0, recognitionProcessor = 0;
    double detectionModel = 0, recognitionModel = 0;
};

// Recognises one image with the models of a folder and returns the JSON
// document; throws on any failure. With TESSARON_OCR_PHASES set, runProgram
// writes the phase times to `err` after the document, for the benchmark.
// With `whenLoaded`, every model is loaded first, then `whenLoaded` is
// called, and only then is the image read. Given `models`, the models are
// handed over there once the document is made: a process that ends next
// leaves their memory to its end instead of freeing it piece by piece.
std::string recognizeImage(const std::string &imagePath, const std::string &modelDirectory, PhaseTimes *times = nullptr,
                           const std::function<void()> &whenLoaded = {}, std::shared_ptr<void> *models = nullptr);

// The products of the recogniser and of the detector kept in floats when
// the others run in 8 bits (see Model).
std::vector<std::pair<size_t, size_t>> recognitionInFloats();
std::vector<std::pair<size_t, size_t>> detectorInFloats();

// Writes the packed weights of the three models in `modelDirectory` as the
// program loads them, beside them; the build runs it.
void writePackedWeights(const std::string &modelDirectory);

} // namespace ocrtool
