// The studio page as a user meets it, on a real X server: a draft opened in
// the view, its title edited, Markdown copied through the More menu into the
// X clipboard, and a screenshot of the page (saved beside the test).
#include "platform/web_engine_process.h"
#include "tests/support/ai_client_source.h"
#include "ai/ai_key_store.h"
#include "ai/tests/loopback_http_server.h"
#include "core/text.h"
#include "platform/user_defaults.h"
#include "studio/workspace/studio_quick_compose.h"
#include "localization/count_text.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "studio/workspace/content_studio_model.h"
#include "markdown_editor/studio_text_editor.h"
#include "studio/render/studio_document_scheme.h"
#include "studio/render/studio_document_view.h"
#include "studio/render/studio_pdf.h"
#include "studio/render/studio_rendered_pages.h"
#include "studio/render/studio_preview_model.h"
#include "studio/render/studio_preview_window.h"
#include "share/local_share_model.h"
#include "share/share_address.h"
#include "studio/render/publication_review_view.h"
#include "studio/workspace/content_studio_view.h"
#include "studio/workspace/studio_inspector.h"
#include "studio/workspace/studio_ai_confirmation.h"
#include "studio/workspace/studio_source_picker.h"
#include "studio/documents/article_share_styles.h"
#include "studio/documents/content_draft_store.h"
#include "capture/picker/handwritten_picker.h"
#include "knowledge/store/knowledge_workspace_store.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "knowledge_pages/vault_connection.h"
#include "studio/documents/content_publishing.h"
#include "studio_test_support.h"
#include "tests/support/screen_settle.h"
#include "tests/support/xvfb.h"
#include "tests/support/rich_renderers.h"

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QLineEdit>
#include <QMenu>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QPushButton>
#include <QPdfDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QListView>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <unistd.h>
#include "tests/support/test_ocr.h"
#include "tests/support/required_session_listener.h"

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
    return waitFor(std::forward<F>(condition), 60000);
}

// A page reaches the screen through the web engine's own compositor, after
// the view reports it ready: whether the view's area on the server's screen
// came to show more than one colour, after which the screen is let settle.
bool pageOnScreen(QWidget *view) {
    const bool shown = tessaron::testing::waitUntil(
        [view] {
            const QPoint at = view->mapToGlobal(QPoint(0, 0));
            const QImage area = QGuiApplication::primaryScreen()
                                    ->grabWindow(0, at.x(), at.y(), view->width(), view->height())
                                    .toImage();
            for (int y = 0; y < area.height(); y += 2)
                for (int x = 0; x < area.width(); x += 2)
                    if (area.pixel(x, y) != area.pixel(0, 0)) return true;
            return false;
        },
        std::chrono::seconds(20));
    tessaron::testing::settleScreen();
    return shown;
}

} // namespace

TEST(StudioDisplay, ADraftOpensEditsCopiesAndShows) {
    QTemporaryDir dir;
    ContentStudioModel model(dir.filePath("content-drafts"), nullptr, tessaron::testing::testAIClientSource(),
                             tessaron::testing::testRenderers());
    ContentSource source{
        uuid(1), "Screenshot notes", "A captured paragraph about tidy notes.", "Inbox", "f", QList<QUuid>{uuid(10)},
        {}};
    bool created = false;
    model.insertDraft(NoteTemplate::wechat, {source}, {attachment(10, picture())}).then([&](bool ok) { created = ok; });
    ASSERT_TRUE(eventually([&] { return created; }));

    ContentStudioView::Services services;
    services.knowledgeRoot = [&] { return dir.filePath("vault"); };
    ContentStudioView view(model, services, {});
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
               L10n::count(KnowledgeUIKey::studio_characters, L10n::textLength(model.current()->body));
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
        tessaron::testing::settleScreen(); // the last status reaches the screen before the picture
        ASSERT_TRUE(g_display->screenshot(QDir::currentPath() + QStringLiteral("/studio-page.png")));
    }
    view.hide();
}

