// Operator kernels of the interpreter and the node description they are built from.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/ocr/runtime/onnx_runtime.h"
#include "tools/ocr/runtime/packed_weights.h"
#include "tools/ocr/runtime/thread_pool.h"

namespace ocrtool::runtime {

struct Attribute {
    int64_t i = 0;
    float f = 0;
    std::string s;
    std::vector<int64_t> ints;
    std::vector<float> floats;
    Tensor t;
};

// Element-wise function applied to a convolution's output while it is hot in
// cache: y = post(x) where x = conv + bias, then y = y * outScale + outShift.
struct Activation {
    enum class Kind { none, relu, clip, hardSigmoid, hardSwish, sigmoid, swish };
    Kind kind = Kind::none;
    float alpha = 0; // clip minimum, hard sigmoid alpha
    float beta = 0;  // clip maximum, hard sigmoid beta
    float outScale = 1;
    float outShift = 0;
    bool hasAffine() const { return outScale != 1 || outShift != 0; }
    void apply(float *data, size_t count) const;
};

struct NodeDescription {
    std::string opType;
    std::string name;
    std::vector<std::string> inputs; // empty name: optional input left out
    std::vector<std::string> outputs;
    std::map<std::string, Attribute> attributes;
    int opset = 1;
    Activation activation; // for Conv, after fusion
    // A depthwise convolution that alone reads this convolution's output and
    // runs with it band by band, so that the map between them never exists whole.
    std::shared_ptr<NodeDescription> depthwiseAfter;
    // Nearest Resize nodes with constant parameters folded into the reader of
    // their output: for Add, the second input's; for Concat, one per input
    // (null where the input is taken as it is).
    std::shared_ptr<NodeDescription> resizedOperand;
    std::vector<std::shared_ptr<NodeDescription>> resizedOperands;
    // Set by the graph where the session asks for 8-bit products and this
    // node's constant product may use them.
    bool integerProducts = false;
    // Constant inputs by position, filled in by the graph before kernels are made.
    std::vector<const Tensor *> constantInputs;

    bool has(const std::string &key) const { return attributes.count(key) != 0; }
    int64_t intAttr(const std::string &key, int64_t fallback) const;
    float floatAttr(const std::string &key, float fallback) const;
    std::string stringAttr(const std::string &key, const std::string &fallback) const;
    std::vector<int64_t> intsAttr(const std::string &key) const;
};

class Kernel {
  public:
    virtual ~Kernel() = default;
    virtual void run(const std::vector<const Tensor *> &inputs, std::vector<Tensor> &outputs, ThreadPool &pool) = 0;
    // Set by the graph for one call when input 0 is not needed afterwards: a
    // kernel may take its storage for the output instead of allocating. Per
    // thread, as one graph may run on several threads at once.
    static inline thread_local Tensor *donor = nullptr;
};

// Whether this processor has AVX2, and fused multiply-add beside it (the
// vector kernels).
bool haveAvx2();
bool haveAvx2Fma();

// Throws RuntimeError(notImplemented) naming the operator when it is unknown.
std::unique_ptr<Kernel> makeKernel(const NodeDescription &node);
bool isKnownOperator(const std::string &opType);

// Matrix product C[m x n] = A[m x k] * B[k x n] (row-major, leading dimensions
// given), spread over the pool.
void parallelGemm(ThreadPool &pool, size_t m, size_t n, size_t k, const float *a, size_t lda, const float *b,
                  size_t ldb, float *c, size_t ldc);
void singleGemm(size_t m, size_t n, size_t k, const float *a, size_t lda, const float *b, size_t ldb, float *c,
                size_t ldc, bool transposeA = false);
void setBlasThreads(int threads);

// C[m x n] += A[m x k] * B[k x n] (row-major, no transposes), single-threaded.
// The vector kernels copy B's columns into panels (32 columns on AVX-512, 24
// on AVX2 with fused multiply-add) and read A where it lies; each sum runs
// over the whole depth from zero before C's value is added, so both give the
// same bits. The matrix library is the path of any other processor.
enum class FloatKernel { blas, avx2, avx512 };
bool haveAvx512();
FloatKernel bestFloatKernel();
void gemmAccumulate(FloatKernel kernel, size_t m, size_t n, size_t k, const float *a, size_t lda, const float *b,
                    size_t ldb, float *c, size_t ldc);
void gemmAccumulate(size_t m, size_t n, size_t k, const float *a, size_t lda, const float *b, size_t ldb, float *c,
                    size_t ldc);
// The same on the best kernel, then `after` on every element of C's block:
// the bits of the two steps apart, the vector kernels applying it before
// they store.
void gemmAccumulateThen(const Activation &after, size_t m, size_t n, size_t k, const float *a, size_t lda,
                        const float *b, size_t ldb, float *c, size_t ldc);

// C = bias + A B with one bias per row of C, then `after`: the bits of C
// filled with the bias and gemmAccumulateThen, without that pass.
void gemmBiasThen(const Activation &after, const float *bias, size_t m, size_t n, size_t k, const float *a, size_t lda,
                  const float *b, size_t ldb, float *c, size_t ldc);

// A convolution summed tap by tap on AVX-512: C (m x n) = bias, then for each
// tap t, C += A_t B_t, where A_t = a + t m k (m x k, rows k apart) and B_t is
// B from offsets[t] (k rows ldb apart): the bits of C filled with the bias and
// one gemmAccumulate per tap, in the order of the taps.
void tapsProduct512(size_t m, size_t n, size_t k, size_t taps, const size_t *offsets, const float *a, const float *b,
                    size_t ldb, const float *bias, float *c, size_t ldc);

// A constant right operand laid out once in the best vector kernel's panels,
// for C = A B on any number of rows without packing B again: the same bits
// as singleGemm. Needs a vector kernel (bestFloatKernel() is not blas).
class PackedMatrix {
  public:
    PackedMatrix() = default;
    PackedMatrix(const float *b, size_t depth, size_t columns, size_t ldb);
    bool empty() const { return columns_ == 0; }
    size_t depth() const { return depth_; }
    size_t columns() const { return columns_; }
    // C = A B for `rows` rows of A; single-threaded.
    void multiply(size_t rows, const float *a, size_t lda, float *c, size_t ldc) const;

  private:
    size_t depth_ = 0, columns_ = 0;
    bool avx512_ = false; // panels of the AVX-512 kernel
    PackedParts parts_;
    const float *panels_ = nullptr;
};

[[noreturn]] void failKernel(const std::string &message);

} // namespace ocrtool::runtime
