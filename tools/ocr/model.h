// One loaded network with its session settings, the input tensor built from a
// raster, and the character dictionary the recognition network carries.
#pragma once

#include <atomic>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "tools/ocr/runtime/onnx_runtime.h"

namespace ocrtool {

// The process-wide runtime environment, created when the program starts.
runtime::Environment &runtimeEnvironment();

class Model {
  public:
    // Throws the runtime's error when the file is missing, unreadable or not a model.
    // With integerProducts, the session computes its large products in 8-bit
    // integers (unless TESSARON_OCR_INT8 is "0"), but for the products
    // [first, last) in graph order named in keptInFloats; otherwise in floats.
    explicit Model(const std::string &path, bool integerProducts = false,
                   const std::vector<std::pair<size_t, size_t>> &keptInFloats = {});

    // Runs the model on an 8-bit BGR raster padded on the right with zeros to
    // at least minimumWidth columns; returns the first output.
    runtime::Tensor run(const cv::Mat &image, int minimumWidth);
    // The same for rasters of one height padded to one width, as one batch:
    // output i is what run(images[i], width) gives, computed together.
    runtime::Tensor runBatch(const std::vector<cv::Mat> &images, int width);
    // runBatch on the calling thread alone (see Session::runAlone).
    runtime::Tensor runBatchAlone(const std::vector<cv::Mat> &images, int width);

    const std::string &inputName() const { return inputName_; }
    const std::string &outputName() const { return outputName_; }
    runtime::Session &session() { return session_; }
    // Processor time spent inside the model's runs so far, the making of
    // their inputs and the reading of their outputs left out: what the
    // runtime alone takes on exactly these inputs. A run on the session's
    // threads counts the whole process's time over it (the program runs
    // nothing beside it); a run alone counts its own thread's.
    double runSeconds() const { return runSeconds_.load(); }

  private:
    runtime::Session session_;
    std::atomic<double> runSeconds_{0};
    std::string inputName_;
    std::string outputName_;
};

// The input tensor of `Model::run`: [1, 3, rows, max(minimumWidth, cols)],
// channel-major, byte / 127.5 - 1, zero padding on the right.
runtime::Tensor makeInputTensor(const cv::Mat &image, int minimumWidth);
// [n, 3, rows, width] from n rasters of one height, each at most `width` wide.
runtime::Tensor makeBatchTensor(const std::vector<cv::Mat> &images, int width);

using Dictionary = std::vector<std::string>;

// Entries from the text of the "character" metadata: the blank first, then one
// entry per line, then a space.
Dictionary parseDictionary(const std::string &value);

// Throws OcrFailure("Missing recognition dictionary") when the key is absent.
Dictionary readDictionary(Model &recognition);

} // namespace ocrtool
