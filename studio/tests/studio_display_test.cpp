// The studio page as a user meets it, on a real X server: a draft opened in
// the view, its title edited, Markdown copied through the More menu into the
// X clipboard, and a screenshot of the page (saved beside the test).
#include "core/text.h"
#include "localization/count_text.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "studio/workspace/content_studio_model.h"
#include "studio/editor/studio_text_editor.h"
#include "studio/render/studio_document_scheme.h"
#include "studio/render/studio_document_view.h"
#include "studio/render/studio_preview_window.h"
#include "studio/workspace/content_studio_view.h"
#include "studio_test_support.h"
#include "tests/support/xvfb.h"

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tessaron;
using namespace tessaron::studio_test;

namespace {

tessaron::testing::VirtualDisplay *g_display = nullptr;

// A small landscape picture, so the inline picture is something to look at.
QByteArray picture() {
    QImage image(360, 200, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 200);
    sky.setColorAt(0, QColor(120, 170, 230));
    sky.setColorAt(1, QColor(230, 240, 250));
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor(70, 130, 80));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRect(-60, 130, 300, 160));
    p.drawEllipse(QRect(160, 120, 300, 180));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

template <typename F> bool eventually(F &&condition) {
    return QTest::qWaitFor(std::forward<F>(condition), 60000);
}

} // namespace

TEST(StudioDisplay, ADraftOpensEditsCopiesAndShows) {
    QTemporaryDir dir;
    ContentStudioModel model(dir.filePath("content-drafts"));
    ContentSource source{
        uuid(1), "Screenshot notes", "A captured paragraph about tidy notes.", "Inbox", "f", QList<QUuid>{uuid(10)},
        {}};
    bool created = false;
    model.insertDraft(NoteTemplate::wechat, {source}, {attachment(10, picture())}).then([&](bool ok) { created = ok; });
    ASSERT_TRUE(eventually([&] { return created; }));

    ContentStudioView::Services services;
    services.knowledgeRoot = [&] { return dir.filePath("vault"); };
    ContentStudioView view(model, services);
    view.resize(900, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.titleField()->text(), "Screenshot notes");
    StudioNativeTextView *text = view.editor()->textView();
    ASSERT_TRUE(eventually([&] { return text->markdown() == model.current()->body; }));
    EXPECT_TRUE(text->markdown().contains("## [1] Screenshot notes"));

    // Typing goes through the real keyboard path into the draft's body.
    text->setFocus();
    text->moveCursor(QTextCursor::End);
    QTest::keyClicks(text, "Typed in the studio.");
    EXPECT_TRUE(model.current()->body.endsWith("Typed in the studio."));
    EXPECT_EQ(text->markdown(), model.current()->body);
    EXPECT_TRUE(eventually([&] {
        return view.charactersLabel()->text() ==
               L10n::count(KnowledgeUIKey::studio_characters, core::graphemeCount(model.current()->body));
    }));

    view.titleField()->setFocus();
    view.titleField()->selectAll();
    QTest::keyClicks(view.titleField(), "Tidy notes");
    EXPECT_EQ(model.current()->title, "Tidy notes");
    ASSERT_TRUE(eventually([&] { return !model.hasUnsavedChanges(); }));

    QAction *copy = nullptr;
    for (QAction *action : view.moreButton()->menu()->actions())
        if (action->text() == L10n::knowledge(KnowledgeUIKey::md_copy)) copy = action;
    ASSERT_NE(copy, nullptr);
    copy->trigger();
    EXPECT_TRUE(eventually([] { return QApplication::clipboard()->text().startsWith("# Tidy notes\n\n## [1]"); }));
    EXPECT_EQ(view.statusLabel()->text(), L10n::knowledge(KnowledgeUIKey::md_copied));
    EXPECT_EQ(view.publishButton()->text(), L10n::knowledge(KnowledgeUIKey::studio_saveKnowledge));

    if (g_display) {
        QTest::qWait(300); // let the last status reach the screen before the picture is taken
        ASSERT_TRUE(g_display->screenshot(QDir::currentPath() + QStringLiteral("/studio-page.png")));
    }
    view.hide();
}

TEST(StudioDisplay, AnOldVersionIsReadAsItsRenderedPage) {
    QTemporaryDir dir;
    ContentStudioModel model(dir.filePath("content-drafts"));
    bool done = false;
    model.insertDraft(NoteTemplate::knowledgeCard, {}, {}).then([&](bool ok) { done = ok; });
    ASSERT_TRUE(eventually([&] { return done; }));
    model.editCurrent([](ContentDraft &d) { d.body = QStringLiteral("The first version's text."); });
    done = false;
    model.flush().then([&](bool ok) { done = ok; });
    ASSERT_TRUE(eventually([&] { return done; }));
    model.editCurrent([](ContentDraft &d) { d.body = QStringLiteral("The second version."); });
    done = false;
    model.saveAsNewVersion().then([&](bool ok) { done = ok; });
    ASSERT_TRUE(eventually([&] { return done && model.currentVersions().size() == 2; }));
    ContentStudioView view(model, {});
    view.resize(900, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.renderedView(), nullptr);
    model.open(model.currentVersions().first());
    ASSERT_TRUE(eventually([&] { return model.isViewingOldVersion(); }));
    ASSERT_NE(view.renderedView(), nullptr);
    ASSERT_TRUE(eventually([&] { return view.renderedView()->isReady(); }))
        << view.renderedView()->message().toStdString();
    EXPECT_TRUE(view.renderedView()->isVisible());
    EXPECT_FALSE(view.editor()->isVisible());
    EXPECT_TRUE(view.renderedView()->html().contains("The first version"));
    model.open(model.currentVersions().last());
    ASSERT_TRUE(eventually([&] { return !model.isViewingOldVersion(); }));
    EXPECT_TRUE(view.editor()->isVisible());
}

TEST(StudioDisplay, ThePreviewWindowRendersTheDraftWithItsPicture) {
    ContentDraft draft;
    draft.id = uuid(70);
    draft.title = QStringLiteral("Tidy notes");
    draft.attachments = QList<ContentAttachment>{attachment(10, picture())};
    draft.body = QStringLiteral("# Tidy notes\n\nA captured paragraph about tidy notes.\n\n") + tokenOf(10) +
                 QStringLiteral("\n\n| Step | Done |\n| --- | --- |\n| Capture | yes |\n| Write | yes |\n");
    auto *window = new StudioPreviewWindow(draft, false);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(eventually([&] { return window->documentView()->isReady(); }))
        << window->documentView()->message().toStdString();
    EXPECT_TRUE(eventually([&] { return window->exportButton()->isEnabled(); }));
    if (g_display) {
        QTest::qWait(500);
        ASSERT_TRUE(g_display->screenshot(QDir::currentPath() + QStringLiteral("/studio-preview.png")));
    }
    window->close();
}

int main(int argc, char **argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tessaron-studio-test-XXXXXX"));
    tessaron::testing::useTestHome(home.path(), TESSARON_BUNDLE_DIR "/share/tessaron");
    ::setenv("TESSARON_TEST_RUNNER", "1", 1);
    const std::unique_ptr<tessaron::testing::VirtualDisplay> display = tessaron::testing::startTestDisplay(argc, argv);
    g_display = display.get();
    if (!g_display) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    StudioDocumentScheme::registerScheme();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
