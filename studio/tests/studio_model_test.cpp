#include "ai/ai_errors.h"
#include "ai/vision_question.h"
#include "tests/support/ai_client_source.h"
#include "core/continuation.h"
#include "knowledge/store/content_draft_error.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "studio/documents/content_draft_model.h"
#include "studio/documents/content_draft_store.h"
#include "studio/workspace/content_studio_model.h"
#include "studio/workspace/studio_generation_request.h"
#include "studio/workspace/studio_ai_confirmation.h"
#include "studio_test_support.h"
#include "tests/support/rich_renderers.h"

#include <QBuffer>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace tessaron;
using namespace tessaron::studio_test;

namespace {

using K = KnowledgeUIKey;

template <typename T> T await(QFuture<T> future) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 60000));
    if constexpr (!std::is_void_v<T>) return future.result();
}

struct ModelFixture {
    QTemporaryDir dir;
    QString folder = dir.filePath("content-drafts");
    ContentStudioModel model{folder, nullptr, tessaron::testing::testAIClientSource(),
                             tessaron::testing::testRenderers()};
    ContentDraftStore other{folder}; // a second writer of the same folder

    ContentDraft create(const QString &title = "First") {
        EXPECT_TRUE(await(model.insertDraft(NoteTemplate::wechat, {}, {})));
        model.editCurrent([&](ContentDraft &d) { d.title = title; });
        EXPECT_TRUE(await(model.flush()));
        return *model.current();
    }
    int revisionOnDisk(const QUuid &id) {
        for (const ContentDraft &d : other.scanNow().values)
            if (d.id == id) return int(d.revision);
        return -1;
    }
};

QFuture<QString> answer(const QString &text) {
    QPromise<QString> promise;
    promise.start();
    promise.addResult(text);
    promise.finish();
    return promise.future();
}

} // namespace

TEST(StudioModel, AutosaveWritesOnceAfterTheLastChange) {
    ModelFixture f;
    ASSERT_TRUE(await(f.model.insertDraft(NoteTemplate::meeting, {}, {})));
    const ContentDraft created = *f.model.current();
    EXPECT_EQ(created.revision, 1);
    EXPECT_EQ(created.title, L10n::knowledge(K::studio_newTitle));
    EXPECT_TRUE(created.body.isEmpty());
    EXPECT_FALSE(f.model.autosavePending());

    // A burst of edits arms one timer and writes nothing meanwhile.
    for (const char *t : {"a", "ab", "abc"}) f.model.editCurrent([&](ContentDraft &d) { d.title = t; });
    EXPECT_TRUE(f.model.autosavePending());
    EXPECT_TRUE(f.model.hasUnsavedChanges());
    EXPECT_EQ(f.revisionOnDisk(created.id), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.model.hasUnsavedChanges() && !f.model.autosaving(); }, 60000));
    EXPECT_EQ(f.revisionOnDisk(created.id), 2);
    EXPECT_EQ(f.model.current()->title, "abc");

    // Typing during a save: the save reports false, the edit keeps the stored revision and saves next.
    f.model.editCurrent([](ContentDraft &d) { d.body = "one"; });
    QFuture<bool> save = f.model.flush();
    f.model.editCurrent([](ContentDraft &d) { d.body = "two"; });
    EXPECT_FALSE(await(save));
    EXPECT_EQ(f.model.current()->revision, 3);
    EXPECT_TRUE(await(f.model.flush()));
    EXPECT_EQ(f.revisionOnDisk(created.id), 4);
    EXPECT_EQ(f.model.status(), L10n::knowledge(K::studio_created)); // saves leave the status alone
    // Nothing open or nothing changed: true without writing.
    EXPECT_TRUE(await(f.model.flush()));
    EXPECT_EQ(f.revisionOnDisk(created.id), 4);
}

// Several parties waiting for the one running save all see it end.
TEST(StudioModel, EveryWaiterOnARunningSaveSeesItEnd) {
    ModelFixture f;
    f.create();
    f.model.editCurrent([](ContentDraft &d) { d.body = "one"; });
    QObject owner;
    QFuture<bool> first = core::then(f.model.flush(), &owner, [](bool ok) { return ok; });
    QFuture<bool> second = f.model.flush();
    QFuture<bool> third = core::then(f.model.flush(), &owner, [](bool ok) { return ok; });
    EXPECT_TRUE(await(first));
    EXPECT_TRUE(await(second));
    EXPECT_TRUE(await(third));
    EXPECT_FALSE(f.model.hasUnsavedChanges());
}

