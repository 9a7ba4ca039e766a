// Model loading, graph rewriting and execution.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/mman.h>
#include <google/protobuf/arena.h>
#include <onnx/onnx-ml.pb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "tools/ocr/runtime/kernels.h"
#include "tools/ocr/runtime/onnx_runtime.h"
#include "tools/ocr/runtime/packed_weights.h"
#include "tools/ocr/runtime/integer_products.h"

namespace ocrtool::runtime {

std::string versionString() {
    // The programming interface is ONNX Runtime's; what runs is this interpreter.
    return "1.0.0 (Tessaron's own CPU interpreter of ONNX models, no ONNX Runtime library)";
}

Environment::Environment(LoggingLevel level, std::string logIdentifier)
    : level_(level), logIdentifier_(std::move(logIdentifier)) {
    // Intermediate tensors come and go in sizes of tens of megabytes; keeping
    // them on the heap instead of fresh mappings saves a page fault per page.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    // The heap's pages are written first by the kernels' buffers and the
    // weights in 8 bits, some 20-30 MB a run: on huge pages a fresh page
    // costs a fault per 2 MB instead of one per 4 KB. One heap for all
    // threads (they allocate little, and a heap of each would be on small
    // pages), grown far ahead once so that it stays in the advised range.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_TOP_PAD, 64 * 1024 * 1024);
    constexpr uintptr_t hugePage = uintptr_t(2) << 20;
    if (void *block = std::malloc(hugePage)) {
        const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + hugePage - 1) & ~(hugePage - 1);
        const uintptr_t end = reinterpret_cast<uintptr_t>(::sbrk(0));
        if (end > begin) ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
        std::free(block);
    }
    // The pool of each session provides the parallelism; BLAS calls stay single-threaded.
    setBlasThreads(1);
}

size_t elementCountOf(const std::vector<int64_t> &shape) {
    size_t count = 1;
    for (int64_t d : shape) count *= static_cast<size_t>(std::max<int64_t>(d, 0));
    return count;
}

size_t Tensor::elementCount() const {
    return elementCountOf(shape_);
}

namespace {

// Large tensor buffers come from one reserved address range, handed out
// best-fit, lowest address first, so that a freed map's pages are the next
// ones used (first-fit cut up the holes a window's largest maps need, and
// touched some 3 MB more a run). A fresh page costs a fault and a zeroing
// pass by the kernel, and on this kind of machine that costs more than most
// layers: the pages a run touches should be about its largest set of live
// maps, not the sum of all of them.
class TensorArena {
  public:
    static constexpr size_t granule = size_t(64) << 10;
    static constexpr size_t huge = size_t(1) << 21;

    TensorArena() {
        // Address space only; pages are backed when first written.
        for (size_t size : {size_t(2) << 30, size_t(512) << 20}) {
            void *p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (p == MAP_FAILED) continue;
            ::madvise(p, size, MADV_HUGEPAGE);
            base_ = static_cast<char *>(p);
            capacity_ = size;
            free_.emplace(0, size);
            break;
        }
    }

    float *take(size_t bytes) {
        bytes = roundUp(bytes);
        {
            std::lock_guard lock(mutex_);
            // The smallest free block that holds it, the lowest of equals:
            // a hole left by freed maps before the untouched range above
            // them, and a large hole kept whole for a large map.
            auto best = free_.end();
            for (auto it = free_.begin(); it != free_.end(); ++it)
                if (it->second >= bytes && (best == free_.end() || it->second < best->second)) best = it;
            if (best != free_.end()) {
                const size_t offset = best->first, size = best->second;
                free_.erase(best);
                if (size > bytes) free_.emplace(offset + bytes, size - bytes);
                return reinterpret_cast<float *>(base_ + offset);
            }
        }
        // Past the reserved range: a block of its own, returned on release.
        void *p = std::aligned_alloc(huge, (bytes + huge - 1) & ~(huge - 1));
        if (!p) throw std::bad_alloc();
        return static_cast<float *>(p);
    }

    void give(float *pointer, size_t bytes) {
        char *p = reinterpret_cast<char *>(pointer);
        if (!base_ || p < base_ || p >= base_ + capacity_) {
            std::free(pointer);
            return;
        }
        bytes = roundUp(bytes);
        std::lock_guard lock(mutex_);
        size_t offset = static_cast<size_t>(p - base_);
        auto next = free_.lower_bound(offset);
        if (next != free_.end() && next->first == offset + bytes) {
            bytes += next->second;
            next = free_.erase(next);
        }
        if (next != free_.begin()) {
            auto previous = std::prev(next);
            if (previous->first + previous->second == offset) {
                previous->second += bytes;
                return;
            }
        }
        free_.emplace(offset, bytes);
    }

  private:
    static size_t roundUp(size_t bytes) { return (bytes + granule - 1) & ~(granule - 1); }

    std::mutex mutex_;
    char *base_ = nullptr;
    size_t capacity_ = 0;
    std::map<size_t, size_t> free_; // offset -> size, coalesced
};

TensorArena &arena() {
    // Lives until the process ends, after every tensor.
    static auto *instance = new TensorArena;
    return *instance;
}

std::shared_ptr<float[]> allocateFloats(size_t count) {
    size_t bytes = std::max<size_t>(1, count) * sizeof(float);
    if (bytes < TensorArena::granule) return std::shared_ptr<float[]>(new float[std::max<size_t>(1, count)]);
    float *p = arena().take(bytes);
    return std::shared_ptr<float[]>(p, [bytes](float *q) { arena().give(q, bytes); });
}

} // namespace

Tensor Tensor::uninitialized(std::vector<int64_t> shape) {
    Tensor t;
    t.floats_ = allocateFloats(elementCountOf(shape));
    t.shape_ = std::move(shape);
    return t;
}

Tensor Tensor::adopt(float *data, std::function<void()> release, std::vector<int64_t> shape) {
    Tensor t;
    t.floats_ = std::shared_ptr<float[]>(data, [release = std::move(release)](float *) { release(); });
    t.shape_ = std::move(shape);
    return t;
}

Tensor Tensor::readOnly(const float *data, std::shared_ptr<const void> owner, std::vector<int64_t> shape) {
    Tensor t;
    t.floats_ = std::shared_ptr<float[]>(std::const_pointer_cast<void>(std::move(owner)), const_cast<float *>(data));
    t.shape_ = std::move(shape);
    t.readOnly_ = true;
    return t;
}

Tensor Tensor::floats(std::vector<int64_t> shape) {
    Tensor t = uninitialized(std::move(shape));
    std::fill_n(t.floats_.get(), t.elementCount(), 0.0f);
    return t;
}

Tensor Tensor::floats(std::vector<int64_t> shape, std::vector<float> values) {
    if (values.size() != elementCountOf(shape))
        throw RuntimeError(ErrorCode::invalidArgument, "tensor size does not match its shape");
    Tensor t = uninitialized(std::move(shape));
    std::copy(values.begin(), values.end(), t.floats_.get());
    return t;
}

Tensor Tensor::reshaped(std::vector<int64_t> shape) const {
    if (elementCountOf(shape) != elementCount())
        throw RuntimeError(ErrorCode::invalidArgument, "reshape changes the element count");
    Tensor t = *this;
    t.shape_ = std::move(shape);
    if (t.view_) {
        // A view of the caller's buffer becomes a copy, so it cannot outlive it.
        Tensor copy = uninitialized(t.shape_);
        std::copy_n(t.view_, t.elementCount(), copy.floats_.get());
        return copy;
    }
    return t;
}

Tensor Tensor::ints(std::vector<int64_t> shape, std::vector<int64_t> values) {
    if (values.size() != elementCountOf(shape))
        throw RuntimeError(ErrorCode::invalidArgument, "tensor size does not match its shape");
    Tensor t;
    t.type_ = ElementType::int64;
    t.shape_ = std::move(shape);
    t.ints_ = std::move(values);
    return t;
}

Tensor Tensor::view(float *data, size_t count, std::vector<int64_t> shape) {
    if (count != elementCountOf(shape))
        throw RuntimeError(ErrorCode::invalidArgument, "tensor size does not match its shape");
    Tensor t;
    t.shape_ = std::move(shape);
    t.view_ = data;
    return t;
}

namespace {

// Time per operator type, for the benchmark's breakdown.
bool profiling = false;
std::mutex profileMutex;
std::map<std::string, std::pair<double, int>> profile;

} // namespace

void setProfiling(bool enabled) {
    profiling = enabled;
}

std::string profileReport() {
    std::lock_guard lock(profileMutex);
    std::vector<std::pair<double, std::string>> rows;
    for (const auto &[op, entry] : profile) rows.emplace_back(entry.first, op + " x" + std::to_string(entry.second));
    std::sort(rows.rbegin(), rows.rend());
    std::ostringstream out;
    for (const auto &[seconds, label] : rows) out << "  " << label << ": " << seconds * 1000 << " ms\n";
    profile.clear();
    return out.str();
}

