#include "vault/store/argon2id.h"

#include "vault/store/vault_error.h"

#include <openssl/crypto.h>

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TESSARON_ARGON2_X86 1
#endif

namespace tessaron::vault::argon2 {

namespace {

constexpr std::uint32_t kVersion = 0x13;
constexpr std::uint32_t kTypeId = 2;
constexpr std::uint32_t kSyncPoints = 4;
constexpr std::size_t kBlockBytes = 1024;
constexpr std::size_t kBlockWords = kBlockBytes / 8;
constexpr std::size_t kAddressesPerBlock = kBlockWords;

[[noreturn]] void fail(const char *why) {
    throw VaultError(VaultError::invalid, QString::fromLatin1(why));
}

void storeLe32(unsigned char *out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t loadLe64(const unsigned char *in) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | in[i];
    return v;
}

void storeLe64(unsigned char *out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t rotr(std::uint64_t x, int n) {
    return (x >> n) | (x << (64 - n));
}

// ---- BLAKE2b (unkeyed, any output length from 1 to 64 bytes) ----

class Blake2b {
  public:
    explicit Blake2b(std::size_t outSize) : outSize_(outSize) {
        h_ = kIv;
        h_[0] ^= 0x01010000u ^ outSize;
    }
    ~Blake2b() { OPENSSL_cleanse(this, sizeof *this); }
    Blake2b(const Blake2b &) = delete;
    Blake2b &operator=(const Blake2b &) = delete;

    void update(const unsigned char *in, std::size_t size) {
        while (size > 0) {
            // The last block is compressed by final(), with its flag set.
            if (filled_ == sizeof buffer_) {
                advance(sizeof buffer_);
                compress(false);
                filled_ = 0;
            }
            const std::size_t take = std::min(size, sizeof buffer_ - filled_);
            std::memcpy(buffer_ + filled_, in, take);
            filled_ += take;
            in += take;
            size -= take;
        }
    }
    void update32(std::uint32_t v) {
        unsigned char b[4];
        storeLe32(b, v);
        update(b, 4);
    }

    void final(unsigned char *out) {
        advance(filled_);
        std::memset(buffer_ + filled_, 0, sizeof buffer_ - filled_);
        compress(true);
        unsigned char full[64];
        for (int i = 0; i < 8; ++i) storeLe64(full + 8 * i, h_[i]);
        std::memcpy(out, full, outSize_);
        OPENSSL_cleanse(full, sizeof full);
    }

  private:
    static constexpr std::array<std::uint64_t, 8> kIv = {
        0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
        0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};
    static constexpr unsigned char kSigma[12][16] = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
        {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
        {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
        {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
        {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};

    void advance(std::size_t n) {
        t0_ += n;
        if (t0_ < n) ++t1_;
    }

    void compress(bool last) {
        std::uint64_t m[16], v[16];
        for (int i = 0; i < 16; ++i) m[i] = loadLe64(buffer_ + 8 * i);
        for (int i = 0; i < 8; ++i) v[i] = h_[i];
        for (int i = 0; i < 8; ++i) v[i + 8] = kIv[i];
        v[12] ^= t0_;
        v[13] ^= t1_;
        if (last) v[14] = ~v[14];
        auto g = [&](int a, int b, int c, int d, std::uint64_t x, std::uint64_t y) {
            v[a] = v[a] + v[b] + x;
            v[d] = rotr(v[d] ^ v[a], 32);
            v[c] = v[c] + v[d];
            v[b] = rotr(v[b] ^ v[c], 24);
            v[a] = v[a] + v[b] + y;
            v[d] = rotr(v[d] ^ v[a], 16);
            v[c] = v[c] + v[d];
            v[b] = rotr(v[b] ^ v[c], 63);
        };
        for (const auto &s : kSigma) {
            g(0, 4, 8, 12, m[s[0]], m[s[1]]);
            g(1, 5, 9, 13, m[s[2]], m[s[3]]);
            g(2, 6, 10, 14, m[s[4]], m[s[5]]);
            g(3, 7, 11, 15, m[s[6]], m[s[7]]);
            g(0, 5, 10, 15, m[s[8]], m[s[9]]);
            g(1, 6, 11, 12, m[s[10]], m[s[11]]);
            g(2, 7, 8, 13, m[s[12]], m[s[13]]);
            g(3, 4, 9, 14, m[s[14]], m[s[15]]);
        }
        for (int i = 0; i < 8; ++i) h_[i] ^= v[i] ^ v[i + 8];
        OPENSSL_cleanse(m, sizeof m);
        OPENSSL_cleanse(v, sizeof v);
    }

    std::array<std::uint64_t, 8> h_{};
    std::uint64_t t0_ = 0, t1_ = 0;
    unsigned char buffer_[128] = {};
    std::size_t filled_ = 0;
    std::size_t outSize_;
};

// Argon2's variable-length hash H' of (prefix || in).
void hashLong(unsigned char *out, std::size_t outSize, const unsigned char *in, std::size_t inSize) {
    if (outSize <= 64) {
        Blake2b h(outSize);
        h.update32(std::uint32_t(outSize));
        h.update(in, inSize);
        h.final(out);
        return;
    }
    unsigned char v[64];
    {
        Blake2b h(64);
        h.update32(std::uint32_t(outSize));
        h.update(in, inSize);
        h.final(v);
    }
    std::memcpy(out, v, 32);
    out += 32;
    std::size_t left = outSize - 32;
    while (left > 64) {
        Blake2b h(64);
        h.update(v, 64);
        h.final(v);
        std::memcpy(out, v, 32);
        out += 32;
        left -= 32;
    }
    Blake2b h(left);
    h.update(v, 64);
    h.final(out);
    OPENSSL_cleanse(v, sizeof v);
}

// ---- The compression function G ----

struct alignas(64) Block {
    std::uint64_t v[kBlockWords];
};

// next = P(prev ^ ref) ^ prev ^ ref, XORed into next's old value when `withXor`.
using CompressFn = void (*)(Block *next, const Block *prev, const Block *ref, bool withXor);

std::uint64_t blamka(std::uint64_t x, std::uint64_t y) {
    return x + y + 2 * (std::uint64_t(std::uint32_t(x)) * std::uint32_t(y));
}

void roundPortable(std::uint64_t *v) {
    auto g = [v](int a, int b, int c, int d) {
        v[a] = blamka(v[a], v[b]);
        v[d] = rotr(v[d] ^ v[a], 32);
        v[c] = blamka(v[c], v[d]);
        v[b] = rotr(v[b] ^ v[c], 24);
        v[a] = blamka(v[a], v[b]);
        v[d] = rotr(v[d] ^ v[a], 16);
        v[c] = blamka(v[c], v[d]);
        v[b] = rotr(v[b] ^ v[c], 63);
    };
    g(0, 4, 8, 12);
    g(1, 5, 9, 13);
    g(2, 6, 10, 14);
    g(3, 7, 11, 15);
    g(0, 5, 10, 15);
    g(1, 6, 11, 12);
    g(2, 7, 8, 13);
    g(3, 4, 9, 14);
}

void compressPortable(Block *next, const Block *prev, const Block *ref, bool withXor) {
    Block r, t;
    for (std::size_t i = 0; i < kBlockWords; ++i) {
        r.v[i] = prev->v[i] ^ ref->v[i];
        t.v[i] = withXor ? r.v[i] ^ next->v[i] : r.v[i];
    }
    for (int row = 0; row < 8; ++row) roundPortable(r.v + 16 * row);
    for (int col = 0; col < 8; ++col) {
        std::uint64_t x[16];
        for (int k = 0; k < 8; ++k) {
            x[2 * k] = r.v[2 * col + 16 * k];
            x[2 * k + 1] = r.v[2 * col + 16 * k + 1];
        }
        roundPortable(x);
        for (int k = 0; k < 8; ++k) {
            r.v[2 * col + 16 * k] = x[2 * k];
            r.v[2 * col + 16 * k + 1] = x[2 * k + 1];
        }
    }
    for (std::size_t i = 0; i < kBlockWords; ++i) next->v[i] = r.v[i] ^ t.v[i];
}

#ifdef TESSARON_ARGON2_X86

// SSE2: a block is 64 registers of two words; one round works on eight.
inline __m128i blamka2(__m128i x, __m128i y) {
    const __m128i z = _mm_mul_epu32(x, y);
    return _mm_add_epi64(_mm_add_epi64(x, y), _mm_add_epi64(z, z));
}
inline __m128i rotr32x2(__m128i x) {
    return _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1));
}
inline __m128i rotr24x2(__m128i x) {
    return _mm_xor_si128(_mm_srli_epi64(x, 24), _mm_slli_epi64(x, 40));
}
inline __m128i rotr16x2(__m128i x) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(0, 3, 2, 1)), _MM_SHUFFLE(0, 3, 2, 1));
}
inline __m128i rotr63x2(__m128i x) {
    return _mm_xor_si128(_mm_srli_epi64(x, 63), _mm_add_epi64(x, x));
}

inline void halfRound2(__m128i &a0, __m128i &b0, __m128i &c0, __m128i &d0, __m128i &a1, __m128i &b1, __m128i &c1,
                       __m128i &d1) {
    a0 = blamka2(a0, b0);
    a1 = blamka2(a1, b1);
    d0 = rotr32x2(_mm_xor_si128(d0, a0));
    d1 = rotr32x2(_mm_xor_si128(d1, a1));
    c0 = blamka2(c0, d0);
    c1 = blamka2(c1, d1);
    b0 = rotr24x2(_mm_xor_si128(b0, c0));
    b1 = rotr24x2(_mm_xor_si128(b1, c1));
    a0 = blamka2(a0, b0);
    a1 = blamka2(a1, b1);
    d0 = rotr16x2(_mm_xor_si128(d0, a0));
    d1 = rotr16x2(_mm_xor_si128(d1, a1));
    c0 = blamka2(c0, d0);
    c1 = blamka2(c1, d1);
    b0 = rotr63x2(_mm_xor_si128(b0, c0));
    b1 = rotr63x2(_mm_xor_si128(b1, c1));
}

// Words (0,1) (2,3) | (4,5) (6,7) | (8,9) (10,11) | (12,13) (14,15).
inline void round2(__m128i *a0, __m128i *a1, __m128i *b0, __m128i *b1, __m128i *c0, __m128i *c1, __m128i *d0,
                   __m128i *d1) {
    halfRound2(*a0, *b0, *c0, *d0, *a1, *b1, *c1, *d1);
    // Diagonals: b = (5,6) (7,4), c = (10,11) (8,9), d = (15,12) (13,14).
    __m128i b = *b0, d = *d0;
    *b0 = _mm_unpackhi_epi64(b, _mm_unpacklo_epi64(*b1, *b1));
    *b1 = _mm_unpackhi_epi64(*b1, _mm_unpacklo_epi64(b, b));
    std::swap(*c0, *c1);
    *d0 = _mm_unpackhi_epi64(*d1, _mm_unpacklo_epi64(d, d));
    *d1 = _mm_unpackhi_epi64(d, _mm_unpacklo_epi64(*d1, *d1));
    halfRound2(*a0, *b0, *c0, *d0, *a1, *b1, *c1, *d1);
    b = *b0;
    d = *d0;
    *b0 = _mm_unpackhi_epi64(*b1, _mm_unpacklo_epi64(b, b));
    *b1 = _mm_unpackhi_epi64(b, _mm_unpacklo_epi64(*b1, *b1));
    std::swap(*c0, *c1);
    *d0 = _mm_unpackhi_epi64(d, _mm_unpacklo_epi64(*d1, *d1));
    *d1 = _mm_unpackhi_epi64(*d1, _mm_unpacklo_epi64(d, d));
}

void compressSse2(Block *next, const Block *prev, const Block *ref, bool withXor) {
    __m128i r[64], t[64];
    const auto *p = reinterpret_cast<const __m128i *>(prev->v);
    const auto *q = reinterpret_cast<const __m128i *>(ref->v);
    auto *n = reinterpret_cast<__m128i *>(next->v);
    for (int i = 0; i < 64; ++i) {
        r[i] = _mm_xor_si128(_mm_load_si128(p + i), _mm_load_si128(q + i));
        t[i] = withXor ? _mm_xor_si128(r[i], _mm_load_si128(n + i)) : r[i];
    }
    for (int i = 0; i < 8; ++i) {
        __m128i *s = r + 8 * i;
        round2(s, s + 1, s + 2, s + 3, s + 4, s + 5, s + 6, s + 7);
    }
    for (int i = 0; i < 8; ++i)
        round2(r + i, r + i + 8, r + i + 16, r + i + 24, r + i + 32, r + i + 40, r + i + 48, r + i + 56);
    for (int i = 0; i < 64; ++i) _mm_store_si128(n + i, _mm_xor_si128(r[i], t[i]));
}

// AVX2: a block is 32 registers of four words; one round works on four.
#define TESSARON_AVX2 __attribute__((target("avx2")))

TESSARON_AVX2 inline __m256i blamka4(__m256i x, __m256i y) {
    const __m256i z = _mm256_mul_epu32(x, y);
    return _mm256_add_epi64(_mm256_add_epi64(x, y), _mm256_add_epi64(z, z));
}
TESSARON_AVX2 inline __m256i rotr32x4(__m256i x) {
    return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1));
}
TESSARON_AVX2 inline __m256i rotr24x4(__m256i x) {
    const __m256i m = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10, 3, 4, 5, 6, 7, 0, 1, 2, 11,
                                       12, 13, 14, 15, 8, 9, 10);
    return _mm256_shuffle_epi8(x, m);
}
TESSARON_AVX2 inline __m256i rotr16x4(__m256i x) {
    const __m256i m = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9, 2, 3, 4, 5, 6, 7, 0, 1, 10,
                                       11, 12, 13, 14, 15, 8, 9);
    return _mm256_shuffle_epi8(x, m);
}
TESSARON_AVX2 inline __m256i rotr63x4(__m256i x) {
    return _mm256_xor_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x));
}

