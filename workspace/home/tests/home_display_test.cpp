// The home, projects and records pages as a user meets them, on a real X
// server: a workspace of 500 items (notes, screenshots and screenshots saved
// as notes), filtering by kind and text, the narrow layout's compact preview,
// the day's records, and screenshots in the light and the dark appearance.
#include "platform/web_engine_process.h"
#include "workspace/home/workspace_home_assets.h"
#include "workspace/home/workspace_projects_view.h"
#include "workspace/home/workspace_recent_session.h"
#include "workspace/home/workspace_recent_view.h"
#include "workspace/home/workspace_records_view.h"
#include "workspace/home/yesterday_review_model.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "knowledge_pages/vault_connection.h"
#include "platform/user_defaults.h"
#include "workspace/workspace_navigation.h"
#include "workspace/knowledge/note_editor_services.h"
#include "knowledge_pages/browser/knowledge_library_view.h"
#include "knowledge_pages/note_editor/note_editor_model.h"
#include "knowledge_pages/note_editor/note_editor_view.h"
#include "knowledge_pages/note_editor/note_formatting_queue.h"
#include "markdown_editor/studio_text_view.h"

#include "ai/ui/ai_request_preview.h"
#include "knowledge/notes/note_document.h"
#include "knowledge/notes/note_edit_recovery_journal.h"
#include "knowledge/notes/note_presentation.h"
#include "knowledge/store/workspace_snapshot.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "library/store/library_store.h"
#include "tests/support/ai_client_source.h"
#include "workspace/home/tests/review_machine.h"
#include "tests/support/xvfb.h"
#include "appearance/app_appearance.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>

#include <cmath>
#include <QDir>
#include <QDirIterator>
#include <QStackedWidget>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTextBrowser>
#include <QGuiApplication>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include "tests/support/wait.h"
#include "tests/support/pool_wait.h"
#include "tests/support/screen_settle.h"
#include "tests/support/rich_renderers.h"
#include "tests/support/test_ocr.h"
#include "tests/support/required_session_listener.h"

using namespace tessaron;

namespace {

tessaron::testing::VirtualDisplay *g_display = nullptr;

template <typename F> bool eventually(F condition, int ms = 20000) {
    return tessaron::testing::waitUntil([&] { return bool(condition()); }, std::chrono::milliseconds(ms));
}

// Before a picture: the pictures the page asked for are decoded and handed
// over, and the screen as the server holds it has stopped changing.
void settle() {
    EXPECT_TRUE(tessaron::testing::waitForPoolWork());
    tessaron::testing::settleScreen();
}

bool shoot(QWidget &widget, const QString &name) {
    const QImage image = widget.grab().toImage();
    if (image.isNull()) return false;
    const QString folder = qEnvironmentVariable("TESSARON_SCREENSHOT_DIR");
    if (folder.isEmpty()) return true;
    return image.save(folder + QStringLiteral("/home-%1.png").arg(name));
}

const QStringList kWords = {QStringLiteral("invoice"), QStringLiteral("meeting"), QStringLiteral("roadmap"),
                            QStringLiteral("receipt"), QStringLiteral("design")};
const QStringList kProjects = {QStringLiteral("Atlas"), QStringLiteral("Billing"), QStringLiteral("atlas"), QString()};

QImage capture(int n) {
    QImage image(520, 320, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((n * 37) % 360, 40, 245));
    QPainter p(&image);
    p.fillRect(0, 0, 520, 28, QColor::fromHsv((n * 37) % 360, 120, 160));
    p.setPen(Qt::black);
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 18));
    p.drawText(QRect(16, 40, 480, 40), Qt::AlignLeft, QStringLiteral("Screenshot %1 · %2").arg(n).arg(kWords[n % 5]));
    for (int line = 0; line < 6; ++line)
        p.fillRect(16, 100 + line * 28, 120 + (n + line) % 5 * 60, 12, QColor(0, 0, 0, 50));
    return image;
}

