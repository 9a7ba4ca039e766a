// A failure that ends an OCR run with its message on standard error.
#pragma once

#include <stdexcept>
#include <string>

namespace ocrtool {

class OcrFailure : public std::runtime_error {
  public:
    explicit OcrFailure(const std::string &message) : std::runtime_error(message) {}
};

} // namespace ocrtool