namespace {

template <class T> void readRaw(const std::string &raw, std::vector<T> &out, size_t count) {
    if (raw.size() != count * sizeof(T)) throw RuntimeError(ErrorCode::invalidGraph, "tensor data has the wrong size");
    out.resize(count);
    std::memcpy(out.data(), raw.data(), raw.size());
}

Tensor tensorFromProto(const onnx::TensorProto &proto) {
    if (proto.data_location() == onnx::TensorProto::EXTERNAL)
        throw RuntimeError(ErrorCode::notImplemented, "tensors stored outside the model file are not supported");
    std::vector<int64_t> shape(proto.dims().begin(), proto.dims().end());
    for (int64_t d : shape)
        if (d < 0) throw RuntimeError(ErrorCode::invalidGraph, "tensor with a negative dimension");
    size_t count = elementCountOf(shape);
    bool raw = proto.has_raw_data();
    switch (proto.data_type()) {
    case onnx::TensorProto::FLOAT: {
        // Straight into the tensor's buffer: the weights are most of the model.
        size_t available = raw ? proto.raw_data().size() / sizeof(float) : size_t(proto.float_data_size());
        if (available != count || (raw && proto.raw_data().size() % sizeof(float) != 0))
            throw RuntimeError(ErrorCode::invalidGraph, "tensor data has the wrong size");
        Tensor t = Tensor::uninitialized(shape);
        if (raw)
            std::memcpy(t.mutableData(), proto.raw_data().data(), count * sizeof(float));
        else
            std::copy(proto.float_data().begin(), proto.float_data().end(), t.mutableData());
        return t;
    }
    case onnx::TensorProto::DOUBLE: {
        std::vector<double> d;
        if (raw)
            readRaw(proto.raw_data(), d, count);
        else
            d.assign(proto.double_data().begin(), proto.double_data().end());
        if (d.size() != count) throw RuntimeError(ErrorCode::invalidGraph, "tensor data has the wrong size");
        return Tensor::floats(shape, std::vector<float>(d.begin(), d.end()));
    }
    case onnx::TensorProto::INT64: {
        std::vector<int64_t> v;
        if (raw)
            readRaw(proto.raw_data(), v, count);
        else
            v.assign(proto.int64_data().begin(), proto.int64_data().end());
        if (v.size() != count) throw RuntimeError(ErrorCode::invalidGraph, "tensor data has the wrong size");
        return Tensor::ints(shape, std::move(v));
    }
    case onnx::TensorProto::INT32:
    case onnx::TensorProto::INT16:
    case onnx::TensorProto::INT8:
    case onnx::TensorProto::UINT8:
    case onnx::TensorProto::BOOL: {
        std::vector<int64_t> v;
        if (raw) {
            if (proto.data_type() == onnx::TensorProto::INT32) {
                std::vector<int32_t> w;
                readRaw(proto.raw_data(), w, count);
                v.assign(w.begin(), w.end());
            } else {
                std::vector<uint8_t> w;
                if (proto.data_type() == onnx::TensorProto::INT16) {
                    std::vector<int16_t> s;
                    readRaw(proto.raw_data(), s, count);
                    v.assign(s.begin(), s.end());
                } else {
                    readRaw(proto.raw_data(), w, count);
                    for (uint8_t b : w)
                        v.push_back(proto.data_type() == onnx::TensorProto::INT8 ? static_cast<int8_t>(b) : b);
                }
            }
        } else {
            v.assign(proto.int32_data().begin(), proto.int32_data().end());
        }
        if (v.size() != count) throw RuntimeError(ErrorCode::invalidGraph, "tensor data has the wrong size");
        return Tensor::ints(shape, std::move(v));
    }
    default:
        throw RuntimeError(ErrorCode::notImplemented,
                           "tensor element type " + std::to_string(proto.data_type()) + " is not supported");
    }
}

// Float payloads this size and up are weights worth not copying.
constexpr size_t kLargePayload = size_t(64) << 10;

// A model's bytes with its large float payloads left out of what protobuf
// parses: the parser would copy each into a fresh string, and the weights
// are most of a model. Each payload left out is named in its tensor by an
// index into `payloads`, and read from `bytes` where it lies.
struct ModelBytes {
    const uint8_t *bytes = nullptr;
    size_t size = 0;
    // Keeps `bytes` valid for tensors that read their elements in place;
    // null when the bytes go with the session's creation, and are copied.
    std::shared_ptr<const void> owner;
    struct Payload {
        size_t offset = 0, size = 0;
        bool taken = false;
    };
    std::vector<Payload> payloads;
    std::string skeleton; // what protobuf parses
};

const char *const kPayloadKey = "tessaron.payload";

namespace wire {

enum : uint32_t { varint = 0, fixed64 = 1, length = 2, fixed32 = 5 };

struct Field {
    uint32_t number = 0, type = 0;
    const uint8_t *start = nullptr;                 // of its tag
    const uint8_t *begin = nullptr, *end = nullptr; // a length field's payload, or its whole encoding
    uint64_t value = 0;                             // a varint's value
};

bool readVarint(const uint8_t *&p, const uint8_t *end, uint64_t &value) {
    value = 0;
    for (int shift = 0; shift < 64 && p < end; shift += 7) {
        const uint8_t byte = *p++;
        value |= uint64_t(byte & 0x7f) << shift;
        if (!(byte & 0x80)) return true;
    }
    return false;
}

// The fields of one message in order; `damaged` once one cannot be read.
class Reader {
  public:
    Reader(const uint8_t *begin, const uint8_t *end) : p_(begin), end_(end) {}
    bool next(Field &f) {
        if (p_ >= end_ || damaged_) return false;
        f.start = p_;
        uint64_t tag = 0;
        if (!readVarint(p_, end_, tag) || tag >> 3 == 0 || tag >> 3 > 0x1fffffff) return fail();
        f.number = static_cast<uint32_t>(tag >> 3);
        f.type = static_cast<uint32_t>(tag & 7);
        f.begin = p_;
        switch (f.type) {
        case varint:
            if (!readVarint(p_, end_, f.value)) return fail();
            break;
        case fixed64:
        case fixed32: {
            const size_t width = f.type == fixed64 ? 8 : 4;
            if (size_t(end_ - p_) < width) return fail();
            p_ += width;
            break;
        }
        case length: {
            uint64_t size = 0;
            if (!readVarint(p_, end_, size) || size > uint64_t(end_ - p_)) return fail();
            f.begin = p_;
            p_ += size;
            break;
        }
        default:
            return fail(); // groups: not in ONNX
        }
        f.end = p_;
        return true;
    }
    bool damaged() const { return damaged_; }

  private:
    bool fail() {
        damaged_ = true;
        return false;
    }
    const uint8_t *p_, *end_;
    bool damaged_ = false;
};

void putVarint(std::string &out, uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

void putLength(std::string &out, uint32_t number, std::string_view payload) {
    putVarint(out, uint64_t(number) << 3 | length);
    putVarint(out, payload.size());
    out.append(payload);
}

// Copies a message's fields, those of length type that `nested` rewrites
// through it: it appends the new payload to `out` and returns 1, returns 0
// (appending nothing) for a field to copy as it is, -1 for a damaged one.
// False when the message is damaged. Payloads are written in place and
// their tag and length put before them after, so that the whole skeleton is
// one string instead of a copy at every level.
template <class Nested> bool copyMessage(const uint8_t *begin, const uint8_t *end, std::string &out, Nested nested) {
    Reader reader(begin, end);
    Field f;
    const uint8_t *pending = begin; // fields not yet copied start here
    while (reader.next(f)) {
        if (f.type != length) continue;
        out.append(reinterpret_cast<const char *>(pending), size_t(f.start - pending));
        pending = f.start;
        const size_t at = out.size();
        const int wanted = nested(f, out);
        if (wanted < 0) return false;
        if (wanted == 0) {
            out.resize(at);
            continue;
        }
        std::string header;
        putVarint(header, uint64_t(f.number) << 3 | length);
        putVarint(header, out.size() - at);
        out.insert(at, header);
        pending = f.end;
    }
    if (reader.damaged()) return false;
    out.append(reinterpret_cast<const char *>(pending), size_t(end - pending));
    return true;
}

} // namespace wire

// A TensorProto whose only data is a large float raw_data loses it for a
// reference to its place; anything else is copied as it is.
bool skimTensor(const uint8_t *begin, const uint8_t *end, ModelBytes &model, std::string &out) {
    using F = onnx::TensorProto;
    wire::Reader reader(begin, end);
    wire::Field f, raw;
    int raws = 0;
    bool isFloat = false, other = false;
    while (reader.next(f)) {
        if (f.number == F::kRawDataFieldNumber && f.type == wire::length) {
            raw = f;
            ++raws;
        } else if (f.number == F::kDataTypeFieldNumber && f.type == wire::varint) {
            isFloat = f.value == uint64_t(onnx::TensorProto::FLOAT);
        } else if (f.number == F::kExternalDataFieldNumber || f.number == F::kDataLocationFieldNumber ||
                   f.number == F::kFloatDataFieldNumber) {
            other = true;
        }
    }
    if (reader.damaged()) return false;
    const size_t size = raws == 1 ? size_t(raw.end - raw.begin) : 0;
    if (raws != 1 || !isFloat || other || size < kLargePayload || size % sizeof(float) != 0) {
        out.append(reinterpret_cast<const char *>(begin), size_t(end - begin));
        return true;
    }
    out.append(reinterpret_cast<const char *>(begin), size_t(raw.start - begin));
    out.append(reinterpret_cast<const char *>(raw.end), size_t(end - raw.end));
    std::string entry;
    wire::putLength(entry, onnx::StringStringEntryProto::kKeyFieldNumber, kPayloadKey);
    wire::putLength(entry, onnx::StringStringEntryProto::kValueFieldNumber, std::to_string(model.payloads.size()));
    wire::putLength(out, F::kExternalDataFieldNumber, entry);
    wire::putVarint(out, uint64_t(F::kDataLocationFieldNumber) << 3 | wire::varint);
    wire::putVarint(out, uint64_t(onnx::TensorProto::EXTERNAL));
    model.payloads.push_back({size_t(raw.begin - model.bytes), size, false});
    return true;
}

// The skeleton of a model: the initializers' and Constant nodes' large
// float payloads left out. False when the bytes are not a readable message.
bool skimModel(ModelBytes &model) {
    auto tensor = [&](const wire::Field &f, std::string &out) {
        return skimTensor(f.begin, f.end, model, out) ? 1 : -1;
    };
    auto attribute = [&](const wire::Field &f, std::string &out) {
        if (f.number != onnx::AttributeProto::kTFieldNumber) return 0;
        return tensor(f, out);
    };
    auto node = [&](const wire::Field &f, std::string &out) {
        if (f.number != onnx::NodeProto::kAttributeFieldNumber) return 0;
        return wire::copyMessage(f.begin, f.end, out, attribute) ? 1 : -1;
    };
    auto graph = [&](const wire::Field &f, std::string &out) {
        if (f.number == onnx::GraphProto::kInitializerFieldNumber) return tensor(f, out);
        if (f.number != onnx::GraphProto::kNodeFieldNumber) return 0;
        // Only a Constant node's value becomes a weight; other attributes'
        // tensors stay as they are.
        wire::Reader reader(f.begin, f.end);
        wire::Field g;
        bool constant = false;
        while (reader.next(g))
            if (g.number == onnx::NodeProto::kOpTypeFieldNumber && g.type == wire::length)
                constant =
                    std::string_view(reinterpret_cast<const char *>(g.begin), size_t(g.end - g.begin)) == "Constant";
        if (reader.damaged()) return -1;
        if (!constant) return 0;
        return wire::copyMessage(f.begin, f.end, out, node) ? 1 : -1;
    };
    auto top = [&](const wire::Field &f, std::string &out) {
        if (f.number != onnx::ModelProto::kGraphFieldNumber) return 0;
        return wire::copyMessage(f.begin, f.end, out, graph) ? 1 : -1;
    };
    model.skeleton.clear();
    // Address space only: just the part written is ever touched.
    model.skeleton.reserve(std::min(model.size, size_t(256) << 20));
    model.payloads.clear();
    if (wire::copyMessage(model.bytes, model.bytes + model.size, model.skeleton, top)) return true;
    model.payloads.clear();
    return false;
}

// A tensor whose payload the skeleton left out: read in place where the
// bytes stay and the elements lie aligned, else copied.
std::optional<Tensor> payloadTensor(const onnx::TensorProto &proto, ModelBytes &model) {
    if (proto.data_location() != onnx::TensorProto::EXTERNAL || proto.external_data_size() != 1 ||
        proto.external_data(0).key() != kPayloadKey)
        return std::nullopt;
    const std::string &index = proto.external_data(0).value();
    size_t which = model.payloads.size();
    if (!index.empty() && index.size() < 10 &&
        std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; }))
        which = std::stoul(index);
    if (which >= model.payloads.size() || model.payloads[which].taken || proto.data_type() != onnx::TensorProto::FLOAT)
        throw RuntimeError(ErrorCode::notImplemented, "tensors stored outside the model file are not supported");
    ModelBytes::Payload &payload = model.payloads[which];
    payload.taken = true;
    std::vector<int64_t> shape(proto.dims().begin(), proto.dims().end());
    for (int64_t d : shape)
        if (d < 0) throw RuntimeError(ErrorCode::invalidGraph, "tensor with a negative dimension");
    const size_t count = elementCountOf(shape);
    if (payload.size != count * sizeof(float))
        throw RuntimeError(ErrorCode::invalidGraph, "tensor data has the wrong size");
    const uint8_t *at = model.bytes + payload.offset;
    if (model.owner && reinterpret_cast<uintptr_t>(at) % alignof(float) == 0)
        return Tensor::readOnly(reinterpret_cast<const float *>(at), model.owner, std::move(shape));
    Tensor t = Tensor::uninitialized(std::move(shape));
    std::memcpy(t.mutableData(), at, payload.size);
    return t;
}

