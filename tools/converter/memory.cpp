#include "tools/converter/memory.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace converter::memory {

bool BoundedAllocator::reserve(std::uint64_t size) {
    std::uint64_t cur = used_.load(std::memory_order_relaxed);
    for (;;) {
        if (size > limit_ || cur > limit_ - size) return false;
        if (used_.compare_exchange_weak(cur, cur + size, std::memory_order_relaxed)) return true;
    }
}

static void *obtain(std::size_t size, std::size_t alignment, bool zero) {
    if (alignment <= 16 && alignment <= size) return zero ? std::calloc(1, size) : std::malloc(size);
    if (alignment > (std::size_t(1) << 31)) return nullptr;
    std::size_t a = alignment < 8 ? 8 : alignment;
    void *p = nullptr;
    if (posix_memalign(&p, a, size ? size : 1) != 0) return nullptr;
    if (zero) std::memset(p, 0, size);
    return p;
}

void *BoundedAllocator::allocate(std::size_t size, std::size_t alignment) {
    if (!reserve(size)) return nullptr;
    void *p = obtain(size, alignment, false);
    if (!p) give_back(size);
    return p;
}

void *BoundedAllocator::allocate_zeroed(std::size_t size, std::size_t alignment) {
    if (!reserve(size)) return nullptr;
    void *p = obtain(size, alignment, true);
    if (!p) give_back(size);
    return p;
}

void *BoundedAllocator::reallocate(void *block, std::size_t alignment, std::size_t old_size, std::size_t new_size) {
    std::size_t growth = new_size > old_size ? new_size - old_size : 0;
    if (growth && !reserve(growth)) return nullptr;
    void *p = nullptr;
    if (alignment <= 16 && alignment <= new_size) {
        p = std::realloc(block, new_size);
    } else {
        p = obtain(new_size, alignment, false);
        if (p) {
            std::memcpy(p, block, old_size < new_size ? old_size : new_size);
            std::free(block);
        }
    }
    if (!p) {
        if (growth) give_back(growth);
        return nullptr;
    }
    if (new_size < old_size) give_back(old_size - new_size);
    return p;
}

void BoundedAllocator::release(void *block, std::size_t size) {
    std::free(block);
    give_back(size);
}

BoundedAllocator &allocator() {
    static BoundedAllocator instance(kAllocationLimit);
    return instance;
}

void allocation_failed(std::size_t size) {
    // No allocation here: the heap budget is exhausted.
    char buf[96];
    const char *a = "memory allocation of ";
    std::size_t n = 0;
    for (const char *c = a; *c; ++c) buf[n++] = *c;
    char digits[24];
    int d = 0;
    std::size_t v = size;
    do {
        digits[d++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    while (d) buf[n++] = digits[--d];
    for (const char *c = " bytes failed\n"; *c; ++c) buf[n++] = *c;
    ssize_t w = ::write(2, buf, n);
    (void)w;
    std::abort();
}

} // namespace converter::memory
