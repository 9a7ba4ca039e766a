#pragma once

#include <QByteArray>

#include <cstddef>

namespace tessaron::vault {

// Zeroes memory in a way the compiler does not drop as a dead store.
void wipe(void *data, std::size_t size) noexcept;
// Compares in a time that depends on the size only, not on where bytes differ.
bool constantTimeEqual(const void *a, const void *b, std::size_t size) noexcept;

// Key material and vault plaintext: kept out of swap where the system allows
// (mlock), overwritten with zeros when released, never copied implicitly.
class SecretBytes {
  public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size); // zero-filled
    SecretBytes(const unsigned char *data, std::size_t size);
    ~SecretBytes();

    SecretBytes(SecretBytes &&other) noexcept;
    SecretBytes &operator=(SecretBytes &&other) noexcept;
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;

    // Takes the bytes of a Qt buffer and zeroes the buffer.
    static SecretBytes takeFrom(QByteArray &bytes);

    unsigned char *data() noexcept { return data_; }
    const unsigned char *data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    void clear() noexcept;
    bool equals(const SecretBytes &other) const noexcept;

  private:
    unsigned char *data_ = nullptr;
    std::size_t size_ = 0;
    bool locked_ = false;
};

} // namespace tessaron::vault
