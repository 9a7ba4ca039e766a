// The model runtime the OCR program runs its three networks on: a process
// environment, inference sessions created from ONNX model files, and float
// tensors. Implemented as a CPU interpreter of the ONNX operators the PP-OCR
// models use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace ocrtool::runtime {

// Status codes carried by a RuntimeError.
enum class ErrorCode {
    fail = 1,
    invalidArgument = 2,
    noSuchFile = 3,
    noModel = 4,
    engineError = 5,
    runtimeException = 6,
    invalidProtobuf = 7,
    notImplemented = 9,
    invalidGraph = 10,
};

class RuntimeError : public std::runtime_error {
  public:
    RuntimeError(ErrorCode code, const std::string &message) : std::runtime_error(message), code_(code) {}
    ErrorCode code() const { return code_; }

  private:
    ErrorCode code_;
};

enum class LoggingLevel { verbose = 0, info = 1, warning = 2, error = 3, fatal = 4 };
enum class GraphOptimizationLevel { disableAll = 0, enableBasic = 1, enableExtended = 2, enableAll = 99 };

// The version text of this runtime.
std::string versionString();

// Per-operator timing, off by default; the report lists and clears the totals.
void setProfiling(bool enabled);
std::string profileReport();

// Process-wide state shared by every session.
class Environment {
  public:
    Environment(LoggingLevel level, std::string logIdentifier);
    LoggingLevel loggingLevel() const { return level_; }
    const std::string &logIdentifier() const { return logIdentifier_; }

  private:
    LoggingLevel level_;
    std::string logIdentifier_;
};

class SessionOptions {
  public:
    void setIntraOpNumThreads(int threads) { intraOpThreads_ = threads; }
    void setInterOpNumThreads(int threads) { interOpThreads_ = threads; }
    void setGraphOptimizationLevel(GraphOptimizationLevel level) { optimization_ = level; }
    // The large constant products (pointwise convolutions, products by a
    // constant matrix) in 8-bit integers where the processor has AVX2; the
    // first and last product of the model stay in floats. Off by default.
    void setIntegerProducts(bool enabled) { integerProducts_ = enabled; }
    bool integerProducts() const { return integerProducts_; }
    // Products [first, last), counted in graph order among the products by
    // constant weights, that stay in floats when the others run in 8 bits.
    void keepProductsInFloats(size_t first, size_t last) { keptInFloats_.emplace_back(first, last); }
    bool keepsProductInFloats(size_t index) const {
        for (const auto &[first, last] : keptInFloats_)
            if (index >= first && index < last) return true;
        return false;
    }
    // The kernels' packed weights for this model and these settings, made
    // by writePackedWeights; used where the file matches, else they are
    // packed while the model loads. None by default.
    void setPackedWeights(std::string path) { packedWeights_ = std::move(path); }
    const std::string &packedWeights() const { return packedWeights_; }
    // What the packed weights depend on besides the model: the settings
    // that change the kernels and the processor's kernels.
    uint64_t packingDigest() const;
    // 0 means one thread per processor.
    int intraOpNumThreads() const { return intraOpThreads_; }
    int interOpNumThreads() const { return interOpThreads_; }
    GraphOptimizationLevel graphOptimizationLevel() const { return optimization_; }

  private:
    int intraOpThreads_ = 0;
    int interOpThreads_ = 0;
    GraphOptimizationLevel optimization_ = GraphOptimizationLevel::enableAll;
    bool integerProducts_ = false;
    std::vector<std::pair<size_t, size_t>> keptInFloats_;
    std::string packedWeights_;
};

enum class ElementType { float32, int64 };

// A dense tensor, row-major. Integer tensors of any width are held as int64.
// A float tensor may view a caller's buffer, which must outlive the tensor.
class Tensor {
  public:
    Tensor() = default;
    // Zero-filled.
    static Tensor floats(std::vector<int64_t> shape);
    // Contents undefined; for kernels that write every element.
    static Tensor uninitialized(std::vector<int64_t> shape);
    static Tensor floats(std::vector<int64_t> shape, std::vector<float> values);
    static Tensor ints(std::vector<int64_t> shape, std::vector<int64_t> values);
    static Tensor view(float *data, size_t count, std::vector<int64_t> shape);
    // Owns a buffer allocated elsewhere; `release` frees it when the last
    // tensor sharing it goes.
    static Tensor adopt(float *data, std::function<void()> release, std::vector<int64_t> shape);
    // Reads elements that `owner` keeps in place (a model file's mapping);
    // they are never written, nor is the storage reused.
    static Tensor readOnly(const float *data, std::shared_ptr<const void> owner, std::vector<int64_t> shape);