TEST(StudioModel, AConflictOffersNothingButClosingOrANewVersion) {
    ModelFixture f;
    const ContentDraft draft = f.create();
    // Another writer saves the same file.
    ContentDraft elsewhere = draft;
    elsewhere.body = "elsewhere";
    const ContentDraft storedElsewhere = f.other.saveNow(elsewhere);
    f.model.editCurrent([](ContentDraft &d) { d.body = "mine"; });
    EXPECT_FALSE(await(f.model.flush()));
    const QString conflict = L10n::describe(ContentDraftError(ContentDraftError::conflict));
    EXPECT_EQ(f.model.autosaveError(), conflict);
    EXPECT_EQ(f.model.status(), L10n::knowledge(K::studio_unsavedPrefix) + conflict);
    EXPECT_EQ(f.model.current()->body, "mine");
    EXPECT_FALSE(await(f.model.flush())); // still refused: no silent overwrite

    // The edits go on as the newest version; the file saved elsewhere stays as it was.
    ASSERT_TRUE(await(f.model.saveAsNewVersion()));
    EXPECT_EQ(f.model.current()->body, "mine");
    EXPECT_EQ(f.model.current()->workID, draft.id);
    EXPECT_EQ(f.model.current()->parentDraftID, draft.id);
    EXPECT_FALSE(f.model.hasUnsavedChanges());
    EXPECT_TRUE(f.model.autosaveError().isEmpty());
    EXPECT_EQ(f.model.status(), L10n::knowledge(K::studio_versionCreated));
    EXPECT_EQ(f.revisionOnDisk(draft.id), storedElsewhere.revision);
    f.model.editCurrent([](ContentDraft &d) { d.body = "more"; });
    EXPECT_TRUE(await(f.model.flush()));
    f.model.closeCurrent();
    EXPECT_FALSE(f.model.current().has_value());
    EXPECT_TRUE(await(f.model.flush()));
}

TEST(StudioModel, VersionsAndDeletion) {
    ModelFixture f;
    const ContentDraft first = f.create("Work");
    await(f.model.reload());
    ASSERT_TRUE(await(f.model.continueFromCurrentVersion()));
    const ContentDraft second = *f.model.current();
    EXPECT_EQ(second.workID, first.id);
    EXPECT_EQ(second.revision, 1);
    EXPECT_EQ(f.model.status(), L10n::knowledge(K::studio_versionCreated));
    await(f.model.reload());
    EXPECT_EQ(f.model.currentVersions().size(), 2);

    // The old version opens read-only and is never written by the autosave.
    await(f.model.open(first));
    EXPECT_TRUE(f.model.isViewingOldVersion());
    EXPECT_EQ(f.model.status(), L10n::knowledge(K::studio_readOnlyVersion));
    f.model.editCurrent([](ContentDraft &d) { d.body = "ignored"; });
    EXPECT_FALSE(f.model.hasUnsavedChanges());
    await(f.model.open(second));
    EXPECT_EQ(f.model.status(), L10n::knowledge(K::studio_continueLocal));

    // Deleting removes only the open version.
    await(f.model.deleteCurrent());
    EXPECT_EQ(f.model.status(), L10n::knowledge(K::studio_deleted));
    EXPECT_FALSE(f.model.current().has_value());
    EXPECT_EQ(f.model.drafts().size(), 1);
    EXPECT_EQ(f.model.drafts().first().id, first.id);
}

