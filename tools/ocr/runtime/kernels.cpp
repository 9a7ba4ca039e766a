#include "tools/ocr/runtime/kernels.h"
#include "tools/ocr/runtime/vector_math.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <immintrin.h>
#include <limits>
#include <numeric>
#include <set>

namespace ocrtool::runtime {

void failKernel(const std::string &message) {
    throw RuntimeError(ErrorCode::fail, message);
}

int64_t NodeDescription::intAttr(const std::string &key, int64_t fallback) const {
    auto it = attributes.find(key);
    return it == attributes.end() ? fallback : it->second.i;
}
float NodeDescription::floatAttr(const std::string &key, float fallback) const {
    auto it = attributes.find(key);
    return it == attributes.end() ? fallback : it->second.f;
}
std::string NodeDescription::stringAttr(const std::string &key, const std::string &fallback) const {
    auto it = attributes.find(key);
    return it == attributes.end() ? fallback : it->second.s;
}
std::vector<int64_t> NodeDescription::intsAttr(const std::string &key) const {
    auto it = attributes.find(key);
    return it == attributes.end() ? std::vector<int64_t>{} : it->second.ints;
}

bool haveAvx2() {
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

bool haveAvx2Fma() {
    static const bool supported = haveAvx2() && __builtin_cpu_supports("fma");
    return supported;
}

namespace {

using vector::Curve;
using vector::curve16;

// e^x for eight lanes: x = n ln 2 + r with |r| <= ln 2 / 2, e^r by a degree-6
// polynomial (within 2 units in the last place of the library's expf), 2^n by
// the exponent bits. Not-a-number stays not-a-number.
__attribute__((target("avx2,fma"))) inline __m256 exp8(__m256 x) {
    x = _mm256_min_ps(_mm256_set1_ps(88.3762626647949f), _mm256_max_ps(_mm256_set1_ps(-87.3365478515625f), x));
    const __m256 n = _mm256_floor_ps(_mm256_fmadd_ps(x, _mm256_set1_ps(1.44269504088896341f), _mm256_set1_ps(0.5f)));
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 y = _mm256_set1_ps(1.9875691500e-4f);
    y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(1.3981999507e-3f));
    y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(8.3334519073e-3f));
    y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(4.1665795894e-2f));
    y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(1.6666665459e-1f));
    y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(5.0000001201e-1f));
    y = _mm256_fmadd_ps(y, _mm256_mul_ps(r, r), r);
    y = _mm256_add_ps(y, _mm256_set1_ps(1.0f));
    const __m256i bits = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(y, _mm256_castsi256_ps(bits));
}

__attribute__((target("avx2,fma"))) inline __m256 curve8(Curve curve, __m256 x) {
    const __m256 one = _mm256_set1_ps(1.0f);
    switch (curve) {
    case Curve::sigmoid:
        return _mm256_div_ps(one, _mm256_add_ps(one, exp8(_mm256_sub_ps(_mm256_setzero_ps(), x))));
    case Curve::swish:
        return _mm256_div_ps(x, _mm256_add_ps(one, exp8(_mm256_sub_ps(_mm256_setzero_ps(), x))));
    case Curve::exp:
        break;
    }
    return exp8(x);
}

__attribute__((target("avx512f"))) void applyCurve512(Curve curve, float *data, size_t count) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16) _mm512_storeu_ps(data + i, curve16(curve, _mm512_loadu_ps(data + i)));
    if (i == count) return;
    const auto rest = static_cast<__mmask16>((1u << (count - i)) - 1);
    _mm512_mask_storeu_ps(data + i, rest, curve16(curve, _mm512_maskz_loadu_ps(rest, data + i)));
}

// The curve of every element, eight at a time (sixteen on AVX-512); the last
// few go through a padded block, so every element takes the same path
// wherever it lies.
__attribute__((target("avx2,fma"))) void applyCurve(Curve curve, float *data, size_t count) {
    if (haveAvx512()) {
        applyCurve512(curve, data, count);
        return;
    }
    size_t i = 0;
    for (; i + 8 <= count; i += 8) _mm256_storeu_ps(data + i, curve8(curve, _mm256_loadu_ps(data + i)));
    if (i == count) return;
    alignas(32) float block[8] = {};
    std::copy(data + i, data + count, block);
    _mm256_store_ps(block, curve8(curve, _mm256_load_ps(block)));
    std::copy(block, block + (count - i), data + i);
}

// y = f(x) for every value, then y * scale + shift when the activation has
// that affine step, in the same pass so the map is read and written once.
template <class F>
__attribute__((always_inline)) inline void eachValue(float *data, size_t count, const Activation &a, F f) {
    if (a.hasAffine()) {
        const float scale = a.outScale, shift = a.outShift;
        for (size_t i = 0; i < count; ++i) data[i] = f(data[i]) * scale + shift;
    } else {
        for (size_t i = 0; i < count; ++i) data[i] = f(data[i]);
    }
}

} // namespace

// The AVX-512 build keeps each multiply and add apart, as the others do:
// a fused multiply-add would round the affine step differently.
__attribute__((target_clones("default", "avx2", "avx512f"), optimize("fp-contract=off"))) void
Activation::apply(float *data, size_t count) const {
    if ((kind == Kind::sigmoid || kind == Kind::swish) && haveAvx2Fma()) {
        applyCurve(kind == Kind::sigmoid ? Curve::sigmoid : Curve::swish, data, count);
        if (hasAffine())
            for (size_t i = 0; i < count; ++i) data[i] = data[i] * outScale + outShift;
        return;
    }
    const float lo = alpha, hi = beta;
    switch (kind) {
    case Kind::none:
        eachValue(data, count, *this, [](float x) { return x; });
        break;
    case Kind::relu:
        eachValue(data, count, *this, [](float x) { return std::max(x, 0.0f); });
        break;
    case Kind::clip:
        eachValue(data, count, *this, [lo, hi](float x) { return std::min(std::max(x, lo), hi); });
        break;
    case Kind::hardSigmoid:
        eachValue(data, count, *this, [lo, hi](float x) { return std::min(std::max(lo * x + hi, 0.0f), 1.0f); });
        break;
    case Kind::hardSwish:
        // A product by a sixth: a division per value cost more than the rest.
        eachValue(data, count, *this,
                  [](float x) { return x * std::min(std::max(x + 3.0f, 0.0f), 6.0f) * (1.0f / 6.0f); });
        break;
    case Kind::sigmoid:
        eachValue(data, count, *this, [](float x) { return 1.0f / (1.0f + std::exp(-x)); });
        break;
    case Kind::swish:
        eachValue(data, count, *this, [](float x) { return x / (1.0f + std::exp(-x)); });
        break;
    }
}

