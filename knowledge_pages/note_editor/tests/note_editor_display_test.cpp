// The note editor as a user meets it on a real X server: open a note, type,
// paste a picture, save with Ctrl+S, reopen it in the preview. Screenshots
// are saved beside the test.
#include "platform/web_engine_process.h"
#include "tests/support/ai_client_source.h"
#include "localization/catalogs.h"
#include "localization/l10n.h"
#include "knowledge/store/knowledge_workspace_store.h"
#include "platform/user_defaults.h"
#include "tests/support/xvfb.h"
#include "appearance/app_appearance.h"
#include "knowledge_pages/vault_connection.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "knowledge_pages/review/capture_note_model.h"
#include "appearance/shared_view_styles.h"
#include "knowledge_pages/review/capture_note_view.h"
#include "knowledge_pages/note_editor/note_editor_model.h"
#include "knowledge_pages/note_editor/note_editor_view.h"
#include "knowledge_pages/note_editor/note_find_bar.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include "markdown_editor/studio_text_view.h"
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>
#include "tests/support/wait.h"
#include "tests/support/window_placed.h"
#include "tests/support/rich_renderers.h"
#include "tests/support/test_ocr.h"
#include "tests/support/required_session_listener.h"

using namespace tessaron;

namespace {

tessaron::testing::VirtualDisplay *g_display = nullptr;

template <typename F> bool eventually(F condition, int ms = 20000) {
    return tessaron::testing::waitUntil([&] { return bool(condition()); }, std::chrono::milliseconds(ms));
}

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::shared_ptr<NoteEditorModel> openNote(const QString &note, const QString &root, const QString &recovery) {
    QFuture<std::shared_ptr<NoteEditorModel>> future =
        NoteEditorModel::open(note, root, recovery, tessaron::testing::testAIClientSource());
    EXPECT_TRUE(eventually([&] { return future.isFinished(); }));
    return future.result();
}

} // namespace

