// The AI text review of a captured item or a saved note: its prompts, when it
// may run, stale and stopped runs, and writing the answer back.
#include "knowledge_pages/review/knowledge_text_review_model.h"
#include "tests/support/ai_client_source.h"
#include "knowledge_pages/review/knowledge_text_review_view.h"

#include "knowledge/notes/note_file_store.h"
#include "knowledge/notes/vault_writer.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "platform/user_defaults.h"
#include "knowledge_pages/vault_connection.h"
#include "knowledge_pages/knowledge_workspace_model.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include "tests/support/wait.h"
#include "tests/support/test_ocr.h"

using namespace tessaron;

namespace {

template <typename F> bool eventually(F condition, int ms = 20'000) {
    return tessaron::testing::waitUntil([&] { return bool(condition()); }, std::chrono::milliseconds(ms));
}

template <typename T> T await(QFuture<T> future) {
    eventually([&] { return future.isFinished(); });
    if constexpr (!std::is_void_v<T>) return future.result();
}

QString knowledge(KnowledgeUIKey key, const QStringList &arguments = {}) {
    return L10n::knowledge(key, arguments);
}

AIClientSnapshot cloud() {
    AIClientSnapshot client;
    client.provider = AIProviderKind::openai;
    client.model = QStringLiteral("gpt-4o");
    client.remote = RemoteAIConfiguration{AIProviderKind::openai, QStringLiteral("https://api.example.com/v1"),
                                          client.model, QStringLiteral("k")};
    return client;
}

class TextReviewFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        defaults = std::make_unique<platform::UserDefaults>(folder.filePath(QStringLiteral("defaults.json")));
        root = folder.filePath(QStringLiteral("Knowledge"));
        connection = std::make_unique<VaultConnection>(*defaults, root);
        connection->restoreBookmark();
        workspace = std::make_unique<KnowledgeWorkspaceModel>(folder.filePath(QStringLiteral("workspace")),
                                                              tessaron::testing::testOcr(), connection.get(),
                                                              [] { return false; });
        await(workspace->refresh());
    }

    KnowledgeDraft collectText(const QString &text) {
        return await(workspace->withStore([&](KnowledgeWorkspaceStore &store) {
            return store.collectText(text, QStringLiteral("Reader"), referenceNow(), QStringLiteral("Item"), false);
        }));
    }

    // A saved note with one image, as the workspace lists it.
    KnowledgeDraft savedNote() {
        QDir(root).mkpath(QStringLiteral("摘录-note"));
        QFile png(root + QStringLiteral("/摘录-note/pic.png"));
        png.open(QIODevice::WriteOnly);
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::blue);
        image.save(&png, "PNG");
        png.close();
        QFile note(root + QStringLiteral("/摘录-note/笔记.md"));
        note.open(QIODevice::WriteOnly);
        note.write("---\ntitle: Note\n---\n\n# Note\n\nold body ![pic](pic.png)\n");
        note.close();
        const NoteDocument document = NoteFileStore(root).read(note.fileName());
        KnowledgeDraft draft(QUuid::createUuid(), referenceNow(), QStringLiteral("Note"), QString());
        draft.text = document.body();
        draft.recognition = KnowledgeDraft::Recognition::ready;
        draft.state = KnowledgeDraft::State::archived;
        draft.notePath = document.url;
        draft.noteFingerprint = document.fingerprint;
        return draft;
    }

    std::unique_ptr<KnowledgeTextReviewModel> review(const KnowledgeDraft &draft, KnowledgeTextAction action,
                                                     const QString &answer) {
        auto model = std::make_unique<KnowledgeTextReviewModel>(draft, action, *workspace, *connection,
                                                                tessaron::testing::testAIClientSource());
        model->setClient(cloud());
        model->setCompletion([answer](const AIClientSnapshot &, const QString &, const QString &,
                                      const std::vector<ContentAttachment> &, bool,
                                      const AICancelCheck &) { return answer; });
        return model;
    }

    QTemporaryDir folder;
    QString root;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<VaultConnection> connection;
    std::unique_ptr<KnowledgeWorkspaceModel> workspace;
};

} // namespace