// The same, taking raw float data over from the message: the weights are
// most of a model, and a copy of them costs time and fresh pages.
Tensor takeTensor(onnx::TensorProto &proto, ModelBytes &model) {
    if (auto t = payloadTensor(proto, model)) return std::move(*t);
    if (proto.data_type() != onnx::TensorProto::FLOAT || !proto.has_raw_data() ||
        proto.data_location() == onnx::TensorProto::EXTERNAL)
        return tensorFromProto(proto);
    std::vector<int64_t> shape(proto.dims().begin(), proto.dims().end());
    for (int64_t d : shape)
        if (d < 0) throw RuntimeError(ErrorCode::invalidGraph, "tensor with a negative dimension");
    const size_t count = elementCountOf(shape);
    if (proto.raw_data().size() != count * sizeof(float))
        throw RuntimeError(ErrorCode::invalidGraph, "tensor data has the wrong size");
    if (count * sizeof(float) < kLargePayload) return tensorFromProto(proto);
    auto *bytes = new std::string(std::move(*proto.mutable_raw_data()));
    // The string's buffer comes from malloc, aligned for floats.
    return Tensor::adopt(
        reinterpret_cast<float *>(bytes->data()), [bytes] { delete bytes; }, std::move(shape));
}

Attribute attributeFromProto(const onnx::AttributeProto &proto) {
    Attribute a;
    a.i = proto.i();
    a.f = proto.f();
    a.s = proto.s();
    a.ints.assign(proto.ints().begin(), proto.ints().end());
    a.floats.assign(proto.floats().begin(), proto.floats().end());
    if (proto.has_t()) a.t = tensorFromProto(proto.t());
    return a;
}

bool isScalarOrChannelConstant(const Tensor *t, int64_t channels) {
    if (!t || t->type() != ElementType::float32) return false;
    size_t count = t->elementCount();
    if (count == 1) return t->shape().size() <= 4;
    // [C,1,1] or [1,C,1,1]: one value per channel.
    const auto &s = t->shape();
    if (static_cast<int64_t>(count) != channels) return false;
    if (s.size() == 3) return s[1] == 1 && s[2] == 1;
    if (s.size() == 4) return s[0] == 1 && s[2] == 1 && s[3] == 1;
    return false;
}

} // namespace

class Graph {
  public:
    std::vector<std::string> inputNames, outputNames;
    std::map<std::string, std::string> metadata;
    std::unique_ptr<ThreadPool> pool;

    // Takes the weights' bytes out of the model instead of copying them.
    void load(onnx::ModelProto &model, ModelBytes &bytes, const SessionOptions &options);
    // With `widen`, the map at the end of the local prefix is handed to it
    // as soon as it is made and the run goes on with what it leaves there;
    // with `prefixOnly`, that map is the one result.
    // With `uniform`, columns [first, last) of the widened map are one same
    // column in every line (padding far from both its ends): the later
    // convolutions along the columns compute that run once and copy it.
    std::vector<Tensor> run(const std::vector<std::string> &names, std::vector<Tensor> inputs, bool owned,
                            const std::vector<std::string> &wanted, ThreadPool &threads,
                            const std::function<void(Tensor &)> *widen = nullptr, bool prefixOnly = false,
                            const std::pair<int64_t, int64_t> *uniform = nullptr);

    // The model's first operators that work column by column along the
    // input's last axis (convolutions, element-wise steps with per-channel
    // constants), up to the one map all later operators read of them:
    // column x of that map is computed from input columns
    // [stride * x - left, stride * x + right] alone. No slot where the model
    // has no such prefix.
    struct LocalPrefix {
        int slot = -1;
        int64_t stride = 1, left = 0, right = 0;
    };
    LocalPrefix prefix;

  private:
    void findLocalPrefix();

    struct Step {
        NodeDescription node;
        std::unique_ptr<Kernel> kernel;
        std::vector<int> inputSlots, outputSlots;
    };

    void rewrite(std::vector<NodeDescription> &nodes);
    int slotOf(const std::string &name);

    std::unordered_map<std::string, Tensor> constants_;
    std::unordered_map<std::string, int> slots_;
    std::vector<Step> steps_;
    std::vector<int> useCounts_;        // consumers of each slot
    std::vector<const Tensor *> fixed_; // constants by slot
    std::vector<int> inputSlots_;
};

int Graph::slotOf(const std::string &name) {
    auto it = slots_.find(name);
    if (it != slots_.end()) return it->second;
    int slot = static_cast<int>(slots_.size());
    slots_.emplace(name, slot);
    return slot;
}