TEST(StudioModel, GenerationMakesANewVersionFromTheAnswer) {
    ModelFixture f;
    ContentSource source{uuid(40), "Material", "text", "Inbox", "f", QList<QUuid>{uuid(10)}, {}};
    ASSERT_TRUE(await(f.model.insertDraft(NoteTemplate::sop, {source}, {attachment(10), attachment(11)})));
    const ContentDraft draft = *f.model.current();
    EXPECT_TRUE(draft.body.startsWith("## [1] Material\n\n" + attachment(10).token() + "\n\ntext"));
    f.model.editCurrent([](ContentDraft &d) { d.body += "\n\n" + tokenOf(11); });
    ASSERT_TRUE(await(f.model.flush()));
    const ContentDraft asked = *f.model.current();

    QList<StudioGenerationRequest> sent;
    QString reply = "```json\n{\"title\":\"Written\",\"body\":\"New text " + tokenOf(10) + "\"}\n```";
    f.model.setCompletion([&](const StudioGenerationRequest &r, const AICancelCheck &) {
        sent.append(r);
        return answer(reply);
    });
    AIClientSnapshot client;
    client.provider = AIProviderKind::ollama;
    client.model = "qwen3:8b";
    const StudioGenerationRequest request = makeStudioPrompt(asked, client, QString("Be brief"), false, false);
    f.model.generate(request);
    EXPECT_TRUE(f.model.busy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.model.busy(); }, 60000));
    EXPECT_EQ(f.model.status(), L10n::knowledge(K::studio_generated));
    ASSERT_EQ(sent.size(), 1);
    const ContentDraft version = *f.model.current();
    EXPECT_EQ(version.title, "Written");
    // The picture the answer dropped is put back at the end.
    EXPECT_EQ(version.body, "New text " + tokenOf(10) + "\n\n" + tokenOf(11));
    EXPECT_EQ(version.workID, asked.id);
    EXPECT_EQ(version.writingBrief, QString("Be brief"));
    EXPECT_EQ(version.generatedBy, client.displayName());
    EXPECT_FALSE(f.model.hasUnsavedChanges());

    // A reply that is no answer object leaves everything as it was.
    reply = "{\"title\":\"x\",\"body\":\"y\"} and an explanation";
    f.model.generate(makeStudioPrompt(version, client, std::nullopt, false, false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.model.busy(); }, 60000));
    EXPECT_EQ(f.model.status(), L10n::describe(AIError(AIError::badResponse)));
    EXPECT_EQ(*f.model.current(), version);

    // A request made for another state of the draft is not sent.
    ContentDraft stale = version;
    stale.body += "!";
    f.model.generate(makeStudioPrompt(stale, client, std::nullopt, false, false));
    EXPECT_EQ(f.model.status(), L10n::knowledge(K::studio_changedRequest));
    EXPECT_EQ(sent.size(), 2);

    // The user typing while the AI works: the answer is dropped.
    f.model.setCompletion([&](const StudioGenerationRequest &, const AICancelCheck &) {
        f.model.editCurrent([](ContentDraft &d) { d.body += " typed"; });
        return answer("{\"title\":\"t\",\"body\":\"b\"}");
    });
    f.model.generate(makeStudioPrompt(*f.model.current(), client, std::nullopt, false, false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.model.busy(); }, 60000));
    EXPECT_EQ(f.model.status(), L10n::knowledge(K::studio_changedResult));
}

TEST(StudioModel, PicturesGoOnlyToModelsKnownToTakeThem) {
    ModelFixture f;
    ASSERT_TRUE(await(f.model.insertDraft(NoteTemplate::sop, {}, {})));
    f.model.editCurrent([](ContentDraft &d) {
        d.attachments = QList<ContentAttachment>{attachment(1)};
        d.body = tokenOf(1);
    });
    ASSERT_TRUE(await(f.model.flush()));
    AIClientSnapshot client;
    client.provider = AIProviderKind::ollama;
    client.model = "some-unknown-model";
    const StudioGenerationRequest request = makeStudioPrompt(*f.model.current(), client, std::nullopt, true, false);
    ASSERT_EQ(request.images.size(), 1);
    f.model.generate(request); // the real request path: refused before anything is sent
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.model.busy(); }, 60000));
    EXPECT_NE(f.model.status(), L10n::knowledge(K::studio_generated));
    EXPECT_FALSE(f.model.status().isEmpty());
    EXPECT_EQ(f.model.drafts().size(), 1);
}