    ElementType type() const { return type_; }
    const std::vector<int64_t> &shape() const { return shape_; }
    size_t elementCount() const;
    const float *data() const { return view_ ? view_ : floats_.get(); }
    float *mutableData() { return view_ ? view_ : floats_.get(); }
    const std::vector<int64_t> &intValues() const { return ints_; }
    std::vector<int64_t> &mutableIntValues() { return ints_; }
    bool empty() const { return shape_.empty() && !floats_ && ints_.empty() && !view_; }
    // True when this tensor alone holds its float storage (it may then be reused in place).
    bool uniquelyOwned() const { return !view_ && !readOnly_ && floats_ && floats_.use_count() == 1; }
    // The same elements under another shape of equal count, sharing storage.
    Tensor reshaped(std::vector<int64_t> shape) const;

  private:
    ElementType type_ = ElementType::float32;
    std::vector<int64_t> shape_;
    std::shared_ptr<float[]> floats_; // shared between reshaped copies, never written after sharing
    std::vector<int64_t> ints_;
    float *view_ = nullptr;
    bool readOnly_ = false;
};

size_t elementCountOf(const std::vector<int64_t> &shape);

class Graph;

// Loads the model at `modelPath` as a session with `options` would and
// writes its kernels' packed weights to `packedPath`.
void writePackedWeights(const std::string &modelPath, const SessionOptions &options, const std::string &packedPath);

// One loaded model. Creation reads and checks the whole model; an operator the
// runtime does not implement fails creation with an error naming it.
class Session {
  public:
    Session(const Environment &environment, const std::string &modelPath, const SessionOptions &options);
    // From model bytes already in memory (used by tests).
    Session(const Environment &environment, const void *modelData, size_t size, const SessionOptions &options);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // True when the kernels' packed weights came from the options' packed file.
    bool weightsMapped() const { return weightsMapped_; }

    size_t inputCount() const;
    size_t outputCount() const;
    std::string inputName(size_t index) const;
    std::string outputName(size_t index) const;
    std::optional<std::string> customMetadata(const std::string &key) const;

    // Runs the model once; returns one tensor per requested output name.
    std::vector<Tensor> run(const std::vector<std::string> &inputNames, const std::vector<Tensor> &inputs,
                            const std::vector<std::string> &outputNames);
    // The same, taking the inputs over: their storage is released, or reused
    // for an output, as soon as the model no longer reads them.
    std::vector<Tensor> run(const std::vector<std::string> &inputNames, std::vector<Tensor> &&inputs,
                            const std::vector<std::string> &outputNames);

    // Calls job(i) for every i in [0, count) over the session's threads, each
    // job on one of them; jobs are taken in order as threads come free. Runs
    // made with runAlone inside a job use that job's thread only.
    void runJobs(size_t count, const std::function<void(size_t)> &job);
    // Runs the model on the calling thread alone. Every operator then works
    // the same way whatever else runs at the time, so the result does not
    // depend on which job or thread made the run.
    std::vector<Tensor> runAlone(const std::vector<std::string> &inputNames, std::vector<Tensor> &&inputs,
                                 const std::vector<std::string> &outputNames);

    // Lines of `columns` each, padded with zeros on the right to `padded`
    // columns: where the model's first operators work column by column, the
    // columns beyond what they read of a line's own come out as the
    // padding's own, the same for every line. The input columns a run must
    // be given of such a line (`padded` where the model has no such start).
    int64_t paddedRunColumns(int64_t columns, int64_t padded) const;
    // runAlone on lines given narrower than `padded` (each at least
    // paddedRunColumns of its own `columns`, zeros after them): the outputs
    // are those of the lines padded to `padded`, bit for bit.
    std::vector<Tensor> runAlonePadded(const std::string &inputName, Tensor &&input, int64_t padded,
                                       const std::vector<int64_t> &columns,
                                       const std::vector<std::string> &outputNames);

  private:
    std::unique_ptr<Graph> graph_;
    bool weightsMapped_ = false;
    std::mutex paddingMutex_;
    std::map<std::tuple<int64_t, int64_t, int64_t>, Tensor> paddingMaps_;
    // Each padding map's longest run of one same column.
    std::map<std::tuple<int64_t, int64_t, int64_t>, std::pair<int64_t, int64_t>> paddingRuns_;
};

} // namespace ocrtool::runtime