TESSARON_AVX2 inline void halfRound4(__m256i &a, __m256i &b, __m256i &c, __m256i &d) {
    a = blamka4(a, b);
    d = rotr32x4(_mm256_xor_si256(d, a));
    c = blamka4(c, d);
    b = rotr24x4(_mm256_xor_si256(b, c));
    a = blamka4(a, b);
    d = rotr16x4(_mm256_xor_si256(d, a));
    c = blamka4(c, d);
    b = rotr63x4(_mm256_xor_si256(b, c));
}

// Words a = 0..3, b = 4..7, c = 8..11, d = 12..15.
TESSARON_AVX2 inline void round4(__m256i &a, __m256i &b, __m256i &c, __m256i &d) {
    halfRound4(a, b, c, d);
    b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(0, 3, 2, 1));
    c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
    d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(2, 1, 0, 3));
    halfRound4(a, b, c, d);
    b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(2, 1, 0, 3));
    c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
    d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(0, 3, 2, 1));
}

TESSARON_AVX2 void compressAvx2(Block *next, const Block *prev, const Block *ref, bool withXor) {
    __m256i r[32], t[32];
    const auto *p = reinterpret_cast<const __m256i *>(prev->v);
    const auto *q = reinterpret_cast<const __m256i *>(ref->v);
    auto *n = reinterpret_cast<__m256i *>(next->v);
    for (int i = 0; i < 32; ++i) {
        r[i] = _mm256_xor_si256(_mm256_load_si256(p + i), _mm256_load_si256(q + i));
        t[i] = withXor ? _mm256_xor_si256(r[i], _mm256_load_si256(n + i)) : r[i];
    }
    for (int i = 0; i < 8; ++i) round4(r[4 * i], r[4 * i + 1], r[4 * i + 2], r[4 * i + 3]);
    // Columns 2k and 2k+1 hold the low and high halves of registers k, k+4 ... k+28.
    for (int k = 0; k < 4; ++k) {
        __m256i lo[4], hi[4];
        for (int j = 0; j < 4; ++j) {
            lo[j] = _mm256_permute2x128_si256(r[k + 8 * j], r[k + 8 * j + 4], 0x20);
            hi[j] = _mm256_permute2x128_si256(r[k + 8 * j], r[k + 8 * j + 4], 0x31);
        }
        round4(lo[0], lo[1], lo[2], lo[3]);
        round4(hi[0], hi[1], hi[2], hi[3]);
        for (int j = 0; j < 4; ++j) {
            r[k + 8 * j] = _mm256_permute2x128_si256(lo[j], hi[j], 0x20);
            r[k + 8 * j + 4] = _mm256_permute2x128_si256(lo[j], hi[j], 0x31);
        }
    }
    for (int i = 0; i < 32; ++i) _mm256_store_si256(n + i, _mm256_xor_si256(r[i], t[i]));
}