TEST(NoteEditorOnScreen, TypePasteSaveAndReopen) {
    if (!g_display) GTEST_SKIP() << "no X server";
    QTemporaryDir dir;
    const QString root = dir.filePath("vault");
    const QString note = root + "/Tessaron/收件箱/摘录-A/笔记.md";
    QDir().mkpath(QFileInfo(note).absolutePath());
    {
        QFile f(note);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("# Field notes\n\nThe river was high\xc2\xa0today.\n\n```python\ndef flow(x):\n    return x * 2  # "
                "metres\n```\n");
    }
    const QString recovery = dir.filePath("note-edits");

    auto model = openNote(note, root, recovery);
    auto view = std::make_unique<NoteEditorView>(model, nullptr, false, NoteEditorView::ShareSheet{},
                                                 NoteEditorView::CardMaker{}, MaterialImagePreviewOpener{},
                                                 tessaron::testing::testRenderers());
    bool closed = false;
    view->close = [&] { closed = true; };
    view->resize(900, 680);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    StudioNativeTextView *editor = view->textEditor();
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, "A heron stood by the bank.");
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(model->text().contains("A heron stood by the bank."));
    EXPECT_TRUE(model->hasUnsavedChanges());
    auto *saveState = view->findChild<QLabel *>("knowledge.saveState");
    ASSERT_TRUE(saveState);
    EXPECT_EQ(saveState->text(), L10n::knowledge(KnowledgeUIKey::editor_unsaved)) << "typing alone shows it";

    QImage picture(320, 200, QImage::Format_RGB32);
    picture.fill(QColor(70, 130, 180));
    QPainter painter(&picture);
    painter.setBrush(QColor(250, 200, 60));
    painter.drawEllipse(QPoint(160, 100), 60, 60);
    painter.end();
    QApplication::clipboard()->setImage(picture);
    ASSERT_TRUE(eventually([] { return QApplication::clipboard()->mimeData()->hasImage(); }));
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(model->text().contains("![图片](图片-")) << model->status.toStdString();
    ASSERT_EQ(model->documentImages().size(), 1);
    const QString imageName = model->documentImages().firstKey();
    EXPECT_TRUE(QFile::exists(QFileInfo(note).absolutePath() + "/" + imageName));
    EXPECT_EQ(model->status, L10n::knowledge(KnowledgeUIKey::editor_imageInserted));
    eventually([] { return false; }, 300);
    ASSERT_TRUE(g_display->screenshot(QDir::currentPath() + "/note-editor-typed.png"));

    QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(eventually([&] { return !model->hasUnsavedChanges() && !model->saving; }));
    EXPECT_TRUE(eventually([&] { return editor->hasFocus(); })) << "typing goes on after the save";
    EXPECT_EQ(QString::fromUtf8(readAll(note)), model->text());
    EXPECT_TRUE(readAll(note).contains("high\xc2\xa0today")) << "a no-break space stays as written";
    // Edits at the start, in the middle and across lines reach the model exactly.
    editor->moveCursor(QTextCursor::Start);
    QTest::keyClicks(editor, "X");
    editor->moveCursor(QTextCursor::Down, QTextCursor::KeepAnchor);
    QTest::keyClick(editor, Qt::Key_Delete);
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(model->text(), editor->markdown());
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(model->hasUnsavedChanges()) << "undone back to the saved text";
    EXPECT_EQ(model->status, L10n::knowledge(KnowledgeUIKey::editor_saved));
    // Find and replace over the text, with the picture shown inline.
    view->showFind(true);
    view->findBar()->setQuery("the");
    view->findBar()->findNext();
    EXPECT_GE(view->findBar()->currentMatch(), 0);
    EXPECT_EQ(view->pictureRects().size(), 1);
    eventually([] { return false; }, 300);
    ASSERT_TRUE(g_display->screenshot(QDir::currentPath() + "/note-editor-find.png"));
    view->findBar()->dismiss();
    // The handwriting and sticker picker under the insert menu.
    view->showHandwriting(view->findChild<QWidget *>("note.codeMenu"));
    QWidget *picker = nullptr;
    ASSERT_TRUE(
        eventually([&] { return (picker = view->findChild<QWidget *>("note.handwriting")) && picker->isVisible(); }));
    eventually([] { return false; }, 300);
    // New popups stay black on this X server until exposed; the widget's own picture shows it.
    EXPECT_TRUE(picker->grab().save(QDir::currentPath() + "/note-editor-handwriting.png"));
    picker->close();
    view->requestClose();
    EXPECT_TRUE(closed);
    view.reset();
    model.reset();

    auto reopened = openNote(note, root, recovery);
    EXPECT_TRUE(reopened->status.isEmpty()) << "nothing to recover";
    EXPECT_EQ(reopened->documentImages().keys(), QStringList{imageName});
    reopened->opensInPreview = true;
    auto again = std::make_unique<NoteEditorView>(reopened, nullptr, false, NoteEditorView::ShareSheet{},
                                                  NoteEditorView::CardMaker{}, MaterialImagePreviewOpener{},
                                                  tessaron::testing::testRenderers());
    again->resize(900, 680);
    again->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(again.get()));
    EXPECT_TRUE(again->preview());
    eventually([] { return false; }, 500);
    ASSERT_TRUE(g_display->screenshot(QDir::currentPath() + "/note-editor-reopened.png"));
}

