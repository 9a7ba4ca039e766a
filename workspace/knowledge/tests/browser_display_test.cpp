// The knowledge pages as a user meets them, on a real X server: a generated
// workspace of 500 items (notes of a knowledge folder and captured texts),
// the browser page searched as the user types, the reading pane of a note
// with an image, the inbox page with its management bar, the library page,
// the playbook, and screenshots of each in the light and the dark appearance
// (saved beside the test).
#include "platform/web_engine_process.h"
#include "knowledge_pages/browser/knowledge_browser_view.h"
#include "knowledge_pages/browser/knowledge_library_view.h"
#include "knowledge_pages/browser/knowledge_playbook_view.h"
#include "knowledge_pages/browser/knowledge_reading_view.h"
#include "knowledge_pages/browser/knowledge_row_delegate.h"
#include "appearance/theme.h"
#include "knowledge/markdown/math_content.h"
#include "knowledge_pages/blocks/math_image_renderer.h"
#include "knowledge_pages/blocks/mermaid_block_view.h"
#include "knowledge_pages/browser/note_markdown_view.h"
#include "knowledge_pages/knowledge_deletion.h"
#include "knowledge_pages/vault_connection.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "knowledge_pages/note_folder_search.h"
#include "knowledge_pages/note_editor/note_editor_model.h"
#include "workspace/workspace_navigation.h"
#include "localization/count_text.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"

#include "knowledge/store/knowledge_workspace_store.h"
#include "platform/user_defaults.h"
#include "tests/support/xvfb.h"
#include "appearance/app_appearance.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QProcess>
#include <QTemporaryDir>
#include <QScrollBar>
#include <QTest>
#include <QHelpEvent>
#include <QToolTip>
#include <QThreadPool>
#include <QUuid>

#include <gtest/gtest.h>
#include "tests/support/wait.h"
#include "tests/support/screen_settle.h"
#include "tests/support/window_placed.h"
#include "tests/support/rich_renderers.h"
#include "tests/support/test_ocr.h"
#include "tests/support/required_session_listener.h"

using namespace tessaron;

