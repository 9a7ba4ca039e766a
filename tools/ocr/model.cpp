#include "tools/ocr/model.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "tools/ocr/ocr_failure.h"

namespace ocrtool {

runtime::Environment &runtimeEnvironment() {
    static runtime::Environment environment(runtime::LoggingLevel::error, "TessaronOCR");
    return environment;
}

namespace {

// The 8-bit products are the default: on the path bench's windows, crops
// and pages they read as the float path does (256 characters wrong in all
// against its 262) at about nine tenths of its time. TESSARON_OCR_INT8=0
// runs the exact float path, which the tests and the benchmark hold them to.
bool integerProductsAsked() {
    const char *value = std::getenv("TESSARON_OCR_INT8");
    return !(value && std::string(value) == "0");
}

runtime::SessionOptions sessionOptions(bool integerProducts,
                                       const std::vector<std::pair<size_t, size_t>> &keptInFloats) {
    runtime::SessionOptions options;
    options.setIntegerProducts(integerProducts && integerProductsAsked());
    for (const auto &[first, last] : keptInFloats) options.keepProductsInFloats(first, last);
    options.setIntraOpNumThreads(2);
    options.setInterOpNumThreads(1);
    options.setGraphOptimizationLevel(runtime::GraphOptimizationLevel::enableAll);
    return options;
}

runtime::SessionOptions withPackedWeights(runtime::SessionOptions options, const std::string &path) {
    options.setPackedWeights(Model::packedWeightsOf(path));
    return options;
}

} // namespace

Model::Model(const std::string &path, bool integerProducts, const std::vector<std::pair<size_t, size_t>> &keptInFloats)
    : session_(runtimeEnvironment(), path, withPackedWeights(sessionOptions(integerProducts, keptInFloats), path)),
      inputName_(session_.inputName(0)), outputName_(session_.outputName(0)) {}

std::string Model::packedWeightsOf(const std::string &path) {
    const std::string suffix = ".onnx";
    const bool onnx =
        path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    return (onnx ? path.substr(0, path.size() - suffix.size()) : path) + ".packed";
}

void Model::writePackedWeights(const std::string &path, bool integerProducts,
                               const std::vector<std::pair<size_t, size_t>> &keptInFloats) {
    runtime::writePackedWeights(path, sessionOptions(integerProducts, keptInFloats), packedWeightsOf(path));
}

namespace {

// The model's value of each byte, byte / 127.5 - 1: a page is millions of
// them, and a division each cost more than the lookup.
struct ByteValues {
    float value[256];
    ByteValues() {
        for (int b = 0; b < 256; ++b) value[b] = float(b) / 127.5f - 1.0f;
    }
};

// One raster into its [3, rows, width] block, zero padding on the right.
void fillInput(const cv::Mat &image, int width, float *values) {
    static const ByteValues bytes;
    const float *of = bytes.value;
    // Checks throw the program's own failure: OpenCV's assertions carry the
    // source file's path into the installed program.
    if (image.type() != CV_8UC3 || image.cols > width) throw OcrFailure("A line image does not fit the model's input");
    const int rows = image.rows, cols = image.cols;
    const size_t plane = size_t(rows) * width;
    for (int y = 0; y < rows; ++y) {
        const uint8_t *p = image.ptr<uint8_t>(y);
        float *c0 = values + size_t(y) * width;
        float *c1 = c0 + plane;
        float *c2 = c1 + plane;
        for (int x = 0; x < cols; ++x, p += 3) {
            c0[x] = of[p[0]];
            c1[x] = of[p[1]];
            c2[x] = of[p[2]];
        }
        for (float *c : {c0, c1, c2}) std::fill(c + cols, c + width, 0.0f);
    }
}

} // namespace

runtime::Tensor makeInputTensor(const cv::Mat &image, int minimumWidth) {
    const int width = std::max(minimumWidth, image.cols);
    // The runtime's own buffers: large ones are reused and need no zero-fill.
    runtime::Tensor tensor = runtime::Tensor::uninitialized({1, 3, image.rows, width});
    fillInput(image, width, tensor.mutableData());
    return tensor;
}

runtime::Tensor makeBatchTensor(const std::vector<cv::Mat> &images, int width) {
    if (images.empty()) throw OcrFailure("A batch of line images is empty");
    const int rows = images[0].rows;
    runtime::Tensor tensor = runtime::Tensor::uninitialized({static_cast<int64_t>(images.size()), 3, rows, width});
    const size_t block = size_t(3) * rows * width;
    for (size_t i = 0; i < images.size(); ++i) {
        if (images[i].rows != rows) throw OcrFailure("A batch of line images differs in height");
        fillInput(images[i], width, tensor.mutableData() + i * block);
    }
    return tensor;
}

namespace {

double processorSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

} // namespace

runtime::Tensor Model::run(const cv::Mat &image, int minimumWidth) {
    std::vector<runtime::Tensor> inputs;
    inputs.push_back(makeInputTensor(image, minimumWidth));
    const double started = processorSeconds(CLOCK_PROCESS_CPUTIME_ID);
    auto outputs = session_.run({inputName_}, std::move(inputs), {outputName_});
    runSeconds_ += processorSeconds(CLOCK_PROCESS_CPUTIME_ID) - started;
    return std::move(outputs.at(0));
}

runtime::Tensor Model::runAlone(const cv::Mat &image, int minimumWidth) {
    std::vector<runtime::Tensor> inputs;
    inputs.push_back(makeInputTensor(image, minimumWidth));
    const double started = processorSeconds(CLOCK_THREAD_CPUTIME_ID);
    auto outputs = session_.runAlone({inputName_}, std::move(inputs), {outputName_});
    runSeconds_ += processorSeconds(CLOCK_THREAD_CPUTIME_ID) - started;
    return std::move(outputs.at(0));
}

runtime::Tensor Model::runBatch(const std::vector<cv::Mat> &images, int width) {
    std::vector<runtime::Tensor> inputs;
    inputs.push_back(makeBatchTensor(images, width));
    const double started = processorSeconds(CLOCK_PROCESS_CPUTIME_ID);
    auto outputs = session_.run({inputName_}, std::move(inputs), {outputName_});
    runSeconds_ += processorSeconds(CLOCK_PROCESS_CPUTIME_ID) - started;
    return std::move(outputs.at(0));
}

runtime::Tensor Model::runBatchAlone(const std::vector<cv::Mat> &images, int width) {
    // Short lines padded far: the padding beyond what the first layers read
    // of the lines is not run through them.
    int widest = 0;
    std::vector<int64_t> columns;
    for (const cv::Mat &image : images) {
        widest = std::max(widest, image.cols);
        columns.push_back(image.cols);
    }
    const int given = std::max<int>(widest, int(session_.paddedRunColumns(widest, width)));
    std::vector<runtime::Tensor> inputs;
    inputs.push_back(makeBatchTensor(images, std::min(given, width)));
    const double started = processorSeconds(CLOCK_THREAD_CPUTIME_ID);
    auto outputs = given < width
                       ? session_.runAlonePadded(inputName_, std::move(inputs[0]), width, columns, {outputName_})
                       : session_.runAlone({inputName_}, std::move(inputs), {outputName_});
    runSeconds_ += processorSeconds(CLOCK_THREAD_CPUTIME_ID) - started;
    return std::move(outputs.at(0));
}

int32_t singleCodePoint(std::string_view s) {
    if (s.empty()) return -1;
    auto b = reinterpret_cast<const unsigned char *>(s.data());
    int32_t cp;
    size_t len;
    if (b[0] < 0x80)
        cp = b[0], len = 1;
    else if ((b[0] & 0xE0) == 0xC0)
        cp = b[0] & 0x1F, len = 2;
    else if ((b[0] & 0xF0) == 0xE0)
        cp = b[0] & 0x0F, len = 3;
    else if ((b[0] & 0xF8) == 0xF0)
        cp = b[0] & 0x07, len = 4;
    else
        return -1;
    if (s.size() != len) return -1;
    for (size_t i = 1; i < len; ++i) {
        if ((b[i] & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (b[i] & 0x3F);
    }
    return cp;
}

Dictionary::Dictionary(std::initializer_list<std::string> entries) : Dictionary(std::vector<std::string>(entries)) {}

Dictionary::Dictionary(std::vector<std::string> entries) : entries_(std::move(entries)) {
    classes_.reserve(entries_.size());
    codePoints_.reserve(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) {
        // The first of equal entries keeps the text, as a search from the start finds it.
        classes_.emplace(entries_[i], static_cast<int32_t>(i));
        codePoints_.push_back(singleCodePoint(entries_[i]));
    }
}

int32_t Dictionary::indexOf(std::string_view entry) const {
    const auto it = classes_.find(entry);
    return it == classes_.end() ? -1 : it->second;
}

Dictionary parseDictionary(const std::string &value) {
    std::vector<std::string> entries{""};
    size_t start = 0;
    while (start < value.size()) {
        size_t end = value.find('\n', start);
        bool last = end == std::string::npos;
        std::string piece = value.substr(start, last ? std::string::npos : end - start);
        if (!piece.empty() && piece.back() == '\r') piece.pop_back();
        entries.push_back(std::move(piece));
        if (last) break;
        start = end + 1;
    }
    entries.push_back(" ");
    return Dictionary(std::move(entries));
}

Dictionary readDictionary(Model &recognition) {
    auto value = recognition.session().customMetadata("character");
    if (!value) throw OcrFailure("Missing recognition dictionary");
    return parseDictionary(*value);
}

} // namespace ocrtool