TEST(StudioPrompt, UserMessageIsExactJsonWithinLimits) {
    ContentDraft draft = ContentDrafts::make(NoteTemplate::wechat, {}, 1);
    draft.title = "a/b";
    draft.body = QString(9000, u'x');
    draft.sources = {ContentSource{uuid(1), "T/1", "text", "o", "f", QList<QUuid>{uuid(2), uuid(3)}, {}},
                     ContentSource{uuid(4), "T2", "more", "o", "f", {}, {}}};
    draft.writingBrief = "  brief  ";
    draft.attachments =
        QList<ContentAttachment>{attachment(2), attachment(3, png(), ContentAttachment::Kind::sticker), attachment(5)};
    AIClientSnapshot client;
    const StudioGenerationRequest r = makeStudioPrompt(draft, client, std::nullopt, true, false);
    EXPECT_EQ(r.instructions, "brief");
    EXPECT_EQ(r.images.size(), 2);
    EXPECT_TRUE(r.user.startsWith("{\"current_draft\":\"" + QString(8000, u'x') +
                                  "\",\"reference_material\":[{\"文字\":"
                                  "\"text\",\"标题\":\"T\\/1\",\"编号\":"
                                  "\"1\",\"配图\":\"tovik-asset:" +
                                  core::uuidString(uuid(2)) + ", tovik-asset:" + core::uuidString(uuid(3)) + "\"}"));
    EXPECT_TRUE(r.user.endsWith(",\"writing_requirements\":\"brief\"}"));
    EXPECT_TRUE(r.system.contains("已提供的图片是参考资料"));
    EXPECT_FALSE(makeStudioPrompt(draft, client, std::nullopt, false, false).system.contains("已提供的图片是参考资料"));

    auto outcome = [&](const ContentDraft &d, const std::optional<QString> &instructions) {
        try {
            makeStudioPrompt(d, client, instructions, false, false);
            return true;
        } catch (const ContentDraftError &) {
            return false;
        }
    };
    EXPECT_TRUE(outcome(draft, "  " + QString(2000, u'i') + "  "));
    EXPECT_FALSE(outcome(draft, QString(2001, u'i')));
    ContentDraft heavy = draft;
    heavy.sources = QList<ContentSource>(8);
    for (ContentSource &s : heavy.sources) s.text = QString(8000, u's');
    EXPECT_TRUE(outcome(heavy, std::nullopt));
    heavy.sources.append(ContentSource{uuid(9), "x", "y", "", "", {}, {}});
    EXPECT_FALSE(outcome(heavy, std::nullopt));
}

TEST(StudioPrompt, AnswersAreParsedStrictly) {
    const QString object = "{\"title\":\"T\",\"body\":\"B\"}";
    const QList<std::pair<QString, bool>> cases = {
        {object, true},
        {"```json\n" + object + "\n```", true},
        {"  \n" + object + "\n ", true},
        {object + " Here is your draft.", false},
        {"```json\r\n" + object + "\r\n```", false},
        {"{\"title\":\"\",\"body\":\"B\"}", false},
        {"{\"title\":\"a\\nb\",\"body\":\"B\"}", false},
        {"{\"title\":\"" + QString(201, u't') + "\",\"body\":\"B\"}", false},
        {"{\"title\":\"T\",\"body\":\"" + QString(30001, u'b') + "\"}", false},
        {"{\"title\":\"T\",\"body\":\"" + QString(30000, u'b') + "\"}", true},
        {"{\"title\":\"T\",\"body\":7}", false},
        {"{\"title\":\"T\"}", false},
    };
    for (const auto &[text, parses] : cases) {
        bool ok = true;
        try {
            StudioGenerationRequest::parseAnswer(text);
        } catch (const AIError &e) {
            ok = false;
            EXPECT_EQ(e.kind(), AIError::badResponse);
        }
        EXPECT_EQ(ok, parses) << text.left(60).toStdString();
    }
}

TEST(StudioModel, PicturesEnterTheOpenDraftUnderItsLimits) {
    ModelFixture f;
    f.create();
    // Two insertions with the same text are two requests for this draft.
    f.model.insert("x");
    const StudioTextInsertion first = *f.model.insertion();
    f.model.insert("x");
    EXPECT_NE(f.model.insertion()->id, first.id);
    EXPECT_EQ(f.model.insertion()->draftID, f.model.current()->id);

    const auto capacity = [&](const ContentAttachment &a) {
        try {
            f.model.attach(a);
        } catch (const StudioMediaError &e) {
            return e.code() == StudioMediaError::capacity;
        }
        return false;
    };
    // Not a PNG: refused; fifteen of 2,000,000 bytes and one more fill 32,000,000 exactly.
    EXPECT_TRUE(capacity(attachment(1, QByteArray(100, 'x'))));
    for (int i = 0; i < 15; ++i) f.model.attach(attachment(10 + i, png(2'000'000, char('a' + i % 20))));
    const QString body = f.model.current()->body;
    f.model.attach(attachment(40, png(2'000'000, 'z')));
    EXPECT_EQ(f.model.current()->media().size(), 16);
    EXPECT_EQ(f.model.current()->media().last().id, uuid(40));
    EXPECT_EQ(f.model.current()->body, body); // placing the token is the editor's
    EXPECT_TRUE(capacity(attachment(41, png(64))));
    // Not an image at all: the conversion fails before anything changes.
    const QString status = f.model.status();
    EXPECT_THROW(f.model.insertPastedImage(QByteArray("not an image")), StudioMediaError);
    EXPECT_EQ(f.model.status(), status);

    // Removal takes every reference and only the matching entry.
    f.model.editCurrent(
        [](ContentDraft &d) { d.body = "a\n\n" + tokenOf(12) + "\n\nb " + tokenOf(12) + " c " + tokenOf(13); });
    f.model.removeAttachment(uuid(12));
    EXPECT_EQ(f.model.current()->body, "a\n\n\n\nb  c " + tokenOf(13));
    EXPECT_EQ(f.model.current()->media().size(), 15);
    for (const ContentAttachment &a : f.model.current()->media()) EXPECT_NE(a.id, uuid(12));
}

