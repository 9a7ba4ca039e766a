#include "knowledge_pages/browser/knowledge_library_view.h"
#include "tests/support/test_ocr.h"

#include "platform/settings_schema.h"
#include "tests/support/ai_client_source.h"
#include "knowledge_pages/note_editor/note_editor_model.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "workspace/window/navigation_button.h"
#include "workspace/window/workspace_view.h"
#include "workspace/window/workspace_about_view.h"
#include "workspace/window/workspace_settings_view.h"
#include "workspace/window/workspace_sidebar.h"
#include "workspace/window/workspace_top_bar.h"
#include "appearance/symbol_icon.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_page_set.h"
#include "workspace/workspace_window_controller.h"

#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "localization/resource_verification.h"
#include "platform/user_defaults.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QDialog>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace tessaron;
using P = WorkspacePage;

namespace {

// Every settings pane but the knowledge one, each a label naming its raw value.
WorkspacePageSet settingsPanes() {
    WorkspacePageSet pages;
    for (int raw : {0, 1, 2, 3, 5, 6})
        pages.addSettingsPane(SettingsPage(raw), [raw] {
            auto *l = new QLabel(QStringLiteral("pane %1").arg(raw));
            l->setObjectName(QStringLiteral("pane"));
            return l;
        });
    return pages;
}

// A page is there when it has a view to make, or, for the settings family,
// its pane; the settings entry once any pane is.
TEST(WorkspacePageSet, APageIsThereOnlyWithItsViewOrItsPane) {
    const auto pane = [] { return new QWidget(); };
    WorkspacePageProvider viewless;
    viewless.reveal = [](const QUuid &) { return true; };
    viewless.showQuery = [](const QString &) {};
    WorkspacePageProvider full = viewless;
    full.make = [](WorkspaceNavigation &) { return new QWidget(); };

    struct Case {
        const char *name;
        std::function<void(WorkspacePageSet &)> fill;
        std::vector<P> there;
    };
    const Case cases[] = {
        {"nothing given", [](WorkspacePageSet &) {}, {P::about}},
        {"a provider without a view", [&](WorkspacePageSet &s) { s.add(P::library, viewless); }, {P::about}},
        {"a provider with a view", [&](WorkspacePageSet &s) { s.add(P::library, full); }, {P::about, P::library}},
        {"a later provider replaces one",
         [&](WorkspacePageSet &s) {
             s.add(P::chat, full);
             s.add(P::chat, viewless);
         },
         {P::about}},
        {"an empty pane factory",
         [](WorkspacePageSet &s) { s.addSettingsPane(SettingsPage::general, {}); },
         {P::about}},
        {"the capture pane alone",
         [&](WorkspacePageSet &s) { s.addSettingsPane(SettingsPage::capture, pane); },
         {P::about, P::settings}},
        {"the assistant pane",
         [&](WorkspacePageSet &s) { s.addSettingsPane(SettingsPage::assistant, pane); },
         {P::about, P::ai, P::settings}},
        {"the knowledge and privacy panes",
         [&](WorkspacePageSet &s) {
             s.addSettingsPane(SettingsPage::knowledge, pane);
             s.addSettingsPane(SettingsPage::privacy, pane);
         },
         {P::about, P::connection, P::settings, P::privacy}},
        {"the guide pane",
         [&](WorkspacePageSet &s) { s.addSettingsPane(SettingsPage::guide, pane); },
         {P::about, P::settings, P::guide}},
    };
    for (const Case &c : cases) {
        WorkspacePageSet pages;
        c.fill(pages);
        std::vector<P> there;
        for (P page : WorkspacePages::allCases())
            if (pages.isAvailable(page)) there.push_back(page);
        EXPECT_EQ(there, c.there) << c.name;
    }
}

TEST(WorkspaceSidebar, ListsTheBuiltPagesAndMarksTheSettingsFamily) {
    EXPECT_EQ(WorkspaceSidebar::expandedWidth(std::vector<double>{}), 200);
    EXPECT_EQ(WorkspaceSidebar::expandedWidth(std::vector<double>{40, 90.2}), 200);
    EXPECT_EQ(WorkspaceSidebar::expandedWidth(std::vector<double>{140.1}), 217);
    EXPECT_EQ(WorkspaceSidebar::expandedWidth(std::vector<double>{900}), 240);

    for (P page : {P::ai, P::connection, P::privacy, P::settings})
        EXPECT_TRUE(WorkspaceSidebar::isSelected(P::settings, page));
    for (P page : {P::studio, P::timeline, P::search})
        for (const SidebarGroup &g : WorkspaceSidebar::groups())
            for (P entry : g.pages) EXPECT_FALSE(WorkspaceSidebar::isSelected(entry, page));

    // Without panes or providers only the about page is there.
    auto names = [](const WorkspacePageSet &pages) {
        QStringList out;
        for (const SidebarGroup &g : WorkspaceSidebar::shownGroups(pages))
            for (P p : g.pages) out << WorkspacePages::caseName(p);
        return out;
    };
    EXPECT_EQ(names(WorkspacePageSet{}), QStringList{QStringLiteral("about")});
    WorkspacePageSet pages = settingsPanes();
    WorkspacePageProvider library;
    library.make = [](WorkspaceNavigation &) { return new QWidget(); };
    pages.add(P::library, library);
    // The guide shows the support pane of the settings.
    EXPECT_EQ(names(pages), (QStringList{QStringLiteral("library"), QStringLiteral("settings"), QStringLiteral("guide"),
                                         QStringLiteral("about")}));

    WorkspaceNavigation nav(pages, WorkspaceLeaveHooks{});
    WorkspaceSidebar sidebar(
        nav, [] { return 3; }, false);
    ASSERT_TRUE(sidebar.entry(P::library));
    EXPECT_FALSE(sidebar.entry(P::home));
    EXPECT_EQ(sidebar.entry(P::library)->objectName(), QStringLiteral("workspace.nav.library"));
    QTest::mouseClick(sidebar.entry(P::library), Qt::LeftButton);
    EXPECT_EQ(nav.page(), P::library);
    EXPECT_TRUE(sidebar.entry(P::library)->selected());
    nav.navigate(P::ai);
    EXPECT_TRUE(sidebar.entry(P::settings)->selected());
    EXPECT_FALSE(sidebar.entry(P::library)->selected());

    EXPECT_GE(sidebar.width(), 200);
    sidebar.toggleCollapsed();
    EXPECT_TRUE(sidebar.collapsed());
    EXPECT_EQ(sidebar.width(), WorkspaceSidebar::collapsedWidth);
    EXPECT_EQ(sidebar.toggle()->objectName(), QStringLiteral("workspace.sidebar.toggle"));
}

// The inbox's count is shown once it is known: never a 0 that stands for
// "not read yet".
TEST(WorkspaceSidebar, TheInboxCountShowsOnlyOnceKnown) {
    WorkspacePageSet pages;
    WorkspacePageProvider inbox;
    inbox.make = [](WorkspaceNavigation &) { return new QWidget(); };
    pages.add(P::inbox, inbox);
    WorkspaceNavigation nav(pages, WorkspaceLeaveHooks{});
    std::optional<int> count;
    WorkspaceSidebar sidebar(
        nav, [&] { return count; }, false);
    NavigationButton *entry = sidebar.entry(P::inbox);
    ASSERT_TRUE(entry);
    sidebar.refresh();
    EXPECT_EQ(entry->badge(), QString());
    EXPECT_EQ(entry->toolTip(), WorkspacePages::title(P::inbox));
    for (const int known : {0, 3}) {
        count = known;
        sidebar.refresh();
        EXPECT_EQ(entry->badge(), QString::number(known));
        EXPECT_NE(entry->toolTip(), WorkspacePages::title(P::inbox));
    }
}

TEST(WorkspaceSettingsHost, TabsFollowThePageAndTheStoredTab) {
    struct Case {
        P page;
        int stored;
        SettingsPage tab;
    };
    const Case cases[] = {
        {P::ai, 0, SettingsPage::assistant},     {P::connection, 6, SettingsPage::knowledge},
        {P::privacy, 5, SettingsPage::privacy},  {P::settings, 3, SettingsPage::guide},
        {P::settings, 7, SettingsPage::general}, {P::settings, -1, SettingsPage::general},
        {P::settings, 5, SettingsPage::capture},
    };
    for (const Case &c : cases) EXPECT_EQ(WorkspaceSettingsView::currentTab(c.page, c.stored), c.tab);

    WorkspaceNavigation nav(settingsPanes(), WorkspaceLeaveHooks{});
    nav.navigate(P::ai);
    WorkspaceSettingsView host(nav);
    // Only tabs with a pane, in display order, named by their raw values.
    QStringList ids;
    for (SettingsPage tab : WorkspaceSettingsView::tabs())
        if (NavigationButton *b = host.tabButton(tab)) ids << b->objectName();
    EXPECT_EQ(ids, (QStringList{QStringLiteral("settings.section.0"), QStringLiteral("settings.section.5"),
                                QStringLiteral("settings.section.6"), QStringLiteral("settings.section.2"),
                                QStringLiteral("settings.section.1")}));
    EXPECT_EQ(WorkspaceSettingsView::tabs().size(), 6u);
    EXPECT_TRUE(host.tabButton(SettingsPage::assistant)->selected());
    auto paneText = [&] { return host.pane()->findChild<QLabel *>(QStringLiteral("pane"))->text(); };
    EXPECT_EQ(paneText(), QStringLiteral("pane 2"));

    // A refused move keeps the pane, though the tab is stored at once.
    WorkspaceLeaveHooks refusing;
    refusing.chatSavePendingChanges = [](QString &) { return false; };
    WorkspaceNavigation held(settingsPanes(), refusing);
    held.navigate(P::ai);
    WorkspaceSettingsView heldHost(held);
    heldHost.select(SettingsPage::general);
    EXPECT_EQ(held.settingsTab(), 0);
    EXPECT_EQ(held.page(), P::ai);

    QTest::mouseClick(host.tabButton(SettingsPage::capture), Qt::LeftButton);
    EXPECT_EQ(nav.page(), P::settings);
    EXPECT_EQ(nav.settingsTab(), 5);
    EXPECT_EQ(paneText(), QStringLiteral("pane 5"));
    QPointer<QWidget> capturePane = host.pane();
    host.select(SettingsPage::shortcuts);
    // The old pane is gone from view at once, not when its deletion comes round.
    EXPECT_TRUE(!capturePane || capturePane->isHidden());
    host.select(SettingsPage::capture);
    EXPECT_NE(host.pane(), capturePane) << "each tab change builds a fresh pane";
    // The guide has no tab: stored as 3, it shows on the settings page with no tab selected.
    EXPECT_EQ(host.tabButton(SettingsPage::guide), nullptr);
    host.select(SettingsPage::guide);
    EXPECT_EQ(nav.settingsTab(), 3);
    for (SettingsPage tab : WorkspaceSettingsView::tabs()) {
        if (NavigationButton *b = host.tabButton(tab)) {
            EXPECT_FALSE(b->selected()) << int(tab);
        }
    }
    EXPECT_EQ(paneText(), QStringLiteral("pane 3"));
    host.select(SettingsPage::privacy);
    EXPECT_EQ(nav.page(), P::privacy);
    EXPECT_EQ(nav.settingsTab(), 3);
}

TEST(WorkspaceTopBar, SearchFormFollowsThePage) {
    WorkspaceNavigation nav(WorkspacePageSet{}, WorkspaceLeaveHooks{});
    WorkspaceTopBar bar(nav, {});
    for (P page : {P::chat, P::library, P::settings, P::vault}) EXPECT_TRUE(WorkspaceTopBar::usesCompactSearch(page));
    for (P page : {P::home, P::archived, P::search, P::inbox, P::about})
        EXPECT_FALSE(WorkspaceTopBar::usesCompactSearch(page));

    // Return on home stays; on the inbox it opens the search results, query kept.
    QTest::keyClicks(bar.field(), QStringLiteral("invoice"));
    EXPECT_EQ(nav.query(), QStringLiteral("invoice"));
    bar.submit();
    EXPECT_EQ(nav.page(), P::home);
    nav.navigate(P::inbox);
    nav.setQuery(QStringLiteral("invoice"));
    EXPECT_FALSE(bar.clearButton()->isHidden());
    bar.submit();
    EXPECT_EQ(nav.page(), P::search);
    EXPECT_EQ(nav.query(), QStringLiteral("invoice"));
    QTest::mouseClick(bar.clearButton(), Qt::LeftButton);
    EXPECT_TRUE(nav.query().isEmpty());
    EXPECT_TRUE(bar.clearButton()->isHidden());

    nav.navigate(P::library);
    EXPECT_TRUE(bar.fieldBox()->isHidden());
    EXPECT_FALSE(bar.compactButton()->isHidden());
    bar.activateSearch();
    EXPECT_EQ(nav.page(), P::search);
    EXPECT_NE(bar.field()->placeholderText(), QString());
}

TEST(WorkspaceAbout, LinksFollowTheInterfaceLanguage) {
    struct Case {
        const char *language;
        const char *site;
    };
    for (const Case &c : {Case{"zh-Hant", "zh"}, Case{"zh-Hans", "zh"}, Case{"ja", "ja"}, Case{"en", "en"},
                          Case{"de", "en"}, Case{"", "en"}})
        EXPECT_EQ(WorkspaceAboutView::siteLanguage(QString::fromLatin1(c.language)), QString::fromLatin1(c.site));
    const QString ja = QStringLiteral("ja");
    // No website is known: no made-up address is offered.
    EXPECT_FALSE(WorkspaceAboutView::websiteRoot(ja).isValid());
    EXPECT_FALSE(WorkspaceAboutView::privacyURL(ja).isValid());
    EXPECT_FALSE(WorkspaceAboutView::feedbackURL({}, ja).isValid());
    // Only a plain https address is a support page.
    for (const char *bad : {"http://help.example.com/", "https://user:pw@help.example.com/", "https:///x", "nonsense"})
        EXPECT_FALSE(WorkspaceAboutView::supportPageURL(QString::fromLatin1(bad), ja).isValid()) << bad;
    EXPECT_EQ(WorkspaceAboutView::feedbackURL(QStringLiteral("https://help.example.com/t"), ja),
              QUrl(QStringLiteral("https://help.example.com/t")));
    EXPECT_EQ(WorkspaceAboutView::versionDescription(QStringLiteral("2.4.0"), QStringLiteral("118"),
                                                     QStringLiteral("Linux 6.1")),
              QStringLiteral("Tessaron 2.4.0 (118)\nLinux 6.1"));

    WorkspaceAboutView about({});
    about.copyVersion();
    const QString first = QApplication::clipboard()->text();
    about.copyVersion();
    EXPECT_EQ(QApplication::clipboard()->text(), first);
    EXPECT_TRUE(first.startsWith(QStringLiteral("Tessaron ")));
    EXPECT_TRUE(about.copied());
    // The page names the licence the application is distributed under.
    const auto *license = about.findChild<QLabel *>(QStringLiteral("workspace.about.license"));
    ASSERT_NE(license, nullptr);
    EXPECT_EQ(license->text(), L10n::shell(ShellUIKey::about_projectLicense));
}

TEST(WorkspaceSymbols, EveryPageSymbolIsBundled) {
    for (P page : WorkspacePages::allCases()) EXPECT_TRUE(hasSymbol(WorkspacePages::symbol(page))) << int(page);
    const QPixmap pm = symbolPixmap(QStringLiteral("magnifyingglass"), 16, Qt::red);
    ASSERT_FALSE(pm.isNull());
    const QImage image = pm.toImage().convertToFormat(QImage::Format_ARGB32);
    int tinted = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 128) {
                EXPECT_EQ(qRed(image.pixel(x, y)), 255);
                EXPECT_EQ(qGreen(image.pixel(x, y)), 0);
                ++tinted;
            }
    EXPECT_GT(tinted, 10);
    EXPECT_FALSE(hasSymbol(QStringLiteral("no.such.symbol")));
}

} // namespace