#endif

CompressFn compressFor(Kernel kernel) {
    switch (kernel) {
#ifdef TESSARON_ARGON2_X86
    case Kernel::sse2:
        return compressSse2;
    case Kernel::avx2:
        if (__builtin_cpu_supports("avx2")) return compressAvx2;
        break;
#endif
    case Kernel::portable:
        return compressPortable;
    default:
        break;
    }
    fail("argon2 kernel unavailable");
}

// Anonymous pages kept out of core dumps and wiped before release. The area
// is aligned to and asks for huge pages: the random references of the later
// passes otherwise spend much of their time on page-table walks and faults.
class Memory {
  public:
    explicit Memory(std::size_t blocks) : size_(blocks * sizeof(Block)) {
        mappedSize_ = size_ + kHugePage;
        void *p = ::mmap(nullptr, mappedSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) fail("argon2 memory");
        mapped_ = static_cast<unsigned char *>(p);
        const std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
        blocks_ = reinterpret_cast<Block *>(at);
        ::madvise(mapped_, mappedSize_, MADV_DONTDUMP);
        ::madvise(blocks_, size_, MADV_HUGEPAGE);
    }
    ~Memory() {
        OPENSSL_cleanse(blocks_, size_);
        ::munmap(mapped_, mappedSize_);
    }
    Memory(const Memory &) = delete;
    Memory &operator=(const Memory &) = delete;
    Block *blocks() const { return blocks_; }