namespace {

const Tensor &input(const std::vector<const Tensor *> &inputs, size_t index, const char *op) {
    if (index >= inputs.size() || !inputs[index])
        failKernel(std::string(op) + ": missing input " + std::to_string(index));
    return *inputs[index];
}

bool present(const std::vector<const Tensor *> &inputs, size_t index) {
    return index < inputs.size() && inputs[index] != nullptr;
}

int64_t normaliseAxis(int64_t axis, size_t rank, const char *op) {
    int64_t r = static_cast<int64_t>(rank);
    if (axis < -r || axis >= std::max<int64_t>(r, 1)) failKernel(std::string(op) + ": axis out of range");
    return axis < 0 ? axis + r : axis;
}

std::vector<int64_t> readInts(const Tensor &t) {
    if (t.type() == ElementType::int64) return t.intValues();
    std::vector<int64_t> values(t.elementCount());
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int64_t>(t.data()[i]);
    return values;
}

std::vector<float> readFloats(const Tensor &t) {
    if (t.type() == ElementType::float32) return std::vector<float>(t.data(), t.data() + t.elementCount());
    std::vector<float> values(t.elementCount());
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(t.intValues()[i]);
    return values;
}

// ---------------------------------------------------------------- element-wise

std::vector<int64_t> broadcastShape(const std::vector<int64_t> &a, const std::vector<int64_t> &b, const char *op) {
    size_t rank = std::max(a.size(), b.size());
    std::vector<int64_t> out(rank);
    for (size_t i = 0; i < rank; ++i) {
        int64_t da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
        int64_t db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
        if (da != db && da != 1 && db != 1) failKernel(std::string(op) + ": shapes cannot be broadcast");
        out[i] = da == 1 ? db : da;
    }
    return out;
}

struct BroadcastPlan {
    // Dimensions from outer to inner after merging; strides are element strides or 0.
    std::vector<int64_t> sizes, strideA, strideB;
};

BroadcastPlan planBroadcast(const std::vector<int64_t> &out, const std::vector<int64_t> &a,
                            const std::vector<int64_t> &b) {
    size_t rank = out.size();
    std::vector<int64_t> sa(rank), sb(rank);
    int64_t accA = 1, accB = 1;
    for (size_t k = rank; k-- > 0;) {
        int64_t da = k < rank - a.size() ? 1 : a[k - (rank - a.size())];
        int64_t db = k < rank - b.size() ? 1 : b[k - (rank - b.size())];
        sa[k] = (da == 1 && out[k] != 1) ? 0 : accA;
        sb[k] = (db == 1 && out[k] != 1) ? 0 : accB;
        accA *= da;
        accB *= db;
    }
    BroadcastPlan plan;
    for (size_t k = 0; k < rank; ++k) {
        if (out[k] == 1) continue;
        if (!plan.sizes.empty()) {
            int64_t n = out[k];
            // Merge into the previous (outer) dimension when strides line up.
            if (plan.strideA.back() == sa[k] * n && plan.strideB.back() == sb[k] * n) {
                plan.sizes.back() *= n;
                plan.strideA.back() = sa[k];
                plan.strideB.back() = sb[k];
                continue;
            }
        }
        plan.sizes.push_back(out[k]);
        plan.strideA.push_back(sa[k]);
        plan.strideB.push_back(sb[k]);
    }
    if (plan.sizes.empty()) {
        plan.sizes.push_back(1);
        plan.strideA.push_back(0);
        plan.strideB.push_back(0);
    }
    return plan;
}

template <class F>
void binaryFloat(const Tensor &A, const Tensor &B, Tensor &out, ThreadPool &pool, F f, const char *op,
                 Tensor *donor = nullptr) {
    auto shape = broadcastShape(A.shape(), B.shape(), op);
    const std::vector<int64_t> shapeA = A.shape(), shapeB = B.shape();
    const float *a = A.data();
    const float *b = B.data();
    // Element i of the output reads element i of A only, so A's storage can take the result.
    if (donor && donor == &A && donor->uniquelyOwned() && donor->type() == ElementType::float32 && shapeA == shape &&
        a != b)
        out = std::move(*donor);
    else
        out = Tensor::uninitialized(shape);
    float *o = out.mutableData();
    size_t total = out.elementCount();
    if (total == 0) return;
    if (shapeA == shapeB) {
        pool.parallelBlocks(total, 1 << 16, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) o[i] = f(a[i], b[i]);
        });
        return;
    }
    BroadcastPlan plan = planBroadcast(shape, shapeA, shapeB);
    size_t dims = plan.sizes.size();
    int64_t inner = plan.sizes.back();
    int64_t ia = plan.strideA.back(), ib = plan.strideB.back();
    size_t outer = total / static_cast<size_t>(inner);
    auto runRows = [&](size_t begin, size_t end) {
        for (size_t row = begin; row < end; ++row) {
            // Offsets of this row from its multi-index.
            size_t rest = row;
            int64_t offA = 0, offB = 0;
            for (size_t d = dims - 1; d-- > 0;) {
                int64_t idx = static_cast<int64_t>(rest % plan.sizes[d]);
                rest /= plan.sizes[d];
                offA += idx * plan.strideA[d];
                offB += idx * plan.strideB[d];
            }
            float *dst = o + row * inner;
            const float *pa = a + offA;
            const float *pb = b + offB;
            if (ia == 1 && ib == 1) {
                for (int64_t i = 0; i < inner; ++i) dst[i] = f(pa[i], pb[i]);
            } else if (ia == 1) {
                float vb = *pb;
                for (int64_t i = 0; i < inner; ++i) dst[i] = f(pa[i], vb);
            } else if (ib == 1) {
                float va = *pa;
                for (int64_t i = 0; i < inner; ++i) dst[i] = f(va, pb[i]);
            } else {
                float v = f(*pa, *pb);
                for (int64_t i = 0; i < inner; ++i) dst[i] = v;
            }
        }
    };
    pool.parallelBlocks(outer, std::max<size_t>(1, (1 << 16) / static_cast<size_t>(inner)), runRows);
}

template <class F> void binaryInt(const Tensor &A, const Tensor &B, Tensor &out, F f, const char *op) {
    auto shape = broadcastShape(A.shape(), B.shape(), op);
    std::vector<int64_t> a = readInts(A), b = readInts(B);
    size_t total = elementCountOf(shape);
    std::vector<int64_t> values(total);
    size_t rank = shape.size();
    for (size_t i = 0; i < total; ++i) {
        size_t rest = i;
        size_t offA = 0, offB = 0, mulA = 1, mulB = 1;
        for (size_t k = rank; k-- > 0;) {
            size_t idx = rest % shape[k];
            rest /= shape[k];
            size_t ka = k + A.shape().size(), kb = k + B.shape().size();
            if (ka >= rank) {
                int64_t d = A.shape()[ka - rank];
                offA += (d == 1 ? 0 : idx) * mulA;
                mulA *= d;
            }
            if (kb >= rank) {
                int64_t d = B.shape()[kb - rank];
                offB += (d == 1 ? 0 : idx) * mulB;
                mulB *= d;
            }
        }
        values[i] = f(a[offA], b[offB]);
    }
    out = Tensor::ints(shape, std::move(values));
}

class BinaryKernel : public Kernel {
  public:
    explicit BinaryKernel(std::string op) : op_(std::move(op)) {}
    void run(const std::vector<const Tensor *> &in, std::vector<Tensor> &out, ThreadPool &pool) override {
        const Tensor &a = input(in, 0, op_.c_str());
        const Tensor &b = input(in, 1, op_.c_str());
        if (a.type() == ElementType::int64 && b.type() == ElementType::int64) {
            if (op_ == "Add")
                binaryInt(a, b, out[0], std::plus<int64_t>(), "Add");
            else if (op_ == "Sub")
                binaryInt(a, b, out[0], std::minus<int64_t>(), "Sub");
            else if (op_ == "Mul")
                binaryInt(a, b, out[0], std::multiplies<int64_t>(), "Mul");
            else if (op_ == "Div")
                binaryInt(
                    a, b, out[0], [](int64_t x, int64_t y) { return y == 0 ? 0 : x / y; }, "Div");
            else
                failKernel(op_ + ": integer inputs are not supported");
            return;
        }
        if (a.type() != ElementType::float32 || b.type() != ElementType::float32)
            failKernel(op_ + ": mixed element types");
        if (op_ == "Add")
            binaryFloat(
                a, b, out[0], pool, [](float x, float y) { return x + y; }, "Add", donor);
        else if (op_ == "Sub")
            binaryFloat(
                a, b, out[0], pool, [](float x, float y) { return x - y; }, "Sub", donor);
        else if (op_ == "Mul")
            binaryFloat(
                a, b, out[0], pool, [](float x, float y) { return x * y; }, "Mul", donor);
        else if (op_ == "Div")
            binaryFloat(
                a, b, out[0], pool, [](float x, float y) { return x / y; }, "Div", donor);
        else if (b.elementCount() == 1 && b.data()[0] == 2.0f)
            binaryFloat(
                a, b, out[0], pool, [](float x, float) { return x * x; }, "Pow", donor);
        else
            binaryFloat(
                a, b, out[0], pool, [](float x, float y) { return std::pow(x, y); }, "Pow", donor);
    }

