// The studio page as a user meets it, on a real X server: a draft opened in
// the view, its title edited, Markdown copied through the More menu into the
// X clipboard, and a screenshot of the page (saved beside the test).
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "studio/workspace/content_studio_model.h"
#include "studio/workspace/content_studio_view.h"
#include "studio_test_support.h"
#include "tests/support/xvfb.h"

#include <QApplication>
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

using namespace tessaron;
using namespace tessaron::studio_test;

namespace {

tessaron::testing::VirtualDisplay *g_display = nullptr;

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
    model.insertDraft(NoteTemplate::wechat, {source}, {attachment(10)}).then([&](bool ok) { created = ok; });
    ASSERT_TRUE(eventually([&] { return created; }));

    ContentStudioView::Services services;
    services.knowledgeRoot = [&] { return dir.filePath("vault"); };
    ContentStudioView view(model, services);
    view.resize(900, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.titleField()->text(), "Screenshot notes");
    EXPECT_TRUE(view.bodyView()->toPlainText().startsWith("## [1] Screenshot notes"));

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

int main(int argc, char **argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tessaron-studio-test-XXXXXX"));
    tessaron::testing::useTestHome(home.path(), TESSARON_BUNDLE_DIR "/share/tessaron");
    ::setenv("TESSARON_TEST_RUNNER", "1", 1);
    const std::unique_ptr<tessaron::testing::VirtualDisplay> display = tessaron::testing::startTestDisplay(argc, argv);
    g_display = display.get();
    if (!g_display) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