void Graph::load(onnx::ModelProto &model, ModelBytes &bytes, const SessionOptions &options) {
    int opset = 0;
    for (const auto &o : model.opset_import())
        if (o.domain().empty() || o.domain() == "ai.onnx") opset = static_cast<int>(o.version());
    if (opset == 0) opset = 1;
    for (const auto &p : model.metadata_props()) metadata[p.key()] = p.value();
    const auto &graph = model.graph();
    for (auto &init : *model.mutable_graph()->mutable_initializer()) constants_[init.name()] = takeTensor(init, bytes);
    for (const auto &in : graph.input())
        if (!constants_.count(in.name())) inputNames.push_back(in.name());
    for (const auto &out : graph.output()) outputNames.push_back(out.name());
    if (inputNames.empty() || outputNames.empty())
        throw RuntimeError(ErrorCode::invalidGraph, "model has no input or no output");

    std::vector<NodeDescription> nodes;
    for (auto &n : *model.mutable_graph()->mutable_node()) {
        if (!n.domain().empty() && n.domain() != "ai.onnx")
            throw RuntimeError(ErrorCode::notImplemented, "Could not find an implementation for " + n.op_type() +
                                                              " node with name '" + n.name() + "' in domain " +
                                                              n.domain());
        if (!isKnownOperator(n.op_type()))
            throw RuntimeError(ErrorCode::notImplemented, "Could not find an implementation for " + n.op_type() +
                                                              " node with name '" + n.name() + "'");
        if (n.op_type() == "Constant") {
            // Some exporters keep every weight in Constant nodes.
            for (auto &a : *n.mutable_attribute()) {
                if (a.name() == "value")
                    constants_[n.output(0)] = takeTensor(*a.mutable_t(), bytes);
                else if (a.name() == "value_float")
                    constants_[n.output(0)] = Tensor::floats({}, {a.f()});
                else if (a.name() == "value_int")
                    constants_[n.output(0)] = Tensor::ints({}, {a.i()});
                else if (a.name() == "value_floats")
                    constants_[n.output(0)] = Tensor::floats({a.floats_size()}, {a.floats().begin(), a.floats().end()});
                else if (a.name() == "value_ints")
                    constants_[n.output(0)] = Tensor::ints({a.ints_size()}, {a.ints().begin(), a.ints().end()});
                else
                    throw RuntimeError(ErrorCode::notImplemented,
                                       "Constant attribute " + a.name() + " is not supported");
            }
            continue;
        }
        NodeDescription d;
        d.opType = n.op_type();
        d.name = n.name();
        d.opset = opset;
        d.inputs.assign(n.input().begin(), n.input().end());
        d.outputs.assign(n.output().begin(), n.output().end());
        for (const auto &a : n.attribute()) d.attributes[a.name()] = attributeFromProto(a);
        nodes.push_back(std::move(d));
    }

    // Keep only what the outputs need.
    std::set<std::string> needed(outputNames.begin(), outputNames.end());
    std::vector<bool> keep(nodes.size(), false);
    for (size_t i = nodes.size(); i-- > 0;) {
        for (const auto &o : nodes[i].outputs)
            if (needed.count(o)) keep[i] = true;
        if (keep[i])
            for (const auto &in : nodes[i].inputs)
                if (!in.empty()) needed.insert(in);
    }
    std::vector<NodeDescription> live;
    for (size_t i = 0; i < nodes.size(); ++i)
        if (keep[i]) live.push_back(std::move(nodes[i]));
    if (options.graphOptimizationLevel() != GraphOptimizationLevel::disableAll) rewrite(live);

    if (options.integerProducts()) {
        // The products by constant weights, in graph order: all but the first
        // and the last (the input's first features, the classes' scores) may
        // be computed in 8-bit integers.
        std::vector<NodeDescription *> products;
        for (auto &node : live)
            if ((node.opType == "Conv" || node.opType == "MatMul" || node.opType == "Gemm") && node.inputs.size() > 1 &&
                constants_.count(node.inputs[1]))
                products.push_back(&node);
        for (size_t i = 1; i + 1 < products.size(); ++i)
            products[i]->integerProducts = !options.keepsProductInFloats(i);
    }
    for (const auto &name : inputNames) inputSlots_.push_back(slotOf(name));
    for (auto &node : live) {
        Step step;
        for (const auto &in : node.inputs) {
            auto c = constants_.find(in);
            node.constantInputs.push_back(c == constants_.end() ? nullptr : &c->second);
            step.inputSlots.push_back(in.empty() ? -1 : slotOf(in));
        }
        // Nodes folded into this one read only constants besides its inputs;
        // those stay (a slot keeps them).
        std::vector<NodeDescription *> folded;
        if (node.depthwiseAfter) folded.push_back(node.depthwiseAfter.get());
        if (node.resizedOperand) folded.push_back(node.resizedOperand.get());
        for (auto &r : node.resizedOperands)
            if (r) folded.push_back(r.get());
        for (NodeDescription *part : folded)
            for (size_t k = 0; k < part->inputs.size(); ++k) {
                auto c = constants_.find(part->inputs[k]);
                part->constantInputs.push_back(c == constants_.end() ? nullptr : &c->second);
                if (k > 0 && c != constants_.end()) slotOf(part->inputs[k]);
            }
        for (const auto &out : node.outputs) step.outputSlots.push_back(out.empty() ? -1 : slotOf(out));
        step.kernel = makeKernel(node);
        step.node = std::move(node);
        steps_.push_back(std::move(step));
    }
    for (const auto &name : outputNames) slotOf(name);
    // Weights replaced by folded copies are no longer needed.
    for (auto it = constants_.begin(); it != constants_.end();) {
        if (slots_.count(it->first))
            ++it;
        else
            it = constants_.erase(it);
    }
    useCounts_.assign(slots_.size(), 0);
    fixed_.assign(slots_.size(), nullptr);
    for (const auto &[name, slot] : slots_) {
        auto c = constants_.find(name);
        if (c != constants_.end()) fixed_[slot] = &c->second;
    }
    for (const auto &step : steps_)
        for (int s : step.inputSlots)
            if (s >= 0) ++useCounts_[s];
    for (const auto &name : outputNames) ++useCounts_[slots_[name]];

    int threads = options.intraOpNumThreads();
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    pool = std::make_unique<ThreadPool>(threads);
    findLocalPrefix();
}

void Graph::findLocalPrefix() {
    if (inputSlots_.size() != 1) return;
    struct Reach {
        int64_t stride, left, right;
    };
    std::map<int, Reach> reach{{inputSlots_[0], {1, 0, 0}}};
    // A constant an element-wise step may take: the same for every column.
    auto columnFree = [&](int slot) {
        const Tensor *t = slot >= 0 ? fixed_[slot] : nullptr;
        return t && (t->shape().empty() || t->shape().back() == 1);
    };
    // Joins the reaches of a step's map inputs; none where one is neither
    // such a map nor a column-free constant, or strides differ.
    auto joined = [&](const std::vector<int> &slots) -> std::optional<Reach> {
        std::optional<Reach> r;
        for (int slot : slots) {
            if (slot < 0 || columnFree(slot)) continue;
            const auto it = reach.find(slot);
            if (it == reach.end() || (r && r->stride != it->second.stride)) return std::nullopt;
            if (!r)
                r = it->second;
            else
                r = Reach{r->stride, std::max(r->left, it->second.left), std::max(r->right, it->second.right)};
        }
        return r;
    };
    // Through one convolution along the last axis.
    auto through = [](const NodeDescription &conv, Reach r) -> std::optional<Reach> {
        const Tensor *w = conv.constantInputs.size() > 1 ? conv.constantInputs[1] : nullptr;
        if (!w || w->shape().size() != 4) return std::nullopt;
        const auto strides = conv.intsAttr("strides"), pads = conv.intsAttr("pads"), dil = conv.intsAttr("dilations");
        if (conv.stringAttr("auto_pad", "NOTSET") != "NOTSET") return std::nullopt;
        const int64_t s = strides.size() == 2 ? strides[1] : 1, d = dil.size() == 2 ? dil[1] : 1,
                      p = pads.size() == 4 ? pads[1] : 0, span = (w->shape()[3] - 1) * d;
        if (s < 1 || d < 1 || p < 0) return std::nullopt;
        return Reach{r.stride * s, r.left + r.stride * p, r.right + r.stride * (span - p)};
    };
    static const std::set<std::string> elementWise{"Relu", "Clip", "HardSigmoid", "HardSwish", "Sigmoid",
                                                   "Add",  "Mul",  "Sub",         "Div",       "Identity"};
    for (size_t i = 0; i < steps_.size(); ++i) {
        const Step &step = steps_[i];
        std::optional<Reach> out;
        if (step.node.opType == "Conv" && !step.inputSlots.empty() && reach.count(step.inputSlots[0])) {
            out = through(step.node, reach.at(step.inputSlots[0]));
            if (out && step.node.depthwiseAfter) {
                out = through(*step.node.depthwiseAfter, *out);
                for (size_t k = 2; out && k < step.node.depthwiseAfter->inputs.size(); ++k)
                    if (!step.node.depthwiseAfter->inputs[k].empty() && !step.node.depthwiseAfter->constantInputs[k])
                        out.reset();
            }
            // A residual added in the convolution's output.
            if (out && step.inputSlots.size() > 3 && step.inputSlots[3] >= 0) {
                const auto residual = joined({step.inputSlots[3]});
                if (!residual || residual->stride != out->stride)
                    out.reset();
                else
                    out =
                        Reach{out->stride, std::max(out->left, residual->left), std::max(out->right, residual->right)};
            }
            for (size_t k = 1; out && k < step.inputSlots.size() && k < 3; ++k)
                if (step.inputSlots[k] >= 0 && !fixed_[step.inputSlots[k]]) out.reset();
        } else if (elementWise.count(step.node.opType) && !step.node.resizedOperand) {
            out = joined(step.inputSlots);
        }
        if (!out) {
            // The prefix ends here: what the rest reads of it must be one map.
            std::set<int> read;
            for (size_t j = i; j < steps_.size(); ++j)
                for (int slot : steps_[j].inputSlots)
                    if (slot >= 0 && reach.count(slot)) read.insert(slot);
            for (const auto &name : outputNames)
                if (reach.count(slots_.at(name))) read.insert(slots_.at(name));
            if (read.size() == 1 && *read.begin() != inputSlots_[0]) {
                const Reach &r = reach.at(*read.begin());
                prefix = {*read.begin(), r.stride, r.left, r.right};
            }
            return;
        }
        for (int slot : step.outputSlots)
            if (slot >= 0) reach[slot] = *out;
    }
}