namespace {

tessaron::testing::VirtualDisplay *g_display = nullptr;

template <typename F> bool eventually(F condition, int ms = 60000) {
    return tessaron::testing::waitUntil([&] { return bool(condition()); }, std::chrono::milliseconds(ms));
}

// Until the screen as the server holds it stops changing: what was asked
// for is painted (and input sent has arrived and been handled).
void settle() {
    tessaron::testing::settleScreen();
}

// Saves a screenshot beside the test (nothing without a display).
void shoot(const char *name) {
    if (!g_display) return;
    EXPECT_TRUE(g_display->screenshot(QDir::currentPath() + QLatin1Char('/') + QLatin1String(name)));
}

void write(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray picture() {
    QImage image(320, 160, QImage::Format_RGB32);
    image.fill(QColor(46, 117, 112));
    for (int x = 0; x < 320; ++x)
        for (int y = 70; y < 90; ++y) image.setPixelColor(x, y, QColor(240, 200, 80));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

const char *const topics[] = {"Quarterly roadmap", "Receipt",     "Meeting notes", "Reading list", "Café visit",
                              "Research summary",  "Travel plan", "Recipe",        "Invoice",      "Lecture"};
const char *const projects[] = {"Work", "Home", "Study", ""};

// A knowledge folder with `notes` notes and a workspace whose inbox holds `captures` captured texts.
struct Workspace {
    QTemporaryDir dir;
    QString root;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<VaultConnection> connection;
    std::unique_ptr<KnowledgeWorkspaceModel> model;
    QString imageNote;

    Workspace(int notes, int captures) {
        root = dir.filePath(QStringLiteral("Knowledge"));
        for (int i = 0; i < notes; ++i) {
            const QString folder =
                root + QStringLiteral("/Tessaron/收件箱/摘录-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
            QString text = QStringLiteral("# %1 %2\n\nProject %3. Notes about %1 number %2, with a few words "
                                          "about apples, planning and the [team site](https://example.org).\n")
                               .arg(QString::fromUtf8(topics[i % 10]))
                               .arg(i)
                               .arg(QString::fromUtf8(projects[i % 4]));
            if (i == 7) {
                text += QStringLiteral("\n![chart](chart.png)\n\n- one\n- two\n\n[unsafe](javascript:alert(1))\n\n"
                                       "```mermaid\ngraph LR\n  Plan --> Shop --> Cook\n```\n\n"
                                       "The area is $A = \\pi r^2$ for a round tray.\n");
                write(folder + QStringLiteral("/chart.png"), picture());
                imageNote = folder + QStringLiteral("/笔记.md");
            }
            write(folder + QStringLiteral("/笔记.md"), text.toUtf8());
        }
        defaults = std::make_unique<platform::UserDefaults>(dir.filePath(QStringLiteral("defaults.json")));
        connection = std::make_unique<VaultConnection>(*defaults, root);
        connection->useManagedDirectory();
        model = std::make_unique<KnowledgeWorkspaceModel>(dir.filePath(QStringLiteral("workspace")),
                                                          tessaron::testing::testOcr(), connection.get(),
                                                          [] { return false; });
        bool collected = false;
        model
            ->withStore([captures](KnowledgeWorkspaceStore &store) {
                for (int i = 0; i < captures; ++i)
                    store.collectText(QStringLiteral("Captured text %1 about apples and %2")
                                          .arg(i)
                                          .arg(QString::fromUtf8(topics[i % 10])),
                                      QStringLiteral("Browser"), referenceNow() - i * 3600, std::nullopt, false);
            })
            .then([&] { collected = true; });
        eventually([&] { return collected; });
        bool refreshed = false;
        model->refresh(false).then([&] { refreshed = true; });
        eventually([&] { return refreshed; });
    }
};

TEST(KnowledgePages, BrowseSearchReadAndManageA500ItemWorkspace) {
    Workspace ws(400, 100);
    ASSERT_EQ(ws.model->snapshot().drafts.size(), 500);
    WorkspaceNavigation navigation(WorkspacePageSet{}, WorkspaceLeaveHooks{});
    navigation.navigate(WorkspacePage::search);
    // Renderers of its own: the pictures are looked for where the page was told to draw them.
    tessaron::testing::TestRenderers own;
    KnowledgeBrowserView page(*ws.model, navigation, {}, own.renderers(), {}, {}, {});
    page.resize(1180, 760);
    page.show();
    ASSERT_TRUE(eventually([&] { return !page.searching() && page.hits().size() == 500; }));
    ASSERT_TRUE(page.readingView());

    // Search as you type: five keys in a burst end in one search for the whole text.
    int applied = 0;
    QObject::connect(&page, &KnowledgeBrowserView::searchApplied, [&] { ++applied; });
    QString typed;
    for (QChar c : QStringLiteral("apple")) {
        typed += c;
        navigation.setQuery(typed);
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(page.searching());
    ASSERT_TRUE(eventually([&] { return !page.searching(); }));
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(page.hits().size(), 500);
    navigation.setQuery(QStringLiteral("receipt 11"));
    ASSERT_TRUE(eventually([&] { return !page.searching() && !page.hits().isEmpty(); }));
    EXPECT_LT(page.hits().size(), 500);
    // A workspace refresh that changed no note keeps the result and schedules no new search.
    emit ws.model->snapshotChanged();
    EXPECT_FALSE(page.searching());
    for (const auto &hit : page.hits())
        EXPECT_TRUE(hit.draft.title.contains(QStringLiteral("Receipt"), Qt::CaseInsensitive) ||
                    hit.draft.text.contains(QStringLiteral("receipt"), Qt::CaseInsensitive));
    // The open item's title marks the query's terms.
    ASSERT_TRUE(page.readingView());
    EXPECT_TRUE(page.readingView()->titleLabel()->text().contains(QStringLiteral("background-color")));

    // The note with an image, read in the pane: its picture loads, the unsafe link stays inert.
    navigation.setQuery(QStringLiteral("\"Recipe 7\""));
    ASSERT_TRUE(eventually(
        [&] { return !page.searching() && page.readingView() && page.readingView()->draft().title == "Recipe 7"; }));
    NoteMarkdownView *body = page.readingView()->body();
    ASSERT_TRUE(body);
    EXPECT_FALSE(body->document()->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("chart.png"))).isNull());
    QList<QUrl> opened;
    body->openLink = [&](const QUrl &url) { opened << url; };
    body->activate(QUrl(QStringLiteral("javascript:alert(1)")));
    body->activate(QUrl(QStringLiteral("https://example.org")));
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org"))});
    // The diagram and the formula are drawn by their own views, after the text, in order.
    const QList<QWidget *> blocks = page.readingView()->bodyBlocks();
    ASSERT_EQ(blocks.size(), 2);
    auto *diagram = qobject_cast<MermaidBlockView *>(blocks[0]);
    auto *formula = qobject_cast<NoteMarkdownView *>(blocks[1]);
    ASSERT_TRUE(diagram && formula);
    EXPECT_TRUE(eventually([&] { return diagram->rendered().has_value() || !diagram->error().isEmpty(); }));
    EXPECT_TRUE(diagram->error().isEmpty()) << diagram->error().toStdString();
    // The formula is typeset: a picture stands where its TeX was.
    const QString formulaKey = MathContent::expressions(QStringLiteral("$A = \\pi r^2$")).first().key();
    EXPECT_TRUE(eventually([&] { return own.mathImages.image(formulaKey, false).has_value(); }));
    EXPECT_FALSE(own.mathImages.failed(formulaKey, false));
    EXPECT_TRUE(formula->toPlainText().contains(QStringLiteral("round tray")));
    EXPECT_FALSE(formula->toPlainText().contains(QStringLiteral("\\pi")));
    page.readingView()->verticalScrollBar()->setValue(page.readingView()->verticalScrollBar()->maximum() / 3);
    settle();
    shoot("knowledge-browser-light.png");

    // References: a row's button adds the item; the bar counts it.
    page.toggleReference(page.hits().first().draft);
    EXPECT_EQ(navigation.referenceIDs().size(), 1);

    // The inbox page lists only captured items and offers management.
    navigation.setQuery(QString());
    navigation.navigate(WorkspacePage::inbox);
    ASSERT_TRUE(eventually([&] { return !page.searching() && page.hits().size() == 100; }));
    page.toggleSelecting();
    EXPECT_TRUE(page.selecting());
    applyApplicationAppearance(AppAppearance::Appearance::dark);
    settle();
    shoot("knowledge-inbox-dark.png");
    applyApplicationAppearance(std::nullopt);
    page.toggleSelecting();

    // Moving the open capture to the trash lists it in the capture trash.
    const QUuid first = page.hits().first().draft.id;
    page.select(first);
    page.requestDelete({page.hits().first().draft});
    ASSERT_TRUE(eventually([&] {
        const auto &deleted = ws.model->snapshot().deletedCaptures;
        return deleted && deleted->size() == 1 && deleted->first().draft.id == first;
    }));
    ASSERT_TRUE(eventually([&] { return !page.searching() && page.hits().size() == 99; }));
}

// Runs xdotool while the event loop keeps answering the X server.
bool xdotool(const QStringList &args) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    if (!process.waitForStarted(5000)) return false;
    const bool done = eventually([&] { return process.state() == QProcess::NotRunning; });
    settle();
    return done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The reading pane of a long note keeps scrolling under the wheel wherever
// the pointer is, over a diagram and over typeset formulas too, and showing
// formulas never recreates the window (that showed as a black flash).
TEST(KnowledgePages, TheWheelScrollsTheReaderOverDiagramsAndFormulas) {
    if (!g_display) GTEST_SKIP() << "no virtual display";
    Workspace ws(3, 0);
    QString text = QStringLiteral("# Long formula note\n\n");
    const QString filler = QStringLiteral("A paragraph about kitchens, trays and the shapes of things.\n\n");
    for (int i = 0; i < 12; ++i) text += filler;
    text += QStringLiteral("```mermaid\ngraph TD\n  Plan --> Shop --> Cook --> Serve\n```\n\n");
    for (int i = 0; i < 6; ++i) text += filler;
    text += QStringLiteral(
        "The area is $A = \\pi r^2$ for a round tray, and\n\n$$\n\\int_0^1 x^2\\,dx = \\frac{1}{3}\n$$\n\n");
    for (int i = 0; i < 20; ++i) text += filler;
    write(ws.root + QStringLiteral("/Tessaron/long/long.md"), text.toUtf8());
    bool refreshed = false;
    ws.model->refresh(false).then([&] { refreshed = true; });
    ASSERT_TRUE(eventually([&] { return refreshed; }));

    WorkspaceNavigation navigation(WorkspacePageSet{}, WorkspaceLeaveHooks{});
    navigation.navigate(WorkspacePage::search);
    // Renderers of its own: the pictures are looked for where the page was told to draw them.
    tessaron::testing::TestRenderers own;
    KnowledgeBrowserView page(*ws.model, navigation, {}, own.renderers(), {}, {}, {});
    page.resize(1180, 760);
    page.move(0, 0);
    page.show();
    navigation.setQuery(QStringLiteral("\"Long formula note\""));
    ASSERT_TRUE(eventually([&] {
        return !page.searching() && page.readingView() && page.readingView()->draft().title == "Long formula note";
    }));
    KnowledgeReadingView *reader = page.readingView();
    const WId window = page.winId();
    const QList<QWidget *> blocks = reader->bodyBlocks();
    ASSERT_FALSE(blocks.isEmpty());
    auto *diagram = qobject_cast<MermaidBlockView *>(blocks.first());
    NoteMarkdownView *formulas = nullptr;
    for (QWidget *block : blocks)
        if (auto *text = qobject_cast<NoteMarkdownView *>(block); text && text->toPlainText().contains("round tray"))
            formulas = text;
    ASSERT_TRUE(diagram && formulas);
    ASSERT_TRUE(eventually([&] { return diagram->rendered().has_value() || !diagram->error().isEmpty(); }));
    const QString display =
        MathContent::expressions(QStringLiteral("$$\n\\int_0^1 x^2\\,dx = \\frac{1}{3}\n$$")).first().key();
    ASSERT_TRUE(eventually([&] { return own.mathImages.image(display, false).has_value(); }));
    settle();
    for (const QWidget *child : page.findChildren<QWidget *>())
        EXPECT_FALSE(QByteArray(child->metaObject()->className()).contains("WebEngine"));
    EXPECT_EQ(page.winId(), window);

    QScrollBar *bar = reader->verticalScrollBar();
    for (QWidget *block : {static_cast<QWidget *>(diagram), static_cast<QWidget *>(formulas)}) {
        reader->ensureWidgetVisible(block, 0, 0);
        bar->setValue(std::min(bar->maximum() - 200, bar->value() + 80));
        settle();
        ASSERT_TRUE(tessaron::testing::placedSoon(block));
        const QPoint centre = block->mapToGlobal(block->rect().center());
        ASSERT_TRUE(reader->viewport()->rect().contains(reader->viewport()->mapFromGlobal(centre)));
        const int before = bar->value();
        ASSERT_TRUE(xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "--repeat",
                             "3", "--delay", "60", "5"}));
        EXPECT_TRUE(eventually([&] { return bar->value() > before; }, 5000)) << block->metaObject()->className();
    }
    shoot("knowledge-reader-formulas.png");
}

// At the window's default width every header control is whole: the filter's
// last choice is not under the refresh button, and the order of a search is
// not cut.
TEST(KnowledgePages, LibraryHeaderFitsAtTheDefaultWidth) {
    Workspace ws(30, 0);
    WorkspaceNavigation navigation(WorkspacePageSet{}, WorkspaceLeaveHooks{});
    navigation.navigate(WorkspacePage::archived);
    navigation.setQuery(QStringLiteral("apples"));
    KnowledgeLibraryView page(*ws.model, navigation, {}, tessaron::testing::testRenderers(), {}, {}, {}, {});
    page.resize(980, 700);
    page.show();
    ASSERT_TRUE(eventually([&] { return page.displayed() && page.displayed()->query == "apples"; }));
    settle();
    shoot("knowledge-library-980.png");
    auto *filter = page.findChild<QWidget *>(QStringLiteral("knowledge.articleFilter"));
    auto *refresh = page.findChild<QWidget *>(QStringLiteral("libraryRefresh"));
    auto *relevance = page.findChild<QLabel *>(QStringLiteral("libraryRelevance"));
    ASSERT_TRUE(filter && refresh && relevance);
    const QRect filterRect(filter->mapTo(&page, QPoint()), filter->size());
    const QRect refreshRect(refresh->mapTo(&page, QPoint()), refresh->size());
    EXPECT_FALSE(filterRect.intersects(refreshRect));
    for (QAbstractButton *choice : filter->findChildren<QAbstractButton *>())
        EXPECT_GE(choice->width(), choice->sizeHint().width()) << choice->text().toStdString();
    ASSERT_TRUE(relevance->isVisible());
    EXPECT_GE(relevance->width(), relevance->sizeHint().width());
}

// A revision that moves without its signal must not leave the reading pane
// on the old article while other articles are clicked.
TEST(KnowledgePages, ReadingPaneFollowsClicksAfterAQuietRevision) {
    Workspace ws(20, 0);
    qint64 drafts = 1;
    KnowledgeLibraryServices services;
    services.draftsRevision = [&drafts] { return drafts; };
    WorkspaceNavigation navigation(WorkspacePageSet{}, WorkspaceLeaveHooks{});
    navigation.navigate(WorkspacePage::archived);
    {
        KnowledgeLibraryView page(*ws.model, navigation, {}, tessaron::testing::testRenderers(), {}, services, {}, {});
        page.resize(1180, 760);
        page.show();
        ASSERT_TRUE(eventually([&] { return page.displayed() && page.readingView() && page.shownItems().size() > 2; }));
        ++drafts; // as publishing a studio draft does, with no signal the page hears
        const KnowledgeLibraryItem other = page.shownItems()[2];
        page.openArticle(other);
        EXPECT_TRUE(eventually(
            [&] { return page.readingView() && other.note && page.readingView()->draft().id == other.note->id; }));
    }
}

// The open note saved anew by another program (written beside, renamed over)
// is shown as it is now: its row is the same, only its text changed.
TEST(KnowledgePages, TheOpenNoteChangedOutsideIsReadAgain) {
    Workspace ws(3, 0);
    WorkspaceNavigation navigation(WorkspacePageSet{}, WorkspaceLeaveHooks{});
    navigation.navigate(WorkspacePage::archived);
    KnowledgeLibraryView page(*ws.model, navigation, {}, tessaron::testing::testRenderers(), {}, {}, {}, {});
    page.resize(1180, 760);
    page.show();
    ASSERT_TRUE(eventually([&] { return page.displayed() && page.readingView() && page.shownItems().size() == 3; }));
    const KnowledgeDraft shown = page.readingView()->draft();
    ASSERT_TRUE(shown.notePath.has_value());
    write(*shown.notePath + QStringLiteral(".swp"), "# Rewritten\n\nSaved by another editor.\n");
    ASSERT_TRUE(QFile::remove(*shown.notePath));
    ASSERT_TRUE(QFile::rename(*shown.notePath + QStringLiteral(".swp"), *shown.notePath));
    bool refreshed = false;
    ws.model->refresh(false).then([&] { refreshed = true; });
    ASSERT_TRUE(eventually([&] { return refreshed; }));
    EXPECT_TRUE(eventually([&] {
        return page.readingView() && page.readingView()->draft().id == shown.id &&
               page.readingView()->draft().text.contains(QStringLiteral("Saved by another editor."));
    }));
}

// A note filed while another page shows (a capture saved from Organize
// Capture on the inbox page) is listed when the library comes back, and a
// click on another row still moves the reading pane there.
TEST(KnowledgePages, LibraryCatchesUpWithANoteFiledOnAnotherPage) {
    Workspace ws(6, 0);
    WorkspaceNavigation navigation(WorkspacePageSet{}, WorkspaceLeaveHooks{});
    navigation.navigate(WorkspacePage::archived);
    KnowledgeLibraryView page(*ws.model, navigation, {}, tessaron::testing::testRenderers(), {}, {}, {}, {});
    page.resize(1180, 760);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    ASSERT_TRUE(eventually([&] { return page.displayed() && page.readingView() && page.shownItems().size() == 6; }));

    navigation.navigate(WorkspacePage::inbox);
    write(ws.root + QStringLiteral("/Filed capture.md"), "# Filed capture\n\nSaved while the inbox showed.\n");
    bool refreshed = false;
    ws.model->refresh(false).then([&] { refreshed = true; });
    ASSERT_TRUE(eventually([&] { return refreshed; }));
    // The library's own search of the new list ends while the inbox still shows.
    QThreadPool::globalInstance()->waitForDone(60000);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();

    navigation.navigate(WorkspacePage::archived);
    const auto listed = [&] {
        for (const KnowledgeLibraryItem &item : page.shownItems())
            if (item.title() == QStringLiteral("Filed capture")) return true;
        return false;
    };
    EXPECT_TRUE(eventually([&] { return page.shownItems().size() == 7 && listed(); }));

    auto *list = page.findChild<QListView *>();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(eventually([&] { return list->model() && list->model()->rowCount() == 7; }));
    const KnowledgeLibraryItem target = page.shownItems()[3];
    ASSERT_TRUE(target.note.has_value());
    const QModelIndex row = list->model()->index(3, 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
    EXPECT_TRUE(eventually([&] { return page.readingView() && page.readingView()->draft().id == target.note->id; }));
}

// Moves the X server's pointer, as a user's mouse does.
bool pointTo(const QPoint &global) {
    return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(global.x()),
                                                         QString::number(global.y())}) == 0;
}

