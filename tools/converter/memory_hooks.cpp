// Routes the program's operator new and delete through the allocation budget.
// Linked only into the converter program, never into tests or tools.
#include <cstddef>
#include <cstdint>
#include <new>

#include "tools/converter/memory.h"

namespace {

using converter::memory::allocation_failed;
using converter::memory::allocator;

// Each block carries its size in a header so that unsized delete can give it back.
constexpr std::size_t kHeader = 16;

void *checked_new(std::size_t size, std::size_t align) {
    std::size_t header = align > kHeader ? align : kHeader;
    if (size > SIZE_MAX - header) allocation_failed(size);
    std::size_t total = size + header;
    auto *raw = static_cast<unsigned char *>(allocator().allocate(total, align > 16 ? align : 16));
    if (!raw) allocation_failed(size);
    unsigned char *user = raw + header;
    reinterpret_cast<std::size_t *>(user)[-1] = total;
    reinterpret_cast<std::size_t *>(user)[-2] = header;
    return user;
}

void checked_delete(void *p) {
    if (!p) return;
    auto *user = static_cast<unsigned char *>(p);
    std::size_t total = reinterpret_cast<std::size_t *>(user)[-1];
    std::size_t header = reinterpret_cast<std::size_t *>(user)[-2];
    allocator().release(user - header, total);
}

} // namespace

void *operator new(std::size_t size) {
    return checked_new(size, 16);
}
void *operator new[](std::size_t size) {
    return checked_new(size, 16);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return checked_new(size, 16);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return checked_new(size, 16);
}
void *operator new(std::size_t size, std::align_val_t a) {
    return checked_new(size, static_cast<std::size_t>(a));
}
void *operator new[](std::size_t size, std::align_val_t a) {
    return checked_new(size, static_cast<std::size_t>(a));
}
void *operator new(std::size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
    return checked_new(size, static_cast<std::size_t>(a));
}
void *operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
    return checked_new(size, static_cast<std::size_t>(a));
}
void operator delete(void *p) noexcept {
    checked_delete(p);
}
void operator delete[](void *p) noexcept {
    checked_delete(p);
}
void operator delete(void *p, std::size_t) noexcept {
    checked_delete(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    checked_delete(p);
}
void operator delete(void *p, std::align_val_t) noexcept {
    checked_delete(p);
}
void operator delete[](void *p, std::align_val_t) noexcept {
    checked_delete(p);
}
void operator delete(void *p, std::size_t, std::align_val_t) noexcept {
    checked_delete(p);
}
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept {
    checked_delete(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
    checked_delete(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
    checked_delete(p);
}