// Folds BatchNormalization and constant per-channel affine steps into the
// preceding convolution, recognises hard-swish and swish written as several
// nodes, and moves activations into the convolution that feeds them.
void Graph::rewrite(std::vector<NodeDescription> &nodes) {
    // The first node reading each value, found with the counts.
    std::unordered_map<std::string, size_t> firstReader;
    auto consumers = [&]() {
        std::unordered_map<std::string, int> counts;
        firstReader.clear();
        for (size_t i = 0; i < nodes.size(); ++i)
            for (const auto &in : nodes[i].inputs) {
                ++counts[in];
                firstReader.emplace(in, i);
            }
        for (const auto &o : outputNames) ++counts[o];
        return counts;
    };
    auto constant = [&](const std::string &name) -> Tensor * {
        auto it = constants_.find(name);
        return it == constants_.end() ? nullptr : &it->second;
    };
    auto scalar = [&](const std::string &name, float value) {
        Tensor *t = constant(name);
        return t && t->type() == ElementType::float32 && t->elementCount() == 1 && t->data()[0] == value;
    };
    std::unordered_map<std::string, size_t> producer;
    auto index = [&]() {
        producer.clear();
        for (size_t i = 0; i < nodes.size(); ++i)
            for (const auto &o : nodes[i].outputs) producer[o] = i;
    };
    // Finds the single node reading `name`: the one that read it when counted,
    // unless a rewrite since has moved that node (then by a search).
    auto soleConsumer = [&](const std::string &name, const std::unordered_map<std::string, int> &counts) -> int {
        auto c = counts.find(name);
        if (c == counts.end() || c->second != 1) return -1;
        if (auto r = firstReader.find(name); r != firstReader.end() && r->second < nodes.size()) {
            const auto &inputs = nodes[r->second].inputs;
            if (std::find(inputs.begin(), inputs.end(), name) != inputs.end()) return static_cast<int>(r->second);
        }
        for (size_t i = 0; i < nodes.size(); ++i)
            for (const auto &in : nodes[i].inputs)
                if (in == name) return static_cast<int>(i);
        return -1;
    };
    int fresh = 0;
    auto newConstant = [&](Tensor t) {
        std::string name = "tessaron.folded." + std::to_string(fresh++);
        constants_[name] = std::move(t);
        return name;
    };
    std::vector<bool> removed(nodes.size(), false);

    // Hard-swish: y = x * clip(x + 3, 0, 6) / 6, and swish: y = x * sigmoid(x).
    {
        auto counts = consumers();
        index();
        for (size_t i = 0; i < nodes.size(); ++i) {
            NodeDescription &add = nodes[i];
            if (removed[i] || add.opType != "Add" || add.inputs.size() != 2) continue;
            int xi = scalar(add.inputs[1], 3.0f) ? 0 : (scalar(add.inputs[0], 3.0f) ? 1 : -1);
            if (xi < 0) continue;
            std::string x = add.inputs[xi];
            int ci = soleConsumer(add.outputs[0], counts);
            if (ci < 0 || nodes[ci].opType != "Clip") continue;
            NodeDescription &clip = nodes[ci];
            bool zeroSix = clip.opset < 11 ? (clip.floatAttr("min", -1) == 0.0f && clip.floatAttr("max", -1) == 6.0f)
                                           : (clip.inputs.size() == 3 && scalar(clip.inputs[1], 0.0f) &&
                                              scalar(clip.inputs[2], 6.0f));
            if (!zeroSix) continue;
            int mi = soleConsumer(clip.outputs[0], counts);
            if (mi < 0 || nodes[mi].opType != "Mul") continue;
            NodeDescription &mul = nodes[mi];
            if (!((mul.inputs[0] == x && mul.inputs[1] == clip.outputs[0]) ||
                  (mul.inputs[1] == x && mul.inputs[0] == clip.outputs[0])))
                continue;
            int di = soleConsumer(mul.outputs[0], counts);
            if (di < 0 || nodes[di].opType != "Div" || nodes[di].inputs[0] != mul.outputs[0] ||
                !scalar(nodes[di].inputs[1], 6.0f))
                continue;
            NodeDescription swish;
            swish.opType = "HardSwish";
            swish.name = nodes[di].name;
            swish.opset = add.opset;
            swish.inputs = {x};
            swish.outputs = nodes[di].outputs;
            removed[i] = removed[ci] = removed[mi] = true;
            nodes[di] = std::move(swish);
        }
    }
    // x + x * s becomes x * (s + 1): one pass over the large map instead of two
    // (the squeeze-and-excite blocks of the detector).
    {
        auto counts = consumers();
        for (size_t i = 0; i < nodes.size(); ++i) {
            NodeDescription &mul = nodes[i];
            if (removed[i] || mul.opType != "Mul" || mul.inputs.size() != 2 || mul.inputs[0] == mul.inputs[1]) continue;
            int ai = soleConsumer(mul.outputs[0], counts);
            if (ai < 0 || removed[ai] || nodes[ai].opType != "Add" || nodes[ai].inputs.size() != 2) continue;
            NodeDescription &add = nodes[ai];
            const std::string &other = add.inputs[0] == mul.outputs[0] ? add.inputs[1] : add.inputs[0];
            int xi = other == mul.inputs[0] ? 0 : (other == mul.inputs[1] ? 1 : -1);
            if (xi < 0 || (add.inputs[0] != mul.outputs[0] && add.inputs[1] != mul.outputs[0])) continue;
            std::string x = mul.inputs[xi], scale = mul.inputs[1 - xi];
            if (constant(x) || constant(scale)) continue;
            std::string one = newConstant(Tensor::floats({}, {1.0f}));
            std::string shifted = mul.outputs[0] + ".plus_one";
            mul.opType = "Add";
            mul.inputs = {scale, one};
            mul.outputs = {shifted};
            add.opType = "Mul";
            add.inputs = {x, shifted};
        }
    }

    auto compact = [&]() {
        std::vector<NodeDescription> kept;
        for (size_t i = 0; i < nodes.size(); ++i)
            if (!removed[i]) kept.push_back(std::move(nodes[i]));
        nodes = std::move(kept);
        removed.assign(nodes.size(), false);
    };
    compact();

    // Convolution followed by BatchNormalization, per-channel Mul/Add and one activation.
    auto counts = consumers();
    for (size_t i = 0; i < nodes.size(); ++i) {
        NodeDescription &conv = nodes[i];
        if (removed[i] || conv.opType != "Conv" || conv.inputs.size() < 2 || conv.inputs.size() > 3) continue;
        Tensor *w = constant(conv.inputs[1]);
        if (!w || w->shape().size() != 4 || w->type() != ElementType::float32) continue;
        if (conv.inputs.size() > 2 && !conv.inputs[2].empty() && !constant(conv.inputs[2])) continue;
        int64_t channels = w->shape()[0];
        size_t per = w->elementCount() / static_cast<size_t>(channels);
        // Folded in place where this convolution alone reads weights the
        // graph holds alone, else into a copy written by the first scaling
        // (weights read in place from the file stay shared when nothing
        // scales them).
        const bool inPlace = w->uniquelyOwned() && counts[conv.inputs[1]] == 1;
        Tensor folded = *w;
        // Each channel's weights times factor(c), applied in order once the
        // chain is known (a packed file may hold the result).
        std::vector<std::vector<float>> scalings;
        auto scaleChannels = [&](auto factor) {
            std::vector<float> &k = scalings.emplace_back(static_cast<size_t>(channels));
            for (int64_t c = 0; c < channels; ++c) k[c] = factor(c);
        };
        std::vector<float> bias(channels, 0.0f);
        if (conv.inputs.size() > 2 && !conv.inputs[2].empty()) {
            Tensor *b = constant(conv.inputs[2]);
            if (b->elementCount() != static_cast<size_t>(channels)) continue;
            std::copy_n(b->data(), channels, bias.begin());
        }
        bool changed = false;
        Activation act;
        std::string current = conv.outputs[0];
        // A residual Add of another computed tensor is taken in too; the
        // convolution then moves to the Add's place, after that tensor exists.
        std::string residual;
        size_t position = i;
        for (;;) {
            int next = soleConsumer(current, counts);
            if (next < 0 || removed[next]) break;
            NodeDescription &n = nodes[next];
            bool postActivation = act.kind != Activation::Kind::none || !residual.empty() || act.hasAffine();
            if (!postActivation && n.opType == "Add" && n.inputs.size() == 2 && n.inputs[0] != n.inputs[1] &&
                (n.inputs[0] == current || n.inputs[1] == current) &&
                !constant(n.inputs[0] == current ? n.inputs[1] : n.inputs[0])) {
                residual = n.inputs[0] == current ? n.inputs[1] : n.inputs[0];
                position = static_cast<size_t>(next);
            } else if (!postActivation && n.opType == "BatchNormalization" && n.inputs[0] == current &&
                       n.inputs.size() >= 5) {
                Tensor *s = constant(n.inputs[1]), *b = constant(n.inputs[2]), *m = constant(n.inputs[3]),
                       *v = constant(n.inputs[4]);
                if (!s || !b || !m || !v) break;
                if (s->elementCount() != size_t(channels) || b->elementCount() != size_t(channels) ||
                    m->elementCount() != size_t(channels) || v->elementCount() != size_t(channels))
                    break;
                float eps = n.floatAttr("epsilon", 1e-5f);
                std::vector<float> scale(static_cast<size_t>(channels));
                for (int64_t c = 0; c < channels; ++c) {
                    const float k = s->data()[c] / std::sqrt(v->data()[c] + eps);
                    scale[c] = k;
                    bias[c] = (bias[c] - m->data()[c]) * k + b->data()[c];
                }
                scaleChannels([&](int64_t c) { return scale[c]; });
            } else if ((n.opType == "Mul" || n.opType == "Add") && n.inputs.size() == 2 &&
                       (n.inputs[0] == current || n.inputs[1] == current)) {
                Tensor *other = constant(n.inputs[0] == current ? n.inputs[1] : n.inputs[0]);
                if (!isScalarOrChannelConstant(other, channels)) break;
                bool perChannel = other->elementCount() != 1;
                if (postActivation) {
                    // After the activation only one scalar scale and shift can be kept.
                    if (perChannel) break;
                    float v = other->data()[0];
                    if (n.opType == "Mul") {
                        act.outScale *= v;
                        act.outShift *= v;
                    } else {
                        act.outShift += v;
                    }
                } else {
                    const float *values = other->data();
                    for (int64_t c = 0; c < channels; ++c) {
                        float v = values[perChannel ? c : 0];
                        if (n.opType == "Mul")
                            bias[c] *= v;
                        else
                            bias[c] += v;
                    }
                    if (n.opType == "Mul") scaleChannels([&](int64_t c) { return values[perChannel ? c : 0]; });
                }
            } else if (act.kind == Activation::Kind::none && !act.hasAffine() && n.inputs[0] == current &&
                       (n.opType == "Relu" || n.opType == "HardSwish" || n.opType == "HardSigmoid" ||
                        n.opType == "Sigmoid" ||
                        (n.opType == "Clip" &&
                         (n.opset < 11 || (n.inputs.size() == 3 && constant(n.inputs[1]) && constant(n.inputs[2])))))) {
                if (n.opType == "Relu")
                    act.kind = Activation::Kind::relu;
                else if (n.opType == "HardSwish")
                    act.kind = Activation::Kind::hardSwish;
                else if (n.opType == "Sigmoid")
                    act.kind = Activation::Kind::sigmoid;
                else if (n.opType == "HardSigmoid") {
                    act.kind = Activation::Kind::hardSigmoid;
                    act.alpha = n.floatAttr("alpha", 0.2f);
                    act.beta = n.floatAttr("beta", 0.5f);
                } else {
                    act.kind = Activation::Kind::clip;
                    if (n.opset < 11) {
                        act.alpha = n.floatAttr("min", -INFINITY);
                        act.beta = n.floatAttr("max", INFINITY);
                    } else {
                        act.alpha = constant(n.inputs[1])->data()[0];
                        act.beta = constant(n.inputs[2])->data()[0];
                    }
                }
            } else {
                break;
            }
            removed[next] = true;
            current = n.outputs[0];
            changed = true;
        }
        if (!changed) continue;
        if (!scalings.empty()) {
            const float *source = w->data();
            auto apply = [&](float *weights) {
                const float *from = source;
                for (const auto &k : scalings) {
                    for (int64_t c = 0; c < channels; ++c)
                        for (size_t j = 0; j < per; ++j) weights[c * per + j] = from[c * per + j] * k[c];
                    from = weights;
                }
            };
            if (inPlace) {
                apply(folded.mutableData());
            } else {
                PackedParts parts("FoldedConv", {w->elementCount() * sizeof(float)},
                                  [&](void *const *to) { apply(static_cast<float *>(to[0])); });
                folded = Tensor::readOnly(parts.part<float>(0), parts.owner(), w->shape());
            }
        }
        conv.inputs.resize(3);
        conv.inputs[1] = newConstant(std::move(folded));
        conv.inputs[2] = newConstant(Tensor::floats({channels}, std::move(bias)));
        conv.outputs[0] = current;
        conv.activation = act;
        if (!residual.empty()) {
            conv.inputs.push_back(residual);
            nodes[position] = std::move(conv);
            removed[position] = false;
            removed[i] = true;
        }
    }
    compact();

    // A convolution whose only reader is a depthwise convolution of the same
    // channels runs together with it (the pointwise-then-depthwise pairs of
    // the backbones, and the stem).
    counts = consumers();
    for (size_t i = 0; i < nodes.size(); ++i) {
        NodeDescription &conv = nodes[i];
        if (removed[i] || conv.opType != "Conv" || conv.inputs.size() < 2 || conv.inputs.size() > 3 ||
            conv.intAttr("group", 1) != 1 || conv.depthwiseAfter)
            continue;
        Tensor *w = constant(conv.inputs[1]);
        if (!w || w->shape().size() != 4) continue;
        int next = soleConsumer(conv.outputs[0], counts);
        if (next < 0 || removed[next]) continue;
        NodeDescription &dw = nodes[next];
        Tensor *dwWeights = dw.inputs.size() >= 2 ? constant(dw.inputs[1]) : nullptr;
        if (dw.opType != "Conv" || dw.inputs.size() < 2 || dw.inputs.size() > 3 || dw.inputs[0] != conv.outputs[0] ||
            dw.depthwiseAfter || !dwWeights || dwWeights->shape().size() != 4 || dwWeights->shape()[1] != 1 ||
            dwWeights->shape()[0] != w->shape()[0] || dw.intAttr("group", 1) != w->shape()[0] ||
            (dw.inputs.size() == 3 && !dw.inputs[2].empty() && !constant(dw.inputs[2])))
            continue;
        conv.outputs = dw.outputs;
        conv.depthwiseAfter = std::make_shared<NodeDescription>(std::move(dw));
        removed[next] = true;
    }
    compact();

    // A nearest Resize with constant parameters read only by an Add or a
    // Concat is done by that reader, into its output: the upsampled map is
    // never stored on its own.
    counts = consumers();
    index();
    auto foldableResize = [&](const std::string &name) -> int {
        auto p = producer.find(name);
        if (p == producer.end() || removed[p->second]) return -1;
        const NodeDescription &r = nodes[p->second];
        if (r.opType != "Resize" || r.outputs.size() != 1 || r.inputs.empty() || r.inputs[0].empty() ||
            r.stringAttr("mode", "nearest") != "nearest")
            return -1;
        auto c = counts.find(name);
        if (c == counts.end() || c->second != 1) return -1;
        for (size_t k = 1; k < r.inputs.size(); ++k)
            if (!r.inputs[k].empty() && !constant(r.inputs[k])) return -1;
        return static_cast<int>(p->second);
    };
    for (size_t i = 0; i < nodes.size(); ++i) {
        NodeDescription &n = nodes[i];
        if (removed[i]) continue;
        if (n.opType == "Add" && n.inputs.size() == 2 && n.inputs[0] != n.inputs[1]) {
            for (int side : {1, 0}) {
                int r = foldableResize(n.inputs[side]);
                if (r < 0 || constant(n.inputs[1 - side])) continue;
                n.inputs = {n.inputs[1 - side], nodes[r].inputs[0]};
                n.resizedOperand = std::make_shared<NodeDescription>(nodes[r]);
                removed[r] = true;
                break;
            }
        } else if (n.opType == "Concat") {
            std::vector<std::shared_ptr<NodeDescription>> resized(n.inputs.size());
            bool any = false;
            for (size_t k = 0; k < n.inputs.size(); ++k) {
                int r = foldableResize(n.inputs[k]);
                if (r < 0) continue;
                resized[k] = std::make_shared<NodeDescription>(nodes[r]);
                n.inputs[k] = nodes[r].inputs[0];
                removed[r] = true;
                any = true;
            }
            if (any) n.resizedOperands = std::move(resized);
        }
    }
    compact();
}

