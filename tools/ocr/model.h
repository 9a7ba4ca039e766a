// One loaded network with its session settings, the input tensor built from a
// raster, and the character dictionary the recognition network carries.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <opencv2/core.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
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
    // The kernels' packed weights are read from packedWeightsOf(path) where
    // that file was made for this model and these settings.
    explicit Model(const std::string &path, bool integerProducts = false,
                   const std::vector<std::pair<size_t, size_t>> &keptInFloats = {});
    // "rec.onnx" → "rec.packed", beside the model.
    static std::string packedWeightsOf(const std::string &path);
    // Writes that file for a Model made with these arguments.
    static void writePackedWeights(const std::string &path, bool integerProducts = false,
                                   const std::vector<std::pair<size_t, size_t>> &keptInFloats = {});

    // Runs the model on an 8-bit BGR raster padded on the right with zeros to
    // at least minimumWidth columns; returns the first output.
    runtime::Tensor run(const cv::Mat &image, int minimumWidth);
    // The same for rasters of one height padded to one width, as one batch:
    // output i is what run(images[i], width) gives, computed together.
    runtime::Tensor runBatch(const std::vector<cv::Mat> &images, int width);
    // runBatch on the calling thread alone (see Session::runAlone).
    runtime::Tensor runBatchAlone(const std::vector<cv::Mat> &images, int width);
    // run on the calling thread alone: the same output.
    runtime::Tensor runAlone(const cv::Mat &image, int minimumWidth);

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

// The one code point of a UTF-8 text, or -1.
int32_t singleCodePoint(std::string_view text);

// The recogniser's classes as text (UTF-8), the blank first. The passes over
// each line ask for classes by their text and for the code point of the
// classes they read: both are looked up here, found once as the alphabet is
// made, not searched among its thousands of entries line after line.
class Dictionary {
  public:
    using value_type = std::string;
    using const_iterator = std::vector<std::string>::const_iterator;
    using iterator = const_iterator;
    using size_type = size_t;

    Dictionary() = default;
    Dictionary(std::initializer_list<std::string> entries);
    explicit Dictionary(std::vector<std::string> entries);

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const std::string &operator[](size_t index) const { return entries_[index]; }
    const std::string &at(size_t index) const { return entries_.at(index); }
    const std::string &front() const { return entries_.front(); }
    const std::string &back() const { return entries_.back(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    // The first class whose text is `entry`, or -1.
    int32_t indexOf(std::string_view entry) const;
    // The one code point of a class's text, or -1 (for text of more or none,
    // malformed text, or a class out of range).
    int32_t codePoint(int64_t index) const {
        return index >= 0 && size_t(index) < codePoints_.size() ? codePoints_[size_t(index)] : -1;
    }

  private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::vector<std::string> entries_;
    std::unordered_map<std::string, int32_t, Hash, std::equal_to<>> classes_;
    std::vector<int32_t> codePoints_;
};

// Entries from the text of the "character" metadata: the blank first, then one
// entry per line, then a space.
Dictionary parseDictionary(const std::string &value);

// Throws OcrFailure("Missing recognition dictionary") when the key is absent.
Dictionary readDictionary(Model &recognition);

} // namespace ocrtool