// A narrow embedded editor with its buttons on a second row and its tools as
// icons, then the same note previewed with its picture, caption and a
// picture that is gone.
TEST(NoteEditorOnScreen, NarrowEditorAndPicturePreview) {
    if (!g_display) GTEST_SKIP() << "no X server";
    QTemporaryDir dir;
    const QString root = dir.filePath("vault");
    const QString note = root + "/Tessaron/notes/heron.md";
    QDir().mkpath(QFileInfo(note).absolutePath());
    QImage picture(900, 600, QImage::Format_RGB32);
    picture.fill(QColor(200, 225, 240));
    QPainter painter(&picture);
    painter.setBrush(QColor(60, 90, 120));
    painter.drawEllipse(QPoint(450, 300), 180, 120);
    painter.end();
    ASSERT_TRUE(picture.save(QFileInfo(note).absolutePath() + "/heron.png"));
    {
        QFile f(note);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("---\ntags: [birds]\n---\n# Heron by the weir below the old mill, seen at dawn\n\nIt stood on one leg "
                "for an hour. See "
                "[the survey](https://example.org/survey).\n\n```python\ndef count(birds):\n    return len(birds)  # "
                "all\n```\n\n"
                "![A grey heron at dawn](heron.png)\n\n"
                "![图片](lost.png)\n\n- calm water\n- low light\n");
    }
    auto model = openNote(note, root, dir.filePath("note-edits"));
    auto narrow = std::make_unique<NoteEditorView>(model, nullptr, true, NoteEditorView::ShareSheet{},
                                                   NoteEditorView::CardMaker{}, MaterialImagePreviewOpener{},
                                                   tessaron::testing::testRenderers());
    narrow->resize(360, 620);
    narrow->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(narrow.get()));
    eventually([] { return false; }, 300);
    EXPECT_TRUE(narrow->twoRowHeader());
    ASSERT_TRUE(g_display->screenshot(QDir::currentPath() + "/note-editor-narrow.png"));
    narrow.reset();

    auto wide = std::make_unique<NoteEditorView>(model, nullptr, false, NoteEditorView::ShareSheet{},
                                                 NoteEditorView::CardMaker{}, MaterialImagePreviewOpener{},
                                                 tessaron::testing::testRenderers());
    wide->resize(900, 760);
    wide->setPreview(true);
    wide->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wide.get()));
    eventually([] { return false; }, 500);
    EXPECT_FALSE(wide->twoRowHeader());
    ASSERT_TRUE(g_display->screenshot(QDir::currentPath() + "/note-editor-picture-preview.png"));

    // Naming the picture through the X server: a click selects it and shows its
    // toolbar, Image Name opens the caption popover, typing and Return rename it.
    wide->setPreview(false);
    auto *text = wide->findChild<StudioNativeTextView *>();
    ASSERT_TRUE(text);
    const QString source = text->markdown();
    const int heron = text->documentPosition(source.indexOf(QStringLiteral("![A grey heron")));
    QTextCursor atPicture(text->document());
    atPicture.setPosition(heron);
    text->setTextCursor(atPicture);
    text->ensureCursorVisible();
    ASSERT_TRUE(eventually([&] { return text->pictureRect(heron).isValid(); }));
    const auto xdotool = [&](const QStringList &arguments) {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), g_display->name());
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral("xdotool"), arguments);
        return tool.waitForFinished(10000) && tool.exitCode() == 0;
    };
    const auto click = [&](QWidget *widget, QPoint local) {
        if (!tessaron::testing::placedSoon(widget)) return false;
        const QPoint at = widget->mapToGlobal(local);
        return xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                        QStringLiteral("click"), QStringLiteral("1")});
    };
    ASSERT_TRUE(click(text->viewport(), text->pictureRect(heron).center().toPoint()));
    ASSERT_TRUE(eventually([&] { return text->imageToolbar() && text->imageToolbar()->isVisible(); }));
    QPushButton *name = text->imageToolbar()->findChildren<QPushButton *>().value(0);
    ASSERT_TRUE(name);
    ASSERT_TRUE(click(name, name->rect().center()));
    ASSERT_TRUE(eventually([&] { return text->captionPopover() && text->captionPopover()->isVisible(); }));
    ASSERT_TRUE(eventually([&] {
        return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == u"studio.captionField";
    }));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")}));
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("Heron")}));
    eventually([] { return false; }, 300);
    ASSERT_TRUE(g_display->screenshot(QDir::currentPath() + "/note-editor-caption.png"));
    // Qt's own pictures too: a popup mapped over a shown window can stay black
    // in the server's screenshot until it is exposed again.
    text->captionPopover()->grab().save(QDir::currentPath() + "/note-editor-caption-popover.png");
    text->window()->grab().save(QDir::currentPath() + "/note-editor-caption-window.png");
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    ASSERT_TRUE(eventually([&] { return text->markdown().contains(QStringLiteral("![Heron](heron.png)")); }))
        << text->markdown().toStdString();
    EXPECT_FALSE(text->captionPopover());
    wide->setPreview(true);

    // The dark appearance, editing and then previewing.
    applyApplicationAppearance(AppAppearance::Appearance::dark);
    wide->setPreview(false);
    eventually([] { return false; }, 400);
    ASSERT_TRUE(g_display->screenshot(QDir::currentPath() + "/note-editor-dark.png"));
    wide->setPreview(true);
    eventually([] { return false; }, 400);
    ASSERT_TRUE(g_display->screenshot(QDir::currentPath() + "/note-editor-dark-preview.png"));
    applyApplicationAppearance(std::nullopt);
}

