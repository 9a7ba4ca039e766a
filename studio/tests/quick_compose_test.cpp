// Quick compose: the request it builds from a draft and the user's choices,
// the panel's states over a model whose AI answers when the test says so,
// and Stop ending a request that a loopback service never answers.
#include "ai/ai_key_store.h"
#include "tests/support/ai_client_source.h"
#include "ai/tests/loopback_http_server.h"
#include "knowledge/store/content_draft_error.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "studio/documents/content_draft_model.h"
#include "studio/workspace/content_studio_model.h"
#include "studio/workspace/studio_inspector.h"
#include "studio/workspace/studio_quick_compose.h"
#include "studio_test_support.h"
#include "imaging/material_image_source.h"
#include "tests/support/rich_renderers.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPromise>
#include <QPushButton>
#include <QScrollArea>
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

QByteArray realPNG(QColor colour = Qt::darkCyan) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

AIClientSnapshot cloud() {
    AIClientSnapshot c;
    c.provider = AIProviderKind::openai;
    c.model = "gpt-4o";
    c.remote = RemoteAIConfiguration{AIProviderKind::openai, "https://api.example/v1", c.model, "k"};
    return c;
}
AIClientSnapshot ollama() {
    AIClientSnapshot c;
    c.provider = AIProviderKind::ollama;
    c.model = "llava";
    return c;
}
AIClientSnapshot provider(AIProviderKind kind) {
    AIClientSnapshot c;
    c.provider = kind;
    return c;
}
AIClientSnapshot localAgent() {
    AIClientSnapshot c;
    c.provider = AIProviderKind::localCLI;
    c.cli = LocalCLIConfiguration{};
    return c;
}

const QString kImageRule = QStringLiteral("已提供的图片是参考资料");

} // namespace