  private:
    std::string op_;
};

class UnaryKernel : public Kernel {
  public:
    UnaryKernel(std::string op, Activation activation) : op_(std::move(op)), activation_(activation) {}
    void run(const std::vector<const Tensor *> &in, std::vector<Tensor> &out, ThreadPool &pool) override {
        const Tensor &x = input(in, 0, op_.c_str());
        if (x.type() != ElementType::float32) failKernel(op_ + ": expects a float tensor");
        Activation act = activation_;
        if (op_ == "Clip" && (present(in, 1) || present(in, 2))) {
            act.alpha = present(in, 1) ? readFloats(*in[1]).at(0) : -std::numeric_limits<float>::infinity();
            act.beta = present(in, 2) ? readFloats(*in[2]).at(0) : std::numeric_limits<float>::infinity();
        }
        if (donor == &x && x.uniquelyOwned()) {
            out[0] = std::move(*donor);
        } else {
            out[0] = Tensor::uninitialized(x.shape());
            std::copy_n(x.data(), x.elementCount(), out[0].mutableData());
        }
        float *data = out[0].mutableData();
        if (op_ == "Sqrt") {
            for (size_t i = 0; i < out[0].elementCount(); ++i) data[i] = std::sqrt(data[i]);
            return;
        }
        pool.parallelBlocks(out[0].elementCount(), 1 << 16,
                            [&](size_t begin, size_t end) { act.apply(data + begin, end - begin); });
    }

  private:
    std::string op_;
    Activation activation_;
};

Activation activationFor(const NodeDescription &node) {
    Activation a;
    const std::string &op = node.opType;
    if (op == "Relu")
        a.kind = Activation::Kind::relu;
    else if (op == "Sigmoid")
        a.kind = Activation::Kind::sigmoid;
    else if (op == "HardSigmoid") {
        a.kind = Activation::Kind::hardSigmoid;
        a.alpha = node.floatAttr("alpha", 0.2f);
        a.beta = node.floatAttr("beta", 0.5f);
    } else if (op == "HardSwish")
        a.kind = Activation::Kind::hardSwish;
    else if (op == "Clip") {
        a.kind = Activation::Kind::clip;
        a.alpha = node.floatAttr("min", -std::numeric_limits<float>::infinity());
        a.beta = node.floatAttr("max", std::numeric_limits<float>::infinity());
    }
    return a;
}

// -------------------------------------------------------------- shape handling

class ShapeKernel : public Kernel {
  public:
    void run(const std::vector<const Tensor *> &in, std::vector<Tensor> &out, ThreadPool &) override {
        const auto &shape = input(in, 0, "Shape").shape();
        out[0] = Tensor::ints({static_cast<int64_t>(shape.size())}, shape);
    }
};

class CastKernel : public Kernel {
  public:
    explicit CastKernel(int64_t to) : to_(to) {}
    void run(const std::vector<const Tensor *> &in, std::vector<Tensor> &out, ThreadPool &) override {
        const Tensor &x = input(in, 0, "Cast");
        bool toFloat = to_ == 1 || to_ == 10 || to_ == 11;
        if (toFloat) {
            out[0] = Tensor::floats(x.shape(), readFloats(x));
        } else {
            std::vector<int64_t> values = readInts(x);
            if (to_ == 6)
                for (auto &v : values) v = static_cast<int32_t>(v);
            if (to_ == 9)
                for (auto &v : values) v = v != 0;
            out[0] = Tensor::ints(x.shape(), std::move(values));
        }
    }

  private:
    int64_t to_;
};

// Copies a tensor's elements into a new shape of the same count.
void reshapeInto(const Tensor &x, std::vector<int64_t> shape, Tensor &out) {
    if (elementCountOf(shape) != x.elementCount()) failKernel("Reshape: element count does not match");
    out = x.reshaped(std::move(shape));
}

class ReshapeKernel : public Kernel {
  public:
    explicit ReshapeKernel(bool allowZero) : allowZero_(allowZero) {}
    void run(const std::vector<const Tensor *> &in, std::vector<Tensor> &out, ThreadPool &) override {
        const Tensor &x = input(in, 0, "Reshape");
        std::vector<int64_t> shape = readInts(input(in, 1, "Reshape"));
        int64_t known = 1;
        int inferred = -1;
        for (size_t i = 0; i < shape.size(); ++i) {
            if (shape[i] == 0 && !allowZero_) {
                if (i >= x.shape().size()) failKernel("Reshape: zero dimension beyond the input's rank");
                shape[i] = x.shape()[i];
            }
            if (shape[i] == -1) {
                if (inferred >= 0) failKernel("Reshape: more than one inferred dimension");
                inferred = static_cast<int>(i);
            } else if (shape[i] < 0) {
                failKernel("Reshape: negative dimension");
            } else {
                known *= shape[i];
            }
        }
        if (inferred >= 0) {
            if (known == 0 || static_cast<int64_t>(x.elementCount()) % known != 0)
                failKernel("Reshape: cannot infer dimension");
            shape[inferred] = static_cast<int64_t>(x.elementCount()) / known;
        }
        reshapeInto(x, std::move(shape), out[0]);
    }

  private:
    bool allowZero_;
};

class SqueezeKernel : public Kernel {
  public:
    SqueezeKernel(std::vector<int64_t> axes, bool fromInput) : axes_(std::move(axes)), fromInput_(fromInput) {}
    void run(const std::vector<const Tensor *> &in, std::vector<Tensor> &out, ThreadPool &) override {
        const Tensor &x = input(in, 0, "Squeeze");
        std::vector<int64_t> axes = fromInput_ && present(in, 1) ? readInts(*in[1]) : axes_;
        std::set<int64_t> drop;
        for (int64_t a : axes) {
            int64_t axis = normaliseAxis(a, x.shape().size(), "Squeeze");
            if (x.shape()[axis] != 1) failKernel("Squeeze: dimension is not 1");
            drop.insert(axis);
        }
        std::vector<int64_t> shape;
        for (size_t i = 0; i < x.shape().size(); ++i) {
            bool squeeze = axes.empty() ? x.shape()[i] == 1 : drop.count(static_cast<int64_t>(i)) != 0;
            if (!squeeze) shape.push_back(x.shape()[i]);
        }
        reshapeInto(x, std::move(shape), out[0]);
    }

  private:
    std::vector<int64_t> axes_;
    bool fromInput_;
};

class UnsqueezeKernel : public Kernel {
  public:
    UnsqueezeKernel(std::vector<int64_t> axes, bool fromInput) : axes_(std::move(axes)), fromInput_(fromInput) {}
    void run(const std::vector<const Tensor *> &in, std::vector<Tensor> &out, ThreadPool &) override {
        const Tensor &x = input(in, 0, "Unsqueeze");
        std::vector<int64_t> axes = fromInput_ ? readInts(input(in, 1, "Unsqueeze")) : axes_;
        size_t rank = x.shape().size() + axes.size();
        std::set<int64_t> add;
        for (int64_t a : axes) add.insert(normaliseAxis(a, rank, "Unsqueeze"));
        std::vector<int64_t> shape;
        size_t next = 0;
        for (size_t i = 0; i < rank; ++i)
            shape.push_back(add.count(static_cast<int64_t>(i)) ? 1 : x.shape().at(next++));
        reshapeInto(x, std::move(shape), out[0]);
    }

  private:
    std::vector<int64_t> axes_;
    bool fromInput_;
};

class FlattenKernel : public Kernel {
  public:
    explicit FlattenKernel(int64_t axis) : axis_(axis) {}
    void run(const std::vector<const Tensor *> &in, std::vector<Tensor> &out, ThreadPool &) override {
        const Tensor &x = input(in, 0, "Flatten");
        int64_t rank = static_cast<int64_t>(x.shape().size());
        int64_t axis = axis_ < 0 ? axis_ + rank : axis_;
        if (axis < 0 || axis > rank) failKernel("Flatten: axis out of range");
        int64_t outer = 1;
        for (int64_t i = 0; i < axis; ++i) outer *= x.shape()[i];
        reshapeInto(x, {outer, outer == 0 ? 0 : static_cast<int64_t>(x.elementCount()) / outer}, out[0]);
    }

