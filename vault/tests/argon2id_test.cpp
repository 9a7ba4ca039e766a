#include "vault/store/secret_bytes.h"
#include "vault/store/vault_crypto.h"
#include "vault/store/vault_error.h"

#include <argon2.h>

#include <gtest/gtest.h>

#include <string>

using namespace tessaron::vault;

// The unlock's derivation runs libargon2 on our own huge-page working memory:
// the result must be the library's plain hash for every shape of input.
TEST(Argon2id, MatchesTheLibrarysPlainHash) {
    struct Case {
        std::uint32_t t, m, p;
        std::string password, salt;
    } cases[] = {
        {3, 65536, 1, "correct horse battery staple", std::string(32, 's')},
        {1, 8, 1, "", std::string(8, '\0')},
        {2, 1031, 4, std::string("\xe5\xaf\x86\xe7\xa0\x81\x00\xff", 8), std::string(129, 'x')},
        {1, 4096, 2, std::string(300, 'p'), "saltsalt"},
    };
    for (const Case &c : cases) {
        const SecretBytes password(reinterpret_cast<const unsigned char *>(c.password.data()), c.password.size());
        const QByteArray salt(c.salt.data(), qsizetype(c.salt.size()));
        const SecretBytes ours = crypto::argon2id(password, salt, c.t, c.m, c.p);
        unsigned char expected[32];
        ASSERT_EQ(argon2id_hash_raw(c.t, c.m, c.p, c.password.data(), c.password.size(), c.salt.data(), c.salt.size(),
                                    expected, sizeof expected),
                  ARGON2_OK);
        ASSERT_EQ(ours.size(), sizeof expected);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(ours.data()), ours.size()),
                  std::string(reinterpret_cast<const char *>(expected), sizeof expected))
            << c.t << " " << c.m << " " << c.p;
    }
}

TEST(Argon2id, RefusesParametersOutOfRange) {
    const SecretBytes password(reinterpret_cast<const unsigned char *>("pw"), 2);
    struct Case {
        std::uint32_t t, m, p;
        QByteArray salt;
    } cases[] = {
        {3, 65536, 1, QByteArray(7, 's')}, // salt under 8 bytes
        {0, 65536, 1, QByteArray(32, 's')},
        {3, 7, 1, QByteArray(32, 's')},
        {3, 65536, 0, QByteArray(32, 's')},
    };
    for (const Case &c : cases) {
        try {
            crypto::argon2id(password, c.salt, c.t, c.m, c.p);
            ADD_FAILURE() << "accepted " << c.t << " " << c.m << " " << c.p << " " << c.salt.size();
        } catch (const VaultError &e) {
            EXPECT_EQ(e.kind(), VaultError::invalid);
        }
    }
}
