// Weights the kernels lay out from a model's once: written at build time
// into a file beside the model and mapped read-only at load, so that a run
// neither packs them nor has fresh pages zeroed for them. Page-cache pages
// are shared between runs. Where the file is missing, made for another
// model, settings or layout, or damaged, the kernels pack as they load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ocrtool::runtime {

// Raised whenever a kernel changes what it packs or how: a file of another
// version is never read.
constexpr uint32_t kPackedLayoutVersion = 2;

// One kernel's packed arrays, read-only: from the mapped file where the
// model being loaded has one, else made here by `fill`.
class PackedParts {
  public:
    PackedParts() = default;
    // One part of sizes[i] bytes each, 64-byte aligned and zero-filled
    // before `fill` writes them (parts[i]); `tag` names the layout.
    PackedParts(std::string_view tag, std::initializer_list<size_t> sizes,
                const std::function<void(void *const *parts)> &fill);
    template <class T> const T *part(size_t index) const { return static_cast<const T *>(parts_[index]); }
    const std::shared_ptr<const void> &owner() const { return owner_; }

  private:
    std::vector<const void *> parts_;
    std::shared_ptr<const void> owner_;
};

// Which file a model is on the disk and when it last changed: where all of
// it is as when its packed file was written, the model's hash written then
// still holds and is not computed again. A file written again changes its
// change time, whatever its times of modification were set to.
struct FileStamp {
    uint64_t device = 0, inode = 0, size = 0;
    uint64_t modifiedSeconds = 0, modifiedNanoseconds = 0, changedSeconds = 0, changedNanoseconds = 0;
    static FileStamp of(int fd);
    bool empty() const { return device == 0 && inode == 0 && size == 0; }
    bool operator==(const FileStamp &) const = default;
};

// What a packed file is made for.
struct PackKey {
    uint64_t modelHash = 0;
    uint64_t modelSize = 0;
    uint64_t settings = 0;
    // The model's file as it was hashed; empty where a change to it could
    // have kept its stamp (changed within the clock's last tick).
    FileStamp modelStamp;
};

// A fast 64-bit hash of a byte string (not cryptographic).
uint64_t contentHash(const void *data, size_t size, uint64_t seed = 0);

// The packed parts a model's kernels take while it loads, in the order they
// ask for them: read from a file, or recorded to write one.
class PackSource {
  public:
    // The file at `path` when it is readable and made for `key`; null when
    // missing, short, of another version, model or settings.
    static std::shared_ptr<PackSource> open(const std::string &path, const PackKey &key);
    // The model hash the file at `path` was written for, where the model's
    // file still has the stamp it had then; 0 where it has not (or the
    // file is missing or of another version).
    static uint64_t modelHashFor(const std::string &path, const FileStamp &model);
    static std::shared_ptr<PackSource> recording();
    ~PackSource();

    // After a load read from a file: every part asked for was in it, in
    // order, and the file holds no more.
    bool readWhole() const;
    // Writes what was recorded (to a temporary beside `path`, then renamed).
    void write(const std::string &path, const PackKey &key) const;

    struct State;

  private:
    PackSource();
    std::unique_ptr<State> state_;
    friend class PackedParts;
    friend class PackScope;
};

// Kernels made on this thread while a scope lives take their parts from `source`.
class PackScope {
  public:
    explicit PackScope(PackSource *source);
    ~PackScope();
    PackScope(const PackScope &) = delete;
    PackScope &operator=(const PackScope &) = delete;

  private:
    PackSource *previous_;
};

} // namespace ocrtool::runtime