namespace {

// Columns [first, last) of a map that are all one same column.
struct ColumnRun {
    int64_t first = 0, last = 0;
    bool some() const { return last > first; }
};

// How far left and right along the columns a convolution reads for one
// output column, when its output has as many columns as its input.
std::optional<std::pair<int64_t, int64_t>> columnReach(const NodeDescription &conv) {
    const Tensor *w = conv.constantInputs.size() > 1 ? conv.constantInputs[1] : nullptr;
    if (!w || w->shape().size() != 4 || conv.stringAttr("auto_pad", "NOTSET") != "NOTSET") return std::nullopt;
    const auto strides = conv.intsAttr("strides"), pads = conv.intsAttr("pads"), dil = conv.intsAttr("dilations");
    const int64_t s = strides.size() == 2 ? strides[1] : 1, d = dil.size() == 2 ? dil[1] : 1;
    const int64_t left = pads.size() == 4 ? pads[1] : 0, right = pads.size() == 4 ? pads[3] : 0;
    const int64_t span = (w->shape()[3] - 1) * d;
    if (s != 1 || left < 0 || right < 0 || left + right != span) return std::nullopt;
    return std::make_pair(left, right);
}

// Columns [0, keep) and [keep + removed, width) of every row of a 4-D map.
Tensor withoutColumns(const Tensor &x, int64_t keep, int64_t removed) {
    const auto &shape = x.shape();
    const int64_t rows = shape[0] * shape[1] * shape[2], w = shape[3], narrow = w - removed;
    Tensor out = Tensor::uninitialized({shape[0], shape[1], shape[2], narrow});
    for (int64_t r = 0; r < rows; ++r) {
        const float *from = x.data() + r * w;
        float *to = out.mutableData() + r * narrow;
        std::copy_n(from, keep, to);
        std::copy_n(from + keep + removed, narrow - keep, to + keep);
    }
    return out;
}

// The inverse for a map whose removed columns all equal column keep - 1.
Tensor withColumnsBack(const Tensor &x, int64_t keep, int64_t removed) {
    const auto &shape = x.shape();
    const int64_t rows = shape[0] * shape[1] * shape[2], narrow = shape[3], w = narrow + removed;
    Tensor out = Tensor::uninitialized({shape[0], shape[1], shape[2], w});
    for (int64_t r = 0; r < rows; ++r) {
        const float *from = x.data() + r * narrow;
        float *to = out.mutableData() + r * w;
        std::copy_n(from, keep, to);
        std::fill_n(to + keep, removed, from[keep - 1]);
        std::copy_n(from + keep, narrow - keep, to + keep + removed);
    }
    return out;
}

} // namespace

