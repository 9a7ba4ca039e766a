#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

namespace tessaron::vault {

// Large files move through the store in 1 MiB chunks in three overlapping
// stages: a helper thread reads ahead, the store's thread seals or opens, a
// second helper writes behind. Both helpers work on a fixed ring of slots, so
// memory stays at a few chunks whatever the file's size. Slots that hold
// plaintext are locked in memory and zeroed as soon as a chunk is done.
namespace chunk_pipeline {

// Direct I/O needs file offsets, lengths and buffers on this boundary; 4 KiB
// covers every block size the vault's file systems use.
inline constexpr std::size_t kAlignment = 4096;

// A zero-filled buffer on the alignment boundary; optionally locked in memory
// (mlock) and always zeroed when released.
class AlignedBuffer {
  public:
    AlignedBuffer() = default;
    AlignedBuffer(std::size_t size, bool secret);
    ~AlignedBuffer();
    AlignedBuffer(AlignedBuffer &&other) noexcept;
    AlignedBuffer &operator=(AlignedBuffer &&other) noexcept;
    AlignedBuffer(const AlignedBuffer &) = delete;
    AlignedBuffer &operator=(const AlignedBuffer &) = delete;

    unsigned char *data() noexcept { return data_; }
    const unsigned char *data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    void wipe() noexcept;

  private:
    void release() noexcept;
    unsigned char *data_ = nullptr;
    std::size_t size_ = 0;
    bool locked_ = false;
};

// Tests only: whether direct I/O may be used at all (default true), so the
// fall-back through the page cache is exercised on any file system.
void setDirectAllowed(bool allowed);

// Asks for direct reads on a descriptor of the caller's own (not one shared
// with another part of the program); false where the file system has none.
bool tryDirect(int fd);

// Reads exactly `count` bytes at `offset` into `slot` (which needs
// 2 × kAlignment bytes of room beyond the count) and returns where they lie
// in it. With `direct` the read covers whole blocks; where the file system
// refuses that, `direct` is cleared and the read goes through the cache.
// Cancellation is tested before every read; a failed read zeroes the slot
// and is `io`, as is the file's end before the count.
std::span<const unsigned char> readAt(int fd, qint64 offset, std::size_t count, std::span<unsigned char> slot,
                                      bool &direct, const std::stop_token &stop);

// Reads chunks 0 ... count - 1 ahead on a thread of its own. `fill(i, slot)`
// stores chunk i in the slot and returns where in it the chunk lies; it runs
// on the helper thread. Failures reach the caller at the chunk they belong to.
class Prefetcher {
  public:
    using Fill = std::function<std::span<const unsigned char>(qint64 index, std::span<unsigned char> slot)>;

    Prefetcher(qint64 count, std::size_t slotBytes, bool secret, Fill fill, int slotCount = 3);
    ~Prefetcher();
    Prefetcher(const Prefetcher &) = delete;
    Prefetcher &operator=(const Prefetcher &) = delete;

    // The next chunk in order; valid until the following call, which gives
    // its slot back (zeroed) to the reader.
    std::span<const unsigned char> next();

  private:
    void run();

    qint64 count_;
    Fill fill_;
    std::vector<AlignedBuffer> slots_;
    std::vector<std::span<const unsigned char>> filled_;
    bool secret_;
    std::mutex mutex_;
    std::condition_variable changed_;
    qint64 produced_ = 0; // chunks filled (or failed)
    qint64 consumed_ = 0; // chunks handed out, the last one still held
    std::exception_ptr failure_;
    bool stopping_ = false;
    std::thread thread_;
};

// Appends chunks, in order, to a descriptor on a thread of its own. Where the
// file system allows, the bytes go to the disk directly (O_DIRECT) instead of
// through new page-cache pages, which cost more than the cipher on the
// machines the vault runs on; the unaligned end of the file is written
// through the cache at `finish()`. Nothing about durability changes: the
// caller still syncs and names the file as before.
class Appender {
  public:
    Appender(int descriptor, std::size_t chunkBytes, bool secret, std::stop_token stop, int slotCount = 3);
    ~Appender();
    Appender(const Appender &) = delete;
    Appender &operator=(const Appender &) = delete;

    // Room for the next chunk of at most `chunkBytes`; waits while every slot
    // is being written. Throws the writer's failure, if any.
    unsigned char *acquire();
    // Hands the chunk written into the last acquired room to the writer.
    void submit(std::size_t size);
    // Waits until every submitted byte is in the file; throws the first
    // failure. The descriptor's position is then at the end of the data.
    void finish();
    // Whether the bytes so far went around the page cache (tests).
    bool direct() const;

  private:
    struct Slot {
        AlignedBuffer buffer;
        std::size_t lead = 0; // room in front of the chunk for the carried bytes
        std::size_t size = 0;
    };
    void run();
    void writeSlot(Slot &slot);
    void writeAt(const unsigned char *data, std::size_t size, qint64 offset);
    void flushCarry();

    int fd_;
    std::size_t chunkBytes_;
    bool secret_;
    std::stop_token stop_;
    std::vector<Slot> slots_;
    // Writer thread only: the file offset written so far and the unaligned
    // bytes that follow it, waiting for the next chunk.
    qint64 offset_ = 0;
    AlignedBuffer carry_;
    std::size_t carried_ = 0;
    bool direct_ = false;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    qint64 acquired_ = 0;  // slots handed to the caller
    qint64 submitted_ = 0; // chunks queued for writing
    qint64 written_ = 0;   // chunks done
    std::size_t queuedTail_ = 0; // bytes submitted, modulo the alignment
    std::exception_ptr failure_;
    bool stopping_ = false;
    bool finishing_ = false;
    bool finished_ = false;
    std::thread thread_;
};

} // namespace chunk_pipeline
} // namespace tessaron::vault
