#include "tools/ocr/runtime/thread_pool.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace ocrtool::runtime {

ThreadPool::ThreadPool(int threads) {
    for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto &worker : workers_) worker.join();
}

void ThreadPool::drain() {
    // Called with mutex_ held; takes indices one at a time.
    while (next_ < count_) {
        size_t index = next_++;
        const auto *body = body_;
        mutex_.unlock();
        (*body)(index);
        mutex_.lock();
        if (++finished_ == count_) done_.notify_all();
    }
}

void ThreadPool::workerLoop() {
    std::unique_lock lock(mutex_);
    size_t seen = generation_;
    for (;;) {
        // The thread sleeps as soon as its share is done. Spinning some 30
        // microseconds first, so that the next operator found it awake, cost
        // about 1 % more processor time over the bench's pages and won
        // nothing on the clock; four times as long cost more again.
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        drain();
    }
}

void ThreadPool::parallelFor(size_t count, const std::function<void(size_t)> &body) {
    if (count == 0) return;
    if (workers_.empty() || count == 1) {
        for (size_t i = 0; i < count; ++i) body(i);
        return;
    }
    std::unique_lock lock(mutex_);
    body_ = &body;
    count_ = count;
    next_ = 0;
    finished_ = 0;
    ++generation_;
    wake_.notify_all();
    drain();
    done_.wait(lock, [&] { return finished_ == count_; });
    body_ = nullptr;
    count_ = 0;
}

void ThreadPool::parallelRanges(size_t total, size_t minimumChunk, const std::function<void(size_t, size_t)> &body) {
    if (total == 0) return;
    size_t parts = std::max<size_t>(1, std::min<size_t>(threadCount(), total / std::max<size_t>(1, minimumChunk)));
    size_t step = (total + parts - 1) / parts;
    parallelFor(parts, [&](size_t part) {
        size_t begin = part * step;
        size_t end = std::min(total, begin + step);
        if (begin < end) body(begin, end);
    });
}

void ThreadPool::parallelBlocks(size_t total, size_t minimumChunk, const std::function<void(size_t, size_t)> &body) {
    if (total == 0) return;
    const size_t threads = static_cast<size_t>(threadCount());
    if (threads == 1 || total / std::max<size_t>(1, minimumChunk) < 2) {
        body(0, total);
        return;
    }
    const size_t block = std::max(minimumChunk, (total + 4 * threads - 1) / (4 * threads));
    parallelFor((total + block - 1) / block, [&](size_t i) { body(i * block, std::min(total, (i + 1) * block)); });
}

namespace {

struct ScratchBuffers {
    struct Buffer {
        void *data = nullptr;
        size_t capacity = 0;
        const void *owner = nullptr;
    };
    Buffer slots[Scratch::slotCount];
    ~ScratchBuffers() {
        for (auto &slot : slots) std::free(slot.data);
    }
};

thread_local ScratchBuffers scratch;

} // namespace

void *Scratch::takeBytes(Slot slot, size_t bytes, const void *owner, bool *kept) {
    auto &buffer = scratch.slots[slot];
    bool same = owner && buffer.owner == owner;
    if (bytes > buffer.capacity || !buffer.data) {
        // Half as much again at least: a slot growing layer by layer would
        // otherwise leave a trail of freed blocks behind it on the heap.
        constexpr size_t step = size_t(64) << 10;
        const size_t capacity = (std::max(bytes, buffer.capacity + buffer.capacity / 2) + step - 1) / step * step;
        std::free(buffer.data);
        buffer.data = std::aligned_alloc(64, capacity);
        buffer.capacity = buffer.data ? capacity : 0;
        if (!buffer.data) throw std::bad_alloc();
        same = false;
    }
    buffer.owner = owner;
    if (kept) *kept = same;
    return buffer.data;
}

} // namespace ocrtool::runtime