std::vector<Tensor> Graph::run(const std::vector<std::string> &names, std::vector<Tensor> inputs, bool owned,
                               const std::vector<std::string> &wanted, ThreadPool &threads,
                               const std::function<void(Tensor &)> *widen, bool prefixOnly,
                               const std::pair<int64_t, int64_t> *uniform) {
    if (names.size() != inputs.size())
        throw RuntimeError(ErrorCode::invalidArgument, "input names and values differ in number");
    std::vector<Tensor> values(slots_.size());
    std::vector<bool> set(slots_.size(), false);
    std::vector<int> remaining = useCounts_;
    for (size_t i = 0; i < names.size(); ++i) {
        if (std::find(inputNames.begin(), inputNames.end(), names[i]) == inputNames.end())
            throw RuntimeError(ErrorCode::invalidArgument, "Invalid input name: " + names[i]);
        Tensor &t = inputs[i];
        int slot = slots_.at(names[i]);
        // A caller's own tensor is released after its last use, like any map.
        if (t.type() == ElementType::float32 && !owned)
            values[slot] = Tensor::view(const_cast<float *>(t.data()), t.elementCount(), t.shape());
        else
            values[slot] = std::move(t);
        set[slot] = true;
    }
    for (int slot : inputSlots_)
        if (!set[slot]) throw RuntimeError(ErrorCode::invalidArgument, "Missing input for the model");
    std::vector<const Tensor *> ins;
    std::vector<Tensor> outs;
    // The maps after the widened one that hold a run of one same column.
    std::vector<ColumnRun> runs(uniform ? slots_.size() : 0);
    for (auto &step : steps_) {
        ins.clear();
        for (size_t i = 0; i < step.inputSlots.size(); ++i) {
            const int s = step.inputSlots[i];
            if (s < 0)
                ins.push_back(nullptr);
            else if (fixed_[s])
                ins.push_back(fixed_[s]);
            else if (set[s])
                ins.push_back(&values[s]);
            else
                throw RuntimeError(ErrorCode::invalidGraph, "value " + step.node.inputs[i] + " is never produced");
        }
        outs.assign(step.outputSlots.size(), Tensor());
        auto started = std::chrono::steady_clock::now();
        // A convolution along a run of one same column computes a few of its
        // columns, enough that every window it reads holds what it holds at
        // full width; the rest of the run's output is a copy of them. The
        // kernels give a column the same bits wherever it lies in the map.
        ColumnRun outRun;
        int64_t keep = 0, removed = 0;
        if (!runs.empty() && !step.inputSlots.empty() && step.inputSlots[0] >= 0 && step.outputSlots.size() == 1) {
            const ColumnRun in = runs[size_t(step.inputSlots[0])];
            if (in.some() && step.node.opType == "Conv" && ins[0] && ins[0]->shape().size() == 4 &&
                (step.inputSlots.size() < 4 || step.inputSlots[3] < 0)) {
                auto reach = columnReach(step.node);
                if (reach && step.node.depthwiseAfter) {
                    const auto second = columnReach(*step.node.depthwiseAfter);
                    reach = second ? std::optional(
                                         std::make_pair(reach->first + second->first, reach->second + second->second))
                                   : std::nullopt;
                }
                if (reach) {
                    const int64_t margin = std::max(reach->first, reach->second) + 1;
                    keep = in.first + margin;
                    removed = std::max<int64_t>(0, in.last - margin - keep);
                    if (removed == 0) keep = 0;
                    outRun = {in.first + reach->first, in.last - reach->second};
                }
            } else if (in.some() &&
                       (step.node.opType == "Mul" || step.node.opType == "Add" || step.node.opType == "Sigmoid" ||
                        step.node.opType == "HardSwish" || step.node.opType == "Relu") &&
                       !step.node.resizedOperand) {
                // Element-wise with per-channel operands: the run stays.
                outRun = in;
                for (size_t k = 1; k < ins.size(); ++k) {
                    if (!ins[k] || ins[k]->elementCount() == 1 ||
                        (ins[k]->shape().size() == 4 && ins[k]->shape()[3] == 1))
                        continue;
                    const int slot = step.inputSlots[k];
                    const ColumnRun other = fixed_[size_t(slot)] ? ColumnRun{} : runs[size_t(slot)];
                    if (!other.some() || ins[k]->shape() != ins[0]->shape()) {
                        outRun = {};
                        break;
                    }
                    outRun = {std::max(outRun.first, other.first), std::min(outRun.last, other.last)};
                }
            }
        }
        try {
            int first = step.inputSlots.empty() ? -1 : step.inputSlots[0];
            bool lastUse = first >= 0 && !fixed_[first] && remaining[first] == 1 &&
                           std::count(step.inputSlots.begin(), step.inputSlots.end(), first) == 1;
            if (removed > 0) {
                const Tensor narrow = withoutColumns(*ins[0], keep, removed);
                ins[0] = &narrow;
                step.kernel->donor = nullptr;
                step.kernel->run(ins, outs, threads);
                outs[0] = withColumnsBack(outs[0], keep, removed);
            } else {
                step.kernel->donor = lastUse ? &values[first] : nullptr;
                step.kernel->run(ins, outs, threads);
            }
            step.kernel->donor = nullptr;
        } catch (const RuntimeError &e) {
            throw RuntimeError(ErrorCode::runtimeException, "Non-zero status code returned while running " +
                                                                step.node.opType + " node. Name:'" + step.node.name +
                                                                "' Status Message: " + e.what());
        } catch (const std::bad_alloc &) {
            throw RuntimeError(ErrorCode::runtimeException, "Out of memory while running " + step.node.opType +
                                                                " node. Name:'" + step.node.name + "'");
        }
        if (profiling) {
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            std::string key = step.node.opType;
            if (key == "Conv") {
                auto w = step.node.constantInputs.size() > 1 && step.node.constantInputs[1]
                             ? step.node.constantInputs[1]->shape()
                             : std::vector<int64_t>{};
                if (w.size() == 4) key += w[1] == 1 ? " depthwise" : (w[2] == 1 && w[3] == 1 ? " 1x1" : " kxk");
            }
            std::lock_guard lock(profileMutex);
            profile[key].first += seconds;
            profile[key].second += 1;
        }
        for (size_t i = 0; i < step.outputSlots.size(); ++i) {
            int s = step.outputSlots[i];
            if (s < 0) continue;
            values[s] = std::move(outs[i]);
            set[s] = true;
            if (!runs.empty()) runs[size_t(s)] = outRun;
            if (s == prefix.slot && prefixOnly) return {std::move(values[s])};
            if (s == prefix.slot && widen) (*widen)(values[s]);
            if (s == prefix.slot && !runs.empty()) runs[size_t(s)] = {uniform->first, uniform->second};
        }
        for (int s : step.inputSlots)
            if (s >= 0 && !fixed_[s] && --remaining[s] == 0) {
                values[s] = Tensor();
                set[s] = false;
            }
    }
    std::vector<Tensor> results;
    for (const auto &name : wanted) {
        auto it = slots_.find(name);
        if (it == slots_.end() || std::find(outputNames.begin(), outputNames.end(), name) == outputNames.end())
            throw RuntimeError(ErrorCode::invalidArgument, "Invalid output name: " + name);
        int s = it->second;
        if (fixed_[s])
            results.push_back(*fixed_[s]);
        else if (set[s])
            results.push_back(values[s]);
        else
            throw RuntimeError(ErrorCode::invalidGraph, "output " + name + " was not produced");
    }
    return results;
}

namespace {

// The parsed model, its thousands of small messages and strings in one
// arena: allocated in a few blocks and dropped at once after loading.
class ModelMessage {
  public:
    ModelMessage() : arena_(options()), proto_(google::protobuf::Arena::CreateMessage<onnx::ModelProto>(&arena_)) {}
    onnx::ModelProto &proto() { return *proto_; }

  private:
    static google::protobuf::ArenaOptions options() {
        google::protobuf::ArenaOptions o;
        o.start_block_size = size_t(64) << 10;
        o.max_block_size = size_t(1) << 20;
        return o;
    }
    google::protobuf::Arena arena_;
    onnx::ModelProto *proto_;
};

// Parses the skeleton of the model's bytes, or the bytes themselves where
// they cannot be skimmed (the parser then says what is wrong).
void parseModel(onnx::ModelProto &model, ModelBytes &bytes, const std::string &label) {
    const bool skimmed = bytes.size <= static_cast<size_t>(INT32_MAX) && skimModel(bytes);
    const void *data = skimmed ? static_cast<const void *>(bytes.skeleton.data()) : bytes.bytes;
    const size_t size = skimmed ? bytes.skeleton.size() : bytes.size;
    if (size > static_cast<size_t>(INT32_MAX) || !model.ParseFromArray(data, static_cast<int>(size)))
        throw RuntimeError(ErrorCode::invalidProtobuf,
                           "Load model from " + label + " failed: Protobuf parsing failed.");
    std::string().swap(bytes.skeleton);
    if (!model.has_graph() || model.graph().node_size() == 0)
        throw RuntimeError(ErrorCode::invalidGraph, "Load model from " + label + " failed: the model has no graph.");
}

// A model file mapped read-only, unmapped when the last tensor reading
// its weights in place goes.
struct Mapping {
    void *address = nullptr;
    size_t size = 0;
    FileStamp stamp;
    // The model's hash its packed file was written for, where the file's
    // stamp has not changed since: it is not computed again.
    uint64_t knownHash = 0;
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;
    Mapping(void *a, size_t s, const FileStamp &st, uint64_t known)
        : address(a), size(s), stamp(st), knownHash(known) {}
    ~Mapping() {
        if (address) ::munmap(address, size);
    }
};

// A model file mapped read-only. The weights are read where they lie in it,
// so it stays mapped while any tensor reads them. A file to be hashed is
// read in at once (faulting it in page by page costs more); one whose
// packed weights stand for most of it, known by its stamp, only where the
// load reads it.
std::shared_ptr<Mapping> mapModel(const std::string &modelPath, const std::string &packedPath = {}) {
    int fd = ::open(modelPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        throw RuntimeError(
            ErrorCode::noSuchFile,
            "Load model from " + modelPath + " failed: " +
                (error == ENOENT ? "File doesn't exist" : std::string("Cannot open file: ") + std::strerror(error)));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw RuntimeError(ErrorCode::noSuchFile, "Load model from " + modelPath + " failed: not a regular file");
    }
    size_t size = static_cast<size_t>(info.st_size);
    const FileStamp stamp = FileStamp::of(fd);
    const uint64_t knownHash = packedPath.empty() ? 0 : PackSource::modelHashFor(packedPath, stamp);
    const int populate = knownHash ? 0 : MAP_POPULATE;
    void *mapped = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | populate, fd, 0) : nullptr;
    ::close(fd);
    if (size && mapped == MAP_FAILED)
        throw RuntimeError(ErrorCode::noSuchFile, "Load model from " + modelPath + " failed: read error");
    return std::make_shared<Mapping>(size ? mapped : nullptr, size, stamp, knownHash);
}

void loadGraph(Graph &graph, const std::shared_ptr<Mapping> &mapping, const std::string &label,
               const SessionOptions &options, PackSource *packed) {
    ModelBytes bytes;
    static const uint8_t nothing = 0;
    bytes.bytes = mapping->size ? static_cast<const uint8_t *>(mapping->address) : &nothing;
    bytes.size = mapping->size;
    if (mapping->size) bytes.owner = mapping;
    ModelMessage model;
    parseModel(model.proto(), bytes, label);
    PackScope scope(packed);
    graph.load(model.proto(), bytes, options);
}

PackKey packKeyOf(const Mapping &mapping, const SessionOptions &options) {
    const uint64_t hash = mapping.knownHash ? mapping.knownHash : contentHash(mapping.address, mapping.size);
    return PackKey{hash, mapping.size, options.packingDigest(), {}};
}

FileStamp stampOf(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const FileStamp stamp = FileStamp::of(fd);
    ::close(fd);
    return stamp;
}

// The key of a model about to be hashed for its packed file, with the
// stamp it had while hashed. A file changed within the clock's tick of its
// last change may keep its change time: the stamp is only kept where that
// tick had passed before the hash began, and the file was not changed
// while hashed.
PackKey stampedKeyOf(const Mapping &mapping, const std::string &modelPath, const SessionOptions &options) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    PackKey key{contentHash(mapping.address, mapping.size), mapping.size, options.packingDigest(), {}};
    const FileStamp &stamp = mapping.stamp;
    const bool tickPassed =
        uint64_t(now.tv_sec) > stamp.changedSeconds ||
        (uint64_t(now.tv_sec) == stamp.changedSeconds && uint64_t(now.tv_nsec) > stamp.changedNanoseconds);
    if (tickPassed && stampOf(modelPath) == stamp) key.modelStamp = stamp;
    return key;
}

} // namespace