  private:
    static constexpr std::uintptr_t kHugePage = 2u << 20;
    std::size_t size_, mappedSize_;
    unsigned char *mapped_ = nullptr;
    Block *blocks_ = nullptr;
};

struct Instance {
    Block *memory;
    std::uint32_t passes, lanes, laneLength, segmentLength, blockCount;
    CompressFn compress;
};

std::uint32_t referenceIndex(const Instance &in, std::uint32_t pass, std::uint32_t slice, std::uint32_t index,
                             std::uint32_t pseudoRandom, bool sameLane) {
    std::uint32_t area;
    if (pass == 0) {
        if (slice == 0)
            area = index - 1;
        else if (sameLane)
            area = slice * in.segmentLength + index - 1;
        else
            area = slice * in.segmentLength - (index == 0 ? 1 : 0);
    } else if (sameLane) {
        area = in.laneLength - in.segmentLength + index - 1;
    } else {
        area = in.laneLength - in.segmentLength - (index == 0 ? 1 : 0);
    }
    std::uint64_t relative = pseudoRandom;
    relative = (relative * relative) >> 32;
    relative = area - 1 - ((std::uint64_t(area) * relative) >> 32);
    const std::uint64_t start = pass == 0 || slice == kSyncPoints - 1 ? 0 : std::uint64_t(slice + 1) * in.segmentLength;
    return std::uint32_t((start + relative) % in.laneLength);
}