// A paste of any size the editor takes is saved: pasted into a draft, typed
// after, the studio quit (its draft flushed, as the quit does) and started
// again on the same folder, the text is there. A paste the draft cannot hold
// goes in not at all, and the user reads why before typing on; the typing
// after it is kept.
TEST(StudioDisplay, APasteOfAnySizeIsSavedOrRefusedWithItsCause) {
    const struct {
        const char *name;
        QString unit;
        bool fits;
    } cases[] = {
        {"1.9 MB of Chinese prose", QStringLiteral("我们今天在北京的会议上讨论了很多问题，包括经济发展和社会进步。"),
         false},
        {"Chinese to the draft's limit",
         QStringLiteral("我们今天在北京的会议上讨论了很多问题，包括经济发展和社会进步。"), true},
        {"1.9 MB of emoji with joiners", QStringLiteral("\U0001F469\U0001F3FD\u200D\U0001F4BB\U0001F44D\U0001F3FF"),
         false},
        {"emoji to the draft's limit", QStringLiteral("\U0001F469\U0001F3FD\u200D\U0001F4BB\U0001F44D\U0001F3FF"),
         true},
        {"Latin to the draft's limit", QStringLiteral("The quick brown fox jumps over the lazy dog. "), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString folder = dir.filePath("content-drafts");
        QString before;
        QString pasted = c.unit.repeated(1'900'000 / c.unit.toUtf8().size());
        {
            ContentStudioModel model(folder, nullptr, tessaron::testing::testAIClientSource(),
                                     tessaron::testing::testRenderers());
            bool created = false;
            model.insertDraft(NoteTemplate::wechat, {}, {}).then([&](bool ok) { created = ok; });
            ASSERT_TRUE(eventually([&] { return created; }));
            ContentStudioView view(model, {}, {});
            view.resize(900, 600);
            view.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
            StudioNativeTextView *text = view.editor()->textView();
            ASSERT_TRUE(eventually([&] { return text->markdown() == model.current()->body; }));
            before = model.current()->body;
            if (c.fits) {
                // The most the draft holds: the body and the paste at its limit together.
                const qsizetype room = ContentDraftStore::maxBody - core::graphemeCount(before) - 40;
                const QStringList graphemes = core::graphemes(pasted);
                pasted = graphemes.mid(0, room).join(QString());
            }
            text->setFocus();
            text->moveCursor(QTextCursor::End);
            QMimeData clipboard;
            clipboard.setText(pasted);
            text->paste(&clipboard, false);
            if (c.fits) {
                EXPECT_TRUE(model.current()->body.startsWith(before + pasted));
            } else {
                EXPECT_EQ(model.current()->body, before);
                const QLocale locale;
                EXPECT_TRUE(view.statusLabel()->text().contains(locale.toString(qlonglong(ContentDraftStore::maxBody))))
                    << view.statusLabel()->text().toStdString();
            }
            QTest::keyClicks(text, "typed after");
            EXPECT_TRUE(model.current()->body.endsWith("typed after"));
            bool flushed = false;
            model.flush().then([&](bool ok) { flushed = ok; });
            ASSERT_TRUE(eventually([&] { return flushed; })) << model.autosaveError().toStdString();
            EXPECT_TRUE(model.autosaveError().isEmpty());
        }
        ContentStudioModel again(folder, nullptr, tessaron::testing::testAIClientSource(),
                                 tessaron::testing::testRenderers());
        bool loaded = false;
        again.reload().then([&] { loaded = true; });
        ASSERT_TRUE(eventually([&] { return loaded; }));
        ASSERT_EQ(again.drafts().size(), 1);
        EXPECT_EQ(again.drafts().front().body, before + (c.fits ? pasted : QString()) + "typed after");
    }
}

// Save to Knowledge against the knowledge side's own listing: once the note
// is written and listed, the label says it is current and Update Note rests;
// a later listing (a relaunch) agrees; a change of the file outside turns it.
TEST(StudioDisplay, SaveToKnowledgeReadsAsCurrentOnceTheNoteIsListed) {
    QTemporaryDir dir;
    platform::UserDefaults defaults(dir.filePath("defaults.json"));
    VaultConnection connection(defaults, dir.filePath("Knowledge"));
    connection.restoreBookmark();
    ASSERT_TRUE(connection.location().has_value());
    auto workspace = std::make_unique<KnowledgeWorkspaceModel>(dir.filePath("workspace"), tessaron::testing::testOcr(),
                                                               &connection, [] { return false; });
    ContentStudioModel model(dir.filePath("content-drafts"), nullptr, tessaron::testing::testAIClientSource(),
                             tessaron::testing::testRenderers());
    bool created = false;
    model.insertDraft(NoteTemplate::knowledgeCard, {}, {}).then([&](bool ok) { created = ok; });
    ASSERT_TRUE(eventually([&] { return created; }));

    ContentStudioView::Services services;
    services.knowledgeRoot = [&] { return connection.location().value_or(QString()); };
    services.published = [&] { workspace->refresh(false); };
    services.publishedNoteIntact = [&](const ContentPublication &publication) {
        return publishedNoteListed(workspace->snapshot(), publication);
    };
    ContentStudioView view(model, services, {});
    auto follow = [&] {
        QObject::connect(workspace.get(), &KnowledgeWorkspaceModel::snapshotChanged, &view,
                         &ContentStudioView::publicationsChanged);
    };
    follow();
    view.resize(1000, 640);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    StudioNativeTextView *text = view.editor()->textView();
    text->setFocus();
    text->moveCursor(QTextCursor::End);
    QTest::keyClicks(text, "Rivers rise in spring.");
    ASSERT_TRUE(eventually([&] { return !model.hasUnsavedChanges(); }));

    const QString current = L10n::knowledge(KnowledgeUIKey::studio_archivedCurrent);
    for (const char *round : {"save", "update"}) {
        view.publishButton()->click();
        ASSERT_TRUE(eventually([&] { return model.current()->publication && !model.busy(); })) << round;
        // The note on disk is the draft's Markdown byte for byte.
        const QString note = model.current()->publication->notePath;
        EXPECT_EQ(readAll(note), ContentPublishing::markdown(*model.current()).toUtf8()) << round;
        EXPECT_TRUE(eventually([&] { return view.versionButton()->text() == current; }))
            << round << ": " << view.versionButton()->text().toStdString();
        EXPECT_FALSE(view.publishButton()->isEnabled()) << round;
        EXPECT_EQ(view.publishButton()->text(), L10n::knowledge(KnowledgeUIKey::studio_updateNote));
        QTest::keyClicks(text, " More.");
        ASSERT_TRUE(eventually([&] { return !model.hasUnsavedChanges(); }));
        EXPECT_TRUE(view.publishButton()->isEnabled()) << round;
    }
    view.publishButton()->click();
    ASSERT_TRUE(eventually([&] { return view.versionButton()->text() == current; }));

    // A fresh listing, as after a relaunch, agrees.
    workspace = std::make_unique<KnowledgeWorkspaceModel>(dir.filePath("workspace"), tessaron::testing::testOcr(),
                                                          &connection, [] { return false; });
    follow();
    workspace->refresh(false);
    ASSERT_TRUE(eventually([&] { return !workspace->snapshot().drafts.isEmpty(); }));
    view.publicationsChanged();
    EXPECT_EQ(view.versionButton()->text(), current);

    // Changed outside: the next listing turns the label and frees Update Note.
    QFile outside(model.current()->publication->notePath);
    ASSERT_TRUE(outside.open(QIODevice::Append));
    outside.write("\nEdited elsewhere.\n");
    outside.close();
    workspace->refresh(false);
    EXPECT_TRUE(eventually(
        [&] { return view.versionButton()->text() == L10n::knowledge(KnowledgeUIKey::studio_archivedChanged); }));
    EXPECT_TRUE(view.publishButton()->isEnabled());

    // Update Note over the changed note refuses and offers the comparison;
    // Apply Changes in it writes the draft in the note's place, and the label
    // and the button read as after a save.
    view.publishButton()->click();
    auto *compare = view.findChild<QPushButton *>(QStringLiteral("studio.compareFiles"));
    ASSERT_NE(compare, nullptr);
    ASSERT_TRUE(eventually([&] { return compare->isVisible() && !model.busy(); }));
    compare->click();
    ASSERT_TRUE(eventually([&] { return view.reviewSheet() && view.reviewSheet()->isVisible(); }));
    EXPECT_TRUE(readAll(model.current()->publication->notePath).endsWith("Edited elsewhere.\n"));
    view.reviewSheet()->applyButton()->click();
    ASSERT_TRUE(eventually([&] { return !model.publicationReview() && !model.busy(); }));
    EXPECT_EQ(readAll(model.current()->publication->notePath), ContentPublishing::markdown(*model.current()).toUtf8());
    EXPECT_TRUE(eventually([&] { return view.versionButton()->text() == current; }))
        << view.versionButton()->text().toStdString();
    EXPECT_FALSE(view.publishButton()->isEnabled());
    EXPECT_TRUE(eventually([&] { return !view.reviewSheet() || !view.reviewSheet()->isVisible(); }));
    view.hide();
}

TEST(StudioDisplay, AnOldVersionIsReadAsItsRenderedPage) {
    QTemporaryDir dir;
    ContentStudioModel model(dir.filePath("content-drafts"), nullptr, tessaron::testing::testAIClientSource(),
                             tessaron::testing::testRenderers());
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
    ContentStudioView view(model, {}, {});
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
    // Read as printed pages: no web view ever sits in the window typed in.
    EXPECT_GE(view.renderedView()->pageCount(), 1);
    for (const QWidget *widget : view.findChildren<QWidget *>())
        EXPECT_FALSE(widget->inherits("QWebEngineView")) << widget->metaObject()->className();
    model.open(model.currentVersions().last());
    ASSERT_TRUE(eventually([&] { return !model.isViewingOldVersion(); }));
    EXPECT_TRUE(view.editor()->isVisible());
}

namespace {

QStringList menuTexts(QMenu *menu) {
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << (action->isSeparator() && action->text().isEmpty() ? QStringLiteral("—") : action->text());
    return texts;
}

QMenu *openMenu(QToolButton *button) {
    QMenu *menu = button->menu();
    // The menu fills itself as it opens, as a click on the button opens it.
    QTimer::singleShot(0, menu, [menu] { menu->hide(); });
    button->showMenu();
    return menu;
}

} // namespace

// The version menu's label follows the open draft: saved, pending, failed
// with a retry, an old version; the list runs newest first.
TEST(StudioDisplay, TheVersionMenuTellsWhereTheDraftStands) {
    QTemporaryDir dir;
    ContentStudioModel model(dir.filePath("content-drafts"), nullptr, tessaron::testing::testAIClientSource(),
                             tessaron::testing::testRenderers());
    bool done = false;
    model.insertDraft(NoteTemplate::knowledgeCard, {}, {}).then([&](bool ok) { done = ok; });
    ASSERT_TRUE(eventually([&] { return done; }));
    for (int i = 0; i < 2; ++i) {
        done = false;
        model.continueFromCurrentVersion().then([&](bool ok) { done = ok; });
        ASSERT_TRUE(eventually([&] { return done; }));
    }
    ASSERT_TRUE(eventually([&] { return model.currentVersions().size() == 3; }));
    ContentStudioView view(model, {}, {});
    view.resize(1000, 640);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QToolButton *versions = view.versionButton();
    EXPECT_EQ(versions->text(), L10n::knowledge(KnowledgeUIKey::studio_savedLocal));
    EXPECT_GE(versions->width(), versions->sizeHint().width()) << "the label is cut at the default width";

    QMenu *menu = openMenu(versions);
    const QStringList texts = menuTexts(menu);
    ASSERT_GE(texts.size(), 7) << texts.join(" | ").toStdString();
    EXPECT_EQ(texts[0], L10n::knowledge(KnowledgeUIKey::studio_autosaveHint));
    EXPECT_EQ(texts[1], L10n::knowledge(KnowledgeUIKey::studio_notArchived));
    EXPECT_EQ(texts[3], L10n::knowledge(KnowledgeUIKey::studio_history));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(texts[4 + i].startsWith(L10n::count(KnowledgeUIKey::studio_versionPrefix, 3 - i)))
            << texts[4 + i].toStdString();
    // The open one is the newest: its row comes first and is the one checked.
    const QList<QAction *> rows = menu->actions().mid(4);
    EXPECT_EQ(rows.first()->data().toUuid(), model.current()->id);

    // Typing leaves a save pending, which the autosave then writes.
    StudioNativeTextView *text = view.editor()->textView();
    text->setFocus();
    QTest::keyClicks(text, "More words.");
    EXPECT_EQ(versions->text(), L10n::knowledge(KnowledgeUIKey::studio_savePending));
    EXPECT_TRUE(eventually([&] { return versions->text() == L10n::knowledge(KnowledgeUIKey::studio_savedLocal); }));

    // Another writer changed the file: the save fails, the menu offers a retry.
    ContentDraftStore other(dir.filePath("content-drafts"));
    ContentDraft elsewhere = *model.current();
    elsewhere.body = QStringLiteral("elsewhere");
    other.saveNow(elsewhere);
    QTest::keyClicks(text, " Again.");
    ASSERT_TRUE(eventually([&] { return !model.autosaveError().isEmpty(); }));
    EXPECT_EQ(versions->text(), L10n::knowledge(KnowledgeUIKey::studio_saveFailed));
    EXPECT_EQ(versions->toolTip(), model.autosaveError());
    menu = openMenu(versions);
    QAction *retry = menu->findChild<QAction *>(QStringLiteral("studio.retrySave"));
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(menuTexts(menu).contains(model.autosaveError()));
    if (g_display) {
        tessaron::testing::settleScreen();
        ASSERT_TRUE(g_display->screenshot(QDir::currentPath() + QStringLiteral("/studio-version-failed.png")));
    }
    model.closeCurrent();

    // An old version reads as such.
    model.open(model.drafts().last());
    ASSERT_TRUE(eventually([&] { return model.isViewingOldVersion(); }));
    EXPECT_EQ(versions->text(), L10n::knowledge(KnowledgeUIKey::studio_historyReadOnly));
}

// Format Markdown from the format menu: the AI's tidier text replaces the
// draft's in one undo step and is saved; the footer shows the progress.
TEST(StudioDisplay, FormatMarkdownReflowsTheDraftAsOneUndoStep) {
    QTemporaryDir dir;
    ContentStudioModel model(dir.filePath("content-drafts"), nullptr, tessaron::testing::testAIClientSource(),
                             tessaron::testing::testRenderers());
    bool done = false;
    model.insertDraft(NoteTemplate::knowledgeCard, {}, {}).then([&](bool ok) { done = ok; });
    ASSERT_TRUE(eventually([&] { return done; }));
    const QString messy = QStringLiteral("#Heading\nfirst line\n* one\n* two");
    const QString tidy = QStringLiteral("# Heading\n\nfirst line\n\n- one\n- two");
    model.editCurrent([&](ContentDraft &d) { d.body = messy; });
    QPromise<QString> answer;
    answer.start();
    model.reflowMarkdown = [&](const QString &markdown, std::function<void(int, int)> progress,
                               std::shared_ptr<std::atomic_bool>) {
        EXPECT_EQ(markdown, messy);
        progress(1, 1);
        return answer.future();
    };
    ContentStudioView view(model, {}, {});
    view.resize(1000, 640);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    StudioNativeTextView *text = view.editor()->textView();
    ASSERT_TRUE(eventually([&] { return text->markdown() == messy; }));
    QAction *reflow = view.formatButton()->menu()->findChild<QAction *>(QStringLiteral("studio.formatMarkdown"));
    ASSERT_NE(reflow, nullptr);
    EXPECT_EQ(reflow->text(), L10n::knowledge(KnowledgeUIKey::md_format));
    reflow->trigger();
    EXPECT_TRUE(model.formattingMarkdown());
    EXPECT_TRUE(view.stopFormattingButton()->isVisible());
    EXPECT_EQ(view.statusLabel()->text(), L10n::knowledge(KnowledgeUIKey::md_progress, {"1", "1"}));
    answer.addResult(tidy);
    answer.finish();
    ASSERT_TRUE(eventually([&] { return !model.formattingMarkdown(); }));
    EXPECT_EQ(model.status(), L10n::knowledge(KnowledgeUIKey::md_saved));
    EXPECT_EQ(text->markdown(), tidy);
    EXPECT_FALSE(model.hasUnsavedChanges());
    EXPECT_FALSE(view.stopFormattingButton()->isVisible());
    // One undo brings the old text back.
    text->setFocus();
    QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(eventually([&] { return model.current()->body == messy; }));
}

// The preview's style choice renders the page again in that style, and
// Original Style returns to the draft's own look.
TEST(StudioDisplay, ThePreviewTakesAShareStyleAndTheOriginalBack) {
    ContentDraft draft;
    draft.id = uuid(71);
    draft.title = QStringLiteral("Styled notes");
    draft.body = QStringLiteral("# Styled notes\n\nA paragraph to dress up.\n");
    draft.sources = {ContentSource{uuid(2), "A source", "Its text.", "Inbox", "f", {}, {}}};
    bool shared = false;
    StudioPreviewWindow::Options options;
    options.showSharing = [&] { shared = true; };
    QPointer<StudioPreviewWindow> window =
        new StudioPreviewWindow(draft, false, tessaron::testing::testRenderers(), {}, options);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(eventually([&] { return window->exportButton()->isEnabled(); }));
    EXPECT_EQ(window->styleButton()->text(), L10n::knowledge(KnowledgeUIKey::preview_originalStyle));
    ASSERT_NE(window->sourcesBox(), nullptr);
    const QString plain = window->model()->html();

    QMenu *styles = openMenu(window->styleButton());
    QAction *paper = styles->findChild<QAction *>(QStringLiteral("note.preview.style.paper"));
    ASSERT_NE(paper, nullptr);
    paper->trigger();
    EXPECT_FALSE(window->exportButton()->isEnabled()) << "the old page is not exported while the new one renders";
    ASSERT_TRUE(eventually([&] { return window->exportButton()->isEnabled(); }));
    EXPECT_EQ(window->style(), ArticleShareStyle::paper);
    EXPECT_EQ(window->styleButton()->text(), ArticleShareStyles::title(ArticleShareStyle::paper));
    EXPECT_NE(window->model()->html(), plain);
    if (g_display) {
        EXPECT_TRUE(pageOnScreen(window->documentView()));
        ASSERT_TRUE(g_display->screenshot(QDir::currentPath() + QStringLiteral("/studio-preview-paper.png")));
    }

    window->sourcesBox()->click();
    ASSERT_TRUE(eventually([&] { return window->exportButton()->isEnabled(); }));
    EXPECT_TRUE(window->model()->html().contains("A source"));

    styles = openMenu(window->styleButton());
    QAction *own = styles->findChild<QAction *>(QStringLiteral("note.preview.originalStyle"));
    ASSERT_NE(own, nullptr);
    EXPECT_FALSE(own->isChecked());
    own->trigger();
    ASSERT_TRUE(eventually([&] { return window->exportButton()->isEnabled() && !window->style(); }));
    EXPECT_EQ(window->styleButton()->text(), L10n::knowledge(KnowledgeUIKey::preview_originalStyle));
    EXPECT_FALSE(window->localShareButton()->isVisible()) << "no local share was given";
    window->close();

    // With the local share: Share hands it the page and opens the sharing page.
    QTemporaryDir shares;
    LocalShareModel share(
        shares.path(), false, [] { return QList<ShareAddress>{}; }, nullptr);
    options.localShare = &share;
    window = new StudioPreviewWindow(draft, false, tessaron::testing::testRenderers(), {}, options);
    window->show();
    ASSERT_TRUE(eventually([&] { return window && window->localShareButton()->isEnabled(); }));
    EXPECT_TRUE(window->localShareButton()->isVisible());
    window->localShareButton()->click();
    ASSERT_EQ(share.sources().size(), 1);
    EXPECT_EQ(share.sources().front().name, QStringLiteral("Styled notes.html"));
    EXPECT_TRUE(shared);
    EXPECT_TRUE(eventually([&] { return !window; })) << "the preview closes once the share has the page";
}

// A transcription with an import: while it runs the preview cannot be
// closed; a failure stays in the footer as its sentence, and an import that
// goes through closes the preview, telling the opener once.
TEST(StudioDisplay, ThePreviewsImportClosesItOrKeepsItsFailure) {
    ContentDraft draft;
    draft.id = uuid(72);
    draft.title = QStringLiteral("Recognised text");
    draft.body = QStringLiteral("Tea at four.\n");
    std::vector<std::shared_ptr<QPromise<void>>> imports;
    int closes = 0;
    StudioPreviewWindow::Options options;
    options.presentation = DocumentPresentation::transcription;
    options.importToKnowledge = [&imports] {
        imports.push_back(std::make_shared<QPromise<void>>());
        imports.back()->start();
        return imports.back()->future();
    };
    options.close = [&closes] { ++closes; };
    QPointer<StudioPreviewWindow> window =
        new StudioPreviewWindow(draft, false, tessaron::testing::testRenderers(), {}, options);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->styleButton()->text(), L10n::capture(CaptureUIKey::ocr_readingStyle));
    QPushButton *import = window->importButton();
    ASSERT_NE(import, nullptr);
    EXPECT_EQ(import->text(), L10n::knowledge(KnowledgeUIKey::preview_import));
    ASSERT_TRUE(eventually([&] { return window->exportButton()->isEnabled(); }));
    EXPECT_EQ(window->statusLabel()->text(), L10n::capture(CaptureUIKey::ocr_readingNotice));

    import->click();
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_FALSE(import->isEnabled());
    EXPECT_EQ(import->text(), L10n::knowledge(KnowledgeUIKey::preview_importing));
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible()) << "not closed while importing";
    const StudioPreviewError refused(StudioPreviewError::tooLong);
    imports[0]->setException(std::make_exception_ptr(refused));
    imports[0]->finish();
    ASSERT_TRUE(eventually([&] { return import->isEnabled(); }));
    EXPECT_EQ(window->statusLabel()->text(), L10n::describe(refused));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(closes, 0);

    import->click();
    ASSERT_EQ(imports.size(), 2u);
    imports[1]->finish();
    ASSERT_TRUE(eventually([&] { return !window; }));
    EXPECT_EQ(closes, 1);
}