// 350 notes and 150 screenshots, 60 of which were saved as notes.
void generateWorkspace(const QString &folder, LibraryStore &library) {
    const ReferenceDate now = referenceNow();
    WorkspaceSnapshot snapshot;
    snapshot.startedAt = now - 40 * 86400;
    library.loadIndex();
    for (int n = 0; n < 350; ++n) {
        KnowledgeDraft draft(QUuid::createUuid(), now - n * 3700.0,
                             QStringLiteral("Note %1 about the %2").arg(n).arg(kWords[n % 5]), QStringLiteral("test"));
        draft.text =
            QStringLiteral(
                "# %1\n\nThe **%2** of week %3, with a [link](https://example.org) and a list:\n\n- one\n- two\n")
                .arg(draft.title, kWords[n % 5])
                .arg(n / 7);
        draft.recognition = KnowledgeDraft::Recognition::ready;
        draft.project = kProjects[n % 4];
        draft.state = n % 3 == 0 ? KnowledgeDraft::State::archived : KnowledgeDraft::State::inbox;
        snapshot.drafts.append(draft);
        if (n < 40)
            snapshot.events.append(ActivityEvent(n % 2 ? ActivityEvent::Kind::collected : ActivityEvent::Kind::archived,
                                                 draft.id, draft.title, now - n * 600.0));
    }
    const QDateTime start = QDateTime::currentDateTimeUtc();
    for (int n = 0; n < 150; ++n) {
        const LibraryEntry added = library.addImage(capture(n));
        const std::optional<QUuid> note = n < 60 ? std::optional<QUuid>(snapshot.drafts[n * 5].id) : std::nullopt;
        library.updateEntry(added.id, [&](LibraryEntry &e) {
            e.createdAt = start.addSecs(-qint64(n) * 2000 - 900);
            e.ocr = QStringLiteral("Screenshot %1 %2").arg(n).arg(kWords[n % 5]);
            e.processing = std::nullopt;
            e.title = QStringLiteral("Screenshot %1 · %2").arg(n).arg(kWords[n % 5]);
            e.knowledgeID = note;
        });
    }
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/workspace.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(encodeSnapshot(snapshot));
}

QStringList rowIDs(WorkspaceHomeView &home) {
    QStringList ids;
    for (const WorkspaceRecentItem &item : home.visibleItems()) ids.append(item.id);
    return ids;
}

