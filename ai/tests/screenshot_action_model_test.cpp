// A screenshot action window's model against a stand-in AI and a stand-in
// knowledge folder: guards, stopping, accepted and refused replies, saving
// once and retrying the same document.
#include "ai/actions/screenshot_action_model.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "tests/support/pool_wait.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

using namespace tessaron;

namespace {

AIClientSnapshot ollama() {
    AIClientSnapshot client;
    client.provider = AIProviderKind::ollama;
    client.model = QStringLiteral("qwen3:8b");
    return client;
}

bool idle(ScreenshotActionModel &model) {
    return QTest::qWaitFor([&] { return !model.busy() && !model.saving(); }, 60'000);
}

} // namespace

TEST(ScreenshotActionModel, StartsFromTheTextAndGuardsItsRuns) {
    const QString longText = QString(8'001, QLatin1Char('x'));
    ScreenshotActionModel cut(longText, std::nullopt, QImage(), QStringLiteral("t"), ollama());
    EXPECT_EQ(cut.input().size(), 8'000);
    EXPECT_EQ(cut.providedTextCount(), 8'001);
    EXPECT_EQ(cut.status(), L10n::ai(AIUIKey::scene_truncated, {QStringLiteral("8001")}));
    EXPECT_EQ(cut.original(), longText);
    EXPECT_TRUE(cut.canRun());
    cut.setInput(cut.input() + QStringLiteral("y"));
    EXPECT_FALSE(cut.canRun());
    EXPECT_TRUE(cut.hasUnsavedWork());

    ScreenshotActionModel fresh(QStringLiteral("Traceback: boom"), QStringLiteral("Traceback:  boom"), QImage(),
                                QStringLiteral("t"), ollama());
    EXPECT_EQ(fresh.scene(), ScreenshotScene::technical);
    EXPECT_EQ(fresh.original(), QStringLiteral("Traceback:  boom"));
    EXPECT_FALSE(fresh.hasUnsavedWork());
    fresh.setTitle(QStringLiteral("tx"));
    EXPECT_TRUE(fresh.hasUnsavedWork());

    AIClientSnapshot off;
    ScreenshotActionModel switchedOff(QStringLiteral("text"), std::nullopt, QImage(), QStringLiteral("t"), off);
    switchedOff.run(ScreenshotAction::summary);
    EXPECT_FALSE(switchedOff.busy());
    EXPECT_EQ(switchedOff.status(), L10n::describe(AIError(AIError::notConfigured)));
}

TEST(ScreenshotActionModel, RepliesAreAcceptedRefusedOrDroppedAfterAStop) {
    std::atomic_int calls{0};
    QSemaphore gate;
    QString reply = QStringLiteral("  - one point\n");
    ScreenshotActionModel model(QStringLiteral("Some article text"), std::nullopt, QImage(), QStringLiteral("t"),
                                ollama());
    model.setCompletion([&](const AIClientSnapshot &, const QString &, const QString &user, const AICancelCheck &) {
        ++calls;
        gate.acquire();
        if (QJsonDocument::fromJson(user.toUtf8()).object().contains(QStringLiteral("source_text")))
            return QStringLiteral("Übersetzt");
        return reply;
    });
    model.run(ScreenshotAction::summary);
    EXPECT_TRUE(model.busy());
    model.run(ScreenshotAction::card); // ignored while busy
    gate.release();
    ASSERT_TRUE(idle(model));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(model.output(), reply);
    EXPECT_EQ(model.status(), L10n::ai(AIUIKey::scene_review));
    EXPECT_EQ(model.resultInput(), model.input());
    ASSERT_TRUE(model.analysis());
    EXPECT_EQ(model.analysis()->action, QStringLiteral("summary"));
    EXPECT_EQ(model.analysis()->model, QStringLiteral("qwen3:8b"));

    // A stop shows at once; the late reply changes nothing.
    reply = QStringLiteral("late");
    model.run(ScreenshotAction::card);
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls == 2; }, 60'000)); // the request is out
    model.stop();
    EXPECT_FALSE(model.busy());
    EXPECT_EQ(model.status(), L10n::ai(AIUIKey::scene_stopped));
    gate.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.available() == 0; }, 60'000));
    ASSERT_TRUE(tessaron::testing::waitForPoolWork()); // the late reply has come back
    EXPECT_EQ(model.output(), QStringLiteral("  - one point\n"));
    EXPECT_EQ(model.status(), L10n::ai(AIUIKey::scene_stopped));

    // A blank reply and one over 30,000 characters are refused; exactly 30,000 is taken.
    for (const auto &[text, accepted] :
         std::vector<std::pair<QString, bool>>{{QStringLiteral(" \n "), false},
                                               {QString(30'001, QLatin1Char('r')), false},
                                               {QString(30'000, QLatin1Char('r')), true}}) {
        reply = text;
        model.run(ScreenshotAction::summary);
        gate.release();
        ASSERT_TRUE(idle(model));
        if (accepted)
            EXPECT_EQ(model.output(), text);
        else
            EXPECT_EQ(model.status(), L10n::describe(AIError(AIError::badResponse)));
    }

    // The source edited while the request ran: the reply is dropped.
    reply = QStringLiteral("for the old text");
    model.run(ScreenshotAction::summary);
    model.setInput(QStringLiteral("edited"));
    gate.release();
    ASSERT_TRUE(idle(model));
    EXPECT_EQ(model.status(), L10n::ai(AIUIKey::scene_sourceChanged));
    EXPECT_NE(model.output(), reply);

    // Translation goes piece by piece through the translation request.
    model.run(ScreenshotAction::translate);
    gate.release();
    ASSERT_TRUE(idle(model));
    EXPECT_EQ(model.output(), QString::fromUtf8("Übersetzt"));
}

TEST(ScreenshotActionModel, SavingBuildsTheDocumentOnceAndRetriesIt) {
    std::vector<ScreenshotNoteDocument> handed;
    bool fail = true;
    ScreenshotActionModel::noteImporter() = [&](const ScreenshotNoteDocument &document,
                                                std::function<void(std::optional<QString>)> done) {
        handed.push_back(document);
        done(fail ? std::optional<QString>(QStringLiteral("No knowledge folder is connected.")) : std::nullopt);
    };
    QImage image(10, 10, QImage::Format_RGB32);
    image.fill(Qt::red);
    int encodings = 0;
    ScreenshotActionModel model(QStringLiteral("disk full"), std::nullopt, image, QStringLiteral("Disk"), ollama());
    auto encode = model.encodePNG;
    model.encodePNG = [&, encode](const QImage &picture) {
        ++encodings;
        return encode(picture);
    };
    std::optional<bool> result;
    model.saveNote([&](bool saved) { result = saved; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 60'000));
    EXPECT_FALSE(*result);
    EXPECT_EQ(model.status(), QStringLiteral("No knowledge folder is connected."));
    EXPECT_TRUE(model.importFrozen());
    ASSERT_EQ(handed.size(), 1u);
    ASSERT_EQ(handed[0].attachments.size(), 1);
    const QString reference = handed[0].attachments.firstKey().toString(QUuid::WithoutBraces).toUpper();
    EXPECT_TRUE(handed[0].markdown.contains(reference));
    EXPECT_TRUE(handed[0].markdown.startsWith(QStringLiteral("# Disk\n\n")));

    fail = false;
    result.reset();
    model.saveNote([&](bool saved) { result = saved; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 60'000));
    EXPECT_TRUE(*result);
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[1].id, handed[0].id);
    EXPECT_EQ(handed[1].markdown, handed[0].markdown);
    EXPECT_EQ(encodings, 1);
    EXPECT_TRUE(model.saved());
    EXPECT_FALSE(model.hasUnsavedWork());
    EXPECT_EQ(model.status(), L10n::ai(AIUIKey::scene_saved));
    ScreenshotActionModel::noteImporter() = {};
}