TEST(KnowledgePages, ACutShortTitleShowsWholeWhileThePointerRestsOnIt) {
    if (!g_display) GTEST_SKIP() << "no virtual display";
    Workspace ws(3, 0);
    const QString longTitle = QStringLiteral("Minutes of the planning meeting with the design, research and support "
                                             "teams, with every question that stayed open");
    write(ws.root + QStringLiteral("/Long.md"),
          (QStringLiteral("# ") + longTitle + QStringLiteral("\n\nBody.\n")).toUtf8());
    bool refreshed = false;
    ws.model->refresh(false).then([&] { refreshed = true; });
    ASSERT_TRUE(eventually([&] { return refreshed; }));
    WorkspaceNavigation navigation(WorkspacePageSet{}, WorkspaceLeaveHooks{});
    navigation.navigate(WorkspacePage::archived);
    KnowledgeLibraryView page(*ws.model, navigation, {}, tessaron::testing::testRenderers(), {}, {}, {}, {});
    page.resize(1000, 600);
    page.show();
    page.activateWindow();
    ASSERT_TRUE(eventually([&] { return page.isActiveWindow() && page.shownItems().size() == 4; }));
    auto *list = page.findChild<QListView *>(QStringLiteral("knowledge.articles"));
    ASSERT_TRUE(list);
    auto *rows = qobject_cast<KnowledgeRowModel *>(list->model());
    auto *tracker = list->findChild<KnowledgeTitleTracker *>();
    ASSERT_TRUE(rows && tracker);
    settle();
    const auto titleOnScreen = [&](const QString &title) {
        for (int i = 0; i < rows->rowCount(); ++i) {
            const KnowledgeRowSpec spec = rows->spec(i);
            if (spec.title != title) continue;
            const QRect r = KnowledgeRowDelegate::titleRect(list->visualRect(rows->index(i)), spec);
            return QRect(list->viewport()->mapToGlobal(r.topLeft()), r.size());
        }
        return QRect();
    };
    const QRect cut = titleOnScreen(longTitle);
    ASSERT_TRUE(cut.isValid());
    ASSERT_GT(QFontMetrics(AppFonts::body()).horizontalAdvance(longTitle), cut.width());
    const auto preview = [&] { return tracker->preview().panel(); };

    // Resting on the cut title: the panel lies over it, wider than the row's title.
    ASSERT_TRUE(pointTo(cut.center()));
    ASSERT_TRUE(eventually([&] { return preview() != nullptr; }));
    const QRect panel(preview()->mapToGlobal(QPoint(0, 0)), preview()->size());
    EXPECT_EQ(panel.top(), cut.top() - 5);
    EXPECT_LE(panel.left(), cut.left());
    ASSERT_TRUE(eventually([&] { return preview()->width() > cut.width(); }));
    // The row's tip, its title again, stays away while the title shows whole.
    const QPoint local = list->viewport()->mapFromGlobal(cut.center());
    QHelpEvent tip(QEvent::ToolTip, local, cut.center());
    QCoreApplication::sendEvent(list->viewport(), &tip);
    EXPECT_FALSE(QToolTip::isVisible());
    settle();
    shoot("knowledge-title-preview-light.png");

    // A title that fits shows nothing; leaving the cut one takes its panel away.
    QString shortTitle;
    for (int i = 0; i < rows->rowCount(); ++i)
        if (rows->spec(i).title != longTitle) shortTitle = rows->spec(i).title;
    ASSERT_TRUE(pointTo(titleOnScreen(shortTitle).center()));
    ASSERT_TRUE(eventually([&] { return preview() == nullptr; }));
    QTest::qWait(300);
    EXPECT_EQ(preview(), nullptr);
    EXPECT_FALSE(tracker->pending());

    // Another note opened; back on the cut title, a click takes the panel away
    // at once and still reaches the row below, which opens its note.
    const auto click = [] {
        return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")}) == 0;
    };
    ASSERT_TRUE(click());
    ASSERT_TRUE(eventually([&] { return page.readingView() && page.readingView()->draft().title == shortTitle; }));
    ASSERT_TRUE(pointTo(cut.center()));
    ASSERT_TRUE(eventually([&] { return preview() != nullptr; }));
    ASSERT_TRUE(click());
    EXPECT_TRUE(eventually([&] { return preview() == nullptr; }));
    EXPECT_TRUE(eventually([&] { return page.readingView() && page.readingView()->draft().title == longTitle; }));

    // With the desktop's animations off it shows at its full width at once.
    QApplication::setEffectEnabled(Qt::UI_General, false);
    // Off the title first (the row's hover mark shows it arrived), then back.
    ASSERT_TRUE(pointTo(titleOnScreen(shortTitle).center()));
    settle();
    ASSERT_TRUE(pointTo(cut.center()));
    ASSERT_TRUE(eventually([&] { return preview() != nullptr; }));
    EXPECT_GT(preview()->width(), cut.width() + 14);
    QApplication::setEffectEnabled(Qt::UI_General, true);
    page.hide();
    EXPECT_EQ(preview(), nullptr);
}