TEST(HomeDisplayTest, RecentListFiltersPreviewsAndNarrows) {
    if (!g_display) GTEST_SKIP() << "no virtual display";
    QTemporaryDir folder;
    // The records below show the day the workspace was made: midnight may
    // pass while the test runs.
    const QDateTime generated = QDateTime::currentDateTimeUtc();
    // Pictures are read on the thread pool, which may outlive the test: its
    // library lives to the end, as the application's does.
    static auto *made = new LibraryStore(folder.path() + QStringLiteral("/library"), tessaron::testing::testOcr());
    LibraryStore &library = *made;
    generateWorkspace(folder.path() + QStringLiteral("/workspace"), library);
    // A copy kept from an older workspace format: the records page points to it.
    QFile legacy(folder.path() + QStringLiteral("/workspace/.workspace-before-activity-v2.json"));
    ASSERT_TRUE(legacy.open(QIODevice::WriteOnly));
    legacy.write("{}");
    legacy.close();
    KnowledgeWorkspaceModel model(folder.path() + QStringLiteral("/workspace"), tessaron::testing::testOcr(), nullptr);
    model.refresh();
    ASSERT_TRUE(eventually([&] { return model.snapshot().drafts.size() == 350; }));
    ASSERT_TRUE(eventually([&] { return model.legacySnapshotPath().has_value(); }));
    WorkspaceNavigation navigation(WorkspacePageSet{}, WorkspaceLeaveHooks{});
    navigation.setKnowledgeWorkspace(&model);
    tessaron::testing::ReviewMachine machine;
    YesterdayReviewModel recap(false, nullptr, library, tessaron::testing::testAIClientSource(), machine.session,
                               machine.runtime);

    QWidget window;
    window.resize(1100, 720);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *home = new WorkspaceHomeView(library, model, navigation, recap, {}, {}, nullptr, &window);
    layout->addWidget(home);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(eventually([&] { return home->items().size() == 48; })) << home->items().size();
    // The recap sheet shows the review the page was handed: its switch is that review's.
    home->showRecap();
    ASSERT_NE(home->recap(), nullptr);
    auto *automatic = home->recap()->findChild<QCheckBox *>(QStringLiteral("home.recap.automatic"));
    ASSERT_NE(automatic, nullptr);
    EXPECT_FALSE(automatic->isChecked());
    automatic->click();
    EXPECT_TRUE(recap.automaticEnabled());
    home->recap()->reject();
    // 24 screenshots (some carrying their notes) and 24 notes; the newest first.
    const auto items = home->items();
    EXPECT_EQ(std::count_if(items.begin(), items.end(),
                            [](const auto &i) { return i.kind == WorkspaceRecentItem::Kind::picture; }),
              24);
    EXPECT_EQ(home->session().selectedID(), items.front().id);
    ASSERT_TRUE(home->wide());
    EXPECT_NEAR(home->list()->width(), home->width() * 0.45, 2);
    ASSERT_TRUE(home->preview()->item());
    settle();
    ASSERT_TRUE(shoot(window, QStringLiteral("light")));

    // The search text and the kinds narrow the list.
    navigation.setQuery(QStringLiteral("ROADMAP"));
    for (const WorkspaceRecentItem &item : home->visibleItems())
        EXPECT_TRUE(item.searchText.contains(QStringLiteral("roadmap"))) << item.title.toStdString();
    EXPECT_FALSE(home->visibleItems().empty());
    EXPECT_EQ(home->session().scrollID(), home->visibleItems().front().id);
    home->findChild<QAbstractButton *>(QStringLiteral("home.kind.note"))->click();
    for (const WorkspaceRecentItem &item : home->visibleItems()) EXPECT_EQ(item.kind, WorkspaceRecentItem::Kind::note);
    navigation.setQuery(QStringLiteral("no such words"));
    settle();
    ASSERT_TRUE(home->findChild<QAbstractButton *>(QStringLiteral("home.clearFilters")));
    ASSERT_TRUE(shoot(window, QStringLiteral("no-results")));
    home->clearFilters();
    EXPECT_EQ(rowIDs(*home).size(), 48);

    // Narrow: the list alone; choosing a row opens its preview in its place.
    window.resize(660, 720);
    ASSERT_TRUE(eventually([&] { return !home->wide() && !home->preview()->isVisible(); }));
    const QString third = rowIDs(*home)[2];
    QWidget *row = home->list()->row(third);
    ASSERT_TRUE(row);
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return home->preview()->isVisible() && !home->list()->isVisible(); }));
    EXPECT_EQ(home->session().selectedID(), third);
    EXPECT_TRUE(home->session().compactPreview());
    settle();
    ASSERT_TRUE(shoot(window, QStringLiteral("narrow-preview")));
    home->findChild<QAbstractButton *>(QStringLiteral("home.compactBack"))->click();
    EXPECT_TRUE(home->list()->isVisible());

    // The session outlives the page: a new page finds kind and selection again.
    window.resize(1100, 720);
    home->session().setKind(WorkspaceRecentItem::Kind::picture);
    delete home;
    auto *again = new WorkspaceHomeView(library, model, navigation, recap, {}, {}, nullptr, &window);
    layout->addWidget(again);
    again->show();
    ASSERT_TRUE(eventually([&] { return !again->visibleItems().empty(); }));
    EXPECT_EQ(again->session().kind(), WorkspaceRecentItem::Kind::picture);
    again->session().setKind(WorkspaceRecentItem::Kind::all);

    // The dark appearance.
    applyApplicationAppearance(AppAppearance::Appearance::dark);
    settle();
    ASSERT_TRUE(shoot(window, QStringLiteral("dark")));
    // The chosen kind's face stands out from the others' by far more than a
    // shade (the faces, not their labels: a segment that kept the light
    // palette would stand out too, wrongly, so each face is also checked
    // against the appearance).
    {
        auto face = [](QWidget *w) {
            const QImage image = w->grab().toImage();
            std::map<QRgb, int> counts;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
            return std::max_element(counts.begin(), counts.end(),
                                    [](const auto &a, const auto &b) { return a.second < b.second; })
                ->first;
        };
        QWidget *chosen = again->findChild<QWidget *>(QStringLiteral("home.kind.all"));
        QWidget *other = again->findChild<QWidget *>(QStringLiteral("home.kind.note"));
        ASSERT_TRUE(chosen && other);
        EXPECT_GT(std::abs(qGray(face(chosen)) - qGray(face(other))), 30);
        EXPECT_LT(qGray(face(other)), 100) << "a segment kept the light appearance";
    }
    applyApplicationAppearance(std::nullopt);
    delete again;

    // Projects: one card per project text, case kept apart.
    auto *projects = new WorkspaceProjectsView(model, navigation, &window);
    layout->addWidget(projects);
    projects->show();
    EXPECT_EQ(WorkspaceProjectsView::projects(model.snapshot()),
              (QStringList{QStringLiteral("Atlas"), QStringLiteral("Billing"), QStringLiteral("atlas")}));
    const auto atlas = WorkspaceProjectsView::summary(model.snapshot(), QStringLiteral("Atlas"));
    EXPECT_EQ(atlas.total, 88);
    settle();
    ASSERT_TRUE(shoot(window, QStringLiteral("projects")));
    delete projects;

    // The day's records: rows, totals, and the review button.
    auto *records = new WorkspaceRecordsView(model, navigation, WorkspacePage::timeline, {},
                                             tessaron::testing::testRenderers(), {}, {}, {}, &window);
    layout->addWidget(records);
    records->show();
    navigation.setTimelineDay(generated);
    settle();
    EXPECT_FALSE(records->events().isEmpty());
    EXPECT_TRUE(records->reviewButton()->isEnabled());
    EXPECT_EQ(records->nextButton()->isEnabled(), generated.toLocalTime().date() < QDate::currentDate());
    QWidget *notice = records->findChild<QWidget *>(QStringLiteral("knowledge.migrationBackupNotice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    ASSERT_TRUE(shoot(window, QStringLiteral("records")));
    records->shiftDay(-400);
    EXPECT_TRUE(records->events().isEmpty());
    EXPECT_FALSE(records->reviewButton()->isEnabled());
    EXPECT_TRUE(records->nextButton()->isEnabled());
    delete records;
}

// After a restart the home preview of a note shows the edits its editor
// journalled and did not save, as Edit will, and says so.
TEST(HomeDisplayTest, ANotesPreviewShowsItsUnsavedEdits) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    static auto *made =
        new LibraryStore(folder.path() + QStringLiteral("/library-unsaved"), tessaron::testing::testOcr());
    const QString workspace = folder.path() + QStringLiteral("/workspace");
    const QString note = folder.path() + QStringLiteral("/Knowledge/plan.md");
    const QString file = QStringLiteral("# Plan\n\nThe saved line.\n");
    QDir().mkpath(QFileInfo(note).absolutePath());
    {
        QFile out(note);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(file.toUtf8());
    }
    const NoteDocument saved{note, file, NoteDocument::hash(file.toUtf8()), {}};
    WorkspaceSnapshot snapshot;
    snapshot.startedAt = referenceNow() - 86400;
    KnowledgeDraft draft(NoteDocument::stableID(note), referenceNow() - 60, QStringLiteral("Plan"),
                         QStringLiteral("test"));
    draft.state = KnowledgeDraft::State::archived;
    draft.recognition = KnowledgeDraft::Recognition::ready;
    draft.textOnly = true;
    draft.notePath = note;
    draft.noteFingerprint = saved.fingerprint;
    draft.text = NotePresentation::readingBody(saved);
    snapshot.drafts.append(draft);
    QDir().mkpath(workspace);
    {
        QFile out(workspace + QStringLiteral("/workspace.json"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(encodeSnapshot(snapshot));
    }
    KnowledgeWorkspaceModel model(workspace, tessaron::testing::testOcr(), nullptr);
    QDir().mkpath(model.noteEditsDirectory());
    NoteRecoveryStore(model.noteEditsDirectory() + u'/' + NoteDocument::hash(note.toUtf8()) + QStringLiteral(".json"))
        .persist({note, saved.fingerprint, file + QStringLiteral("\nTyped before the log-out.\n")});
    model.refresh();
    ASSERT_TRUE(eventually([&] { return model.snapshot().drafts.size() == 1; }));
    WorkspaceNavigation navigation(WorkspacePageSet{}, WorkspaceLeaveHooks{});
    navigation.setKnowledgeWorkspace(&model);
    tessaron::testing::ReviewMachine machine;
    YesterdayReviewModel recap(false, nullptr, *made, tessaron::testing::testAIClientSource(), machine.session,
                               machine.runtime);
    QWidget window;
    window.resize(1100, 720);
    auto *layout = new QVBoxLayout(&window);
    auto *home = new WorkspaceHomeView(*made, model, navigation, recap, {}, {}, nullptr, &window);
    layout->addWidget(home);
    window.show();
    ASSERT_TRUE(eventually([&] { return home->preview()->item().has_value(); }));
    QTextBrowser *excerpt = nullptr;
    QLabel *unsaved = nullptr;
    EXPECT_TRUE(eventually([&] {
        excerpt = home->preview()->findChild<QTextBrowser *>(QStringLiteral("home.preview.excerpt"));
        unsaved = home->preview()->findChild<QLabel *>(QStringLiteral("home.preview.unsaved"));
        return excerpt && unsaved && !unsaved->isHidden() &&
               excerpt->toPlainText().contains(QStringLiteral("Typed before the log-out."));
    }));
    if (unsaved) {
        EXPECT_EQ(unsaved->text(), L10n::shell(ShellUIKey::reading_recovered));
    }
    delete home;
}

// Home with nothing to show over a knowledge folder that can't be read says
// why, not "Nothing Captured Yet", and its Refresh finds the folder once back.
TEST(HomeDisplayTest, AnEmptyHomeOverAFailedFolderSaysItsCause) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    static auto *made =
        new LibraryStore(folder.path() + QStringLiteral("/library-failed"), tessaron::testing::testOcr());
    made->loadIndex();
    const QString notes = folder.path() + QStringLiteral("/Share");
    platform::UserDefaults defaults{folder.path() + QStringLiteral("/defaults.json")};
    QDir().mkpath(notes);
    VaultConnection(defaults, folder.path() + QStringLiteral("/Managed")).connect(notes);
    QDir(notes).removeRecursively(); // the share is not there at launch
    VaultConnection connection(defaults, folder.path() + QStringLiteral("/Managed"));
    KnowledgeWorkspaceModel model(folder.path() + QStringLiteral("/workspace"), tessaron::testing::testOcr(),
                                  &connection, [] { return false; });
    model.refresh();
    ASSERT_TRUE(eventually([&] { return model.isLibraryFolderFailed(); }));
    WorkspaceNavigation navigation(WorkspacePageSet{}, WorkspaceLeaveHooks{});
    navigation.setKnowledgeWorkspace(&model);
    tessaron::testing::ReviewMachine machine;
    YesterdayReviewModel recap(false, nullptr, *made, tessaron::testing::testAIClientSource(), machine.session,
                               machine.runtime);
    QWidget window;
    window.resize(1100, 720);
    auto *layout = new QVBoxLayout(&window);
    auto *home = new WorkspaceHomeView(*made, model, navigation, recap, {}, {}, nullptr, &window);
    layout->addWidget(home);
    window.show();
    auto text = [&](const char *name) {
        auto *label = home->findChild<QLabel *>(QString::fromLatin1(name));
        return label && label->isVisibleTo(&window) ? label->text() : QString();
    };
    ASSERT_TRUE(eventually([&] {
        return text("home.empty.title") == L10n::shell(ShellUIKey::library_folderUnavailableTitle);
    })) << text("home.empty.title").toStdString();
    EXPECT_TRUE(text("home.empty.hint").startsWith(model.libraryNotice())) << text("home.empty.hint").toStdString();
    EXPECT_TRUE(text("home.empty.hint").contains(L10n::shell(ShellUIKey::library_folderUnavailableHint)));

    QDir().mkpath(notes);
    auto *refresh = home->findChild<QPushButton *>(QStringLiteral("home.refreshFolder"));
    ASSERT_TRUE(refresh);
    refresh->click();
    ASSERT_TRUE(eventually([&] { return text("home.empty.title") == L10n::shell(ShellUIKey::recent_empty); }))
        << text("home.empty.title").toStdString();
    EXPECT_FALSE(model.isLibraryFolderFailed());
    EXPECT_EQ(text("home.empty.hint"), L10n::shell(ShellUIKey::recent_emptyHint));
    EXPECT_FALSE(home->findChild<QPushButton *>(QStringLiteral("home.refreshFolder")));
    delete home;
}

} // namespace