// Reading views find a draft's picture in the open draft, else in any stored draft.
TEST(StudioModel, APictureIsFoundInTheOpenDraftOrAStoredOne) {
    ModelFixture f;
    f.create("One");
    f.model.attach(attachment(1, png(64, 'a')));
    ASSERT_TRUE(await(f.model.flush()));
    f.create("Two");
    f.model.attach(attachment(2, png(64, 'b')));
    await(f.model.reload());
    ASSERT_EQ(f.model.current()->title, "Two");

    EXPECT_EQ(f.model.attachmentPNG(uuid(2)), png(64, 'b'));
    EXPECT_EQ(f.model.attachmentPNG(uuid(1)), png(64, 'a'));
    EXPECT_EQ(f.model.attachmentPNG(uuid(3)), std::nullopt);
}

TEST(StudioModel, AnImageFileIsReadUnderItsCapAndPlacedInTheDraftItWasChosenFor) {
    ModelFixture f;
    f.create();
    QTemporaryDir dir;
    const QString big = dir.filePath("big.png");
    writeAll(big, png(ContentStudioModel::imageFileLimit + 1));
    await(f.model.insertImageFile(big));
    EXPECT_EQ(f.model.status(), L10n::knowledge(K::media_unreadable));
    EXPECT_TRUE(f.model.current()->media().isEmpty());

    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::green);
    const QString shot = dir.filePath("Screen Shot.png");
    ASSERT_TRUE(image.save(shot));
    await(f.model.insertImageFile(shot));
    ASSERT_EQ(f.model.current()->media().size(), 1);
    const ContentAttachment added = f.model.current()->media().first();
    EXPECT_EQ(added.title, "Screen Shot");
    EXPECT_EQ(f.model.insertion()->text, "\n\n" + added.token() + "\n\n");
}

namespace {

QFuture<QString> failing(const std::exception &error) {
    QPromise<QString> promise;
    promise.start();
    promise.setException(std::make_exception_ptr(error));
    promise.finish();
    return promise.future();
}

} // namespace

