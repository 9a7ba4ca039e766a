// The command line of tessaron-ocr.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace ocrtool {

// Runs the program with its arguments (without the program name); returns
// the exit status. Output goes to `out` in one piece, messages to `err`.
int runProgram(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err);

// Recognises one image with the models of a folder and returns the JSON
// document; throws on any failure.
std::string recognizeImage(const std::string &imagePath, const std::string &modelDirectory);

} // namespace ocrtool