// Home > New Note, then typing at once, as a user does: the keys reach the
// new note's editor (not the page the button was on, nor the library's
// search field), the note can be saved with Ctrl+S, and it is written.
TEST(HomeDisplayTest, NewNoteTakesTheKeyboardAtOnceAndSaves) {
    if (!g_display) GTEST_SKIP() << "no virtual display";
    QTemporaryDir folder;
    static auto *made = new LibraryStore(folder.path() + QStringLiteral("/library-new"), tessaron::testing::testOcr());
    made->loadIndex();
    const QString notes = QDir(folder.path()).canonicalPath() + QStringLiteral("/Knowledge");
    QDir().mkpath(notes);
    platform::UserDefaults defaults{folder.path() + QStringLiteral("/defaults.json")};
    VaultConnection connection(defaults, folder.path() + QStringLiteral("/Managed"));
    connection.connect(notes);
    KnowledgeWorkspaceModel model(folder.path() + QStringLiteral("/workspace"), tessaron::testing::testOcr(),
                                  &connection, [] { return false; });
    NoteFormattingQueue queue;
    model.setNoteEditorHooks(noteEditorHooks(model, queue, tessaron::testing::testAIClientSource()));
    model.refresh();
    WorkspaceNavigation navigation(WorkspacePageSet{}, WorkspaceLeaveHooks{});
    navigation.setKnowledgeWorkspace(&model);
    tessaron::testing::ReviewMachine machine;
    YesterdayReviewModel recap(false, nullptr, *made, tessaron::testing::testAIClientSource(), machine.session,
                               machine.runtime);

    QWidget window;
    window.resize(1100, 720);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *pages = new QStackedWidget(&window);
    layout->addWidget(pages);
    auto *home = new WorkspaceHomeView(*made, model, navigation, recap, {}, {}, nullptr, pages);
    KnowledgeLibraryServices services;
    services.makeNoteEditorView = noteEditorViewMaker(model, queue, {}, {}, {}, tessaron::testing::testRenderers());
    auto *library = new KnowledgeLibraryView(model, navigation, {}, tessaron::testing::testRenderers(), {}, services,
                                             {}, {}, pages);
    pages->addWidget(home);
    pages->addWidget(library);
    // The window's pages follow the navigation, as the workspace window's do.
    QObject::connect(&navigation, &WorkspaceNavigation::pageChanged, pages, [&] {
        pages->setCurrentWidget(navigation.page() == WorkspacePage::archived ? static_cast<QWidget *>(library) : home);
    });
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto *newNote = home->findChild<QPushButton *>(QStringLiteral("home.newNote"));
    ASSERT_TRUE(newNote);
    QTest::mouseClick(newNote, Qt::LeftButton);
    ASSERT_TRUE(eventually([&] {
        auto *editor = library->findChild<NoteEditorView *>();
        return pages->currentWidget() == library && editor && editor->isVisible();
    }));
    NoteEditorView *editor = library->findChild<NoteEditorView *>();
    QCoreApplication::processEvents();
    // Typed into the window, where the keyboard is, not into a widget picked by the test.
    const QString typed = QStringLiteral("Typed at once");
    for (const QChar c : typed) QTest::keyClick(window.windowHandle(), c.toLatin1());
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget *>(editor->textEditor()));
    ASSERT_TRUE(eventually([&] { return model.noteEditor && model.noteEditor->text().contains(typed); }))
        << (model.noteEditor ? model.noteEditor->text().toStdString() : std::string("no editor"));
    EXPECT_NE(model.noteEditor->text().trimmed(), L10n::shell(ShellUIKey::workspace_newNote).trimmed());
    QPushButton *save = nullptr;
    for (QPushButton *button : editor->findChildren<QPushButton *>())
        if (button->text() == L10n::knowledge(KnowledgeUIKey::shared_capture_action_save)) save = button;
    ASSERT_TRUE(save);
    EXPECT_TRUE(eventually([&] { return save->isEnabled(); }));
    QTest::keyClick(window.windowHandle(), Qt::Key_S, Qt::ControlModifier);
    const auto written = [&] {
        QDirIterator it(notes, {QStringLiteral("*.md")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(typed.toUtf8())) return true;
        }
        return false;
    };
    EXPECT_TRUE(eventually(written));
    EXPECT_TRUE(eventually([&] { return model.noteEditor && !model.noteEditor->hasUnsavedChanges(); }));
    model.setNoteEditor(nullptr);
}

int main(int argc, char **argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tessaron-home-test-XXXXXX"));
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