TEST(KnowledgePages, LibraryListsArchivedNotesAndFiltersThem) {
    Workspace ws(400, 100);
    WorkspaceNavigation navigation(WorkspacePageSet{}, WorkspaceLeaveHooks{});
    navigation.navigate(WorkspacePage::archived);
    // The knowledge trash the page deletes into.
    KnowledgeDeletion deletion(ws.dir.filePath(QStringLiteral("knowledge-trash")), *ws.model);
    KnowledgeLibraryServices services;
    services.deleteArticles = [&](const QList<KnowledgeLibraryItem> &items, std::function<void(QString)> done) {
        deletion.moveToTrash(items).then(&deletion, [&, done](QFuture<void>) { done(deletion.status()); });
    };
    services.canUndoDeletion = [&] { return deletion.undoEntry().has_value(); };
    services.undoDeletion = [&](std::function<void(QString)> done) {
        deletion.restoreEntry(*deletion.undoEntry()).then(&deletion, [&, done](QFuture<void>) {
            done(deletion.status());
        });
    };
    services.deletionBusy = [&] { return deletion.busy(); };
    KnowledgeLibraryView page(*ws.model, navigation, {}, tessaron::testing::testRenderers(), {}, services, {}, {});
    page.resize(1180, 760);
    page.show();
    ASSERT_TRUE(eventually([&] { return page.displayed() && page.shownItems().size() == 400; }));
    ASSERT_TRUE(eventually([&] { return page.readingView() != nullptr; }));
    EXPECT_EQ(navigation.knowledge().selectedID, page.shownItems().first().id);
    settle();
    shoot("knowledge-library-light.png");

    // Notes of the folder carry no project: a chosen project lists none of them (and never a work).
    navigation.setProject(QStringLiteral("Study"));
    ASSERT_TRUE(eventually([&] { return page.displayed() && page.displayed()->project == "Study"; }));
    EXPECT_TRUE(page.shownItems().isEmpty());
    navigation.setProject(QString());
    navigation.setQuery(QStringLiteral("lecture"));
    ASSERT_TRUE(eventually([&] { return page.displayed() && page.displayed()->query == "lecture"; }));
    EXPECT_EQ(page.shownItems().size(), 40);
    for (const auto &item : page.shownItems()) EXPECT_TRUE(item.excerpt.has_value());
    page.setFilter(KnowledgeLibraryFilter::drafts);
    ASSERT_TRUE(
        eventually([&] { return page.displayed() && page.displayed()->filter == KnowledgeLibraryFilter::drafts; }));
    EXPECT_TRUE(page.shownItems().isEmpty());
    // Drafts without any: a filter that found nothing, never an empty knowledge base.
    navigation.setQuery(QString());
    ASSERT_TRUE(eventually([&] { return page.displayed() && page.displayed()->query.isEmpty(); }));
    EXPECT_TRUE(page.shownItems().isEmpty());
    auto emptyTitle = [&] {
        // A pane on its way out may still be there beside the new one.
        for (const QLabel *title : page.findChildren<QLabel *>(QStringLiteral("emptyTitle")))
            if (title->isVisibleTo(&page)) return title->text();
        return QString();
    };
    ASSERT_TRUE(eventually([&] { return !emptyTitle().isEmpty(); }));
    EXPECT_EQ(emptyTitle(), L10n::shell(ShellUIKey::browser_noResults));
    page.setFilter(KnowledgeLibraryFilter::all);
    ASSERT_TRUE(eventually([&] { return page.displayed() && page.shownItems().size() == 400; }));
    applyApplicationAppearance(AppAppearance::Appearance::dark);
    settle();
    shoot("knowledge-library-dark.png");

    // Deleting the open note moves it to the knowledge trash at once; undo brings it back.
    const KnowledgeLibraryItem victim = page.shownItems().first();
    page.requestDeletion({victim});
    ASSERT_TRUE(eventually([&] { return page.displayed() && page.shownItems().size() == 399; }));
    EXPECT_FALSE(QFile::exists(*victim.note->notePath));
    ASSERT_TRUE(deletion.undoEntry().has_value());
    // The page's undo bar is busy until the deletion has listed the trash again.
    ASSERT_TRUE(eventually([&] { return !deletion.busy(); }));
    services.undoDeletion([&](const QString &) { page.reload(); });
    ASSERT_TRUE(eventually([&] { return page.displayed() && page.shownItems().size() == 400; }));
    EXPECT_TRUE(QFile::exists(*victim.note->notePath));
    applyApplicationAppearance(std::nullopt);

    KnowledgePlaybookView playbook;
    ASSERT_EQ(playbook.plugins().size(), 5u);
    for (const auto &plugin : playbook.plugins()) EXPECT_TRUE(plugin.link.startsWith(QStringLiteral("https://")));
    playbook.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&playbook));
    settle();
    shoot("knowledge-playbook-light.png");
    QTest::keyClick(&playbook, Qt::Key_Escape);
    EXPECT_FALSE(playbook.isVisible());
}