// The AI confirmation sheet at its size, with sources, a picture strip and
// the request it would send.
TEST(StudioDisplay, TheAIConfirmationSheetShowsWhatWillBeSent) {
    StudioGenerationRequest request;
    request.draft.id = uuid(80);
    request.draft.title = QStringLiteral("Tidy notes");
    request.draft.sources = {
        ContentSource{uuid(81), "Screenshot notes", "A captured paragraph about tidy notes.", "Inbox", "f", {}, {}}};
    request.draft.attachments = QList<ContentAttachment>{attachment(82, picture())};
    request.client.provider = AIProviderKind::openai;
    request.client.model = QStringLiteral("gpt-4o");
    request.instructions = QStringLiteral("A short article for newcomers.");
    StudioAIConfirmation sheet(request, {});
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    EXPECT_TRUE(sheet.startButton()->isEnabled());
    EXPECT_TRUE(sheet.imagesToggle()->isChecked());
    for (QLabel *label : sheet.findChildren<QLabel *>()) {
        if (label->isVisible() && !label->wordWrap() && !label->text().isEmpty()) {
            EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
        }
    }
    if (g_display) {
        tessaron::testing::settleScreen();
        ASSERT_TRUE(g_display->screenshot(QDir::currentPath() + QStringLiteral("/studio-ai-confirmation.png")));
    }
    sheet.setInspectPayload(true);
    EXPECT_TRUE(sheet.payloadText()->isVisible());
    EXPECT_TRUE(sheet.payloadText()->text().contains(QStringLiteral("Screenshot notes")));
}