  private:
    int64_t axis_;
};

// Nearest-neighbour resizing: the source index of every output coordinate
// along each axis, worked out once per input shape.
class ResizePlan {
  public:
    explicit ResizePlan(const NodeDescription &node) : opset_(node.opset) {
        mode_ = node.stringAttr("mode", "nearest");
        transform_ = node.stringAttr("coordinate_transformation_mode", opset_ >= 11 ? "half_pixel" : "asymmetric");
        nearest_ = node.stringAttr("nearest_mode", "round_prefer_floor");
        if (mode_ != "nearest") failKernel("Resize: mode " + mode_ + " is not supported");
        static const std::set<std::string> transforms{"asymmetric", "half_pixel", "pytorch_half_pixel",
                                                      "align_corners"};
        if (!transforms.count(transform_))
            failKernel("Resize: coordinate transformation " + transform_ + " is not supported");
        static const std::set<std::string> modes{"floor", "ceil", "round_prefer_floor", "round_prefer_ceil"};
        if (!modes.count(nearest_)) failKernel("Resize: nearest mode " + nearest_ + " is not supported");
    }

    // Scales and sizes from the operator's inputs after the data; null where left out.
    void prepare(const std::vector<int64_t> &inShape, const std::vector<const Tensor *> &parameters) {
        size_t rank = inShape.size();
        std::vector<float> scales;
        std::vector<int64_t> sizes;
        size_t scalesIndex = opset_ >= 11 ? 1 : 0;
        if (present(parameters, scalesIndex) && parameters[scalesIndex]->elementCount() > 0)
            scales = readFloats(*parameters[scalesIndex]);
        if (opset_ >= 11 && present(parameters, 2) && parameters[2]->elementCount() > 0)
            sizes = readInts(*parameters[2]);
        shape.assign(rank, 0);
        if (!sizes.empty()) {
            if (sizes.size() != rank) failKernel("Resize: sizes do not match the rank");
            for (int64_t v : sizes)
                if (v < 0) failKernel("Resize: negative size");
            shape = sizes;
            scales.resize(rank);
            for (size_t k = 0; k < rank; ++k)
                scales[k] = inShape[k] ? static_cast<float>(sizes[k]) / static_cast<float>(inShape[k]) : 1.0f;
        } else {
            if (scales.size() != rank) failKernel("Resize: scales do not match the rank");
            for (size_t k = 0; k < rank; ++k) {
                float extent = std::floor(static_cast<float>(inShape[k]) * scales[k]);
                if (!(extent >= 0) || extent > 1e9f) failKernel("Resize: bad scale");
                shape[k] = static_cast<int64_t>(extent);
            }
        }
        maps.assign(rank, {});
        for (size_t k = 0; k < rank; ++k) {
            int64_t inLen = inShape[k], outLen = shape[k];
            maps[k].resize(outLen);
            for (int64_t o = 0; o < outLen; ++o) {
                double s = scales[k], pos;
                if (transform_ == "asymmetric")
                    pos = o / s;
                else if (transform_ == "align_corners")
                    pos = outLen > 1 ? o * double(inLen - 1) / double(outLen - 1) : 0;
                else if (transform_ == "pytorch_half_pixel")
                    pos = outLen > 1 ? (o + 0.5) / s - 0.5 : 0;
                else
                    pos = (o + 0.5) / s - 0.5;
                double idx;
                if (nearest_ == "floor")
                    idx = std::floor(pos);
                else if (nearest_ == "ceil")
                    idx = std::ceil(pos);
                else if (nearest_ == "round_prefer_ceil")
                    idx = std::floor(pos + 0.5);
                else
                    idx = std::ceil(pos - 0.5);
                maps[k][o] = std::clamp<int64_t>(static_cast<int64_t>(idx), 0, inLen - 1);
            }
        }
        inStride.assign(rank, 1);
        for (size_t k = rank; k-- > 1;) inStride[k - 1] = inStride[k] * inShape[k];
    }

    // Rows [begin, end) of the resized tensor (rows along its last axis), each
    // combined into dst with f(dst, source), rows `ld` apart.
    template <class F> void rows(const float *x, size_t begin, size_t end, float *dst, size_t ld, F f) const {
        const size_t rank = shape.size();
        const int64_t inner = shape[rank - 1];
        const auto &lastMap = maps[rank - 1];
        for (size_t row = begin; row < end; ++row) {
            size_t rest = row;
            int64_t src = 0;
            for (size_t k = rank - 1; k-- > 0;) {
                int64_t idx = static_cast<int64_t>(rest % shape[k]);
                rest /= shape[k];
                src += maps[k][idx] * inStride[k];
            }
            const float *s = x + src;
            float *d = dst + (row - begin) * ld;
            for (int64_t i = 0; i < inner; ++i) d[i] = f(d[i], s[lastMap[i]]);
        }
    }

    std::vector<int64_t> shape;
    std::vector<std::vector<int64_t>> maps;
    std::vector<int64_t> inStride;

  private:
    int opset_;
    std::string mode_, transform_, nearest_;
};

std::vector<const Tensor *> after(const std::vector<const Tensor *> &in, size_t first) {
    return first < in.size() ? std::vector<const Tensor *>(in.begin() + first, in.end())
                             : std::vector<const Tensor *>{};
}

class ConcatKernel : public Kernel {
  public:
    explicit ConcatKernel(const NodeDescription &node) : axis_(node.intAttr("axis", 0)) {
        for (const auto &resize : node.resizedOperands) {
            if (!resize) {
                plans_.emplace_back();
                continue;
            }
            plans_.push_back(std::make_unique<ResizePlan>(*resize));
            parameters_.emplace_back(resize->constantInputs.begin() + 1, resize->constantInputs.end());
        }
    }
    void run(const std::vector<const Tensor *> &in, std::vector<Tensor> &out, ThreadPool &pool) override {
        const Tensor &first = input(in, 0, "Concat");
        // Inputs that are resized on the way in are written straight into place.
        std::vector<std::vector<int64_t>> shapes;
        for (size_t i = 0, p = 0; i < in.size(); ++i) {
            const Tensor &t = input(in, i, "Concat");
            if (i < plans_.size() && plans_[i]) {
                if (t.type() != ElementType::float32 || t.shape().empty()) failKernel("Resize: expects a float tensor");
                plans_[i]->prepare(t.shape(), parameters_[p++]);
                shapes.push_back(plans_[i]->shape);
            } else {
                shapes.push_back(t.shape());
            }
        }
        size_t rank = shapes[0].size();
        int64_t axis = normaliseAxis(axis_, rank, "Concat");
        std::vector<int64_t> shape = shapes[0];
        shape[axis] = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            const Tensor &t = *in[i];
            if (shapes[i].size() != rank || t.type() != first.type()) failKernel("Concat: inputs do not match");
            for (size_t d = 0; d < rank; ++d)
                if (static_cast<int64_t>(d) != axis && shapes[i][d] != shapes[0][d])
                    failKernel("Concat: inputs do not match");
            shape[axis] += shapes[i][axis];
        }
        size_t outer = 1, innerOut = 1;
        for (int64_t d = 0; d < axis; ++d) outer *= shape[d];
        for (size_t d = axis; d < rank; ++d) innerOut *= shape[d];
        bool isInt = first.type() == ElementType::int64;
        if (isInt)
            out[0] = Tensor::ints(shape, std::vector<int64_t>(elementCountOf(shape)));
        else
            out[0] = Tensor::uninitialized(shape);
        size_t offset = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            const Tensor *t = in[i];
            size_t inner = elementCountOf(shapes[i]) / std::max<size_t>(outer, 1);
            if (i < plans_.size() && plans_[i]) {
                // Each block of the output is whole rows of the resized input.
                const size_t last = static_cast<size_t>(shapes[i].back());
                const size_t rowsPerBlock = last ? inner / last : 0;
                float *o = out[0].mutableData();
                pool.parallelBlocks(outer * rowsPerBlock, 64, [&](size_t begin, size_t end) {
                    for (size_t row = begin; row < end; ++row) {
                        size_t block = row / rowsPerBlock, within = row % rowsPerBlock;
                        plans_[i]->rows(t->data(), row, row + 1, o + block * innerOut + offset + within * last, last,
                                        [](float, float v) { return v; });
                    }
                });
                offset += inner;
                continue;
            }
            for (size_t o = 0; o < outer; ++o) {
                if (isInt)
                    std::copy_n(t->intValues().data() + o * inner, inner,
                                out[0].mutableIntValues().data() + o * innerOut + offset);
                else
                    std::memcpy(out[0].mutableData() + o * innerOut + offset, t->data() + o * inner,
                                inner * sizeof(float));
            }
            offset += inner;
        }
    }

  private:
    int64_t axis_;
    std::vector<std::unique_ptr<ResizePlan>> plans_;
    std::vector<std::vector<const Tensor *>> parameters_;
};

