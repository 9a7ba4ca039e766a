#include "workspace/home/yesterday_review_cache.h"
#include "library/store/library_store.h"
#include "workspace/home/yesterday_review_model.h"
#include "tests/support/ai_client_source.h"
#include "workspace/home/tests/review_machine.h"

#include "ai/ai_provider_kind.h"
#include "core/files.h"
#include "core/json_coding.h"
#include "knowledge/store/workspace_snapshot.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "platform/user_defaults.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include "tests/support/wait.h"
#include "tests/support/test_ocr.h"

using namespace tessaron;

namespace {

void writeFile(const QString &path, const QByteArray &data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// A provider that is set up; the replies come from the test's own `complete`.
AIClientSnapshot localClient() {
    AIClientSnapshot client;
    client.provider = AIProviderKind::ollama;
    client.model = QStringLiteral("llama3");
    return client;
}

YesterdayReviewCache sample() {
    YesterdayReviewCache record;
    record.day = 86400; // 2001-01-02 00:00:00 UTC
    record.configuration = QString(64, QLatin1Char('a'));
    record.fingerprint = QString(64, QLatin1Char('b'));
    record.attempts = 1;
    record.retryAfter = 90000.5;
    return record;
}

} // namespace

TEST(YesterdayReviewCacheTest, ReadsOnlyCompleteRecordsWithinTheBound) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("yesterday-review/current.json"));
    YesterdayReviewCache record = sample();
    record.save(path);
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_FALSE(QFileInfo(path).permissions() & others) << "the file is the user's alone";
    const QJsonObject stored = QJsonDocument::fromJson(core::readFileLimited(path, 32000)).object();
    EXPECT_EQ(stored.value(QStringLiteral("day")).toDouble(), 86400);
    EXPECT_FALSE(stored.contains(QStringLiteral("answer"))) << "no answer, no key";
    EXPECT_EQ(YesterdayReviewCache::load(path), record);

    record.answer =
        YesterdayReviewAnswer{QStringLiteral(" Day "), {{QStringLiteral("library:X"), QStringLiteral("idea")}}};
    record.save(path);
    EXPECT_EQ(YesterdayReviewCache::load(path), record);

    // Exactly at the bound the file is read; one byte over, it is not.
    QByteArray bytes = record.encoded();
    bytes.insert(1, QByteArray(32000 - bytes.size(), ' '));
    writeFile(path, bytes);
    EXPECT_EQ(YesterdayReviewCache::load(path), record);
    writeFile(path, bytes.insert(1, ' '));
    EXPECT_FALSE(YesterdayReviewCache::load(path));

    const QByteArray good = sample().encoded();
    struct Case {
        const char *name;
        QByteArray data;
    };
    const Case broken[] = {
        {"version 2", QByteArray(good).replace("\"version\":1", "\"version\":2")},
        {"negative attempts", QByteArray(good).replace("\"attempts\":1", "\"attempts\":-1")},
        {"no stopped key", QByteArray(good).replace("\"stopped\":false,", "")},
        {"not JSON", "{\"version\":1,"},
        {"answer without highlights",
         QByteArray(good).replace("\"attempts\"", "\"answer\":{\"overview\":\"x\"},\"attempts\"")},
    };
    for (const Case &c : broken) {
        writeFile(path, c.data);
        EXPECT_FALSE(YesterdayReviewCache::load(path)) << c.name;
    }
    EXPECT_FALSE(YesterdayReviewCache::load(dir.filePath(QStringLiteral("missing.json"))));
    EXPECT_FALSE(YesterdayReviewCache::load(std::nullopt));
}

TEST(YesterdayReviewCacheTest, ARecordOverTheBoundIsNotWritten) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("current.json"));
    sample().save(path);
    const QByteArray before = core::readFileLimited(path, 32000);
    YesterdayReviewCache huge = sample();
    huge.answer = YesterdayReviewAnswer{QString(33000, QLatin1Char('x')), {}};
    EXPECT_THROW(huge.save(path), std::exception);
    EXPECT_EQ(core::readFileLimited(path, 32000), before);
}

TEST(YesterdayReviewCacheTest, ConfigurationFollowsProviderEndpointModelAndLanguage) {
    QTemporaryDir dir;
    platform::UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    defaults.setString(QStringLiteral("corvane.provider"), QStringLiteral("ollama"));
    const QString ollama = recapConfiguration(defaults);
    EXPECT_EQ(ollama.size(), 64);
    defaults.setString(QStringLiteral("corvane.ollamaModel"), QStringLiteral("qwen3:8b"));
    EXPECT_EQ(recapConfiguration(defaults), ollama) << "the Ollama model defaults to qwen3:8b";
    defaults.setString(QStringLiteral("corvane.ollamaModel"), QStringLiteral("llama3"));
    EXPECT_NE(recapConfiguration(defaults), ollama);
    defaults.setString(QStringLiteral("corvane.provider"), QStringLiteral("localCLI"));
    const QString cli = recapConfiguration(defaults);
    defaults.setString(QStringLiteral("corvane.provider"), QStringLiteral("openai"));
    EXPECT_NE(recapConfiguration(defaults), cli);
}

