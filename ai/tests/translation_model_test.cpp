// A translation run piece by piece against a stand-in model: partial results,
// retries over a shown translation, cancellation and late replies.
#include "ai/ai_errors.h"
#include "ai/ai_key_store.h"
#include "ai/translation/text_translation_model.h"
#include "platform/user_defaults.h"
#include "tests/support/announced.h"
#include "tests/support/pool_wait.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace tessaron;

namespace {

// Three paragraphs of 2,000 characters: three pieces.
const QString kThreePieces = QString(2000, QLatin1Char('a')) + QStringLiteral("\n\n") +
                             QString(2000, QLatin1Char('b')) + QStringLiteral("\n\n") + QString(2000, QLatin1Char('c'));

QString sourceOf(const QString &user) {
    return QJsonDocument::fromJson(user.toUtf8()).object().value(QStringLiteral("source_text")).toString();
}

// Answers "P" + the piece's first letter; the request numbered `failAt`
// (from 1) throws what `failure` throws instead.
struct StandIn {
    std::atomic_int calls{0};
    std::atomic_int answered{0};
    int failAt = 0;
    std::function<void()> failure;
    QSemaphore *gate = nullptr; // each request waits for a release when set

    TextTranslationModel::Completion completion() {
        return [this](const AIClientSnapshot &, const QString &, const QString &user, const AICancelCheck &) {
            const int call = ++calls;
            if (gate) gate->acquire();
            if (call == failAt) failure();
            ++answered;
            return QStringLiteral("P") + sourceOf(user).left(1);
        };
    }
};

struct Fixture {
    QTemporaryDir dir;
    platform::UserDefaults defaults{dir.filePath(QStringLiteral("settings.json"))};
    std::shared_ptr<InMemoryAIKeyStore> keys = std::make_shared<InMemoryAIKeyStore>();

    AIClientSource ai() { return AIClientSource(defaults, keys); }