class SliceKernel : public Kernel {
  public:
    SliceKernel(const NodeDescription &node)
        : fromInputs_(node.opset >= 10), starts_(node.intsAttr("starts")), ends_(node.intsAttr("ends")),
          axes_(node.intsAttr("axes")) {}
    void run(const std::vector<const Tensor *> &in, std::vector<Tensor> &out, ThreadPool &) override {
        const Tensor &x = input(in, 0, "Slice");
        std::vector<int64_t> starts = starts_, ends = ends_, axes = axes_, steps;
        if (fromInputs_) {
            starts = readInts(input(in, 1, "Slice"));
            ends = readInts(input(in, 2, "Slice"));
            axes = present(in, 3) ? readInts(*in[3]) : std::vector<int64_t>{};
            if (present(in, 4)) steps = readInts(*in[4]);
        }
        if (axes.empty())
            for (size_t i = 0; i < starts.size(); ++i) axes.push_back(static_cast<int64_t>(i));
        if (steps.empty()) steps.assign(starts.size(), 1);
        if (ends.size() != starts.size() || axes.size() != starts.size() || steps.size() != starts.size())
            failKernel("Slice: starts, ends, axes and steps differ in length");
        size_t rank = x.shape().size();
        std::vector<int64_t> begin(rank, 0), step(rank, 1), shape = x.shape();
        for (size_t i = 0; i < starts.size(); ++i) {
            int64_t axis = normaliseAxis(axes[i], rank, "Slice");
            int64_t dim = x.shape()[axis];
            int64_t s = steps[i];
            if (s == 0) failKernel("Slice: step 0");
            int64_t st = starts[i] < 0 ? starts[i] + dim : starts[i];
            int64_t en = ends[i] < 0 ? ends[i] + dim : ends[i];
            if (s > 0) {
                st = std::clamp<int64_t>(st, 0, dim);
                en = std::clamp<int64_t>(en, 0, dim);
                shape[axis] = en > st ? (en - st + s - 1) / s : 0;
            } else {
                st = std::clamp<int64_t>(st, 0, dim - 1);
                en = std::clamp<int64_t>(en, -1, dim - 1);
                shape[axis] = st > en ? (st - en - s - 1) / (-s) : 0;
            }
            begin[axis] = st;
            step[axis] = s;
        }
        size_t total = elementCountOf(shape);
        std::vector<int64_t> inStride(rank, 1);
        for (size_t k = rank; k-- > 1;) inStride[k - 1] = inStride[k] * x.shape()[k];
        bool isInt = x.type() == ElementType::int64;
        if (!isInt && rank > 0) {
            // Float maps row by row: the attention blocks slice large ones.
            Tensor result = Tensor::uninitialized(shape);
            const int64_t inner = shape[rank - 1], innerStep = step[rank - 1] * inStride[rank - 1];
            const size_t rows = inner > 0 ? total / static_cast<size_t>(inner) : 0;
            float *o = result.mutableData();
            for (size_t row = 0; row < rows; ++row) {
                size_t rest = row;
                int64_t src = begin[rank - 1] * inStride[rank - 1];
                for (size_t k = rank - 1; k-- > 0;) {
                    int64_t idx = static_cast<int64_t>(rest % shape[k]);
                    rest /= shape[k];
                    src += (begin[k] + idx * step[k]) * inStride[k];
                }
                const float *from = x.data() + src;
                float *to = o + row * static_cast<size_t>(inner);
                if (innerStep == 1)
                    std::memcpy(to, from, static_cast<size_t>(inner) * sizeof(float));
                else
                    for (int64_t j = 0; j < inner; ++j) to[j] = from[j * innerStep];
            }
            out[0] = std::move(result);
            return;
        }
        std::vector<float> fv(isInt ? 0 : total);
        std::vector<int64_t> iv(isInt ? total : 0);
        for (size_t i = 0; i < total; ++i) {
            size_t rest = i;
            int64_t src = 0;
            for (size_t k = rank; k-- > 0;) {
                int64_t idx = static_cast<int64_t>(rest % shape[k]);
                rest /= shape[k];
                src += (begin[k] + idx * step[k]) * inStride[k];
            }
            if (isInt)
                iv[i] = x.intValues()[src];
            else
                fv[i] = x.data()[src];
        }
        out[0] = isInt ? Tensor::ints(shape, std::move(iv)) : Tensor::floats(shape, std::move(fv));
    }

  private:
    bool fromInputs_;
    std::vector<int64_t> starts_, ends_, axes_;
};

class TransposeKernel : public Kernel {
  public:
    explicit TransposeKernel(std::vector<int64_t> perm) : perm_(std::move(perm)) {}
    void run(const std::vector<const Tensor *> &in, std::vector<Tensor> &out, ThreadPool &pool) override {
        const Tensor &x = input(in, 0, "Transpose");
        size_t rank = x.shape().size();
        std::vector<int64_t> perm = perm_;
        if (perm.empty())
            for (size_t i = 0; i < rank; ++i) perm.push_back(static_cast<int64_t>(rank - 1 - i));
        if (perm.size() != rank) failKernel("Transpose: permutation does not match the rank");
        std::vector<int64_t> inStride(rank, 1);
        for (size_t k = rank; k-- > 1;) inStride[k - 1] = inStride[k] * x.shape()[k];
        std::vector<int64_t> shape(rank), stride(rank);
        for (size_t k = 0; k < rank; ++k) {
            int64_t p = normaliseAxis(perm[k], rank, "Transpose");
            shape[k] = x.shape()[p];
            stride[k] = inStride[p];
        }
        size_t total = elementCountOf(shape);
        bool isInt = x.type() == ElementType::int64;
        if (isInt)
            out[0] = Tensor::ints(shape, std::vector<int64_t>(total));
        else
            out[0] = Tensor::uninitialized(shape);
        if (total == 0) return;
        int64_t inner = rank ? shape[rank - 1] : 1;
        int64_t innerStride = rank ? stride[rank - 1] : 1;
        size_t rows = total / static_cast<size_t>(inner);
        pool.parallelBlocks(rows, 256, [&](size_t beginRow, size_t endRow) {
            for (size_t row = beginRow; row < endRow; ++row) {
                size_t rest = row;
                int64_t src = 0;
                for (size_t k = rank - 1; k-- > 0;) {
                    int64_t idx = static_cast<int64_t>(rest % shape[k]);
                    rest /= shape[k];
                    src += idx * stride[k];
                }
                if (isInt) {
                    for (int64_t i = 0; i < inner; ++i)
                        out[0].mutableIntValues()[row * inner + i] = x.intValues()[src + i * innerStride];
                } else {
                    float *dst = out[0].mutableData() + row * inner;
                    const float *s = x.data() + src;
                    for (int64_t i = 0; i < inner; ++i) dst[i] = s[i * innerStride];
                }
            }
        });
    }

  private:
    std::vector<int64_t> perm_;
};

// ------------------------------------------------------------ reductions etc.