TEST(StudioDisplay, ThePreviewWindowRendersTheDraftWithItsPicture) {
    ContentDraft draft;
    draft.id = uuid(70);
    draft.title = QStringLiteral("Tidy notes");
    draft.attachments = QList<ContentAttachment>{attachment(10, picture())};
    draft.body = QStringLiteral("# Tidy notes\n\nA captured paragraph about tidy notes.\n\n") + tokenOf(10) +
                 QStringLiteral("\n\n| Step | Done |\n| --- | --- |\n| Capture | yes |\n| Write | yes |\n");
    auto *window = new StudioPreviewWindow(draft, false, tessaron::testing::testRenderers(), {});
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(eventually([&] { return window->documentView()->isReady(); }))
        << window->documentView()->message().toStdString();
    EXPECT_TRUE(eventually([&] { return window->exportButton()->isEnabled(); }));
    if (g_display) {
        EXPECT_TRUE(pageOnScreen(window->documentView()));
        ASSERT_TRUE(g_display->screenshot(QDir::currentPath() + QStringLiteral("/studio-preview.png")));
    }
    window->close();
}

// A new draft from chosen material, the way a user makes one: the studio
// page's New menu opens the source picker over real workspace items, rows are
// ticked with the mouse, a template previewed by resting the pointer on it
// and chosen, and Create makes the draft with the items' pictures. The
// inspector then lists those pictures, and a text label from the
// handwriting picker lands in the text at its display width.
TEST(StudioDisplay, ADraftStartsFromChosenMaterial) {
    QTemporaryDir dir;
    KnowledgeWorkspaceModel workspace(dir.filePath("workspace"), tessaron::testing::testOcr(), nullptr,
                                      [] { return false; });
    auto collect = [&](const QString &title, const QString &text) {
        const QByteArray png = picture();
        return workspace
            .withStore([=](KnowledgeWorkspaceStore &store) {
                return store.collect(png, title, QStringLiteral("test"), 0, text, std::nullopt, {}, std::nullopt);
            })
            .result();
    };
    const KnowledgeDraft hills = collect(QStringLiteral("Green hills"), QStringLiteral("Two hills under a pale sky."));
    const KnowledgeDraft valley = collect(QStringLiteral("The valley"), QStringLiteral("A valley between the hills."));
    collect(QStringLiteral("Unrelated capture"), QStringLiteral("Something else entirely."));
    bool refreshed = false;
    workspace.refresh(false).then([&] { refreshed = true; });
    ASSERT_TRUE(eventually([&] { return refreshed; }));

    ContentStudioModel model(dir.filePath("content-drafts"), nullptr, tessaron::testing::testAIClientSource(),
                             tessaron::testing::testRenderers());
    QPointer<StudioSourcePicker> picker;
    bool created = false;
    ContentStudioView::Services services;
    services.chooseMaterial = [&](QWidget *owner) {
        picker = presentStudioSourcePicker(owner, model, workspace, std::nullopt, [&] { created = true; });
    };
    ContentStudioView view(model, services, {});
    view.resize(1000, 680);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QAction *fromMaterial = nullptr;
    for (QAction *action : view.newDraftButton()->menu()->actions())
        if (action->objectName() == QStringLiteral("studio.fromMaterial")) fromMaterial = action;
    ASSERT_NE(fromMaterial, nullptr);
    fromMaterial->trigger();
    ASSERT_TRUE(picker);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picker));
    EXPECT_FALSE(picker->createButton()->isEnabled());
    ASSERT_EQ(picker->sourceRows()->rowCount(), 3);

    auto clickRow = [&](const QUuid &id) {
        const int row = picker->rowOf(id);
        ASSERT_GE(row, 0);
        const QRect rect = picker->sourceList()->visualRect(picker->sourceRows()->index(row, 0));
        QTest::mouseClick(picker->sourceList()->viewport(), Qt::LeftButton, {}, rect.center());
    };
    clickRow(valley.id);
    clickRow(hills.id);
    EXPECT_EQ(picker->selected(), (QSet<QUuid>{hills.id, valley.id}));
    EXPECT_TRUE(picker->createButton()->isEnabled());
    // A search hides rows but keeps their ticks.
    QTest::keyClicks(picker->searchField(), QStringLiteral("valley"));
    EXPECT_EQ(picker->sourceRows()->rowCount(), 1);
    EXPECT_EQ(picker->selected().size(), 2);
    picker->searchField()->clear();

    // Resting on a row previews it; pressing it chooses it.
    QAbstractButton *wechat = picker->templateButton(NoteTemplate::wechat);
    ASSERT_NE(wechat, nullptr);
    QTest::mouseMove(wechat, wechat->rect().center());
    EXPECT_TRUE(eventually([&] { return picker->previewTemplate() == NoteTemplate::wechat; }));
    QTest::mouseClick(wechat, Qt::LeftButton);
    EXPECT_EQ(picker->noteTemplate(), NoteTemplate::wechat);
    ASSERT_TRUE(eventually([&] { return picker->sample()->documentView()->isReady(); }))
        << picker->sample()->documentView()->message().toStdString();
    EXPECT_EQ(picker->sample()->noteTemplate(), NoteTemplate::wechat);
    if (g_display) {
        EXPECT_TRUE(pageOnScreen(picker->sample()->documentView()));
        ASSERT_TRUE(g_display->screenshot(QDir::currentPath() + QStringLiteral("/studio-source-picker.png")));
    }

    QTest::mouseClick(picker->createButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return created; })) << model.status().toStdString();
    EXPECT_TRUE(eventually([&] { return !picker || !picker->isVisible(); }));
    ASSERT_TRUE(model.current());
    EXPECT_EQ(model.current()->noteTemplate, NoteTemplate::wechat);
    ASSERT_EQ(model.current()->sources.size(), 2);
    // In workspace order, not the order of ticking.
    QList<QUuid> order;
    for (const KnowledgeDraft &d : workspace.snapshot().drafts)
        if (d.id == hills.id || d.id == valley.id) order << d.id;
    EXPECT_EQ(model.current()->sources[0].id, order[0]);
    ASSERT_EQ(model.current()->media().size(), 2);
    EXPECT_EQ(model.current()->media()[1].sourceID, order[1]);
    EXPECT_TRUE(model.current()->body.contains(model.current()->media()[0].token()));

    // The inspector lists the pictures and the sources.
    QTest::mouseClick(view.inspectorButton(), Qt::LeftButton);
    ASSERT_TRUE(view.inspector()->isVisible());
    EXPECT_EQ(view.inspector()->tab(), StudioInspectorTab::materials);
    EXPECT_TRUE(eventually(
        [&] { return view.inspector()->findChildren<QWidget *>(QStringLiteral("studio.imageCard")).size() == 2; }));
    EXPECT_EQ(view.inspector()->imageCountLabel()->text(), L10n::count(KnowledgeUIKey::inspector_imageCount, 2));

    // A text label from the handwriting picker, at its display width.
    StudioNativeTextView *text = view.editor()->textView();
    text->setFocus();
    text->moveCursor(QTextCursor::End);
    QTest::mouseClick(view.handwritingButton(), Qt::LeftButton);
    auto *handwriting = view.findChild<HandwrittenPicker *>();
    ASSERT_NE(handwriting, nullptr);
    handwriting->setTab(1);
    handwriting->setLabel(QStringLiteral("Key idea"));
    handwriting->insertSelection();
    ASSERT_EQ(model.current()->media().size(), 3);
    const ContentAttachment sticker = model.current()->media()[2];
    EXPECT_EQ(sticker.kind, ContentAttachment::Kind::sticker);
    EXPECT_EQ(sticker.title, QStringLiteral("Key idea"));
    const QString width = QStringLiteral("|") + QString::number(QImage::fromData(sticker.png).width() / 2);
    EXPECT_TRUE(eventually([&] { return text->markdown().contains(width); })) << text->markdown().toStdString();
    EXPECT_EQ(text->markdown(), model.current()->body);
    if (g_display) {
        tessaron::testing::settleScreen();
        ASSERT_TRUE(g_display->screenshot(QDir::currentPath() + QStringLiteral("/studio-inspector.png")));
    }
    QTest::mouseClick(view.inspector()->tabButton(StudioInspectorTab::settings), Qt::LeftButton);
    EXPECT_TRUE(view.inspector()->tabContent(StudioInspectorTab::settings)->isVisible());
    EXPECT_EQ(view.inspector()->typefacePicker()->currentData().toString(), QStringLiteral("song"));
    if (g_display) {
        tessaron::testing::settleScreen();
        ASSERT_TRUE(g_display->screenshot(QDir::currentPath() + QStringLiteral("/studio-inspector-settings.png")));
    }
    view.hide();
}