// The capture-note editor of a screenshot with its recognised text, before
// it becomes a note.
TEST(CaptureNoteOnScreen, AScreenshotWithItsText) {
    if (!g_display) GTEST_SKIP() << "no X server";
    QTemporaryDir folder;
    platform::UserDefaults defaults(folder.filePath("defaults.json"));
    VaultConnection connection(defaults, folder.filePath("Knowledge"));
    connection.restoreBookmark();
    KnowledgeWorkspaceModel workspace(folder.filePath("workspace"), tessaron::testing::testOcr(), &connection,
                                      [] { return false; });
    QImage shot(720, 420, QImage::Format_RGB32);
    shot.fill(QColor(245, 245, 240));
    QPainter painter(&shot);
    painter.setPen(QColor(40, 40, 40));
    QFont font = painter.font();
    font.setPixelSize(28);
    painter.setFont(font);
    painter.drawText(QRect(40, 40, 640, 340), Qt::TextWordWrap, "Rivers rise in spring when the snow melts upstream.");
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    shot.save(&buffer, "PNG");
    auto collected = workspace.withStore([png](KnowledgeWorkspaceStore &store) {
        return store.collect(png, "Spring rivers", "Browser", referenceNow(),
                             QString("Rivers rise in spring when the snow melts upstream."),
                             QString("Rivers rise in spring when the snow\nmelts upstream."), {}, std::nullopt);
    });
    ASSERT_TRUE(eventually([&] { return collected.isFinished(); }));
    auto refreshed = workspace.refresh();
    ASSERT_TRUE(eventually([&] { return refreshed.isFinished(); }));
    CaptureNoteModel model(collected.result(), png, shot, &workspace, nullptr, {},
                           tessaron::testing::testAIClientSource());
    CaptureNoteView view(model, connection, [] {}, {});
    view.resize(980, 640);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    eventually([] { return false; }, 400);
    ASSERT_TRUE(g_display->screenshot(QDir::currentPath() + "/capture-note-on-screen.png"));

    // The value review opened, then the note saved.
    view.reviewSection()->setExpanded(true);
    eventually([] { return false; }, 300);
    ASSERT_TRUE(g_display->screenshot(QDir::currentPath() + "/capture-note-review.png"));
    auto *save = view.findChild<QPushButton *>("knowledge.capture.save");
    ASSERT_TRUE(save && save->isEnabled());
    save->click();
    ASSERT_TRUE(eventually([&] { return model.result() && !model.saving(); })) << model.status().toStdString();
    eventually([] { return false; }, 300);
    ASSERT_TRUE(g_display->screenshot(QDir::currentPath() + "/capture-note-saved.png"));
}

int main(int argc, char **argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tessaron-editor-test-XXXXXX"));
    tessaron::testing::useTestHome(home.path(), TESSARON_BUNDLE_DIR "/share/tessaron");
    ::setenv("TESSARON_TEST_RUNNER", "1", 1);
    const std::unique_ptr<tessaron::testing::VirtualDisplay> display = tessaron::testing::startTestDisplay(argc, argv);
    g_display = display.get();
    if (!g_display) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    tessaron::testing::requireSessionsWhereSet();
    tessaron::platform::decideWebEngineSandbox();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