class ReduceMeanKernel : public Kernel {
  public:
    ReduceMeanKernel(std::vector<int64_t> axes, bool keepDims) : axes_(std::move(axes)), keepDims_(keepDims) {}
    void run(const std::vector<const Tensor *> &in, std::vector<Tensor> &out, ThreadPool &) override {
        const Tensor &x = input(in, 0, "ReduceMean");
        size_t rank = x.shape().size();
        std::vector<bool> reduce(rank, axes_.empty());
        for (int64_t a : axes_) reduce[normaliseAxis(a, rank, "ReduceMean")] = true;
        std::vector<int64_t> kept(rank);
        size_t count = 1;
        for (size_t k = 0; k < rank; ++k) {
            kept[k] = reduce[k] ? 1 : x.shape()[k];
            if (reduce[k]) count *= x.shape()[k];
        }
        std::vector<float> sums(elementCountOf(kept), 0.0f);
        size_t total = x.elementCount();
        const float *data = x.data();
        bool lastOnly = rank > 0 && reduce[rank - 1] && std::count(reduce.begin(), reduce.end(), true) == 1;
        if (lastOnly) {
            size_t inner = x.shape()[rank - 1];
            for (size_t r = 0; r < sums.size(); ++r) {
                double s = 0;
                for (size_t i = 0; i < inner; ++i) s += data[r * inner + i];
                sums[r] = static_cast<float>(s);
            }
        } else {
            for (size_t i = 0; i < total; ++i) {
                size_t rest = i, dst = 0, mul = 1;
                for (size_t k = rank; k-- > 0;) {
                    size_t idx = rest % x.shape()[k];
                    rest /= x.shape()[k];
                    if (!reduce[k]) dst += idx * mul;
                    mul *= kept[k];
                }
                sums[dst] += data[i];
            }
        }
        for (auto &s : sums) s = count ? s / static_cast<float>(count) : 0.0f;
        std::vector<int64_t> shape;
        for (size_t k = 0; k < rank; ++k)
            if (!reduce[k] || keepDims_) shape.push_back(kept[k]);
        out[0] = Tensor::floats(shape, std::move(sums));
    }

  private:
    std::vector<int64_t> axes_;
    bool keepDims_;
};

// One contiguous row of a softmax whose largest value is m: the exponentials
// eight at a time, summed in eight lanes and then lane by lane.
// Sums of `count` planes, each in order as one loop would add it: a sum
// waits on each addition before the next, so eight planes are summed side
// by side, every one of them to the same bits as alone.
template <size_t Together> void planeSumsTogether(const float *src, size_t plane, float *sums) {
    float r[Together] = {};
    for (size_t j = 0; j < plane; ++j)
        for (size_t c = 0; c < Together; ++c) r[c] += src[c * plane + j];
    std::copy_n(r, Together, sums);
}

void planeSums(const float *src, size_t plane, size_t count, float *sums) {
    constexpr size_t kTogether = 8;
    size_t i = 0;
    for (; i + kTogether <= count; i += kTogether) planeSumsTogether<kTogether>(src + i * plane, plane, sums + i);
    // The last few side by side too: one alone waited on every addition.
    const float *p = src + i * plane;
    switch (count - i) {
    case 7:
        return planeSumsTogether<7>(p, plane, sums + i);
    case 6:
        return planeSumsTogether<6>(p, plane, sums + i);
    case 5:
        return planeSumsTogether<5>(p, plane, sums + i);
    case 4:
        return planeSumsTogether<4>(p, plane, sums + i);
    case 3:
        return planeSumsTogether<3>(p, plane, sums + i);
    case 2:
        return planeSumsTogether<2>(p, plane, sums + i);
    case 1:
        return planeSumsTogether<1>(p, plane, sums + i);
    default:
        return;
    }
}

// The largest value of a plane; the lanes' order does not change it.
constexpr size_t kLanes = 32;

__attribute__((target_clones("default", "avx2", "avx512f"))) float planeMaximum(const float *src, size_t count) {
    float lanes[kLanes];
    std::fill_n(lanes, kLanes, -std::numeric_limits<float>::infinity());
    size_t j = 0;
    for (; j + kLanes <= count; j += kLanes)
        for (size_t l = 0; l < kLanes; ++l) lanes[l] = lanes[l] < src[j + l] ? src[j + l] : lanes[l];
    float best = -std::numeric_limits<float>::infinity();
    for (float v : lanes) best = std::max(best, v);
    for (; j < count; ++j) best = std::max(best, src[j]);
    return best;
}

__attribute__((target("avx2,fma"))) void softmaxRow(const float *s, float *d, size_t n, float m) {
    for (size_t j = 0; j < n; ++j) d[j] = s[j] - m;
    applyCurve(Curve::exp, d, n);
    __m256 lanes = _mm256_setzero_ps();
    size_t j = 0;
    for (; j + 8 <= n; j += 8) lanes = _mm256_add_ps(lanes, _mm256_loadu_ps(d + j));
    alignas(32) float partial[8];
    _mm256_store_ps(partial, lanes);
    float sum = 0;
    for (float p : partial) sum += p;
    for (; j < n; ++j) sum += d[j];
    const float scale = 1.0f / sum;
    for (j = 0; j < n; ++j) d[j] *= scale;
}

class SoftmaxKernel : public Kernel {
  public:
    SoftmaxKernel(int64_t axis, bool coerce2d) : axis_(axis), coerce2d_(coerce2d) {}
    void run(const std::vector<const Tensor *> &in, std::vector<Tensor> &out, ThreadPool &pool) override {
        const Tensor &x = input(in, 0, "Softmax");
        size_t rank = x.shape().size();
        int64_t axis = normaliseAxis(axis_, rank, "Softmax");
        size_t outer = 1, n = 1, inner = 1;
        for (int64_t k = 0; k < axis; ++k) outer *= x.shape()[k];
        if (coerce2d_) {
            for (size_t k = axis; k < rank; ++k) n *= x.shape()[k];
        } else {
            n = x.shape()[axis];
            for (size_t k = axis + 1; k < rank; ++k) inner *= x.shape()[k];
        }
        // The recogniser's scores are its largest maps (eight lines of 40
        // frames of 6,625 classes: 8.5 MB a batch): they become their probabilities
        // in place when nothing else reads them. Each element is read before
        // it is written.
        const bool inPlace = donor == &x && x.uniquelyOwned() && x.type() == ElementType::float32;
        Tensor source = inPlace ? std::move(*donor) : x;
        out[0] = inPlace ? source : Tensor::uninitialized(x.shape());
        const float *src = source.data();
        float *dst = out[0].mutableData();
        pool.parallelBlocks(outer * inner, 16, [&](size_t begin, size_t end) {
            for (size_t job = begin; job < end; ++job) {
                size_t o = job / inner, i = job % inner;
                const float *s = src + o * n * inner + i;
                float *d = dst + o * n * inner + i;
                float m = -std::numeric_limits<float>::infinity();
                if (inner == 1)
                    m = planeMaximum(s, n);
                else
                    for (size_t j = 0; j < n; ++j) m = std::max(m, s[j * inner]);
                if (inner == 1 && haveAvx2Fma()) {
                    softmaxRow(s, d, n, m);
                    continue;
                }
                float sum = 0;
                for (size_t j = 0; j < n; ++j) {
                    d[j * inner] = std::exp(s[j * inner] - m);
                    sum += d[j * inner];
                }
                float scale = 1.0f / sum;
                for (size_t j = 0; j < n; ++j) d[j * inner] *= scale;
            }
        });
    }

  private:
    int64_t axis_;
    bool coerce2d_;
};