// The AI reflow of the open draft: applied as one edit, saved, and refused
// wherever it would overwrite something the user did meanwhile.
TEST(StudioModel, MarkdownFormattingAppliesSavesOrRefuses) {
    struct Case {
        const char *name;
        QString reflowed;           // the reflow's answer
        bool fails = false;         // the reflow throws a network error
        bool cancels = false;       // the run is cancelled while the reflow works
        bool typeMeanwhile = false; // the user edits during the reflow
        bool editorRefuses = false; // the editor cannot take the text
        bool result;
        K status;
        QString bodyAfter;
    };
    const QString body = QStringLiteral("#Title\nline one\n* a\n* b");
    const QString tidy = QStringLiteral("# Title\n\nline one\n\n- a\n- b");
    const Case cases[] = {
        {"applied", tidy, false, false, false, false, true, K::md_saved, tidy},
        {"unchanged", body, false, false, false, false, true, K::md_unchanged, body},
        {"empty answer", QString(), false, false, false, false, false, K::md_conflict, body},
        {"typed meanwhile", tidy, false, false, true, false, false, K::md_conflict, body + QStringLiteral("!")},
        {"editor refuses", tidy, false, false, false, true, false, K::md_conflict, body},
        {"cancelled", tidy, false, true, false, false, false, K::md_conflict, body},
        {"network failure", QString(), true, false, false, false, false, K::md_failed, body},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture f;
        const ContentDraft created = f.create();
        f.model.editCurrent([&](ContentDraft &d) { d.body = body; });
        ASSERT_TRUE(await(f.model.flush()));
        auto cancelled = std::make_shared<std::atomic_bool>(false);
        QStringList progress;
        f.model.reflowMarkdown = [&](const QString &markdown, std::function<void(int, int)> step,
                                     std::shared_ptr<std::atomic_bool>) {
            EXPECT_EQ(markdown, body);
            step(1, 2);
            progress << f.model.status();
            if (c.typeMeanwhile) f.model.editCurrent([](ContentDraft &d) { d.body += QStringLiteral("!"); });
            if (c.cancels) cancelled->store(true);
            return c.fails ? failing(AINetworkError(3, QStringLiteral("Host not found"))) : answer(c.reflowed);
        };
        int applied = 0;
        const auto apply = [&](const QString &markdown, const QString &expected) {
            ++applied;
            if (c.editorRefuses || expected != f.model.current()->body) return false;
            f.model.editCurrent([&](ContentDraft &d) { d.body = markdown; });
            return true;
        };
        const bool ok = await(f.model.formatMarkdown(QString(), apply, cancelled));
        EXPECT_EQ(ok, c.result);
        EXPECT_FALSE(f.model.formattingMarkdown());
        ASSERT_EQ(progress.size(), 1);
        EXPECT_EQ(progress.first(), L10n::knowledge(K::md_progress, {QStringLiteral("1"), QStringLiteral("2")}));
        EXPECT_TRUE(f.model.status().startsWith(L10n::knowledge(c.status))) << f.model.status().toStdString();
        if (c.fails) {
            EXPECT_GT(f.model.status().size(), L10n::knowledge(K::md_failed).size());
        }
        EXPECT_EQ(f.model.current()->body, c.bodyAfter);
        // The text is put in only when it differs, and then saved at once.
        EXPECT_EQ(applied, c.reflowed != body && !c.reflowed.isEmpty() && !c.typeMeanwhile && !c.cancels && !c.fails);
        if (ok) {
            EXPECT_FALSE(f.model.hasUnsavedChanges());
            for (const ContentDraft &d : f.other.scanNow().values) {
                if (d.id == created.id) {
                    EXPECT_EQ(d.body, c.bodyAfter);
                }
            }
        }
    }
}

TEST(StudioModel, MarkdownFormattingRunsOnceAndNotOnOldVersions) {
    ModelFixture f;
    const ContentDraft original = f.create();
    QPromise<QString> pending;
    pending.start();
    int calls = 0;
    f.model.reflowMarkdown = [&](const QString &, std::function<void(int, int)>, std::shared_ptr<std::atomic_bool>) {
        ++calls;
        return pending.future();
    };
    const auto apply = [](const QString &, const QString &) { return true; };
    QFuture<bool> first = f.model.formatMarkdown(QString(), apply);
    EXPECT_TRUE(f.model.formattingMarkdown());
    EXPECT_EQ(f.model.status(), L10n::knowledge(K::md_processing));
    QFuture<bool> second = f.model.formatMarkdown(QString(), apply);
    EXPECT_TRUE(second.isFinished());
    EXPECT_FALSE(second.result());
    EXPECT_EQ(calls, 1);
    pending.addResult(f.model.current()->body);
    pending.finish();
    EXPECT_TRUE(await(first));

    // An old version is read only: nothing starts.
    await(f.model.reload());
    ASSERT_TRUE(await(f.model.continueFromCurrentVersion()));
    await(f.model.reload());
    await(f.model.open(original));
    ASSERT_TRUE(f.model.isViewingOldVersion());
    EXPECT_FALSE(await(f.model.formatMarkdown(QString(), apply)));
    EXPECT_EQ(calls, 1);
}