namespace {

class ClosingEditor : public CaptureNoteEditing {
  public:
    bool commits = false;
    std::optional<QUuid> draftID() const override { return QUuid(); }
    bool saving() const override { return false; }
    bool analyzing() const override { return false; }
    QString status() const override { return QStringLiteral("not written"); }
    void commitEdits(std::function<void(bool)> done) override { done(commits); }
    void cancelTasks() override {}
};

TEST(WorkspaceWindow, ClosesOnlyOncePendingWorkIsSaved) {
    QTemporaryDir folder;
    KnowledgeWorkspaceModel knowledge(folder.filePath(QStringLiteral("workspace")), tessaron::testing::testOcr());
    WorkspaceWindowController controller(knowledge, {}, {}, {}, {}, {});
    controller.show(P::about);
    QMainWindow *window = controller.window();
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(controller.currentPage(), P::about);

    auto editor = std::make_shared<ClosingEditor>();
    controller.navigation().presentEditor(editor);
    ASSERT_EQ(controller.navigation().editor(), editor);
    window->close();
    EXPECT_TRUE(window->isVisible()) << "the editor could not save";
    EXPECT_TRUE(controller.navigation().message().endsWith(QStringLiteral("not written")));
    EXPECT_TRUE(controller.navigation().canDiscard());

    editor->commits = true;
    window->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 30000));
    EXPECT_FALSE(controller.navigation().editor());
    // The frame was saved under its autosave name; showing again keeps the page.
    EXPECT_TRUE(platform::UserDefaults::standard().dataValue(platform::Settings::workspaceFrame.key()));
    controller.show();
    EXPECT_EQ(controller.currentPage(), P::about);
    window->hide();
}

