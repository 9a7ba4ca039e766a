// The process-wide allocation budget: every heap allocation of the program
// reserves its size here first, so an over-large request never reaches the
// system allocator.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace converter::memory {

class BoundedAllocator {
  public:
    explicit constexpr BoundedAllocator(std::uint64_t limit) : limit_(limit) {}

    void *allocate(std::size_t size, std::size_t alignment);
    void *allocate_zeroed(std::size_t size, std::size_t alignment);
    void *reallocate(void *block, std::size_t alignment, std::size_t old_size, std::size_t new_size);
    void release(void *block, std::size_t size);

    std::uint64_t in_use() const { return used_.load(std::memory_order_relaxed); }
    std::uint64_t limit() const { return limit_; }

  private:
    bool reserve(std::uint64_t size);
    void give_back(std::uint64_t size) { used_.fetch_sub(size, std::memory_order_relaxed); }

    std::atomic<std::uint64_t> used_{0};
    const std::uint64_t limit_;
};

inline constexpr std::uint64_t kAllocationLimit = 1500000000;

// The program-wide instance; the program's operator new and delete go through it.
BoundedAllocator &allocator();

// Writes the allocation-failure line to standard error and aborts.
[[noreturn]] void allocation_failed(std::size_t size);

} // namespace converter::memory