class BatchNormKernel : public Kernel {
  public:
    explicit BatchNormKernel(float epsilon) : epsilon_(epsilon) {}
    void run(const std::vector<const Tensor *> &in, std::vector<Tensor> &out, ThreadPool &pool) override {
        const Tensor &x = input(in, 0, "BatchNormalization");
        if (x.shape().size() < 2) failKernel("BatchNormalization: input rank below 2");
        size_t n = x.shape()[0], c = x.shape()[1];
        size_t plane = (n * c) != 0 ? x.elementCount() / (n * c) : 0;
        std::vector<float> scale = readFloats(input(in, 1, "BatchNormalization"));
        std::vector<float> bias = readFloats(input(in, 2, "BatchNormalization"));
        std::vector<float> mean = readFloats(input(in, 3, "BatchNormalization"));
        std::vector<float> var = readFloats(input(in, 4, "BatchNormalization"));
        if (scale.size() != c || bias.size() != c || mean.size() != c || var.size() != c)
            failKernel("BatchNormalization: parameter size does not match the channels");
        // Each element reads only itself, so a map not needed afterwards takes the result.
        const bool inPlace = donor == &x && x.uniquelyOwned() && x.type() == ElementType::float32;
        Tensor source = inPlace ? std::move(*donor) : x;
        out[0] = inPlace ? source : Tensor::uninitialized(x.shape());
        const float *from = source.data();
        float *to = out[0].mutableData();
        pool.parallelBlocks(n * c, std::max<size_t>(1, 65536 / std::max<size_t>(1, plane)),
                            [&](size_t begin, size_t end) {
                                for (size_t i = begin; i < end; ++i) {
                                    const size_t ch = i % c;
                                    float k = scale[ch] / std::sqrt(var[ch] + epsilon_);
                                    float s = bias[ch] - mean[ch] * k;
                                    const float *src = from + i * plane;
                                    float *dst = to + i * plane;
                                    for (size_t j = 0; j < plane; ++j) dst[j] = src[j] * k + s;
                                }
                            });
    }

  private:
    float epsilon_;
};

// -------------------------------------------------------------------- pooling

class PoolKernel : public Kernel {
  public:
    PoolKernel(const NodeDescription &node, bool isMax, bool global) : isMax_(isMax), global_(global) {
        kernel_ = node.intsAttr("kernel_shape");
        strides_ = node.intsAttr("strides");
        pads_ = node.intsAttr("pads");
        dilations_ = node.intsAttr("dilations");
        ceilMode_ = node.intAttr("ceil_mode", 0) != 0;
        countIncludePad_ = node.intAttr("count_include_pad", 0) != 0;
        std::string autoPad = node.stringAttr("auto_pad", "NOTSET");
        if (autoPad != "NOTSET" && autoPad != "VALID")
            failKernel(node.opType + ": auto_pad " + autoPad + " is not supported");
        if (!global && kernel_.size() != 2) failKernel(node.opType + ": only two-dimensional pooling is supported");
        if (strides_.empty()) strides_ = {1, 1};
        if (pads_.empty()) pads_ = {0, 0, 0, 0};
        if (dilations_.empty()) dilations_ = {1, 1};
        // A damaged model must not divide by zero or read outside the input.
        if (!global && (strides_.size() != 2 || pads_.size() != 4 || dilations_.size() != 2))
            failKernel(node.opType + ": strides, pads or dilations of the wrong length");
        auto below = [](const std::vector<int64_t> &values, int64_t least) {
            return std::any_of(values.begin(), values.end(), [least](int64_t v) { return v < least; });
        };
        if (!global && (below(kernel_, 1) || below(strides_, 1) || below(dilations_, 1) || below(pads_, 0)))
            failKernel(node.opType + ": kernel, strides and dilations must be positive, padding not negative");
    }
    void run(const std::vector<const Tensor *> &in, std::vector<Tensor> &out, ThreadPool &pool) override {
        const Tensor &x = input(in, 0, "Pool");
        if (x.shape().size() != 4) failKernel("Pool: input must have four dimensions");
        int64_t n = x.shape()[0], c = x.shape()[1], h = x.shape()[2], w = x.shape()[3];
        if (global_) {
            out[0] = Tensor::uninitialized({n, c, 1, 1});
            size_t plane = static_cast<size_t>(h * w);
            // Each channel summed in order by one thread; the detector's maps are millions of values.
            pool.parallelBlocks(static_cast<size_t>(n * c), std::max<size_t>(1, 16384 / std::max<size_t>(1, plane)),
                                [&](size_t begin, size_t end) {
                                    float *o = out[0].mutableData();
                                    if (!isMax_) planeSums(x.data() + begin * plane, plane, end - begin, o + begin);
                                    for (size_t i = begin; i < end; ++i)
                                        o[i] = isMax_ ? planeMaximum(x.data() + i * plane, plane)
                                                      : (plane ? o[i] / static_cast<float>(plane) : 0.0f);
                                });
            return;
        }
        int64_t kh = kernel_[0], kw = kernel_[1], sh = strides_[0], sw = strides_[1];
        int64_t dh = dilations_[0], dw = dilations_[1];
        int64_t pt = pads_[0], pl = pads_[1], pb = pads_[2], pr = pads_[3];
        auto outSize = [&](int64_t size, int64_t k, int64_t s, int64_t d, int64_t p) {
            int64_t span = size + p - d * (k - 1) - 1;
            int64_t o = ceilMode_ ? (span + s - 1) / s + 1 : span / s + 1;
            // The last window must start inside the input or the leading padding.
            if (ceilMode_ && (o - 1) * s >= size + (p > 0 ? p / 2 : 0)) --o;
            return o;
        };
        int64_t oh = outSize(h, kh, sh, dh, pt + pb), ow = outSize(w, kw, sw, dw, pl + pr);
        if (oh <= 0 || ow <= 0) failKernel("Pool: output would be empty");
        out[0] = Tensor::uninitialized({n, c, oh, ow});
        pool.parallelBlocks(static_cast<size_t>(n * c), 4, [&](size_t begin, size_t end) {
            thread_local std::vector<float> sums;
            for (size_t plane = begin; plane < end; ++plane) {
                const float *src = x.data() + plane * h * w;
                float *dst = out[0].mutableData() + plane * oh * ow;
                for (int64_t oy = 0; oy < oh; ++oy) {
                    // Windows wholly inside the input, summed a column of
                    // outputs at a time in the same order as the loop below.
                    const int64_t top = oy * sh - pt;
                    int64_t lo = 0, hi = -1;
                    if (top >= 0 && top + (kh - 1) * dh < h) {
                        lo = std::min(ow, (pl + sw - 1) / sw);
                        const int64_t last = w - 1 + pl - (kw - 1) * dw;
                        hi = last < 0 ? -1 : std::min(ow - 1, last / sw);
                    }
                    if (lo <= hi) {
                        const int64_t count = hi - lo + 1;
                        sums.assign(static_cast<size_t>(count),
                                    isMax_ ? -std::numeric_limits<float>::infinity() : 0.0f);
                        float *acc = sums.data();
                        for (int64_t ky = 0; ky < kh; ++ky)
                            for (int64_t kx = 0; kx < kw; ++kx) {
                                const float *p = src + (top + ky * dh) * w + lo * sw - pl + kx * dw;
                                if (isMax_)
                                    for (int64_t i = 0; i < count; ++i) acc[i] = std::max(acc[i], p[i * sw]);
                                else
                                    for (int64_t i = 0; i < count; ++i) acc[i] = acc[i] + p[i * sw];
                            }
                        const float taps = static_cast<float>(kh * kw);
                        for (int64_t i = 0; i < count; ++i) dst[oy * ow + lo + i] = isMax_ ? acc[i] : acc[i] / taps;
                    }
                    for (int64_t ox = 0; ox < ow; ++ox) {
                        if (ox >= lo && ox <= hi) continue;
                        float r = isMax_ ? -std::numeric_limits<float>::infinity() : 0.0f;
                        int64_t counted = 0;
                        for (int64_t ky = 0; ky < kh; ++ky) {
                            int64_t iy = oy * sh - pt + ky * dh;
                            for (int64_t kx = 0; kx < kw; ++kx) {
                                int64_t ix = ox * sw - pl + kx * dw;
                                bool inside = iy >= 0 && iy < h && ix >= 0 && ix < w;
                                bool inPadded = iy < h + pb && ix < w + pr;
                                if (inside) {
                                    float v = src[iy * w + ix];
                                    r = isMax_ ? std::max(r, v) : r + v;
                                    ++counted;
                                } else if (countIncludePad_ && inPadded) {
                                    ++counted;
                                }
                            }
                        }
                        dst[oy * ow + ox] = isMax_ ? r : (counted ? r / static_cast<float>(counted) : 0.0f);
                    }
                }
            }
        });
    }

