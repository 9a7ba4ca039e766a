#include "vault/store/secret_bytes.h"

#include <sys/mman.h>

#include <cstring>
#include <new>
#include <utility>

namespace tessaron::vault {

void wipe(void *data, std::size_t size) noexcept {
    if (data && size) ::explicit_bzero(data, size);
}

bool constantTimeEqual(const void *a, const void *b, std::size_t size) noexcept {
    const auto *x = static_cast<const volatile unsigned char *>(a);
    const auto *y = static_cast<const volatile unsigned char *>(b);
    unsigned char difference = 0;
    for (std::size_t i = 0; i < size; ++i) difference |= static_cast<unsigned char>(x[i] ^ y[i]);
    return difference == 0;
}

SecretBytes::SecretBytes(std::size_t size) : size_(size) {
    if (size_ == 0) return;
    data_ = new unsigned char[size_]();
    // Locking can fail under RLIMIT_MEMLOCK; the bytes are still cleansed.
    locked_ = ::mlock(data_, size_) == 0;
}

SecretBytes::SecretBytes(const unsigned char *data, std::size_t size) : SecretBytes(size) {
    if (size_) std::memcpy(data_, data, size_);
}

SecretBytes::~SecretBytes() {
    clear();
}

SecretBytes::SecretBytes(SecretBytes &&other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      locked_(std::exchange(other.locked_, false)) {}

SecretBytes &SecretBytes::operator=(SecretBytes &&other) noexcept {
    if (this != &other) {
        clear();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        locked_ = std::exchange(other.locked_, false);
    }
    return *this;
}

SecretBytes SecretBytes::takeFrom(QByteArray &bytes) {
    SecretBytes out(reinterpret_cast<const unsigned char *>(bytes.constData()), std::size_t(bytes.size()));
    if (!bytes.isEmpty()) wipe(bytes.data(), std::size_t(bytes.size()));
    bytes.clear();
    return out;
}

void SecretBytes::clear() noexcept {
    if (!data_) return;
    wipe(data_, size_);
    if (locked_) ::munlock(data_, size_);
    delete[] data_;
    data_ = nullptr;
    size_ = 0;
    locked_ = false;
}

bool SecretBytes::equals(const SecretBytes &other) const noexcept {
    return size_ == other.size_ && (size_ == 0 || constantTimeEqual(data_, other.data_, size_));
}

} // namespace tessaron::vault