TEST(KnowledgeTextReviewPrompt, SystemAndUserTexts) {
    const QString marker = QStringLiteral("\nVerification marker: ") + knowledge(KnowledgeUIKey::ocr_verifyMarker);
    const auto [organize, user] =
        KnowledgeTextReviewModel::prompt(KnowledgeTextAction::organize, QStringLiteral("a \"q\"\nb/c"), false);
    EXPECT_TRUE(organize.startsWith(QStringLiteral("You help a user review captured material.")));
    EXPECT_TRUE(organize.endsWith(QStringLiteral("absent from this text.") + marker));
    EXPECT_FALSE(organize.contains(QStringLiteral("BCP-47")));
    EXPECT_EQ(user, QStringLiteral("{\"source_text\":\"a \\\"q\\\"\\nb\\/c\"}"));

    const auto [summarize, empty] = KnowledgeTextReviewModel::prompt(KnowledgeTextAction::summarize, QString(), true);
    const QString language = QStringLiteral("Keep the result under 6,000 characters.\nWrite explanatory output in the "
                                            "interface language (BCP-47: ") +
                             L10n::languageID() + QStringLiteral("). Preserve quotations");
    EXPECT_EQ(summarize.count(language), 1);
    EXPECT_TRUE(summarize.contains(QStringLiteral("\nThe attached images are the primary visual source.")));
    EXPECT_TRUE(summarize.endsWith(marker));
    EXPECT_EQ(empty, QStringLiteral("{\"source_text\":\"\"}"));
}

