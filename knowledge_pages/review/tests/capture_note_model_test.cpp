// The capture-note model over a real workspace store and knowledge folder,
// with the AI answering from a loopback server.
#include "knowledge_pages/review/capture_note_model.h"
#include "tests/support/ai_client_source.h"

#include "ai/tests/loopback_http_server.h"
#include "knowledge/store/knowledge_workspace_store.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "platform/user_defaults.h"
#include "knowledge_pages/vault_connection.h"
#include "knowledge_pages/knowledge_workspace_model.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include "tests/support/wait.h"
#include "tests/support/test_ocr.h"

using namespace tessaron;
using tessaron::testing::HTTPConnection;
using tessaron::testing::HTTPRequestRecord;
using tessaron::testing::LoopbackHTTPServer;

namespace {

template <typename F> bool eventually(F condition, int ms = 20'000) {
    return tessaron::testing::waitUntil([&] { return bool(condition()); }, std::chrono::milliseconds(ms));
}

template <typename T> T await(QFuture<T> future) {
    eventually([&] { return future.isFinished(); });
    if constexpr (!std::is_void_v<T>) return future.result();
}

QByteArray pngOf(QColor color) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString knowledge(KnowledgeUIKey key) {
    return L10n::knowledge(key);
}

class CaptureNoteFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        defaults = std::make_unique<platform::UserDefaults>(folder.filePath(QStringLiteral("defaults.json")));
        connection = std::make_unique<VaultConnection>(*defaults, folder.filePath(QStringLiteral("Knowledge")));
        connection->restoreBookmark();
        workspace = std::make_unique<KnowledgeWorkspaceModel>(folder.filePath(QStringLiteral("workspace")),
                                                              tessaron::testing::testOcr(), connection.get(),
                                                              [] { return false; });
        await(workspace->refresh());
    }

    KnowledgeDraft collectImage(int images, const std::optional<QString> &text = QStringLiteral("recognised")) {
        QList<QByteArray> more;
        for (int i = 1; i < images; ++i) more << pngOf(QColor::fromHsv(i * 20 % 360, 200, 200));
        const QByteArray first = pngOf(Qt::red);
        const auto draft = await(workspace->withStore([&](KnowledgeWorkspaceStore &store) {
            return store.collect(first, QStringLiteral("Capture"), QStringLiteral("Browser"), referenceNow(), text,
                                 text, more, std::nullopt);
        }));
        await(workspace->refresh());
        return draft;
    }

    std::unique_ptr<CaptureNoteModel> open(const KnowledgeDraft &draft) {
        return std::make_unique<CaptureNoteModel>(draft, draft.isTextOnly() ? QByteArray() : pngOf(Qt::red), QImage(),
                                                  workspace.get(), nullptr, CaptureNoteModel::OpenNote{},
                                                  tessaron::testing::testAIClientSource());
    }

    KnowledgeDraft stored(const QUuid &id) {
        for (const auto &d : workspace->snapshot().drafts)
            if (d.id == id) return d;
        return {};
    }

    QTemporaryDir folder;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<VaultConnection> connection;
    std::unique_ptr<KnowledgeWorkspaceModel> workspace;
};

} // namespace

TEST_F(CaptureNoteFixture, SavesACaptureWithItsImagesAndArchivesIt) {
    const auto draft = collectImage(3);
    auto model = open(draft);
    EXPECT_EQ(model->status(), knowledge(KnowledgeUIKey::capture_inboxNotice));
    model->setTitle(QStringLiteral("   \n"));
    EXPECT_FALSE(model->canSave());
    model->setTitle(QStringLiteral("Kept capture"));
    model->setText(QStringLiteral("Corrected text"));
    ASSERT_TRUE(model->canSave());
    model->save(*connection);
    EXPECT_TRUE(model->saving());
    ASSERT_TRUE(eventually([&] { return !model->saving(); }));
    ASSERT_FALSE(model->isError()) << model->status().toStdString();
    EXPECT_EQ(model->status(), knowledge(KnowledgeUIKey::capture_saved));
    ASSERT_TRUE(model->noteURL());
    const QDir noteFolder = QFileInfo(*model->noteURL()).dir();
    for (const char *name : {"截图-2.png", "截图-3.png"})
        EXPECT_TRUE(noteFolder.exists(QString::fromUtf8(name))) << name;
    QFile note(*model->noteURL());
    ASSERT_TRUE(note.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(note.readAll()).contains(QStringLiteral("Corrected text")));
    const KnowledgeDraft archived = stored(draft.id);
    EXPECT_EQ(archived.state, KnowledgeDraft::State::archived);
    EXPECT_EQ(archived.notePath, model->noteURL());
    EXPECT_EQ(archived.title, QStringLiteral("Kept capture"));
    // Saved once for good: nothing more to save, leaving is free.
    EXPECT_FALSE(model->canSave());
    EXPECT_TRUE(await(model->saveEditsIfNeeded()));
}

