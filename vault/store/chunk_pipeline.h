#pragma once

#include <QtGlobal>

#include <atomic>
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
// stages: helper threads read ahead, the store's thread seals or opens, other
// helpers write behind. The helpers work on fixed rings of slots, so memory
// stays at a few chunks whatever the file's size. Slots that hold plaintext
// are locked in memory and zeroed as soon as a chunk is done.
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

// Reads ranges of a file in whole blocks: from the page cache as far as it
// holds them already (a file just imported), the rest directly from the disk
// where the file system allows, without filling the cache with it. Safe to
// use from several threads at once.
class BlockReader {
  public:
    // The caller keeps `descriptor` open (and unchanged) while this lives.
    // Without `directAllowed` every read goes through the cache.
    explicit BlockReader(int descriptor, bool directAllowed = true);
    ~BlockReader();
    BlockReader(const BlockReader &) = delete;
    BlockReader &operator=(const BlockReader &) = delete;

    // Exactly `count` bytes at `offset`, read into `slot` (which needs
    // 2 × kAlignment bytes of room beyond the count); returns where they lie
    // in it. Cancellation is tested before every read; a failed read zeroes
    // the slot and is `io`, as is the file's end before the count.
    std::span<const unsigned char> read(qint64 offset, std::size_t count, std::span<unsigned char> slot,
                                        const std::stop_token &stop) const;

  private:
    int fd_;
    int direct_ = -1;
    mutable std::atomic<bool> directWorks_{true};
};

// Reads chunks 0 ... count - 1 ahead, two at a time, on helper threads.
// `fill(i, slot)` stores chunk i in the slot and returns where in it the chunk
// lies; it runs on a helper thread, alongside other calls for other chunks.
// Failures reach the caller at the chunk they belong to.
class Prefetcher {
  public:
    using Fill = std::function<std::span<const unsigned char>(qint64 index, std::span<unsigned char> slot)>;

    Prefetcher(qint64 count, std::size_t slotBytes, bool secret, Fill fill);
    ~Prefetcher();
    Prefetcher(const Prefetcher &) = delete;
    Prefetcher &operator=(const Prefetcher &) = delete;

    // The next chunk in order; valid until the following call, which gives
    // its slot back (zeroed) to the readers.
    std::span<const unsigned char> next();

  private:
    struct Slot {
        AlignedBuffer buffer;
        std::span<const unsigned char> chunk;
        qint64 index = -1; // the chunk the slot holds once it is read
    };
    static constexpr int kReaders = 2;
    static constexpr int kSlots = 4;
    void run();

    qint64 count_;
    Fill fill_;
    std::vector<Slot> slots_;
    bool secret_;
    std::mutex mutex_;
    std::condition_variable changed_;
    qint64 claimed_ = 0;   // chunks a reader has taken on
    qint64 released_ = 0;  // chunks the caller is done with
    bool holding_ = false; // the caller holds chunk `released_` (its thread only)
    std::exception_ptr failure_;
    qint64 failedAt_ = -1;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Appends chunks, in order, to a descriptor, written by helper threads while
// the caller prepares the next ones. Around the cache, where the file system
// allows, the bytes go to the disk directly (O_DIRECT) instead of through new
// page-cache pages, which cost more than the cipher on virtual machines. Each
// chunk's write starts and ends on the alignment boundary: the caller's
// thread copies the unaligned end of one chunk in front of the next, so the
// writes are independent and two are in flight at once; the unaligned end of
// the file goes through the cache at `finish()`. With the final size known,
// the file is allocated first, which lets the file system take the writes
// side by side. Durability is the caller's, as before: it syncs and names the
// file once `finish()` returned.
class Appender {
  public:
    // Around the cache (where the file system allows), or through it for a
    // file that is likely read again soon, with the disk started on every
    // chunk as it is written.
    enum class Cache { around, through };
    // `expectedBytes` (or -1 when unknown) is what the caller will append.
    // Without `directAllowed` the writes go through the cache even around it.
    Appender(int descriptor, std::size_t chunkBytes, bool secret, std::stop_token stop, qint64 expectedBytes = -1,
             Cache cache = Cache::around, bool directAllowed = true);
    ~Appender();
    Appender(const Appender &) = delete;
    Appender &operator=(const Appender &) = delete;

    // Room for the next chunk of at most `chunkBytes`; waits while its slot
    // is being written. Throws the writers' failure, if any.
    unsigned char *acquire();
    // Hands the chunk written into the last acquired room to the writers.
    void submit(std::size_t size);
    // Waits until every submitted byte is in the file; throws the first
    // failure. The descriptor's position is then at the end of the data.
    void finish();
    // Whether some bytes went around the page cache (tests).
    bool direct() const;

  private:
    struct Slot {
        AlignedBuffer buffer;
        std::size_t lead = 0;   // the previous chunk's unaligned end, copied in front
        std::size_t length = 0; // lead plus the chunk
        qint64 offset = 0;      // where the slot's first byte goes in the file
        bool busy = false;      // held by the caller or being written
    };
    static constexpr int kWriters = 2;
    static constexpr int kSlots = 4;
    void run();
    qint64 ring() const { return qint64(slots_.size()); }
    void writeAt(const unsigned char *data, std::size_t size, qint64 offset);
    void setFailure(std::exception_ptr failure);

    int fd_;
    std::size_t chunkBytes_;
    bool secret_;
    std::stop_token stop_;
    Cache cache_;
    qint64 start_ = 0; // the descriptor's position at the start
    qint64 preallocated_ = -1;
    std::vector<Slot> slots_;
    // The caller's side: chunks and bytes handed over so far.
    qint64 chunks_ = 0;
    qint64 bytes_ = 0;
    bool holding_ = false;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<qint64> queue_; // chunks waiting for a writer, oldest first
    int writing_ = 0;
    bool direct_ = false;
    std::atomic<bool> wentDirect_{false};
    std::exception_ptr failure_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace chunk_pipeline
} // namespace tessaron::vault
