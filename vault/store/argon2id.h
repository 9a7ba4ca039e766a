#pragma once

#include "vault/store/secret_bytes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaron::vault::argon2 {

// The compression function's code path. `portable` runs anywhere; the
// vector paths are picked at run time from what the processor offers.
enum class Kernel { portable, sse2, avx2 };

// Kernels this processor can run, slowest first.
std::vector<Kernel> availableKernels();
Kernel fastestKernel();

// Argon2id, version 0x13, without secret or associated data: the raw tag of
// `tagSize` bytes. Working memory is wiped before it is released. Parameters
// outside Argon2's ranges (salt under 8 bytes, tag under 4, memory under 8
// blocks per lane...) and a memory allocation failure throw `invalid`.
SecretBytes argon2id(const unsigned char *password, std::size_t passwordSize, const unsigned char *salt,
                     std::size_t saltSize, std::uint32_t iterations, std::uint32_t memoryKiB, std::uint32_t parallelism,
                     std::size_t tagSize, Kernel kernel = fastestKernel());

} // namespace tessaron::vault::argon2