// The limit of 16 ticks, the seed, and Escape as the way out.
TEST(StudioDisplay, TheSourcePickerKeepsToItsLimitAndSeed) {
    QTemporaryDir dir;
    KnowledgeWorkspaceModel workspace(dir.filePath("workspace"), tessaron::testing::testOcr(), nullptr,
                                      [] { return false; });
    for (int i = 0; i < 17; ++i) {
        const QString text = QStringLiteral("Note number %1 about the garden.").arg(i + 1);
        workspace
            .withStore([text](KnowledgeWorkspaceStore &store) {
                return store.collectText(text, QStringLiteral("test"), 0, std::nullopt, false);
            })
            .waitForFinished();
    }
    bool refreshed = false;
    workspace.refresh(false).then([&] { refreshed = true; });
    ASSERT_TRUE(eventually([&] { return refreshed; }));
    const QList<KnowledgeDraft> items = workspace.snapshot().drafts;
    ASSERT_EQ(items.size(), 17);

    ContentStudioModel model(dir.filePath("content-drafts"), nullptr, tessaron::testing::testAIClientSource(),
                             tessaron::testing::testRenderers());
    StudioSourcePicker *picker = presentStudioSourcePicker(nullptr, model, workspace, items[3], {});
    QPointer<StudioSourcePicker> guard(picker);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picker));
    // The seed is ticked on appearance and keeps its place in the list.
    EXPECT_EQ(picker->selected(), QSet<QUuid>{items[3].id});
    EXPECT_EQ(picker->rowOf(items[3].id), 3);

    for (int i = 0; i < 16; ++i) picker->setTicked(items[i].id, true);
    EXPECT_EQ(picker->selected().size(), 16);
    auto enabled = [&](int i) {
        return picker->sourceRows()->item(picker->rowOf(items[i].id))->flags().testFlag(Qt::ItemIsEnabled);
    };
    EXPECT_FALSE(enabled(16));
    EXPECT_TRUE(enabled(0));
    picker->setTicked(items[16].id, true); // refused while full
    EXPECT_FALSE(picker->selected().contains(items[16].id));
    picker->setTicked(items[0].id, false);
    EXPECT_TRUE(enabled(16));

    // Escape gives up: the presenter closes the sheet.
    QTest::keyClick(picker, Qt::Key_Escape);
    EXPECT_TRUE(eventually([&] { return !guard || !guard->isVisible(); }));
    EXPECT_FALSE(model.current());

    // A seed whose note cannot be read is neither listed nor ticked.
    KnowledgeDraft unreadable = items[5];
    unreadable.id = QUuid::createUuid();
    unreadable.noteReadError = QStringLiteral("gone");
    QPointer<StudioSourcePicker> second = presentStudioSourcePicker(nullptr, model, workspace, unreadable, {});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
    EXPECT_EQ(second->rowOf(unreadable.id), -1);
    EXPECT_TRUE(second->selected().isEmpty());
    EXPECT_FALSE(second->createButton()->isEnabled());
    QTest::mouseClick(second->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(eventually([&] { return !second || !second->isVisible(); }));
}