// The size a user gave the window comes back on the next launch, even when
// the window was never closed (a quit ends the program with it open).
TEST(WorkspaceWindow, ItsSizeIsKeptWhileItIsOpen) {
    QTemporaryDir folder;
    KnowledgeWorkspaceModel knowledge(folder.filePath(QStringLiteral("workspace")), tessaron::testing::testOcr());
    QSize chosen;
    {
        WorkspaceWindowController controller(knowledge, {}, {}, {}, {}, {});
        controller.show(P::about);
        QMainWindow *window = controller.window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // A size the window may have on this screen: between the least width
        // it is given (860 or the work area less its margins) and the work
        // area, and between its least height and the one it opened with.
        const int most = window->screen()->availableGeometry().width() - 48;
        chosen = QSize((std::min(most, 860) + most) / 2, (window->minimumHeight() + window->height()) / 2);
        ASSERT_NE(chosen, window->size());
        window->resize(chosen);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->size() == chosen; }, 10000));
        QByteArray saved;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                QMainWindow probe;
                const auto stored = platform::Settings::workspaceFrame.stored();
                return stored && probe.restoreGeometry(*stored) && probe.size() == chosen;
            },
            10000));
    }
    WorkspaceWindowController again(knowledge, {}, {}, {}, {}, {});
    EXPECT_EQ(again.window()->size(), chosen);
}

} // namespace