void fillSegment(const Instance &in, std::uint32_t pass, std::uint32_t lane, std::uint32_t slice) {
    const bool independent = pass == 0 && slice < kSyncPoints / 2;
    Block zero{}, input{}, addresses{};
    auto nextAddresses = [&] {
        ++input.v[6];
        in.compress(&addresses, &zero, &input, false);
        in.compress(&addresses, &zero, &addresses, false);
    };
    if (independent) {
        input.v[0] = pass;
        input.v[1] = lane;
        input.v[2] = slice;
        input.v[3] = in.blockCount;
        input.v[4] = in.passes;
        input.v[5] = kTypeId;
    }
    std::uint32_t start = 0;
    if (pass == 0 && slice == 0) {
        start = 2; // the first two blocks come from the initial hash
        if (independent) nextAddresses();
    }
    Block *laneBase = in.memory + std::size_t(lane) * in.laneLength;
    for (std::uint32_t i = start; i < in.segmentLength; ++i) {
        const std::uint32_t column = slice * in.segmentLength + i;
        const Block *prev = laneBase + (column == 0 ? in.laneLength - 1 : column - 1);
        std::uint64_t pseudoRandom;
        if (independent) {
            if (i % kAddressesPerBlock == 0) nextAddresses();
            pseudoRandom = addresses.v[i % kAddressesPerBlock];
        } else {
            pseudoRandom = prev->v[0];
        }
        const std::uint32_t refLane = pass == 0 && slice == 0 ? lane : std::uint32_t((pseudoRandom >> 32) % in.lanes);
        const std::uint32_t refIndex = referenceIndex(in, pass, slice, i, std::uint32_t(pseudoRandom), refLane == lane);
        in.compress(laneBase + column, prev, in.memory + std::size_t(refLane) * in.laneLength + refIndex, pass != 0);
    }
    OPENSSL_cleanse(&addresses, sizeof addresses);
}

} // namespace