    std::unique_ptr<TextTranslationModel> model(const QString &text, bool remembers = true) {
        return std::make_unique<TextTranslationModel>(text, QStringLiteral("test"), QImage(), ai(), remembers,
                                                      TranslationLanguage::german);
    }
};

bool settle(TextTranslationModel &model) {
    return QTest::qWaitFor([&] { return !model.busy() && !model.recognizing(); }, 60'000);
}

} // namespace

TEST(TranslationModel, PiecesArriveInOrderAndFailuresKeepWhatWasDone) {
    Fixture f;
    {
        StandIn standIn;
        auto model = f.model(kThreePieces);
        model->setCompletion(standIn.completion());
        tessaron::testing::Announced busy(model.get(), &TextTranslationModel::changed, [&] { return model->busy(); });
        model->translate({});
        EXPECT_TRUE(busy.seen());
        ASSERT_TRUE(settle(*model));
        EXPECT_EQ(model->translated(), QStringLiteral("Pa\n\nPb\n\nPc"));
        EXPECT_FALSE(model->isIncomplete());
        EXPECT_TRUE(model->error().isEmpty());
        EXPECT_TRUE(model->progress().isEmpty());

        // A retry over the shown translation whose second piece fails: the
        // shown text stays, the new run's first piece is kept aside.
        standIn.calls = 0;
        standIn.failAt = 2;
        standIn.failure = [] { throw AINetworkError(3, QStringLiteral("host not found")); };
        model->translate({});
        ASSERT_TRUE(settle(*model));
        EXPECT_EQ(model->translated(), QStringLiteral("Pa\n\nPb\n\nPc"));
        EXPECT_EQ(model->partialRetry(), QStringLiteral("Pa\n\n"));
        EXPECT_FALSE(model->error().isEmpty());
    }
    {
        // Nothing shown before: the first piece stands as an incomplete translation.
        StandIn standIn;
        standIn.failAt = 2;
        standIn.failure = [] { throw AINetworkError(3, QStringLiteral("host not found")); };
        auto model = f.model(kThreePieces);
        model->setCompletion(standIn.completion());
        model->translate({});
        ASSERT_TRUE(settle(*model));
        EXPECT_EQ(model->translated(), QStringLiteral("Pa\n\n"));
        EXPECT_TRUE(model->isIncomplete());
        EXPECT_FALSE(model->error().isEmpty());
    }
    {
        // A reply cut off by the token limit: its readable part follows the first piece.
        StandIn standIn;
        standIn.failAt = 2;
        standIn.failure = [] {
            throw AIResponseError(AIResponseError::Reason::incomplete, QStringLiteral("Pb-partial"));
        };
        auto model = f.model(kThreePieces);
        model->setCompletion(standIn.completion());
        model->translate({});
        ASSERT_TRUE(settle(*model));
        EXPECT_EQ(model->translated(), QStringLiteral("Pa\n\nPb-partial"));
        EXPECT_TRUE(model->isIncomplete());
    }
    {
        // Input errors show at once and start nothing.
        auto model = f.model(QStringLiteral("   "));
        model->translate({});
        EXPECT_FALSE(model->busy());
        EXPECT_FALSE(model->error().isEmpty());
    }
}

TEST(TranslationModel, CancelledAndReplacedRunsWriteNothing) {
    Fixture f;
    QSemaphore gate;
    StandIn standIn;
    standIn.gate = &gate;
    auto model = f.model(QStringLiteral("Hello"));
    model->setCompletion(standIn.completion());
    model->translate({});
    ASSERT_TRUE(model->busy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return standIn.calls == 1; }, 60'000)); // the request is out
    // Copying during a run copies nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    model->copyTranslation();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    // Choosing the target already chosen keeps the run going.
    model->setTarget(TranslationLanguage::german);
    EXPECT_TRUE(model->busy());
    model->cancel();
    EXPECT_FALSE(model->busy());
    gate.release();
    ASSERT_TRUE(tessaron::testing::waitForPoolWork()); // the late reply has come back
    EXPECT_EQ(standIn.answered, 1);
    EXPECT_TRUE(model->translated().isEmpty());
    EXPECT_TRUE(model->error().isEmpty());

    // A target change stops the run and is remembered by a window's model only.
    gate.release(10);
    model->setTarget(TranslationLanguage::french);
    EXPECT_EQ(f.defaults.stringValue(QStringLiteral("tovik.translation.target")), QString::fromUtf8("法语"));
    auto selection = f.model(QStringLiteral("Hello"), false);
    selection->setTarget(TranslationLanguage::japanese);
    EXPECT_EQ(f.defaults.stringValue(QStringLiteral("tovik.translation.target")), QString::fromUtf8("法语"));
}

// A new target is translated with the settings and key store the model was
// made with, not with whatever the process holds.
TEST(TranslationModel, ANewTargetTranslatesWithTheModelsOwnSettingsAndStore) {
    Fixture f;
    f.defaults.setString(QStringLiteral("corvane.provider"), QStringLiteral("ollama"));
    auto model = f.model(QStringLiteral("Hello"));
    std::mutex seenLock;
    std::optional<AIClientSnapshot> seen;
    model->setCompletion(
        [&](const AIClientSnapshot &snapshot, const QString &, const QString &, const AICancelCheck &) {
            std::lock_guard lock(seenLock);
            seen = snapshot;
            return QStringLiteral("Hallo");
        });
    model->translateInto(TranslationLanguage::french);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->busy(); }, 60'000));
    std::lock_guard lock(seenLock);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->provider, AIProviderKind::ollama);
    EXPECT_EQ(seen->keys, f.keys);
}

TEST(TranslationModel, RecognitionFillsTheSourceAndATargetChangeDropsIt) {
    Fixture f;
    auto promise = std::make_shared<QPromise<QString>>();
    TextTranslationModel::recognizer() = [promise](const QImage &) {
        promise->start();
        return promise->future();
    };
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::white);
    TextTranslationModel model(QString(), QStringLiteral("image"), image, f.ai(), true, TranslationLanguage::english);
    model.recognizeImage();
    EXPECT_TRUE(model.recognizing());
    model.translate({}); // refused while recognising
    EXPECT_FALSE(model.busy());
    model.setTarget(TranslationLanguage::korean);
    EXPECT_FALSE(model.recognizing());
    promise->addResult(QStringLiteral("late text"));
    promise->finish();
    QCoreApplication::processEvents(); // the late result's delivery, queued by finish()
    EXPECT_TRUE(model.original().isEmpty());

    auto second = std::make_shared<QPromise<QString>>();
    TextTranslationModel::recognizer() = [second](const QImage &) {
        second->start();
        second->addResult(QStringLiteral("recognised"));
        second->finish();
        return second->future();
    };
    model.recognizeImage();
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(model.original(), QStringLiteral("recognised"));
    EXPECT_TRUE(model.didRecognize());
    TextTranslationModel::recognizer() = {};
}