TEST(YesterdayReviewCacheTest, TheAnswerSurvivesARelaunchAndGoesWithTheDayOrConfiguration) {
    QTemporaryDir dir;
    tessaron::testing::ReviewMachine machine;
    const QString path = dir.filePath(QStringLiteral("Corvane/yesterday-review/current.json"));
    LibraryStore library(dir.filePath(QStringLiteral("library")),
                         tessaron::testing::testOcr()); // unread: the pictures are `images`
    LibraryEntries images(1);
    images[0].id = QUuid::createUuid();
    images[0].file = QStringLiteral("a.png");
    images[0].createdAt = QDateTime::currentDateTimeUtc().addDays(-1);
    images[0].ocr = QStringLiteral("tide tables for the harbour");
    const ReferenceDate now = referenceNow();
    auto sent = std::make_shared<std::atomic<int>>(0);
    auto configure = [&](YesterdayReviewModel &model, const QString &configuration) {
        model.loadImages = [images] { return images; };
        model.configuration = [configuration] { return configuration; };
        model.makeClient = localClient;
        model.complete = [sent](const KnowledgeReviewRequest &request, const AICancelCheck &) {
            ++*sent;
            const QString source = QJsonDocument::fromJson(request.user.toUtf8())
                                       .array()
                                       .at(0)
                                       .toObject()
                                       .value(QStringLiteral("id"))
                                       .toString();
            return QStringLiteral("{\"overview\":\"Harbour tides\",\"highlights\":[{\"source\":\"%1\",\"text\":"
                                  "\"tide tables\"}]}")
                .arg(source);
        };
    };
    {
        YesterdayReviewModel first(false, nullptr, library, tessaron::testing::testAIClientSource(), machine.session,
                                   machine.runtime, path);
        configure(first, QStringLiteral("c1"));
        first.rescan(WorkspaceSnapshot{}, now);
        ASSERT_TRUE(QTest::qWaitFor([&] { return first.ready(); }, 10000));
        first.runAnalysis(*first.prepareAnalysis());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !first.analyzing(); }, 20000));
        ASSERT_TRUE(first.answer());
        EXPECT_EQ(first.record()->attempts, 1);
    }
    {
        YesterdayReviewModel relaunched(false, nullptr, library, tessaron::testing::testAIClientSource(),
                                        machine.session, machine.runtime, path);
        configure(relaunched, QStringLiteral("c1"));
        relaunched.rescan(WorkspaceSnapshot{}, now);
        ASSERT_TRUE(QTest::qWaitFor([&] { return relaunched.ready(); }, 10000));
        ASSERT_TRUE(relaunched.answer()) << "the kept answer is shown again";
        EXPECT_EQ(relaunched.answer()->overview, QStringLiteral("Harbour tides"));
        EXPECT_EQ(sent->load(), 1) << "without asking the AI again";
    }
    {
        YesterdayReviewModel switched(false, nullptr, library, tessaron::testing::testAIClientSource(), machine.session,
                                      machine.runtime, path);
        configure(switched, QStringLiteral("c2"));
        switched.rescan(WorkspaceSnapshot{}, now);
        ASSERT_TRUE(QTest::qWaitFor([&] { return switched.ready(); }, 10000));
        EXPECT_FALSE(switched.answer()) << "another AI setup drops the answer";
        EXPECT_EQ(switched.record()->attempts, 0);
        EXPECT_EQ(switched.record()->configuration, QStringLiteral("c2"));
    }
    {
        YesterdayReviewModel nextDay(false, nullptr, library, tessaron::testing::testAIClientSource(), machine.session,
                                     machine.runtime, path);
        configure(nextDay, QStringLiteral("c2"));
        nextDay.rescan(WorkspaceSnapshot{}, now + 86400);
        ASSERT_TRUE(QTest::qWaitFor([&] { return nextDay.ready(); }, 10000));
        EXPECT_EQ(nextDay.record()->day, nextDay.review()->day);
        EXPECT_FALSE(nextDay.answer());
    }
}

TEST(YesterdayReviewCacheTest, AFailedSaveWarnsButTheUsersAnalysisRuns) {
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("blocked")), "a file where the folder should be");
    LibraryStore library(dir.filePath(QStringLiteral("library")),
                         tessaron::testing::testOcr()); // unread: the pictures are the model's own
    tessaron::testing::ReviewMachine machine;
    YesterdayReviewModel model(false, nullptr, library, tessaron::testing::testAIClientSource(), machine.session,
                               machine.runtime, dir.filePath(QStringLiteral("blocked/current.json")));
    LibraryEntries images(1);
    images[0].id = QUuid::createUuid();
    images[0].createdAt = QDateTime::currentDateTimeUtc().addDays(-1);
    images[0].ocr = QStringLiteral("ember and saffron");
    model.loadImages = [images] { return images; };
    model.makeClient = localClient;
    // The reply waits until the test has seen the analysis running: an instant
    // one could end it before runAnalysis returns.
    auto release = std::make_shared<std::atomic<bool>>(false);
    model.complete = [release](const KnowledgeReviewRequest &request, const AICancelCheck &) {
        tessaron::testing::blockUntil([&] { return release->load(); });
        const QString source = QJsonDocument::fromJson(request.user.toUtf8())
                                   .array()
                                   .at(0)
                                   .toObject()
                                   .value(QStringLiteral("id"))
                                   .toString();
        return QStringLiteral("{\"overview\":\"Spices\",\"highlights\":[{\"source\":\"%1\",\"text\":\"saffron\"}]}")
            .arg(source);
    };
    model.rescan(WorkspaceSnapshot{}, referenceNow());
    // The material is shown before its scan has settled; an analysis waits for both.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.ready() && !model.refreshing(); }, 10000));
    EXPECT_EQ(model.cacheWarning(), L10n::shell(ShellUIKey::recap_cacheFailed));
    model.runAnalysis(*model.prepareAnalysis());
    EXPECT_TRUE(model.analyzing());
    release->store(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.analyzing(); }, 20000));
    ASSERT_TRUE(model.answer());
    EXPECT_TRUE(model.error().isEmpty()) << "a failed save leaves the error alone";
    EXPECT_FALSE(model.cacheWarning().isEmpty());
}