TEST(StudioQuickComposeRequest, InstructionsAndPicturesFollowTheDraftAndTheService) {
    const QString fallback = L10n::knowledge(K::quickCompose_defaultRequest);
    const QList<ContentAttachment> pictures{attachment(1), attachment(2, png(), ContentAttachment::Kind::sticker),
                                            attachment(3)};
    const QList<ContentAttachment> stickers{attachment(4, png(), ContentAttachment::Kind::sticker)};
    struct Case {
        const char *name;
        std::optional<QString> brief;
        QList<ContentAttachment> media;
        AIClientSnapshot client;
        bool wanted;
        QString instructions;
        int images;
    };
    const Case cases[] = {
        {"no brief, text only", std::nullopt, {}, cloud(), true, fallback, 0},
        {"empty brief", QString(), {}, cloud(), true, fallback, 0},
        // Spaces are passed on: the builder trims them to nothing.
        {"brief of spaces", QStringLiteral("   "), {}, cloud(), true, QString(), 0},
        {"brief trimmed", QStringLiteral("  For teachers \n"), pictures, cloud(), true, "For teachers", 2},
        {"pictures to a cloud service", std::nullopt, pictures, cloud(), true, fallback, 2},
        {"pictures to Ollama", std::nullopt, pictures, ollama(), true, fallback, 2},
        {"pictures not wanted", std::nullopt, pictures, cloud(), false, fallback, 0},
        {"local agent takes none", std::nullopt, pictures, localAgent(), true, fallback, 0},
        {"on-device takes none", std::nullopt, pictures, provider(AIProviderKind::onDevice), true, fallback, 0},
        {"no service takes none", std::nullopt, pictures, provider(AIProviderKind::off), true, fallback, 0},
        {"stickers are never sent", std::nullopt, stickers, cloud(), true, fallback, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ContentDraft draft = ContentDrafts::make(NoteTemplate::wechat, {}, 1);
        draft.writingBrief = c.brief;
        draft.attachments = c.media;
        const StudioGenerationRequest r = StudioQuickCompose::makeRequest(draft, c.client, c.wanted);
        EXPECT_EQ(r.instructions, c.instructions);
        ASSERT_EQ(r.images.size(), c.images);
        for (const ContentAttachment &a : r.images) EXPECT_EQ(a.kind, ContentAttachment::Kind::image);
        EXPECT_EQ(r.system.contains(kImageRule), c.images > 0);
        EXPECT_FALSE(r.allowUnverifiedVision);
        EXPECT_TRUE(r.user.endsWith(",\"writing_requirements\":\"" + c.instructions + "\"}"))
            << r.user.right(120).toStdString();
        EXPECT_EQ(r.draft, draft);
    }
}

TEST(StudioQuickComposeRequest, LimitsRefuseTheRequestAndShowTheNotice) {
    ContentDraft draft = ContentDrafts::make(NoteTemplate::wechat, {}, 1);
    auto refused = [&](const ContentDraft &d) {
        try {
            StudioQuickCompose::makeRequest(d, cloud(), true);
            return false;
        } catch (const ContentDraftError &e) {
            return e.errorCase() == ContentDraftError::invalid;
        }
    };
    ContentDraft d = draft;
    d.writingBrief = "  " + QString(2000, u'w') + "\n";
    EXPECT_FALSE(refused(d));
    d.writingBrief = QString(2001, u'w');
    EXPECT_TRUE(refused(d));
    d = draft;
    d.sources = QList<ContentSource>(8);
    for (ContentSource &s : d.sources) s.text = QString(8000, u's');
    EXPECT_FALSE(refused(d));
    d.sources.last().text += u's';
    EXPECT_TRUE(refused(d));

    // The notice: a cut source, or a body over 8,000 characters (not UTF-16 units).
    const QString face = QStringLiteral("\U0001F600");
    struct Notice {
        const char *name;
        QString body;
        std::optional<bool> truncated;
        bool shown;
    };
    const Notice notices[] = {
        {"short", "short", std::nullopt, false},
        {"8000 characters", QString(8000, u'x'), std::nullopt, false},
        {"8001 characters", QString(8001, u'x'), std::nullopt, true},
        {"8000 two-unit characters", face.repeated(8000), std::nullopt, false},
        {"8001 two-unit characters", face.repeated(8001), std::nullopt, true},
        {"a source cut", "short", true, true},
        {"a source not cut", "short", false, false},
    };
    for (const Notice &n : notices) {
        SCOPED_TRACE(n.name);
        ContentDraft x = draft;
        x.body = n.body;
        x.sources = {ContentSource{uuid(1), "T", "text", "o", "f", std::nullopt, n.truncated}};
        EXPECT_EQ(StudioQuickCompose::exceedsLimits(x), n.shown);
    }
}

namespace {

// A studio model whose AI answers only when the test resolves the promise.
struct PanelFixture {
    QTemporaryDir dir;
    ContentStudioModel model{dir.filePath("drafts"), nullptr, tessaron::testing::testAIClientSource(),
                             tessaron::testing::testRenderers()};
    QList<StudioGenerationRequest> sent;
    AICancelCheck cancelled;
    std::shared_ptr<QPromise<QString>> pending;
    int configured = 0;
    // What the large preview was asked to show.
    std::vector<MaterialImageSource> shown;
    int shownAt = -1;

    PanelFixture() {
        model.setCompletion([this](const StudioGenerationRequest &r, const AICancelCheck &cancel) {
            sent.append(r);
            cancelled = cancel;
            pending = std::make_shared<QPromise<QString>>();
            pending->start();
            return pending->future();
        });
    }
    void answer(const QString &text) {
        pending->addResult(text);
        pending->finish();
    }
    std::unique_ptr<StudioQuickCompose> panel(std::optional<AIClientSnapshot> client) {
        auto p = std::make_unique<StudioQuickCompose>(
            model, [this] { ++configured; }, std::move(client),
            StudioQuickCompose::ImageChoice{[this] { return model.includeImages(); },
                                            [this](bool on) { model.setIncludeImages(on); }},
            [this](const std::vector<MaterialImageSource> &items, int index, QWidget *) {
                shown = items;
                shownAt = index;
            });
        p->resize(300, 600);
        p->show();
        return p;
    }
};

} // namespace

TEST(StudioQuickComposePanel, StatesFollowTheDraftTheServiceAndTheModel) {
    PanelFixture f;
    auto panel = f.panel(cloud());
    EXPECT_FALSE(panel->content()->isVisible()); // no draft: nothing

    ASSERT_TRUE(await(f.model.insertDraft(NoteTemplate::wechat, {}, {})));
    EXPECT_TRUE(panel->content()->isVisible());
    EXPECT_EQ(panel->intentField()->objectName(), "studio.intent");
    EXPECT_EQ(panel->intentField()->accessibleName(), L10n::knowledge(K::compose_requirements));
    EXPECT_EQ(panel->generateButton()->objectName(), "studio.generateVisual");

    // Without pictures: no strip, no toggle, the plain title, the text notice.
    EXPECT_FALSE(panel->thumbnailStrip()->isVisible());
    EXPECT_FALSE(panel->sendImagesBox()->isVisible());
    EXPECT_EQ(panel->generateButton()->text(), L10n::knowledge(K::quickCompose_generate));
    EXPECT_EQ(panel->sendNotice()->text(), L10n::knowledge(K::quickCompose_textNotice));
    EXPECT_TRUE(panel->generateButton()->isEnabled());
    EXPECT_FALSE(panel->limitsNotice()->isVisible());
    EXPECT_EQ(panel->serviceLabel()->text(), L10n::knowledge(K::quickCompose_servicePrefix) + cloud().displayName());
    EXPECT_EQ(panel->serviceLabel()->toolTip(), cloud().displayName());
    QTest::mouseClick(panel->settingsButton(), Qt::LeftButton);
    EXPECT_EQ(f.configured, 1);

    // Stickers alone: the strip without buttons, no toggle, yet the image notice.
    f.model.editCurrent([](ContentDraft &d) {
        d.attachments = QList<ContentAttachment>{attachment(1, realPNG(), ContentAttachment::Kind::sticker)};
    });
    EXPECT_TRUE(panel->thumbnailStrip()->isVisible());
    EXPECT_TRUE(panel->thumbnails().isEmpty());
    EXPECT_FALSE(panel->sendImagesBox()->isVisible());
    EXPECT_EQ(panel->generateButton()->text(), L10n::knowledge(K::quickCompose_generate));
    EXPECT_EQ(panel->sendNotice()->text(), L10n::knowledge(K::quickCompose_imageNotice));

    // Pictures with a sticker between them; the undecodable one shows its title alone.
    f.model.editCurrent([](ContentDraft &d) {
        d.attachments = QList<ContentAttachment>{attachment(2, realPNG(Qt::red)),
                                                 attachment(3, realPNG(), ContentAttachment::Kind::sticker),
                                                 attachment(4, png()), attachment(5, realPNG(Qt::blue))};
    });
    ASSERT_EQ(panel->thumbnails().size(), 3);
    // A whole picture with its title fits in the strip.
    EXPECT_GE(panel->thumbnailStrip()->viewport()->height(), panel->thumbnails()[0]->height());
    EXPECT_LT(panel->thumbnails()[1]->height(), panel->thumbnails()[0]->height());
    EXPECT_EQ(panel->thumbnails()[0]->toolTip(), L10n::knowledge(K::quickCompose_images));
    EXPECT_EQ(panel->generateButton()->text(), L10n::knowledge(K::quickCompose_generateIllustrated));
    ASSERT_TRUE(panel->sendImagesBox()->isVisible());
    EXPECT_TRUE(panel->sendImagesBox()->isChecked());
    QTest::mouseClick(panel->sendImagesBox(), Qt::LeftButton);
    EXPECT_FALSE(f.model.includeImages());
    EXPECT_EQ(panel->sendNotice()->text(), L10n::knowledge(K::quickCompose_textNotice));
    QTest::mouseClick(panel->sendImagesBox(), Qt::LeftButton);
    EXPECT_TRUE(f.model.includeImages());

    // The third thumbnail opens the preview at the third picture; stickers are not listed.
    QTest::mouseClick(panel->thumbnails()[2], Qt::LeftButton);
    ASSERT_EQ(f.shown.size(), 3u);
    EXPECT_EQ(f.shownAt, 2);
    EXPECT_EQ(f.shown[2].id, uuid(5));
    EXPECT_EQ(f.shown[1].data, png());

    // Typing writes the requirements into the draft, an empty text too.
    panel->intentField()->setFocus();
    QTest::keyClicks(panel->intentField(), "For kids");
    EXPECT_EQ(f.model.current()->writingBrief, "For kids");
    panel->intentField()->selectAll();
    QTest::keyClick(panel->intentField(), Qt::Key_Backspace);
    EXPECT_EQ(f.model.current()->writingBrief, QString());
    EXPECT_TRUE(f.model.current()->writingBrief.has_value());
    f.model.editCurrent([](ContentDraft &d) { d.writingBrief = QStringLiteral("From the model"); });
    EXPECT_EQ(panel->intentField()->toPlainText(), "From the model");

    // Limits.
    f.model.editCurrent([](ContentDraft &d) { d.body = QString(8001, u'b'); });
    EXPECT_TRUE(panel->limitsNotice()->isVisible());
    f.model.editCurrent([](ContentDraft &d) { d.body.chop(1); });
    EXPECT_FALSE(panel->limitsNotice()->isVisible());
}

TEST(StudioQuickComposePanel, ServicesThatTakeNoPicturesOrNoneAtAll) {
    PanelFixture f;
    ASSERT_TRUE(await(f.model.insertDraft(NoteTemplate::wechat, {}, {attachment(1, realPNG())})));
    ASSERT_TRUE(f.model.includeImages());
    for (const AIClientSnapshot &client : {localAgent(), provider(AIProviderKind::onDevice)}) {
        SCOPED_TRACE(rawValue(client.provider).toStdString());
        auto panel = f.panel(client);
        // Shown off and disabled; the stored wish stays for a service that can.
        EXPECT_TRUE(panel->sendImagesBox()->isVisible());
        EXPECT_FALSE(panel->sendImagesBox()->isChecked());
        EXPECT_FALSE(panel->sendImagesBox()->isEnabled());
        EXPECT_TRUE(f.model.includeImages());
        EXPECT_EQ(panel->sendNotice()->text(), L10n::knowledge(K::quickCompose_textNotice));
        EXPECT_TRUE(panel->generateButton()->isEnabled());
    }
    auto off = f.panel(provider(AIProviderKind::off));
    EXPECT_FALSE(off->generateButton()->isEnabled());
    EXPECT_EQ(off->serviceLabel()->text(), L10n::knowledge(K::quickCompose_noAI));

    // Without an override the panel reads the saved settings: none here.
    auto saved = f.panel(std::nullopt);
    EXPECT_EQ(saved->client().provider, AIProviderKind::off);
    EXPECT_FALSE(saved->generateButton()->isEnabled());
}

TEST(StudioQuickComposePanel, GenerateSavesSendsShowsStopAndAppliesTheAnswer) {
    PanelFixture f;
    auto panel = f.panel(ollama());
    ASSERT_TRUE(await(f.model.insertDraft(NoteTemplate::wechat, {}, {attachment(1, realPNG())})));
    f.model.editCurrent([](ContentDraft &d) {
        d.body = "Old text " + tokenOf(1);
        d.writingBrief = "Shorter";
    });
    const QUuid first = f.model.current()->id;
    ASSERT_TRUE(f.model.hasUnsavedChanges());

    QTest::mouseClick(panel->generateButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.sent.isEmpty(); }, 60000));
    EXPECT_FALSE(f.model.hasUnsavedChanges()); // saved before the request
    const StudioGenerationRequest &r = f.sent.first();
    EXPECT_EQ(r.instructions, "Shorter");
    EXPECT_EQ(r.images.size(), 1);
    EXPECT_EQ(r.client.provider, AIProviderKind::ollama);
    EXPECT_EQ(f.model.status(), L10n::knowledge(K::studio_generating));

    // Busy: the stop button instead of generate, the field and toggle disabled.
    EXPECT_TRUE(f.model.busy());
    EXPECT_TRUE(panel->stopButton()->isVisible());
    EXPECT_FALSE(panel->generateButton()->isVisible());
    EXPECT_FALSE(panel->intentField()->isEnabled());
    EXPECT_FALSE(panel->sendImagesBox()->isEnabled());
    // A second press while busy is refused by the save.
    panel->compose();
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.model.status() == L10n::knowledge(K::studio_busySwitch); }, 60000));
    EXPECT_EQ(f.sent.size(), 1);

    f.answer("{\"title\":\"New title\",\"body\":\"New text\"}");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.model.busy(); }, 60000));
    EXPECT_EQ(f.model.status(), L10n::knowledge(K::studio_generated));
    EXPECT_NE(f.model.current()->id, first);
    EXPECT_EQ(f.model.current()->title, "New title");
    // The picture the answer dropped goes back at the end.
    EXPECT_EQ(f.model.current()->body, "New text\n\n" + tokenOf(1));
    EXPECT_TRUE(panel->generateButton()->isVisible());
    EXPECT_TRUE(panel->intentField()->isEnabled());

    // Stop: the completion is told, the draft stays.
    const QUuid second = f.model.current()->id;
    QTest::mouseClick(panel->generateButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.sent.size() == 2; }, 60000));
    ASSERT_TRUE(f.cancelled);
    EXPECT_FALSE(f.cancelled());
    QTest::mouseClick(panel->stopButton(), Qt::LeftButton);
    EXPECT_TRUE(f.cancelled());
    f.pending->setException(std::make_exception_ptr(AICancelledError()));
    f.pending->finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.model.busy(); }, 60000));
    EXPECT_EQ(f.model.status(), L10n::knowledge(K::studio_stopped));
    EXPECT_EQ(f.model.current()->id, second);

    // Too long a requirement: refused (by the save before the builder), said
    // in the status line, nothing sent.
    f.model.editCurrent([](ContentDraft &d) { d.writingBrief = QString(2001, u'r'); });
    QTest::mouseClick(panel->generateButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return f.model.status().contains(L10n::describe(ContentDraftError(ContentDraftError::invalid))); },
        60000))
        << f.model.status().toStdString();
    f.model.editCurrent([](ContentDraft &d) { d.writingBrief = QStringLiteral("Shorter"); });
    EXPECT_EQ(f.sent.size(), 2);
    EXPECT_FALSE(f.model.busy());

    // An old version: the whole panel is disabled.
    const QList<ContentDraft> versions = f.model.currentVersions();
    ASSERT_GE(versions.size(), 2);
    await(f.model.open(versions.first()));
    ASSERT_TRUE(f.model.isViewingOldVersion());
    EXPECT_FALSE(panel->content()->isEnabled());
    EXPECT_FALSE(panel->generateButton()->isEnabled());
}

