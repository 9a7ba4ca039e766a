// Little-endian field reads for the binary formats. Every read is checked
// against the buffer; a field that does not fit reads as zero, so a reader
// never touches memory outside its input however hostile the offsets are.
#pragma once

#include <cstdint>
#include <string_view>

namespace converter::shared::binary {

// True when [at, at + len) lies inside a buffer of `size` bytes; no overflow.
constexpr bool fits(std::uint64_t size, std::uint64_t at, std::uint64_t len) {
    return at <= size && len <= size - at;
}

inline std::uint64_t le_bytes(std::string_view s, std::uint64_t at, unsigned n) {
    if (!fits(s.size(), at, n)) return 0;
    std::uint64_t v = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(s.data()) + at;
    for (unsigned k = n; k-- > 0;) v = (v << 8) | p[k];
    return v;
}

// Narrow fields come back as 32-bit unsigned so that shifting them stays unsigned.
inline std::uint32_t u8(std::string_view s, std::uint64_t at) {
    return static_cast<std::uint32_t>(le_bytes(s, at, 1));
}
inline std::uint32_t u16(std::string_view s, std::uint64_t at) {
    return static_cast<std::uint32_t>(le_bytes(s, at, 2));
}
inline std::uint32_t u32(std::string_view s, std::uint64_t at) {
    return static_cast<std::uint32_t>(le_bytes(s, at, 4));
}
inline std::uint64_t u64(std::string_view s, std::uint64_t at) {
    return le_bytes(s, at, 8);
}

} // namespace converter::shared::binary