  private:
    bool isMax_, global_;
    std::vector<int64_t> kernel_, strides_, pads_, dilations_;
    bool ceilMode_ = false, countIncludePad_ = false;
};

// --------------------------------------------------------------------- Resize

class ResizeKernel : public Kernel {
  public:
    explicit ResizeKernel(const NodeDescription &node) : plan_(node) {}
    void run(const std::vector<const Tensor *> &in, std::vector<Tensor> &out, ThreadPool &pool) override {
        const Tensor &x = input(in, 0, "Resize");
        if (x.type() != ElementType::float32 || x.shape().empty()) failKernel("Resize: expects a float tensor");
        plan_.prepare(x.shape(), after(in, 1));
        out[0] = Tensor::uninitialized(plan_.shape);
        size_t total = out[0].elementCount();
        if (total == 0) return;
        int64_t inner = plan_.shape.back();
        float *o = out[0].mutableData();
        pool.parallelBlocks(total / inner, 64, [&](size_t begin, size_t end) {
            plan_.rows(x.data(), begin, end, o + begin * inner, inner, [](float, float v) { return v; });
        });
    }

  private:
    ResizePlan plan_;
};

// y + resize(x) with constant scales, added straight into y's storage where
// y is not needed afterwards: the feature pyramid's upsampled sums.
class AddResizedKernel : public Kernel {
  public:
    explicit AddResizedKernel(const NodeDescription &node) : plan_(*node.resizedOperand) {
        for (size_t i = 1; i < node.resizedOperand->constantInputs.size(); ++i)
            parameters_.push_back(node.resizedOperand->constantInputs[i]);
    }
    void run(const std::vector<const Tensor *> &in, std::vector<Tensor> &out, ThreadPool &pool) override {
        const Tensor &y = input(in, 0, "Add");
        const Tensor &x = input(in, 1, "Resize");
        if (x.type() != ElementType::float32 || y.type() != ElementType::float32 || x.shape().empty())
            failKernel("Add: expects float tensors");
        plan_.prepare(x.shape(), parameters_);
        if (plan_.shape != y.shape()) failKernel("Add: the resized operand does not match the other");
        if (donor == &y && y.uniquelyOwned()) {
            out[0] = std::move(*donor);
        } else {
            out[0] = Tensor::uninitialized(y.shape());
            std::copy_n(y.data(), y.elementCount(), out[0].mutableData());
        }
        size_t total = out[0].elementCount();
        if (total == 0) return;
        int64_t inner = plan_.shape.back();
        float *o = out[0].mutableData();
        pool.parallelBlocks(total / inner, 64, [&](size_t begin, size_t end) {
            plan_.rows(x.data(), begin, end, o + begin * inner, inner, [](float a, float v) { return a + v; });
        });
    }

  private:
    ResizePlan plan_;
    std::vector<const Tensor *> parameters_;
};

class IdentityKernel : public Kernel {
  public:
    void run(const std::vector<const Tensor *> &in, std::vector<Tensor> &out, ThreadPool &) override {
        const Tensor &x = input(in, 0, "Identity");
        reshapeInto(x, x.shape(), out[0]);
    }
};

} // namespace

// Defined with the convolution kernels.
std::unique_ptr<Kernel> makeConvKernel(const NodeDescription &node);
std::unique_ptr<Kernel> makeConvTransposeKernel(const NodeDescription &node);
std::unique_ptr<Kernel> makeMatMulKernel(const NodeDescription &node);
std::unique_ptr<Kernel> makeGemmKernel(const NodeDescription &node);

bool isKnownOperator(const std::string &op) {
    static const std::set<std::string> known{"Add",
                                             "AveragePool",
                                             "BatchNormalization",
                                             "Cast",
                                             "Clip",
                                             "Concat",
                                             "Constant",
                                             "Conv",
                                             "ConvTranspose",
                                             "Div",
                                             "Flatten",
                                             "Gemm",
                                             "GlobalAveragePool",
                                             "GlobalMaxPool",
                                             "HardSigmoid",
                                             "HardSwish",
                                             "Identity",
                                             "MatMul",
                                             "MaxPool",
                                             "Mul",
                                             "Pow",
                                             "ReduceMean",
                                             "Relu",
                                             "Reshape",
                                             "Resize",
                                             "Shape",
                                             "Sigmoid",
                                             "Slice",
                                             "Softmax",
                                             "Sqrt",
                                             "Squeeze",
                                             "Sub",
                                             "Transpose",
                                             "Unsqueeze"};
    return known.count(op) != 0;
}

std::unique_ptr<Kernel> makeKernel(const NodeDescription &node) {
    const std::string &op = node.opType;
    if (op == "Add" && node.resizedOperand) return std::make_unique<AddResizedKernel>(node);
    if (op == "Add" || op == "Sub" || op == "Mul" || op == "Div" || op == "Pow")
        return std::make_unique<BinaryKernel>(op);
    if (op == "Relu" || op == "Sigmoid" || op == "HardSigmoid" || op == "HardSwish" || op == "Clip" || op == "Sqrt")
        return std::make_unique<UnaryKernel>(op, activationFor(node));
    if (op == "Conv") return makeConvKernel(node);
    if (op == "ConvTranspose") return makeConvTransposeKernel(node);
    if (op == "MatMul") return makeMatMulKernel(node);
    if (op == "Gemm") return makeGemmKernel(node);
    if (op == "BatchNormalization") return std::make_unique<BatchNormKernel>(node.floatAttr("epsilon", 1e-5f));
    if (op == "Shape") return std::make_unique<ShapeKernel>();
    if (op == "Cast") return std::make_unique<CastKernel>(node.intAttr("to", 1));
    if (op == "Reshape") return std::make_unique<ReshapeKernel>(node.intAttr("allowzero", 0) != 0);
    if (op == "Squeeze") return std::make_unique<SqueezeKernel>(node.intsAttr("axes"), node.opset >= 13);
    if (op == "Unsqueeze") return std::make_unique<UnsqueezeKernel>(node.intsAttr("axes"), node.opset >= 13);
    if (op == "Flatten") return std::make_unique<FlattenKernel>(node.intAttr("axis", 1));
    if (op == "Concat") return std::make_unique<ConcatKernel>(node);
    if (op == "Slice") return std::make_unique<SliceKernel>(node);
    if (op == "Transpose") return std::make_unique<TransposeKernel>(node.intsAttr("perm"));
    if (op == "ReduceMean") {
        if (node.opset >= 18) failKernel("ReduceMean: axes given as an input are not supported");
        return std::make_unique<ReduceMeanKernel>(node.intsAttr("axes"), node.intAttr("keepdims", 1) != 0);
    }
    if (op == "Softmax")
        return std::make_unique<SoftmaxKernel>(node.intAttr("axis", node.opset >= 13 ? -1 : 1), node.opset < 13);
    if (op == "MaxPool") return std::make_unique<PoolKernel>(node, true, false);
    if (op == "AveragePool") return std::make_unique<PoolKernel>(node, false, false);
    if (op == "GlobalAveragePool") return std::make_unique<PoolKernel>(node, false, true);
    if (op == "GlobalMaxPool") return std::make_unique<PoolKernel>(node, true, true);
    if (op == "Resize") return std::make_unique<ResizeKernel>(node);
    if (op == "Identity") return std::make_unique<IdentityKernel>();
    throw RuntimeError(ErrorCode::notImplemented,
                       "Could not find an implementation for " + op + " node with name '" + node.name + "'");
}

} // namespace ocrtool::runtime