// A knowledge folder beyond the scan's bound: the Knowledge Base counts the
// notes it leaves out, and a search of the whole folder, with its progress and
// Stop, finds the 3,400th of 3,500 notes, which opens from its row.
TEST(KnowledgePages, AFolderBeyondTheBoundCountsWhatIsLeftOutAndSearchesTheRest) {
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath() + QStringLiteral("/Knowledge");
    for (int i = 1; i <= 3500; ++i)
        write(root + QStringLiteral("/n%1.md").arg(i, 4, 10, QLatin1Char('0')),
              QStringLiteral("# Note %1\n\nword%1 about the harbour\n").arg(i).toUtf8());
    platform::UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    VaultConnection connection(defaults, dir.filePath(QStringLiteral("Managed")));
    connection.connect(root);
    KnowledgeWorkspaceModel model(dir.filePath(QStringLiteral("workspace")), tessaron::testing::testOcr(), &connection,
                                  [] { return false; });
    QString opened;
    NoteEditorHooks hooks;
    hooks.open = [&opened](const QString &path, const QString &) {
        opened = path;
        return QtFuture::makeReadyFuture(std::shared_ptr<NoteEditorModel>());
    };
    model.setNoteEditorHooks(hooks);
    bool refreshed = false;
    model.refresh(false).then([&] { refreshed = true; });
    ASSERT_TRUE(eventually([&] { return refreshed; }));
    ASSERT_TRUE(model.isLibraryLimited());

    WorkspaceNavigation navigation(WorkspacePageSet{}, WorkspaceLeaveHooks{});
    navigation.navigate(WorkspacePage::archived);
    KnowledgeLibraryView page(model, navigation, {}, tessaron::testing::testRenderers(), {}, {}, {}, {});
    page.resize(1180, 760);
    page.show();
    ASSERT_TRUE(eventually([&] { return page.displayed() && page.shownItems().size() == 3000; }));
    auto *count = page.findChild<QLabel *>(QStringLiteral("articleCount"));
    ASSERT_TRUE(count);
    EXPECT_EQ(count->text(), L10n::count(ShellUIKey::library_countLimited, 500, {"3000", "500"}));
    EXPECT_TRUE(count->text().contains(QStringLiteral("500")));
    // Nothing of it is cut off in the narrow list column.
    EXPECT_GE(count->height(), count->heightForWidth(count->width()));
    auto *notice = page.findChild<QLabel *>(QStringLiteral("libraryLimitNotice"));
    ASSERT_TRUE(notice && notice->isVisible());
    EXPECT_EQ(notice->text(), model.libraryNotice());
    EXPECT_TRUE(notice->text().contains(QStringLiteral("500")));

    navigation.setQuery(QStringLiteral("word3400"));
    ASSERT_TRUE(eventually([&] { return page.displayed() && page.displayed()->query == "word3400"; }));
    EXPECT_TRUE(page.shownItems().isEmpty()) << "the index cannot answer";
    auto *start = page.findChild<QPushButton *>(QStringLiteral("libraryFolderSearchStart"));
    ASSERT_TRUE(start);
    ASSERT_TRUE(eventually([&] { return start->isVisible(); }));
    start->click();
    EXPECT_TRUE(page.folderSearch()->running());
    auto *stop = page.findChild<QPushButton *>(QStringLiteral("libraryFolderSearchStop"));
    ASSERT_TRUE(stop);
    EXPECT_TRUE(stop->isVisible()) << "a running search can be stopped";
    ASSERT_TRUE(eventually([&] { return !page.folderSearch()->running(); }));
    EXPECT_EQ(page.folderSearch()->total(), 500);
    ASSERT_EQ(page.folderHits()->count(), 1);
    EXPECT_TRUE(page.folderHits()->item(0)->text().startsWith(QStringLiteral("Note 3400")));
    auto *status = page.findChild<QLabel *>(QStringLiteral("libraryFolderSearchStatus"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text(), L10n::count(ShellUIKey::library_folderSearchFound, 1));
    settle();
    shoot("knowledge-library-folder-search.png");
    const QRect row = page.folderHits()->visualItemRect(page.folderHits()->item(0));
    QTest::mouseClick(page.folderHits()->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_TRUE(eventually([&] { return opened == root + QStringLiteral("/n3400.md"); })) << opened.toStdString();

    // Other words: the hits of the last ones go; Stop keeps what was found.
    navigation.setQuery(QStringLiteral("harbour"));
    ASSERT_TRUE(eventually([&] { return page.displayed() && page.displayed()->query == "harbour"; }));
    EXPECT_FALSE(page.folderSearch()->started());
    EXPECT_EQ(page.folderHits()->count(), 0);
    start->click();
    stop->click();
    EXPECT_FALSE(page.folderSearch()->running());
    EXPECT_TRUE(page.folderSearch()->stopped() || page.folderSearch()->searched() == 500);
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tessaron-knowledge-pages-XXXXXX"));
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