// What the confirmation sheet sends follows its choices: instructions under
// their trimmed limit, pictures by what the chosen model is known to take.
TEST(StudioAIConfirmationSheet, BuildsTheRequestFromItsChoices) {
    ContentDraft draft;
    draft.id = uuid(90);
    draft.title = QStringLiteral("Draft");
    draft.body = QStringLiteral("Body text.");
    draft.sources = {ContentSource{uuid(91), "Source", "Its text.", "Inbox", "f", {}, {}}};
    QImage pixel(8, 8, QImage::Format_RGB32);
    pixel.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    pixel.save(&buffer, "PNG");
    const ContentAttachment image = attachment(92, png);
    const ContentAttachment sticker = attachment(93, png, ContentAttachment::Kind::sticker);

    struct Case {
        const char *name;
        AIProviderKind provider;
        QString model;
        QList<ContentAttachment> media;
        bool toggleShown, toggleEnabled, toggleOn;
        int imagesSent;
        bool unverifiedAllowed;
        bool startEnabled;
    };
    const Case cases[] = {
        {"verified model", AIProviderKind::openai, "gpt-4o", {image}, true, true, true, 1, false, true},
        {"unverified model", AIProviderKind::openai, "my-model", {image}, true, true, false, 0, false, true},
        {"text-only model", AIProviderKind::deepseek, "deepseek-chat", {image}, true, false, false, 0, false, true},
        {"stickers only", AIProviderKind::openai, "gpt-4o", {sticker}, true, true, true, 0, false, true},
        {"no pictures", AIProviderKind::openai, "gpt-4o", {}, false, false, false, 0, false, true},
        {"no service", AIProviderKind::off, "", {}, false, false, false, 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StudioGenerationRequest request;
        request.draft = draft;
        request.draft.attachments = c.media;
        request.client.provider = c.provider;
        request.client.model = c.model;
        request.instructions = QStringLiteral("Write it.");
        std::optional<StudioGenerationRequest> sent;
        StudioAIConfirmation sheet(request, [&](const StudioGenerationRequest &r) { sent = r; });
        EXPECT_EQ(sheet.imagesToggle() != nullptr, c.toggleShown);
        if (sheet.imagesToggle()) {
            EXPECT_EQ(sheet.imagesToggle()->isEnabled(), c.toggleEnabled);
            EXPECT_EQ(sheet.imagesToggle()->isChecked(), c.toggleOn);
        }
        EXPECT_EQ(sheet.startButton()->isEnabled(), c.startEnabled);
        sheet.confirm();
        EXPECT_EQ(sent.has_value(), c.startEnabled);
        if (sent) {
            EXPECT_EQ(sent->images.size(), c.imagesSent);
            EXPECT_EQ(sent->instructions, QStringLiteral("Write it."));
            EXPECT_NE(sent->id, request.id);
        }
    }

    // An unverified model sends its pictures once the user turns them on.
    StudioGenerationRequest request;
    request.draft = draft;
    request.draft.attachments = QList<ContentAttachment>{image};
    request.client.provider = AIProviderKind::openai;
    request.client.model = QStringLiteral("my-model");
    StudioAIConfirmation sheet(request, {});
    EXPECT_EQ(sheet.imagesToggle()->text(), L10n::ai(AIUIKey::vision_tryImages));
    sheet.setIncludeImages(true);
    ASSERT_TRUE(sheet.preparedRequest().has_value());
    EXPECT_EQ(sheet.preparedRequest()->images.size(), 1);
    EXPECT_TRUE(sheet.preparedRequest()->allowUnverifiedVision);

    // Suggestions start a line of their own only after some text.
    sheet.setInstructions(QString());
    sheet.appendSuggestion(QStringLiteral("Short"));
    EXPECT_EQ(sheet.instructions(), QStringLiteral("Short"));
    sheet.appendSuggestion(QStringLiteral("Plain"));
    EXPECT_EQ(sheet.instructions(), QStringLiteral("Short\nPlain"));

    // The counter counts what was typed; the limit holds for the trimmed text.
    sheet.setInstructions(QString(1995, QLatin1Char('a')) + QString(10, QLatin1Char('\n')));
    EXPECT_TRUE(sheet.counter()->text().startsWith(QLocale().toString(2005)));
    EXPECT_EQ(sheet.counter()->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_TRUE(sheet.startButton()->isEnabled());
    sheet.setInstructions(QString(2001, QLatin1Char('a')));
    EXPECT_FALSE(sheet.startButton()->isEnabled());
    EXPECT_FALSE(sheet.preparedRequest().has_value());
    sheet.setInspectPayload(true);
    EXPECT_EQ(sheet.payloadText()->text(), L10n::knowledge(K::compose_limit));
    sheet.setInstructions(QStringLiteral("Fine."));
    EXPECT_EQ(sheet.payloadText()->text(), sheet.preparedRequest()->user);
}