namespace {

class HostedEditor : public CaptureNoteEditing {
  public:
    QUuid id = QUuid::createUuid();
    std::optional<QUuid> draftID() const override { return id; }
    bool saving() const override { return false; }
    bool analyzing() const override { return false; }
    QString status() const override { return {}; }
    void commitEdits(std::function<void(bool)> done) override { done(true); }
    void cancelTasks() override {}
    QWidget *makeView(QWidget *parent, std::function<void()>) override { return new QLabel(id.toString(), parent); }
};

// The root view's status line follows the navigation and the knowledge
// workspace (a spinner while captures are collected), the capture-note editor
// replaces the page while open, and the open note shows as a sheet except on
// the knowledge library page, which embeds it.
TEST(WorkspaceRootView, StatusLineEditorHostAndNoteSheet) {
    QTemporaryDir folder;
    KnowledgeWorkspaceModel model(folder.filePath("workspace"), tessaron::testing::testOcr(), nullptr,
                                  [] { return false; });
    WorkspaceNavigation nav(WorkspacePageSet{}, WorkspaceLeaveHooks{});
    nav.setKnowledgeWorkspace(&model);
    WorkspaceWindowServices services;
    services.makeNoteEditorView = [](QWidget *parent) { return new QLabel(QStringLiteral("note"), parent); };
    WorkspaceView view(model, nav, services, false);
    auto *closeNotice = view.statusBar()->findChild<QToolButton *>(QStringLiteral("workspace.closeNotice"));
    EXPECT_TRUE(view.statusBar()->isHidden());

    model.collecting = 1;
    emit model.busyChanged();
    EXPECT_FALSE(view.statusBar()->isHidden());
    EXPECT_FALSE(view.collectingIndicator()->isHidden());
    EXPECT_TRUE(closeNotice->isHidden()) << "no closing while collecting";
    model.collecting = 0;
    nav.setMessage(QStringLiteral("refused"));
    EXPECT_TRUE(view.collectingIndicator()->isHidden());
    EXPECT_EQ(view.statusText()->text(), QStringLiteral("refused"));
    QTest::mouseClick(closeNotice, Qt::LeftButton);
    EXPECT_TRUE(view.statusBar()->isHidden());

    auto first = std::make_shared<HostedEditor>();
    nav.presentEditor(first);
    ASSERT_TRUE(view.editorView());
    EXPECT_EQ(static_cast<QLabel *>(view.editorView())->text(), first->id.toString());
    auto second = std::make_shared<HostedEditor>();
    nav.presentEditor(second);
    EXPECT_EQ(static_cast<QLabel *>(view.editorView())->text(), second->id.toString());
    nav.requestNavigation(P::home);
    EXPECT_FALSE(view.editorView());
    EXPECT_FALSE(nav.editor());

    const auto note = [&] {
        return std::make_shared<NoteEditorModel>(NoteDocument::unwritten(QUuid::createUuid(), folder.path(), "note"),
                                                 folder.path(), folder.filePath("note-edits"),
                                                 tessaron::testing::testAIClientSource());
    };
    model.setNoteEditor(note());
    ASSERT_TRUE(view.noteSheet());
    nav.navigate(P::archived);
    EXPECT_FALSE(view.noteSheet()) << "the library embeds the editor";
    nav.navigate(P::home);
    ASSERT_TRUE(view.noteSheet());
    // Dismissing asks the navigation to close the editor.
    view.noteSheet()->reject();
    EXPECT_FALSE(model.noteEditor);
    EXPECT_FALSE(view.noteSheet());
    // A dismissal after the model moved to another note leaves that note open.
    model.setNoteEditor(note());
    QDialog *sheet = view.noteSheet();
    ASSERT_TRUE(sheet);
    NoteEditorModel *other = nullptr;
    model.setNoteEditor(note());
    other = model.noteEditor;
    sheet->reject();
    EXPECT_EQ(model.noteEditor, other);
    model.setNoteEditor(nullptr);
    EXPECT_FALSE(view.noteSheet());
    services.makeNoteEditorView = {};
}

} // namespace

namespace {
// Takes the addresses the application hands to the desktop, as a browser or file manager would.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> opened;
    Q_INVOKABLE void open(const QUrl &url) { opened << url; }
};
} // namespace

TEST(WorkspaceAbout, LicensesLinkOpensTheShippedNotices) {
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    WorkspaceAboutView about({});
    auto *licenses = about.findChild<QPushButton *>(QStringLiteral("workspace.about.licenses"));
    ASSERT_NE(licenses, nullptr) << "the notices ship with the application";
    QTest::mouseClick(licenses, Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    ASSERT_EQ(catcher.opened.size(), 1);
    ASSERT_TRUE(catcher.opened.front().isLocalFile());
    const QDir notices(catcher.opened.front().toLocalFile());
    EXPECT_TRUE(notices.exists());
    EXPECT_TRUE(notices.exists(QString::fromLatin1(kRequiredNoticeFile)));
}

#include "views_test.moc"
