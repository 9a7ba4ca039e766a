#include "analytics/analytics_consent_store.h"

#include "core/files.h"
#include "core/json_coding.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

using namespace tessaron;

namespace {

QString folder() {
    return tessaron::testing::testHome() + QStringLiteral("/data/Corvane/Analytics");
}

// Every test starts without analytics files.
struct CleanFolder {
    CleanFolder() { QDir(folder()).removeRecursively(); }
};

void writeRaw(const QString &path, const QByteArray &data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

int modeOf(const QString &path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

const QDateTime kNow(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);

} // namespace

TEST(AnalyticsConsentStore, ReadsOnlyWithinTheSizeLimit) {
    CleanFolder clean;
    const QString path = folder() + QStringLiteral("/development.json.consent");
    AnalyticsConsentStore store(path);
    QByteArray record = R"({"version":4,"enabled":false})";
    writeRaw(path, record + QByteArray(4096 - record.size(), ' '));
    ASSERT_TRUE(store.load());
    EXPECT_FALSE(store.load()->enabled);
    writeRaw(path, record + QByteArray(4097 - record.size(), ' '));
    EXPECT_FALSE(store.load());
}

TEST(AnalyticsConsentStore, AcceptsRecordsByVersion) {
    CleanFolder clean;
    const QString path = folder() + QStringLiteral("/development.json.consent");
    AnalyticsConsentStore store(path);
    struct Case {
        const char *json;
        int expect; // -1 none, 0 refusal, 1 grant
    };
    const Case cases[] = {
        {R"({"version":4,"enabled":true})", -1},
        {R"({"version":4,"enabled":false})", 0},
        {R"({"version":4,"enabled":true,"installation":"123E4567-E89B-12D3-A456-426614174000"})", 1},
        {R"({"version":3,"enabled":true,"installation":"123E4567-E89B-12D3-A456-426614174000"})", -1},
        {R"({"version":3,"enabled":true})", -1},
        {R"({"version":3,"enabled":false})", 0},
        {R"({"version":2,"enabled":false})", 0},
        {R"({"version":5,"enabled":false})", -1},
        {R"({"version":4,"enabled":"no"})", -1},
        {R"({"enabled":false})", -1},
        {R"({"version":4,"enabled":true,"installation":"not-a-uuid"})", -1},
        {R"([1,2)", -1},
    };
    for (const auto &c : cases) {
        writeRaw(path, c.json);
        const auto record = store.load();
        if (c.expect < 0) {
            EXPECT_FALSE(record) << c.json;
        } else {
            ASSERT_TRUE(record) << c.json;
            EXPECT_EQ(record->enabled, c.expect == 1) << c.json;
        }
    }
}

TEST(AnalyticsConsentStore, SavesPrivatelyAndRefusesSymbolicLinks) {
    CleanFolder clean;
    const QString path = folder() + QStringLiteral("/development.json.consent");
    AnalyticsConsentStore store(path);
    store.save(false, std::nullopt);
    const QJsonObject saved = QJsonDocument::fromJson(core::readFileLimited(path, 4096)).object();
    EXPECT_EQ(saved, (QJsonObject{{QStringLiteral("version"), 4}, {QStringLiteral("enabled"), false}}));
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_EQ(modeOf(folder()), 0700);

    const QUuid id = QUuid::fromString(QStringLiteral("123e4567-e89b-12d3-a456-426614174000"));
    store.save(true, id);
    EXPECT_TRUE(core::readFileLimited(path, 4096).contains("\"123E4567-E89B-12D3-A456-426614174000\""));
    ASSERT_TRUE(store.load());
    EXPECT_EQ(store.load()->installation, id);

    // A symbolic link in place of the record reads as nothing.
    const QString elsewhere = folder() + QStringLiteral("/elsewhere");
    QFile::rename(path, elsewhere);
    QFile::link(elsewhere, path);
    EXPECT_FALSE(store.load());
}

TEST(AnalyticsConsentStore, RevokeRemovesOnlyRegularFiles) {
    CleanFolder clean;
    const QString path = folder() + QStringLiteral("/development.json.consent");
    AnalyticsConsentStore store(path);
    EXPECT_NO_THROW(store.revoke()); // nothing there

    store.save(false, std::nullopt);
    EXPECT_NO_THROW(store.revoke());
    EXPECT_FALSE(QFileInfo::exists(path));

    writeRaw(folder() + QStringLiteral("/target"), "{}");
    QFile::link(folder() + QStringLiteral("/target"), path);
    EXPECT_THROW(store.revoke(), Error);
    EXPECT_TRUE(core::isSymbolicLink(path));
    QFile::remove(path);

    QDir().mkpath(path);
    EXPECT_THROW(store.revoke(), Error);
    EXPECT_TRUE(QFileInfo(path).isDir());
}

TEST(AnalyticsDeletionReceipts, KeepsEntriesYoungerThan400Days) {
    CleanFolder clean;
    const QString path = folder() + QStringLiteral("/development.json.deletion-receipts");
    AnalyticsDeletionReceipts receipts(path);
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid();
    receipts.save({{a, kNow.addSecs(-34560000)}, {b, kNow.addSecs(-34560000 + 1)}, {c, kNow.addSecs(3600)}});
    EXPECT_EQ(modeOf(path), 0600);
    const auto loaded = receipts.load(kNow);
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded[0].installation, b);
    EXPECT_EQ(loaded[1].installation, c);

    // Dates are seconds since 2001-01-01, identifiers upper case.
    const QJsonArray stored = QJsonDocument::fromJson(core::readFileLimited(path, 1000000)).array();
    EXPECT_TRUE(stored[0].toObject().value(QStringLiteral("created")).isDouble());
    EXPECT_EQ(stored[0].toObject().value(QStringLiteral("installation")).toString(), core::uuidString(a));
}

TEST(AnalyticsDeletionReceipts, BadFilesLoadAsEmpty) {
    CleanFolder clean;
    const QString path = folder() + QStringLiteral("/development.json.deletion-receipts");
    AnalyticsDeletionReceipts receipts(path);
    const QString good = QStringLiteral(R"([{"installation":"%1","created":%2}])")
                             .arg(core::uuidString(QUuid::createUuid()))
                             .arg(core::toReferenceSeconds(kNow));
    writeRaw(path, good.toUtf8());
    EXPECT_EQ(receipts.load(kNow).size(), 1);

    const QByteArray bad[] = {
        QByteArray(R"([{"installation":"123E4567-E89B-12D3-A456-426614174000"}])"),
        QByteArray(R"({"installation":"123E4567-E89B-12D3-A456-426614174000","created":1})"),
        QByteArray("[1]"),
        QByteArray("not json"),
        good.toUtf8() + QByteArray(1000001, ' '),
    };
    for (const QByteArray &data : bad) {
        writeRaw(path, data);
        EXPECT_TRUE(receipts.load(kNow).isEmpty()) << data.left(60).constData();
    }
    writeRaw(folder() + QStringLiteral("/real"), good.toUtf8());
    QFile::remove(path);
    QFile::link(folder() + QStringLiteral("/real"), path);
    EXPECT_TRUE(receipts.load(kNow).isEmpty());
}

TEST(AnalyticsDeletionReceipts, RefusesOversizedWritesAndKeepsTheOldFile) {
    CleanFolder clean;
    const QString path = folder() + QStringLiteral("/development.json.deletion-receipts");
    AnalyticsDeletionReceipts receipts(path);
    receipts.save({{QUuid::createUuid(), kNow}});
    const QByteArray before = core::readFileLimited(path, 1000000);
    QList<AnalyticsDeletionReceipts::Receipt> many;
    for (int i = 0; i < 15000; ++i) many.append({QUuid::createUuid(), kNow});
    try {
        receipts.save(many);
        FAIL() << "oversized receipts were written";
    } catch (const core::FileError &error) {
        EXPECT_EQ(error.code(), ENOSPC);
    }
    EXPECT_EQ(core::readFileLimited(path, 1000000), before);
}