std::vector<Kernel> availableKernels() {
    std::vector<Kernel> out{Kernel::portable};
#ifdef TESSARON_ARGON2_X86
    out.push_back(Kernel::sse2);
    if (__builtin_cpu_supports("avx2")) out.push_back(Kernel::avx2);
#endif
    return out;
}

Kernel fastestKernel() {
    static const Kernel best = availableKernels().back();
    return best;
}

SecretBytes argon2id(const unsigned char *password, std::size_t passwordSize, const unsigned char *salt,
                     std::size_t saltSize, std::uint32_t iterations, std::uint32_t memoryKiB, std::uint32_t parallelism,
                     std::size_t tagSize, Kernel kernel) {
    if (passwordSize > 0xffffffffu || saltSize > 0xffffffffu) fail("argon2 input too long");
    if (saltSize < 8) fail("argon2 salt too short");
    if (tagSize < 4 || tagSize > 0xffffffffu) fail("argon2 tag size");
    if (iterations < 1) fail("argon2 iterations");
    if (parallelism < 1 || parallelism > 0xffffffu) fail("argon2 lanes");
    if (memoryKiB < 2 * kSyncPoints * parallelism) fail("argon2 memory too little");
    const CompressFn compress = compressFor(kernel);

    const std::uint32_t segmentLength = memoryKiB / (parallelism * kSyncPoints);
    const std::uint32_t laneLength = segmentLength * kSyncPoints;
    const std::uint32_t blockCount = laneLength * parallelism;
    Memory memory(blockCount);
    const Instance in{memory.blocks(), iterations, parallelism, laneLength, segmentLength, blockCount, compress};

    // H0 followed by room for the block and lane numbers of the first blocks.
    unsigned char seed[64 + 8];
    {
        Blake2b h(64);
        h.update32(parallelism);
        h.update32(std::uint32_t(tagSize));
        h.update32(memoryKiB);
        h.update32(iterations);
        h.update32(kVersion);
        h.update32(kTypeId);
        h.update32(std::uint32_t(passwordSize));
        h.update(password, passwordSize);
        h.update32(std::uint32_t(saltSize));
        h.update(salt, saltSize);
        h.update32(0); // no secret
        h.update32(0); // no associated data
        h.final(seed);
    }
    unsigned char bytes[kBlockBytes];
    for (std::uint32_t lane = 0; lane < parallelism; ++lane) {
        for (std::uint32_t first = 0; first < 2; ++first) {
            storeLe32(seed + 64, first);
            storeLe32(seed + 68, lane);
            hashLong(bytes, kBlockBytes, seed, sizeof seed);
            Block &b = in.memory[std::size_t(lane) * laneLength + first];
            for (std::size_t w = 0; w < kBlockWords; ++w) b.v[w] = loadLe64(bytes + 8 * w);
        }
    }
    OPENSSL_cleanse(seed, sizeof seed);

    for (std::uint32_t pass = 0; pass < iterations; ++pass)
        for (std::uint32_t slice = 0; slice < kSyncPoints; ++slice)
            for (std::uint32_t lane = 0; lane < parallelism; ++lane) fillSegment(in, pass, lane, slice);

    Block last = in.memory[laneLength - 1];
    for (std::uint32_t lane = 1; lane < parallelism; ++lane)
        for (std::size_t w = 0; w < kBlockWords; ++w)
            last.v[w] ^= in.memory[std::size_t(lane) * laneLength + laneLength - 1].v[w];
    for (std::size_t w = 0; w < kBlockWords; ++w) storeLe64(bytes + 8 * w, last.v[w]);
    SecretBytes tag(tagSize);
    hashLong(tag.data(), tagSize, bytes, kBlockBytes);
    OPENSSL_cleanse(bytes, sizeof bytes);
    OPENSSL_cleanse(&last, sizeof last);
    return tag;
}

} // namespace tessaron::vault::argon2