uint64_t SessionOptions::packingDigest() const {
    std::vector<uint64_t> fields{
        uint64_t(optimization_), uint64_t(integerProducts_),  uint64_t(haveAvx2()),          uint64_t(haveAvx2Fma()),
        uint64_t(haveAvx512()),  uint64_t(bestFloatKernel()), uint64_t(bestIntegerKernel()), sizeof(void *)};
    for (const auto &[first, last] : keptInFloats_) {
        fields.push_back(first);
        fields.push_back(last);
    }
    return contentHash(fields.data(), fields.size() * sizeof(uint64_t));
}

Session::Session(const Environment &environment, const std::string &modelPath, const SessionOptions &options)
    : graph_(std::make_unique<Graph>()) {
    (void)environment;
    const auto mapping = mapModel(modelPath, options.packedWeights());
    std::shared_ptr<PackSource> packed;
    if (!options.packedWeights().empty())
        packed = PackSource::open(options.packedWeights(), packKeyOf(*mapping, options));
    loadGraph(*graph_, mapping, modelPath, options, packed.get());
    if (packed && !packed->readWhole()) {
        // The file was made by other kernels than these: packed here instead.
        graph_ = std::make_unique<Graph>();
        loadGraph(*graph_, mapping, modelPath, options, nullptr);
    } else {
        weightsMapped_ = packed != nullptr;
    }
}

void writePackedWeights(const std::string &modelPath, const SessionOptions &options, const std::string &packedPath) {
    const auto mapping = mapModel(modelPath);
    // Hashed before the weights are packed: a change to the file after the
    // hash then shows in its stamp.
    const PackKey key = stampedKeyOf(*mapping, modelPath, options);
    const auto recorded = PackSource::recording();
    Graph graph;
    loadGraph(graph, mapping, modelPath, options, recorded.get());
    recorded->write(packedPath, key);
}

Session::Session(const Environment &environment, const void *modelData, size_t size, const SessionOptions &options)
    : graph_(std::make_unique<Graph>()) {
    (void)environment;
    ModelBytes bytes;
    static const uint8_t nothing = 0;
    bytes.bytes = size ? static_cast<const uint8_t *>(modelData) : &nothing;
    bytes.size = size;
    ModelMessage model;
    parseModel(model.proto(), bytes, "memory");
    graph_->load(model.proto(), bytes, options);
}

Session::~Session() = default;

size_t Session::inputCount() const {
    return graph_->inputNames.size();
}
size_t Session::outputCount() const {
    return graph_->outputNames.size();
}

std::string Session::inputName(size_t index) const {
    if (index >= graph_->inputNames.size()) throw RuntimeError(ErrorCode::invalidArgument, "input index out of range");
    return graph_->inputNames[index];
}

std::string Session::outputName(size_t index) const {
    if (index >= graph_->outputNames.size())
        throw RuntimeError(ErrorCode::invalidArgument, "output index out of range");
    return graph_->outputNames[index];
}

std::optional<std::string> Session::customMetadata(const std::string &key) const {
    auto it = graph_->metadata.find(key);
    if (it == graph_->metadata.end()) return std::nullopt;
    return it->second;
}

std::vector<Tensor> Session::run(const std::vector<std::string> &inputNames, const std::vector<Tensor> &inputs,
                                 const std::vector<std::string> &outputNames) {
    return graph_->run(inputNames, inputs, false, outputNames, *graph_->pool);
}

std::vector<Tensor> Session::run(const std::vector<std::string> &inputNames, std::vector<Tensor> &&inputs,
                                 const std::vector<std::string> &outputNames) {
    return graph_->run(inputNames, std::move(inputs), true, outputNames, *graph_->pool);
}

void Session::runJobs(size_t count, const std::function<void(size_t)> &job) {
    graph_->pool->parallelFor(count, job);
}

std::vector<Tensor> Session::runAlone(const std::vector<std::string> &inputNames, std::vector<Tensor> &&inputs,
                                      const std::vector<std::string> &outputNames) {
    ThreadPool alone(1);
    return graph_->run(inputNames, std::move(inputs), true, outputNames, alone);
}

namespace {

// The longest run [first, last) of columns of a 4-D map that are one same
// column to the bit in every channel and row.
std::pair<int64_t, int64_t> longestColumnRun(const Tensor &map) {
    const auto &shape = map.shape();
    if (shape.size() != 4 || shape[0] != 1) return {0, 0};
    const int64_t rows = shape[1] * shape[2], w = shape[3];
    auto same = [&](int64_t a, int64_t b) {
        for (int64_t r = 0; r < rows; ++r)
            if (std::memcmp(map.data() + r * w + a, map.data() + r * w + b, sizeof(float)) != 0) return false;
        return true;
    };
    std::pair<int64_t, int64_t> best{0, 0};
    for (int64_t start = 0, x = 1; x <= w; ++x)
        if (x == w || !same(x - 1, x)) {
            if (x - start > best.second - best.first) best = {start, x};
            start = x;
        }
    return best;
}

} // namespace

int64_t Session::paddedRunColumns(int64_t columns, int64_t padded) const {
    const Graph::LocalPrefix &p = graph_->prefix;
    if (p.slot < 0 || columns < 0 || columns >= padded) return padded;
    // The prefix's first column that sees padding alone, and the input
    // columns the ones before it read.
    const int64_t first = (columns + p.left + p.stride - 1) / p.stride;
    const int64_t needed = first == 0 ? 1 : p.stride * (first - 1) + p.right + 1;
    // Whole blocks of eight, as the kernels' vectors take them.
    return std::min(padded, std::max<int64_t>(1, (needed + 7) / 8 * 8));
}

std::vector<Tensor> Session::runAlonePadded(const std::string &inputName, Tensor &&input, int64_t padded,
                                            const std::vector<int64_t> &columns,
                                            const std::vector<std::string> &outputNames) {
    const Graph::LocalPrefix &p = graph_->prefix;
    const auto &shape = input.shape();
    if (shape.size() != 4 || input.type() != ElementType::float32 || shape[0] != int64_t(columns.size()) ||
        shape[3] > padded)
        throw RuntimeError(ErrorCode::invalidArgument, "a padded run's input does not match its lines");
    ThreadPool alone(1);
    if (shape[3] == padded || p.slot < 0) {
        std::vector<Tensor> inputs;
        if (shape[3] == padded) {
            inputs.push_back(std::move(input));
        } else {
            // No prefix to widen: the padding is written out.
            Tensor full = Tensor::floats({shape[0], shape[1], shape[2], padded});
            for (int64_t row = 0; row < shape[0] * shape[1] * shape[2]; ++row)
                std::copy_n(input.data() + row * shape[3], shape[3], full.mutableData() + row * padded);
            inputs.push_back(std::move(full));
        }
        return graph_->run({inputName}, std::move(inputs), true, outputNames, alone);
    }
    for (int64_t c : columns)
        if (c < 0 || paddedRunColumns(c, padded) > shape[3])
            throw RuntimeError(ErrorCode::invalidArgument, "a padded run's input is too narrow for its lines");
    // The prefix's map of padding alone, once for each input height and width.
    const Tensor &blank = [&]() -> const Tensor & {
        std::lock_guard lock(paddingMutex_);
        auto &map = paddingMaps_[{shape[1], shape[2], padded}];
        if (map.empty()) {
            ThreadPool one(1);
            std::vector<Tensor> zeros;
            zeros.push_back(Tensor::floats({1, shape[1], shape[2], padded}));
            map = graph_->run({inputName}, std::move(zeros), true, {}, one, nullptr, true).at(0);
            paddingRuns_[{shape[1], shape[2], padded}] = longestColumnRun(map);
        }
        return map;
    }();
    // The padding's run of one same column, after the lines' own columns.
    const std::pair<int64_t, int64_t> run = [&]() {
        std::pair<int64_t, int64_t> blankRun;
        {
            std::lock_guard lock(paddingMutex_);
            blankRun = paddingRuns_[{shape[1], shape[2], padded}];
        }
        int64_t first = blankRun.first;
        for (int64_t c : columns) first = std::max(first, (c + p.left + p.stride - 1) / p.stride);
        return std::make_pair(first, std::max(first, blankRun.second));
    }();
    const std::function<void(Tensor &)> widen = [&](Tensor &narrow) {
        const auto &n = narrow.shape();
        const auto &b = blank.shape();
        if (n.size() != 4 || b.size() != 4 || n[0] != int64_t(columns.size()) || n[1] != b[1] || n[2] != b[2] ||
            narrow.type() != ElementType::float32)
            throw RuntimeError(ErrorCode::runtimeException, "a padded run's map does not match its padding");
        const int64_t rows = n[1] * n[2], wide = b[3];
        Tensor full = Tensor::uninitialized({n[0], n[1], n[2], wide});
        for (int64_t line = 0; line < n[0]; ++line) {
            // Columns before `first` are the line's own, from `first` on the padding's.
            const int64_t first = std::min(wide, (columns[size_t(line)] + p.left + p.stride - 1) / p.stride);
            if (first > n[3]) throw RuntimeError(ErrorCode::runtimeException, "a padded run's map is too narrow");
            for (int64_t r = 0; r < rows; ++r) {
                const float *own = narrow.data() + (line * rows + r) * n[3];
                const float *pad = blank.data() + r * wide;
                float *to = full.mutableData() + (line * rows + r) * wide;
                std::copy_n(own, first, to);
                std::copy_n(pad + first, wide - first, to + first);
            }
        }
        narrow = std::move(full);
    };
    std::vector<Tensor> inputs;
    inputs.push_back(std::move(input));
    return graph_->run({inputName}, std::move(inputs), true, outputNames, alone, &widen, false, &run);
}

} // namespace ocrtool::runtime