TEST_F(CaptureNoteFixture, ACaptureOfMoreThanSixteenImagesStaysInTheInbox) {
    // The store holds at most 16 images per capture; an item claiming more
    // (an older or damaged record) must not be archived with images missing.
    KnowledgeDraft claimed = collectImage(2);
    claimed.imageCount = 18;
    const auto draft =
        await(workspace->withStore([claimed](KnowledgeWorkspaceStore &store) { return store.update(claimed); }));
    await(workspace->refresh());
    auto model = open(draft);
    model->save(*connection);
    ASSERT_TRUE(eventually([&] { return !model->saving(); }));
    EXPECT_TRUE(model->isError());
    EXPECT_FALSE(model->result());
    EXPECT_FALSE(model->status().isEmpty());
    EXPECT_EQ(stored(draft.id).state, KnowledgeDraft::State::inbox);
    EXPECT_FALSE(stored(draft.id).notePath);
    EXPECT_TRUE(
        QDir(folder.filePath(QStringLiteral("Knowledge"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty() ||
        !QDir(folder.filePath(QStringLiteral("Knowledge"))).exists());
}

TEST_F(CaptureNoteFixture, TextCapturesSaveWithoutImageAndEditsAreStoredBeforeLeaving) {
    const auto draft = await(workspace->withStore([](KnowledgeWorkspaceStore &store) {
        return store.collectText(QStringLiteral("Selected words"), QStringLiteral("Reader"), referenceNow(),
                                 QStringLiteral("Selection"), false);
    }));
    await(workspace->refresh());
    auto model = open(draft);
    EXPECT_EQ(model->recognitionNotice(), knowledge(KnowledgeUIKey::capture_textNotice));
    model->setProject(QStringLiteral("Thesis"));
    EXPECT_TRUE(await(model->saveEditsIfNeeded()));
    EXPECT_EQ(model->status(), knowledge(KnowledgeUIKey::capture_draftSaved));
    EXPECT_EQ(stored(draft.id).project, QStringLiteral("Thesis"));
    ASSERT_TRUE(model->canSave());
    model->save(*connection);
    ASSERT_TRUE(eventually([&] { return !model->saving(); }));
    EXPECT_FALSE(model->isError()) << model->status().toStdString();
    EXPECT_TRUE(model->noteURL());
}

TEST_F(CaptureNoteFixture, RecognitionFinishingInTheBackgroundReachesTheEditorUnlessEdited) {
    for (const bool edited : {false, true}) {
        const auto draft = collectImage(1, std::nullopt);
        ASSERT_EQ(draft.recognition, KnowledgeDraft::Recognition::pending);
        auto model = open(draft);
        EXPECT_FALSE(model->canSave());
        model->analyze();
        EXPECT_FALSE(model->reviewRequest());
        if (edited) model->setText(QStringLiteral("typed by the user"));
        // An unrelated change of the stored item is ignored.
        await(workspace->withStore([&](KnowledgeWorkspaceStore &store) {
            store.finishRecognition(draft.id, QStringLiteral("found text"), QStringLiteral("found raw"), false,
                                    std::nullopt);
        }));
        await(workspace->refresh());
        EXPECT_EQ(model->status(), knowledge(KnowledgeUIKey::capture_ocrComplete));
        EXPECT_EQ(model->rawText(), QStringLiteral("found raw"));
        EXPECT_EQ(model->text(), edited ? QStringLiteral("typed by the user") : QStringLiteral("found text"));
        EXPECT_TRUE(model->canSave());
    }
}

TEST_F(CaptureNoteFixture, TheReviewIsPreviewedThenSentAndKeptWhileTheContentIsUnchanged) {
    std::atomic<int> holdUntil{0};
    std::atomic<int> phase{0};
    QByteArray reply;
    std::mutex replyMutex;
    LoopbackHTTPServer server([&](const HTTPRequestRecord &, HTTPConnection &c) {
        tessaron::testing::blockUntil([&] { return phase.load() >= holdUntil.load(); });
        std::lock_guard lock(replyMutex);
        c.reply(200, reply);
    });
    auto answer = [&](const QString &content) {
        std::lock_guard lock(replyMutex);
        const QJsonObject message{{"role", "assistant"}, {"content", content}};
        const QJsonObject choice{{"index", 0}, {"message", message}, {"finish_reason", "stop"}};
        reply = QJsonDocument(QJsonObject{{"choices", QJsonArray{choice}}}).toJson(QJsonDocument::Compact);
    };
    AIClientSnapshot fake;
    fake.provider = AIProviderKind::openai;
    fake.model = QStringLiteral("fake-1");
    fake.remote = RemoteAIConfiguration{AIProviderKind::openai, QString::fromLatin1(server.baseURL("/v1")),
                                        QStringLiteral("fake-1"), QStringLiteral("k")};

    const auto draft = collectImage(1);
    auto model = open(draft);
    model->analyze();
    ASSERT_TRUE(model->reviewRequest()); // prepared and shown, nothing sent
    EXPECT_TRUE(server.requests().isEmpty());
    model->clearReviewRequest();

    auto request = [&] {
        const auto current = model->currentDraft();
        return KnowledgeReviewRequest::triage(
            {current.title, current.source, current.project, current.intent, current.text, current.fingerprint()},
            fake);
    };
    // A fenced answer is accepted and stored on the item with an activity.
    answer(QStringLiteral("```json\n{\"decision\":\"keep\",\"reason\":\"Useful\",\"summary\":\"A capture\"}\n```"));
    model->sendReview(request());
    EXPECT_TRUE(model->analyzing());
    EXPECT_FALSE(await(model->saveEditsIfNeeded()));
    ASSERT_TRUE(eventually([&] { return !model->analyzing(); }));
    EXPECT_EQ(model->status(), knowledge(KnowledgeUIKey::capture_suggested));
    ASSERT_TRUE(model->currentReview());
    EXPECT_EQ(model->currentReview()->suggestion.summary, QStringLiteral("A capture"));
    EXPECT_EQ(stored(draft.id).review, model->review());
    EXPECT_EQ(server.requests().size(), 1);
    // Editing the text retires the review; the exact old text brings it back.
    const QString text = model->text();
    model->setText(text + QStringLiteral("!"));
    EXPECT_FALSE(model->currentReview());
    model->setText(text);
    EXPECT_TRUE(model->currentReview());

    // Unusable answers, content changed meanwhile, and a stopped review.
    answer(QStringLiteral("{\"decision\":\"keep\",\"reason\":\"  \",\"summary\":\"\"}"));
    model->sendReview(request());
    ASSERT_TRUE(eventually([&] { return !model->analyzing(); }));
    EXPECT_TRUE(model->isError());

    answer(QStringLiteral("{\"decision\":\"skip\",\"reason\":\"Noise\",\"summary\":\"\"}"));
    holdUntil = 1;
    model->sendReview(request());
    model->setConfirmedSummary(QStringLiteral("my summary")); // not part of the content
    model->setTitle(QStringLiteral("Renamed while reviewing"));
    phase = 1;
    ASSERT_TRUE(eventually([&] { return !model->analyzing(); }));
    EXPECT_EQ(model->status(), knowledge(KnowledgeUIKey::capture_changed));
    EXPECT_EQ(model->review()->suggestion.decision, RetentionDecision::keep);

    holdUntil = 2;
    model->sendReview(request());
    model->cancelAnalysis();
    ASSERT_TRUE(eventually([&] { return !model->analyzing(); }));
    EXPECT_EQ(model->status(), knowledge(KnowledgeUIKey::capture_stopped));
    phase = 2;
}
