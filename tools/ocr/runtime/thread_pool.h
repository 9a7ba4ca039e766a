// A small fixed pool that splits one loop over a session's intra-operator threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ocrtool::runtime {

class ThreadPool {
  public:
    // threads counts the calling thread: 1 means everything runs inline.
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    int threadCount() const { return static_cast<int>(workers_.size()) + 1; }

    // Calls body(i) for every i in [0, count), spread over the threads; returns
    // when all calls are done. Not reentrant.
    void parallelFor(size_t count, const std::function<void(size_t)> &body);

    // Splits [0, total) into about one contiguous range per thread, each at
    // least minimumChunk long, and calls body(begin, end) for each range.
    void parallelRanges(size_t total, size_t minimumChunk, const std::function<void(size_t, size_t)> &body);

    // Splits [0, total) into blocks of at least minimumChunk, about four per
    // thread, each taken by whichever thread is free, so that a thread the
    // machine holds up elsewhere leaves its share to the others. For work
    // whose results do not depend on where it is cut.
    void parallelBlocks(size_t total, size_t minimumChunk, const std::function<void(size_t, size_t)> &body);

  private:
    void workerLoop();
    void drain();

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(size_t)> *body_ = nullptr;
    size_t count_ = 0;
    size_t next_ = 0;
    size_t finished_ = 0;
    size_t generation_ = 0;
    bool stopping_ = false;
};

// Working buffers of the calling thread, shared by every kernel: each slot
// grows to the largest request made of it, where a buffer of each kernel's
// own would keep the sum of them all, and every page of it is a fresh one
// the kernel must fault in and zero. A buffer is the caller's until it
// returns. Slots nest: a loop body takes the outer ones, what it calls (the
// products, the depthwise planes) the inner ones.
class Scratch {
  public:
    enum Slot { outer, outerSecond, inner, innerSecond, slotCount };

    // At least count elements, 64-byte aligned, holding whatever was last
    // left there. With an owner, kept says whether the buffer is the one that
    // owner took last, with nothing taken from the slot in between.
    template <class T> static T *take(Slot slot, size_t count, const void *owner = nullptr, bool *kept = nullptr) {
        return static_cast<T *>(takeBytes(slot, count * sizeof(T), owner, kept));
    }

  private:
    static void *takeBytes(Slot slot, size_t bytes, const void *owner, bool *kept);
};

} // namespace ocrtool::runtime