// Quick compose on the studio page, against an AI service on loopback set up
// in the saved settings: the requirements typed into the assistant tab, the
// request with the picture, the answer as the draft's new version.
TEST(StudioDisplay, QuickComposeRewritesTheDraftThroughTheAIService) {
    using tessaron::testing::HTTPConnection;
    using tessaron::testing::HTTPRequestRecord;
    const QString answer = QJsonDocument(QJsonObject{{"title", "Harbour at dawn"},
                                                     {"body", "## The quay\n\nFishing boats leave before sunrise "
                                                              "[1].\n\n" +
                                                                  tokenOf(10)}})
                               .toJson(QJsonDocument::Compact);
    tessaron::testing::LoopbackHTTPServer server([&](const HTTPRequestRecord &, HTTPConnection &c) {
        const QJsonObject message{{"role", "assistant"}, {"content", answer}};
        tessaron::testing::replyJSON(
            c, QJsonDocument(
                   QJsonObject{{"choices", QJsonArray{QJsonObject{{"message", message}, {"finish_reason", "stop"}}}}})
                   .toJson(QJsonDocument::Compact));
    });
    ASSERT_TRUE(server.listening());
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    const QString base = QString::fromLatin1(server.baseURL());
    defaults.setString(QStringLiteral("corvane.provider"), QStringLiteral("openai"));
    defaults.setString(AIProvider::baseURLKey(AIProviderKind::openai), base);
    defaults.setString(AIProvider::modelKey(AIProviderKind::openai), QStringLiteral("gpt-4o"));
    auto keys = std::make_shared<InMemoryAIKeyStore>();
    keys->write(QStringLiteral("sk-loopback"), AIProvider::keychainAccount(AIProviderKind::openai, base));

    QTemporaryDir dir;
    ContentStudioModel model(dir.filePath("content-drafts"), nullptr, AIClientSource(defaults, keys),
                             tessaron::testing::testRenderers());
    ContentSource source{uuid(1), "Harbour walk", "Boats leave the quay at five.", "Inbox", "f", QList<QUuid>{uuid(10)},
                         {}};
    bool created = false;
    model.insertDraft(NoteTemplate::wechat, {source}, {attachment(10, picture())}).then([&](bool ok) { created = ok; });
    ASSERT_TRUE(eventually([&] { return created; }));
    const QUuid first = model.current()->id;

    int configured = 0;
    ContentStudioView::Services services;
    services.configureAI = [&] { ++configured; };
    ContentStudioView view(model, services, {});
    view.resize(1100, 720);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::mouseClick(view.inspectorButton(), Qt::LeftButton);
    QTest::mouseClick(view.inspector()->tabButton(StudioInspectorTab::assistant), Qt::LeftButton);
    StudioQuickCompose *panel = view.inspector()->quickCompose();
    ASSERT_TRUE(eventually([&] { return panel->isVisible() && panel->content()->isVisible(); }));
    auto *intent = view.findChild<QPlainTextEdit *>(QStringLiteral("studio.intent"));
    auto *generate = view.findChild<QPushButton *>(QStringLiteral("studio.generateVisual"));
    ASSERT_TRUE(intent && generate);
    EXPECT_EQ(generate->text(), L10n::knowledge(KnowledgeUIKey::quickCompose_generateIllustrated));
    EXPECT_TRUE(generate->isEnabled());
    EXPECT_TRUE(panel->serviceLabel()->text().startsWith(L10n::knowledge(KnowledgeUIKey::quickCompose_servicePrefix)));
    EXPECT_TRUE(panel->serviceLabel()->toolTip().contains(base));
    EXPECT_EQ(panel->sendNotice()->text(), L10n::knowledge(KnowledgeUIKey::quickCompose_imageNotice));

    QTest::mouseClick(intent->viewport(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return intent->hasFocus(); }));
    QTest::keyClicks(intent, "A short piece for the harbour newsletter");
    EXPECT_EQ(model.current()->writingBrief, "A short piece for the harbour newsletter");
    if (g_display) {
        tessaron::testing::settleScreen();
        ASSERT_TRUE(g_display->screenshot(QDir::currentPath() + QStringLiteral("/studio-quick-compose.png")));
    }

    QTest::mouseClick(generate, Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !server.requests().isEmpty(); }));
    ASSERT_TRUE(eventually([&] { return !model.busy(); }));
    EXPECT_EQ(model.status(), L10n::knowledge(KnowledgeUIKey::studio_generated)) << model.status().toStdString();
    ASSERT_TRUE(model.current());
    EXPECT_NE(model.current()->id, first);
    EXPECT_EQ(model.current()->title, "Harbour at dawn");
    EXPECT_TRUE(model.current()->body.startsWith("## The quay"));
    EXPECT_EQ(model.current()->writingBrief, "A short piece for the harbour newsletter");
    EXPECT_TRUE(eventually([&] { return view.titleField()->text() == "Harbour at dawn"; }));
    EXPECT_TRUE(eventually([&] { return view.editor()->textView()->markdown() == model.current()->body; }));

    // What went out: the key, the typed requirements, and the picture.
    const HTTPRequestRecord sent = server.requests().first();
    EXPECT_EQ(sent.headers.value("authorization"), "Bearer sk-loopback");
    const QByteArray body = sent.body;
    EXPECT_TRUE(body.contains("A short piece for the harbour newsletter"));
    EXPECT_TRUE(body.contains("data:image/"));
    EXPECT_EQ(server.requests().size(), 1);

    if (g_display) {
        tessaron::testing::settleScreen();
        ASSERT_TRUE(g_display->screenshot(QDir::currentPath() + QStringLiteral("/studio-quick-compose-done.png")));
    }
    view.hide();
    defaults.setString(QStringLiteral("corvane.provider"), QStringLiteral("off"));
}

int main(int argc, char **argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tessaron-studio-test-XXXXXX"));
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
