#include "vault/store/vault_authentication.h"
#include "vault/store/vault_error.h"
#include "vault/store/vault_files.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessaron::vault;
namespace auth = tessaron::vault::VaultAuthentication;

namespace {

struct Outcome {
    std::optional<VaultError::Kind> error;
    std::optional<QDateTime> coolingDownUntil;
    bool unlocked = false;
};

struct Throttle {
    QTemporaryDir tmp;
    VaultFiles files{tmp.path(), false};
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

    Outcome attempt(bool right) {
        Outcome out;
        try {
            auth::check(
                files, [&] { return now; },
                [&] {
                    if (!right) throw VaultError(VaultError::wrongPasswordOrDamaged);
                    return SecretBytes(32);
                });
            out.unlocked = true;
        } catch (const VaultAuthenticationError &e) {
            out.coolingDownUntil = e.retryAfter();
        } catch (const VaultError &e) {
            out.error = e.kind();
        }
        return out;
    }
    QJsonObject stored() {
        QFile f(tmp.filePath(QStringLiteral(".auth-attempts")));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }
    void store(const QByteArray &content) {
        QFile f(tmp.filePath(QStringLiteral(".auth-attempts")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
};

} // namespace

TEST(VaultThrottle, WaitsDoubleFromTheFifthFailureAndASuccessClears) {
    Throttle t;
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(t.attempt(false).error, VaultError::wrongPasswordOrDamaged) << i;
    EXPECT_EQ(t.stored().value(QLatin1String("failures")).toInteger(), 4);
    EXPECT_EQ(t.stored().value(QLatin1String("retryAfter")).toDouble(), -63114076800.0);

    const int waits[] = {60, 120, 240, 480, 900, 900};
    for (const int wait : waits) {
        EXPECT_EQ(t.attempt(false).coolingDownUntil, t.now.addSecs(wait)) << wait;
        // The right password is refused while the wait runs, and counts nothing.
        const qint64 before = t.stored().value(QLatin1String("failures")).toInteger();
        t.now = t.now.addSecs(wait - 1);
        EXPECT_EQ(t.attempt(true).coolingDownUntil, t.now.addSecs(1));
        EXPECT_EQ(t.stored().value(QLatin1String("failures")).toInteger(), before);
        t.now = t.now.addSecs(1); // allowed again at the very instant
    }
    EXPECT_TRUE(t.attempt(true).unlocked);
    EXPECT_FALSE(QFile::exists(t.tmp.filePath(QStringLiteral(".auth-attempts"))));
    EXPECT_EQ(t.attempt(false).error, VaultError::wrongPasswordOrDamaged);
    EXPECT_EQ(t.stored().value(QLatin1String("failures")).toInteger(), 1);

    // The count saturates at 30.
    for (const int stored : {29, 30}) {
        t.store(QJsonDocument(QJsonObject{{QStringLiteral("failures"), stored}, {QStringLiteral("retryAfter"), 0}})
                    .toJson(QJsonDocument::Compact));
        EXPECT_EQ(t.attempt(false).coolingDownUntil, t.now.addSecs(900));
        EXPECT_EQ(t.stored().value(QLatin1String("failures")).toInteger(), 30);
    }
}

TEST(VaultThrottle, DamagedStateMeansTheLongestWaitNotALockout) {
    struct Case {
        const char *what;
        std::function<void(Throttle &)> damage;
    } cases[] = {
        {"31 failures", [](Throttle &t) { t.store(R"({"failures":31,"retryAfter":0})"); }},
        {"negative", [](Throttle &t) { t.store(R"({"failures":-1,"retryAfter":0})"); }},
        {"not JSON", [](Throttle &t) { t.store("garbage"); }},
        {"member missing", [](Throttle &t) { t.store(R"({"failures":2})"); }},
        {"over 1024 bytes",
         [](Throttle &t) {
             t.store(QByteArray(R"({"failures":1,"retryAfter":0,"x":")") + QByteArray(1100, 'x') + "\"}");
         }},
        {"hard-linked",
         [](Throttle &t) {
             t.store(R"({"failures":0,"retryAfter":0})");
             ASSERT_EQ(::link(QFile::encodeName(t.tmp.filePath(QStringLiteral(".auth-attempts"))).constData(),
                              QFile::encodeName(t.tmp.filePath(QStringLiteral("other"))).constData()),
                       0);
         }},
        {"symbolic link",
         [](Throttle &t) {
             ASSERT_EQ(::symlink("/dev/null",
                                 QFile::encodeName(t.tmp.filePath(QStringLiteral(".auth-attempts"))).constData()),
                       0);
         }},
        {"a folder with something in it",
         [](Throttle &t) { ASSERT_TRUE(QDir().mkpath(t.tmp.filePath(QStringLiteral(".auth-attempts/inner")))); }},
    };
    for (const Case &c : cases) {
        Throttle t;
        c.damage(t);
        // Refused with the longest wait; the file now says so, and after the
        // wait the right password opens.
        EXPECT_EQ(t.attempt(true).coolingDownUntil, t.now.addSecs(900)) << c.what;
        EXPECT_EQ(t.stored().value(QLatin1String("failures")).toInteger(), 30) << c.what;
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(t.tmp.filePath(QStringLiteral(".auth-attempts"))).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1 && (st.st_mode & 0777) == 0600) << c.what;
        t.now = t.now.addSecs(900);
        EXPECT_TRUE(t.attempt(true).unlocked) << c.what;
    }
}