TEST_F(TextReviewFixture, WhenARunMayStart) {
    const auto item = collectText(QStringLiteral("text"));
    auto limits = [&](const QString &text, bool images) {
        KnowledgeDraft d = item;
        d.text = text;
        KnowledgeTextReviewModel model(d, KnowledgeTextAction::organize, *workspace, *connection,
                                       tessaron::testing::testAIClientSource());
        model.setClient(cloud());
        model.setIncludeImages(images);
        return model.inputProblem().value_or(QString());
    };
    EXPECT_EQ(limits(QString(24'000, u'x'), false), QString());
    EXPECT_EQ(limits(QString(24'001, u'x'), false), knowledge(KnowledgeUIKey::textAI_inputLimit, {"24000"}));
    EXPECT_EQ(limits(QStringLiteral(" \n"), false), knowledge(KnowledgeUIKey::textAI_noText));
    EXPECT_EQ(limits(QStringLiteral(" \n"), true), QString());

    KnowledgeTextReviewModel off(item, KnowledgeTextAction::summarize, *workspace, *connection,
                                 tessaron::testing::testAIClientSource());
    off.setClient({});
    EXPECT_FALSE(off.canStart());
    KnowledgeTextReviewModel textOnly(item, KnowledgeTextAction::summarize, *workspace, *connection,
                                      tessaron::testing::testAIClientSource());
    textOnly.setClient(cloud());
    EXPECT_TRUE(textOnly.canStart());
    textOnly.setIncludeImages(true);
    EXPECT_FALSE(textOnly.canStart()); // a text capture has no images to send
    KnowledgeDraft pending = item;
    pending.recognition = KnowledgeDraft::Recognition::pending;
    KnowledgeTextReviewModel waiting(pending, KnowledgeTextAction::summarize, *workspace, *connection,
                                     tessaron::testing::testAIClientSource());
    waiting.setClient(cloud());
    EXPECT_FALSE(waiting.canStart());
}

TEST_F(TextReviewFixture, RunsAcceptOnlyUsableCurrentAnswers) {
    const auto item = collectText(QStringLiteral("raw ocr text"));
    // Accepted, within the limit; at the limit plus one the run fails and keeps the earlier answer.
    auto model = review(item, KnowledgeTextAction::summarize, QStringLiteral("  ") + QString(6000, u's') + u'\n');
    ASSERT_TRUE(model->start());
    ASSERT_TRUE(eventually([&] { return !model->busy(); }));
    EXPECT_TRUE(model->hasResult());
    EXPECT_EQ(model->output(), QString(6000, u's'));
    EXPECT_TRUE(model->canApply());
    for (const QString &bad : {QString(6001, u's'), QStringLiteral(" \n "), QStringLiteral("a") + QChar(0)}) {
        model->setCompletion([bad](auto &&...) { return bad; });
        ASSERT_TRUE(model->start());
        ASSERT_TRUE(eventually([&] { return !model->busy(); }));
        EXPECT_EQ(model->status(), L10n::describe(AIError(AIError::badResponse)));
        EXPECT_EQ(model->output(), QString(6000, u's'));
    }

    // Stopped: not busy at once, no status, and the late answer is dropped.
    std::atomic<bool> release{false};
    model->setCompletion([&release](auto &&...) {
        tessaron::testing::blockUntil([&] { return bool(release); });
        return QStringLiteral("late answer");
    });
    model->start();
    model->cancel();
    EXPECT_FALSE(model->busy());
    EXPECT_TRUE(model->status().isEmpty() || model->status() == L10n::describe(AIError(AIError::badResponse)));
    release = true;
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300) QCoreApplication::processEvents();
    EXPECT_NE(model->output(), QStringLiteral("late answer"));

    // The item edited elsewhere while the AI answers: a conflict, no answer.
    auto stale = review(item, KnowledgeTextAction::organize, QStringLiteral("# Organised"));
    std::atomic<bool> go{false};
    stale->setCompletion([&go](auto &&...) {
        tessaron::testing::blockUntil([&] { return bool(go); });
        return QStringLiteral("# Organised");
    });
    ASSERT_TRUE(stale->start());
    KnowledgeDraft edited = item;
    edited.title = QStringLiteral("Edited elsewhere");
    await(workspace->withStore([edited](KnowledgeWorkspaceStore &store) { store.update(edited); }));
    go = true;
    ASSERT_TRUE(eventually([&] { return !stale->busy(); }));
    EXPECT_EQ(stale->status(), knowledge(KnowledgeUIKey::textAI_conflict));
    EXPECT_FALSE(stale->hasResult());
}

TEST_F(TextReviewFixture, AdoptingAndSavingACapturedItem) {
    const auto item = collectText(QStringLiteral("raw ocr text"));
    auto model = review(item, KnowledgeTextAction::organize, QStringLiteral("Organised body"));
    model->start();
    ASSERT_TRUE(eventually([&] { return !model->busy(); }));
    const auto url = await(model->saveAsNote());
    ASSERT_TRUE(url) << model->status().toStdString();
    QFile note(*url);
    ASSERT_TRUE(note.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(note.readAll()).contains(QStringLiteral("# Item\n\nOrganised body")));
    EXPECT_TRUE(model->adopted());
    EXPECT_FALSE(model->canApply()); // one review, one note

    auto adopting = review(item, KnowledgeTextAction::organize, QStringLiteral("Adopted body"));
    adopting->start();
    ASSERT_TRUE(eventually([&] { return !adopting->busy(); }));
    EXPECT_TRUE(await(adopting->adopt())) << adopting->status().toStdString();
    const auto snapshot = await(workspace->withStore([](KnowledgeWorkspaceStore &s) { return s.snapshot(); }));
    for (const auto &d : snapshot.drafts)
        if (d.id == item.id) {
            EXPECT_EQ(d.text, QStringLiteral("Adopted body"));
        }
}

TEST_F(TextReviewFixture, AdoptingIntoASavedNoteKeepsItsFrontMatterAndImages) {
    const auto note = savedNote();
    const struct {
        const char *name;
        QString answer;
        bool accepted;
        QString body;
    } cases[] = {
        {"heading kept", QStringLiteral("# New\n\ntext ![pic](pic.png)"), true,
         QStringLiteral("# New\n\ntext ![pic](pic.png)")},
        {"heading added", QStringLiteral("#New"), true, QStringLiteral("# Note\n\n#New")},
        {"unknown image", QStringLiteral("# New\n\n![x](other.png)"), false, {}},
    };
    for (const auto &c : cases) {
        const auto current = savedNote(); // the note as written fresh for each case
        auto model = review(current, KnowledgeTextAction::organize, c.answer);
        model->start();
        ASSERT_TRUE(eventually([&] { return !model->busy(); })) << c.name;
        ASSERT_TRUE(model->hasResult()) << c.name << model->status().toStdString();
        EXPECT_EQ(await(model->adopt()), c.accepted) << c.name;
        QFile file(*current.notePath);
        file.open(QIODevice::ReadOnly);
        const QString written = QString::fromUtf8(file.readAll());
        EXPECT_TRUE(written.startsWith(QStringLiteral("---\ntitle: Note\n---"))) << c.name;
        EXPECT_EQ(written.contains(c.accepted ? c.body : QStringLiteral("other.png")), c.accepted) << c.name;
    }

    // Saved as a new note, the answer's image goes along; a note changed on disk refuses.
    const auto current = savedNote();
    auto model = review(current, KnowledgeTextAction::organize, QStringLiteral("Kept ![pic](pic.png)"));
    model->start();
    ASSERT_TRUE(eventually([&] { return !model->busy(); }));
    const auto url = await(model->saveAsNote());
    ASSERT_TRUE(url) << model->status().toStdString();
    EXPECT_EQ(QDir(QFileInfo(*url).path()).entryList({QStringLiteral("*.png")}).size(), 1);

    auto changed = review(savedNote(), KnowledgeTextAction::organize, QStringLiteral("Answer"));
    changed->start();
    ASSERT_TRUE(eventually([&] { return !changed->busy(); }));
    QFile file(*note.notePath);
    file.open(QIODevice::Append);
    file.write("edited in another program\n");
    file.close();
    EXPECT_FALSE(await(changed->adopt()));
    EXPECT_EQ(changed->status(), knowledge(KnowledgeUIKey::textAI_conflict));
}

TEST_F(TextReviewFixture, TheSheetSendsOnlyAfterConfirmationAndAsksBeforeDroppingAnAnswer) {
    const auto item = collectText(QStringLiteral("raw ocr text"));
    std::shared_ptr<KnowledgeTextReviewModel> model = review(item, KnowledgeTextAction::organize, "# Tidy\n\nDone.");
    int sent = 0;
    model->setCompletion([&sent](auto &&...) {
        ++sent;
        return QStringLiteral("# Tidy\n\nDone.");
    });
    std::optional<std::optional<QString>> applied;
    KnowledgeTextReviewView sheet(model, [&](const std::optional<QString> &path) { applied = path; }, {});
    bool confirm = false;
    sheet.confirmSend = [&] { return confirm; };
    int asked = 0;
    sheet.confirmDiscard = [&] {
        ++asked;
        return false;
    };
    sheet.show();
    eventually([] { return false; }, 100);
    EXPECT_TRUE(model->started()) << "offered once when shown";
    EXPECT_EQ(sent, 0) << "declined: nothing is sent";
    confirm = true;
    sheet.requestStart();
    ASSERT_TRUE(eventually([&] { return model->hasResult() && !model->busy(); }));
    EXPECT_EQ(sent, 1);

    sheet.setEditing(true);
    auto *editor = sheet.findChild<QPlainTextEdit *>("knowledge.textReview.editor");
    ASSERT_TRUE(editor);
    editor->setPlainText("# Tidy\n\nEdited by hand.");
    EXPECT_EQ(model->output(), "# Tidy\n\nEdited by hand.");
    sheet.setEditing(false);
    sheet.grab().save(QDir::currentPath() + "/text-review-sheet.png");
    sheet.closeTapped();
    EXPECT_EQ(asked, 1) << "an answer not yet used is not dropped silently";
    EXPECT_TRUE(sheet.isVisible());

    sheet.apply(false);
    ASSERT_TRUE(eventually([&] { return applied.has_value(); }));
    EXPECT_FALSE(*applied) << "adopted into the item, no new note";
    EXPECT_FALSE(sheet.isVisible());
    const auto stored = await(workspace->withStore([&](KnowledgeWorkspaceStore &store) { return store.snapshot(); }));
    for (const auto &d : stored.drafts) {
        if (d.id == item.id) {
            EXPECT_EQ(d.text, "# Tidy\n\nEdited by hand.");
        }
    }
}