TEST(StudioQuickComposePanel, TheInspectorsAssistantTabHoldsIt) {
    QTemporaryDir dir;
    ContentStudioModel model(dir.filePath("drafts"), nullptr, tessaron::testing::testAIClientSource(),
                             tessaron::testing::testRenderers());
    int configured = 0;
    StudioInspector::Services services;
    services.configureAI = [&] { ++configured; };
    StudioInspector inspector(model, services, {});
    inspector.resize(320, 700);
    inspector.show();
    inspector.setTab(StudioInspectorTab::assistant);
    ASSERT_TRUE(inspector.quickCompose());
    EXPECT_FALSE(inspector.quickCompose()->content()->isVisible());
    ASSERT_TRUE(await(model.insertDraft(NoteTemplate::wechat, {}, {attachment(1, realPNG())})));
    EXPECT_TRUE(inspector.quickCompose()->content()->isVisible());
    QTest::mouseClick(inspector.quickCompose()->settingsButton(), Qt::LeftButton);
    EXPECT_EQ(configured, 1);
    // The picture choice lives in the model, not in the panel.
    model.setIncludeImages(false);
    EXPECT_FALSE(inspector.quickCompose()->sendImagesBox()->isChecked());
}

// The real completion against a loopback service: Stop ends a request that
// is never answered, and a refusal keeps its own description.
TEST(StudioModel, StopEndsTheRequestUnderWay) {
    std::atomic<int> asked{0};
    std::atomic<bool> refuse{false};
    tessaron::testing::LoopbackHTTPServer server(
        [&](const tessaron::testing::HTTPRequestRecord &, tessaron::testing::HTTPConnection &c) {
            ++asked;
            if (refuse) return tessaron::testing::replyJSON(c, "{\"error\":{\"message\":\"no\"}}", 401);
            c.hang();
        });
    ASSERT_TRUE(server.listening());
    QTemporaryDir dir;
    ContentStudioModel model(dir.filePath("drafts"), nullptr, tessaron::testing::testAIClientSource(),
                             tessaron::testing::testRenderers());
    ASSERT_TRUE(await(model.insertDraft(NoteTemplate::wechat, {}, {})));
    ASSERT_TRUE(await(model.flush()));
    AIClientSnapshot client;
    client.provider = AIProviderKind::openai;
    client.model = "gpt-4o";
    client.remote = RemoteAIConfiguration{AIProviderKind::openai, QString::fromLatin1(server.baseURL()), "gpt-4o", "k"};
    model.generate(StudioQuickCompose::makeRequest(*model.current(), client, false));
    ASSERT_TRUE(model.busy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked.load() == 1; }, 60000));
    model.cancelTask();
    // Left to its time-out the request would end with a failure of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.busy(); }, 120000));
    EXPECT_EQ(model.status(), L10n::knowledge(K::studio_stopped)) << model.status().toStdString();

    // A refusal of the service reads as its own sentence, not a generic one.
    refuse = true;
    model.generate(StudioQuickCompose::makeRequest(*model.current(), client, false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.busy(); }, 120000));
    EXPECT_EQ(asked.load(), 2);
    EXPECT_FALSE(model.status().isEmpty());
    EXPECT_NE(model.status(), L10n::describe(std::exception()));
    EXPECT_NE(model.status(), L10n::knowledge(K::studio_stopped));
}
