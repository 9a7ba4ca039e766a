#include "vault/store/argon2id.h"
#include "vault/store/vault_error.h"

#include <argon2.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tessaron::vault;

namespace {

std::vector<unsigned char> bytesOf(const std::string &s) {
    return {s.begin(), s.end()};
}

const char *nameOf(argon2::Kernel k) {
    switch (k) {
    case argon2::Kernel::portable:
        return "portable";
    case argon2::Kernel::sse2:
        return "sse2";
    case argon2::Kernel::avx2:
        return "avx2";
    }
    return "?";
}

} // namespace

// Every kernel agrees byte for byte with libargon2 across lane counts, memory
// sizes that do not divide evenly, pass counts, tag lengths around the 64-byte
// edge of the long hash, and passwords and salts of unusual shapes.
TEST(Argon2id, EveryKernelMatchesLibargon2) {
    struct Case {
        std::uint32_t t, m, p;
        std::size_t tag;
        std::string password, salt;
    };
    const std::string binary("\0\xff\x01\x80 pass\0word", 15);
    const std::vector<Case> cases = {
        {3, 65536, 1, 32, "correct horse battery staple", std::string(32, 's')}, // the vault's own parameters
        {1, 8, 1, 32, "", "saltsalt"},                                           // smallest memory, empty password
        {2, 37, 1, 4, "p", "12345678"},                                          // memory not a multiple of 4
        {3, 1024, 2, 64, "two lanes", "a salt of some length"},
        {2, 300, 3, 65, binary, std::string(16, '\0')},
        {4, 512, 4, 100, std::string(200, 'x'), std::string(64, '\x9c')},
        {1, 4096, 1, 128, "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", std::string(129, 'q')},
        {1, 2048, 8, 1024, "long tag", "saltsalt"},
    };
    for (const Case &c : cases) {
        const auto password = bytesOf(c.password), salt = bytesOf(c.salt);
        std::vector<unsigned char> expected(c.tag);
        ASSERT_EQ(argon2id_hash_raw(c.t, c.m, c.p, password.data(), password.size(), salt.data(), salt.size(),
                                    expected.data(), expected.size()),
                  ARGON2_OK);
        for (const argon2::Kernel kernel : argon2::availableKernels()) {
            const SecretBytes tag = argon2::argon2id(password.data(), password.size(), salt.data(), salt.size(), c.t,
                                                     c.m, c.p, c.tag, kernel);
            EXPECT_EQ(std::vector<unsigned char>(tag.data(), tag.data() + tag.size()), expected)
                << nameOf(kernel) << " t=" << c.t << " m=" << c.m << " p=" << c.p << " tag=" << c.tag;
        }
    }
}

TEST(Argon2id, ParametersOutsideArgon2RangesAreRefused) {
    const unsigned char pw[] = "pw", salt[] = "saltsalt";
    struct Case {
        const char *what;
        std::size_t saltSize;
        std::uint32_t t, m, p;
        std::size_t tag;
    } const cases[] = {
        {"salt under 8 bytes", 7, 1, 8, 1, 32},
        {"no passes", 8, 0, 8, 1, 32},
        {"memory under 8 blocks a lane", 8, 1, 15, 2, 32},
        {"no lanes", 8, 1, 8, 0, 32},
        {"tag under 4 bytes", 8, 1, 8, 1, 3},
    };
    for (const Case &c : cases) {
        try {
            argon2::argon2id(pw, 2, salt, c.saltSize, c.t, c.m, c.p, c.tag);
            ADD_FAILURE() << c.what;
        } catch (const VaultError &e) {
            EXPECT_EQ(e.kind(), VaultError::invalid) << c.what;
        }
    }
}
