#include "knowledge_pages/knowledge_workspace_model.h"
#include "knowledge_pages/note_editor/note_editor_model.h"
#include "tests/support/ai_client_source.h"
#include "tests/support/test_ocr.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_page_set.h"

#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QTemporaryDir>

using namespace tessaron;
using P = WorkspacePage;

namespace {

TEST(WorkspacePages, RawValuesAreTheChineseTitlesAndNothingElse) {
    ASSERT_EQ(WorkspacePages::allCases().size(), 19u);
    QSet<QString> raws;
    for (P page : WorkspacePages::allCases()) {
        raws.insert(WorkspacePages::rawValue(page));
        EXPECT_EQ(WorkspacePages::fromRawValue(WorkspacePages::rawValue(page)), page);
    }
    EXPECT_EQ(raws.size(), 19);
    EXPECT_EQ(WorkspacePages::rawValue(P::library), QStringLiteral("截图图库"));
    EXPECT_EQ(WorkspacePages::rawValue(P::about), QStringLiteral("关于 Tessaron"));
    for (const char *text : {"library", "Screenshot Library", "", "截图图库 ", "settings"})
        EXPECT_FALSE(WorkspacePages::fromRawValue(QString::fromUtf8(text))) << text;

    QSet<P> sections;
    for (P page : WorkspacePages::allCases())
        if (WorkspacePages::isSettingsSection(page)) sections.insert(page);
    EXPECT_EQ(sections, (QSet<P>{P::ai, P::connection, P::settings, P::privacy}));
    EXPECT_EQ(WorkspacePages::symbol(P::archived), QStringLiteral("books.vertical"));
    EXPECT_EQ(WorkspacePages::caseName(P::archived), QStringLiteral("archived"));
}

TEST(WorkspaceRoutes, EachPageGetsBackWhatItHadWhenLeft) {
    WorkspaceNavigation nav(WorkspacePageSet{}, WorkspaceLeaveHooks{});
    struct Step {
        const char *what;
        P to;
        std::optional<QString> project;
        QString typeBefore; // query typed on the page being left
        P page;
        QString query;
        QString projectAfter;
    };
    const Step steps[] = {
        {"never-left page starts empty", P::inbox, std::nullopt, QStringLiteral("home words"), P::inbox, {}, {}},
        {"a given project wins",
         P::timeline,
         QStringLiteral("Alpha"),
         QStringLiteral("inbox words"),
         P::timeline,
         {},
         QStringLiteral("Alpha")},
        {"inbox is given back its query",
         P::inbox,
         std::nullopt,
         QStringLiteral("t"),
         P::inbox,
         QStringLiteral("inbox words"),
         {}},
        {"search carries the query of the page left",
         P::search,
         std::nullopt,
         QStringLiteral("carried"),
         P::search,
         QStringLiteral("carried"),
         {}},
        {"search never restores its own query",
         P::home,
         std::nullopt,
         QStringLiteral("carried"),
         P::home,
         QStringLiteral("home words"),
         {}},
        {"", P::search, std::nullopt, QStringLiteral("fresh"), P::search, QStringLiteral("fresh"), {}},
        {"the same page keeps what it has",
         P::search,
         std::nullopt,
         QStringLiteral("again"),
         P::search,
         QStringLiteral("again"),
         {}},
        {"timeline gets back its query and project",
         P::timeline,
         std::nullopt,
         {},
         P::timeline,
         QStringLiteral("t"),
         QStringLiteral("Alpha")},
        {"studio opens the knowledge library, empty",
         P::studio,
         QStringLiteral("ignored"),
         QStringLiteral("tl"),
         P::archived,
         {},
         {}},
    };
    for (const Step &s : steps) {
        nav.setQuery(s.typeBefore);
        nav.navigate(s.to, s.project);
        EXPECT_EQ(nav.page(), s.page) << s.what;
        EXPECT_EQ(nav.query(), s.query) << s.what;
        EXPECT_EQ(nav.project(), s.projectAfter) << s.what;
    }
    // The studio switch recorded the timeline's route under the timeline, never under the studio.
    EXPECT_EQ(nav.route(P::timeline)->query, QStringLiteral("tl"));
    EXPECT_FALSE(nav.route(P::studio));
    EXPECT_TRUE(nav.knowledge().writing);
    EXPECT_FALSE(nav.knowledge().selectedID);
    // Staying on search added nothing to the history.
    int searchToSearch = 0;
    for (int i = 1; i < nav.history().size(); ++i)
        if (nav.history()[i].page == P::search && nav.history()[i - 1].page == P::search) ++searchToSearch;
    EXPECT_EQ(searchToSearch, 0);
}

TEST(WorkspaceRoutes, HistoryKeepsTheLatestFortyAndBrowsersLastPerPage) {
    WorkspaceNavigation nav(WorkspacePageSet{}, WorkspaceLeaveHooks{});
    for (int i = 0; i < 41; ++i) {
        nav.setQuery(QString::number(i));
        nav.navigate(i % 2 ? P::home : P::inbox);
    }
    ASSERT_EQ(nav.history().size(), 40);
    EXPECT_EQ(nav.history().first().query, QStringLiteral("1"));
    EXPECT_EQ(nav.history().last().query, QStringLiteral("40"));

    KnowledgeBrowsingSession &a = nav.browser(P::inbox);
    a.selectedID = QUuid::createUuid();
    EXPECT_EQ(&nav.browser(P::inbox), &a);
    EXPECT_NE(&nav.browser(P::skipped), &a);
    EXPECT_FALSE(nav.browser(P::skipped).selectedID);
}

// A capture-note editor whose outcome the test decides.
class FakeEditor : public CaptureNoteEditing {
  public:
    std::optional<QUuid> id = QUuid::createUuid();
    bool isSaving = false, isAnalyzing = false, commits = true;
    int cancelled = 0;
    std::optional<QUuid> draftID() const override { return id; }
    bool saving() const override { return isSaving; }
    bool analyzing() const override { return isAnalyzing; }
    QString status() const override { return QStringLiteral("disk full"); }
    void commitEdits(std::function<void(bool)> done) override { done(commits); }
    void cancelTasks() override { ++cancelled; }
};

TEST(WorkspaceLeave, ChatStudioAndEditorsRefuseWithTheirReasons) {
    bool chatOK = true;
    std::function<void(bool, QString)> pendingFlush;
    WorkspaceLeaveHooks hooks;
    hooks.chatSavePendingChanges = [&](QString &status) {
        status = QStringLiteral("chat is answering");
        return chatOK;
    };
    hooks.studioFlush = [&](std::function<void(bool, QString)> done) { pendingFlush = std::move(done); };
    WorkspaceNavigation nav(WorkspacePageSet{}, hooks);

    // The chat refuses: its status is the message, nothing moves.
    chatOK = false;
    std::optional<bool> result;
    nav.requestNavigation(P::inbox, std::nullopt, [&](bool ok) { result = ok; });
    EXPECT_EQ(result, false);
    EXPECT_EQ(nav.message(), QStringLiteral("chat is answering"));
    EXPECT_FALSE(nav.transitioning());
    EXPECT_EQ(nav.page(), P::home);

    // While the studio saves, a second leave is refused without touching the message.
    chatOK = true;
    result.reset();
    nav.requestNavigation(P::inbox, std::nullopt, [&](bool ok) { result = ok; });
    EXPECT_TRUE(nav.transitioning());
    nav.setMessage(QStringLiteral("kept"));
    std::optional<bool> second;
    nav.prepareToLeave([&](bool ok) { second = ok; });
    EXPECT_EQ(second, false);
    EXPECT_EQ(nav.message(), QStringLiteral("kept"));
    pendingFlush(false, QStringLiteral("studio busy"));
    EXPECT_EQ(result, false);
    EXPECT_EQ(nav.message(), QStringLiteral("studio busy"));
    EXPECT_FALSE(nav.transitioning());

    // The studio saves; a capture-note editor that fails to commit stays and may be discarded.
    auto editor = std::make_shared<FakeEditor>();
    editor->commits = false;
    nav.presentEditor(editor);
    pendingFlush(true, {});
    ASSERT_EQ(nav.editor(), editor);
    result.reset();
    nav.requestNavigation(P::inbox, std::nullopt, [&](bool ok) { result = ok; });
    pendingFlush(true, {});
    EXPECT_EQ(result, false);
    EXPECT_EQ(nav.message(), L10n::shell(ShellUIKey::navigation_unsavedPrefix) + QStringLiteral("disk full"));
    EXPECT_TRUE(nav.canDiscard());
    EXPECT_EQ(nav.editor(), editor);

    editor->isSaving = true;
    nav.discardEditor();
    EXPECT_EQ(nav.editor(), editor) << "no discard while saving";
    nav.requestNavigation(P::inbox);
    pendingFlush(true, {});
    EXPECT_EQ(nav.message(), L10n::shell(ShellUIKey::navigation_processing));
    editor->isSaving = false;
    nav.discardEditor();
    EXPECT_FALSE(nav.editor());
    EXPECT_FALSE(nav.canDiscard());
    EXPECT_EQ(editor->cancelled, 1);

    // A committing editor closes on leave, and the page changes.
    auto good = std::make_shared<FakeEditor>();
    nav.presentEditor(good);
    pendingFlush(true, {});
    nav.editDraft(std::make_shared<FakeEditor>(*good)); // same item: nothing happens
    EXPECT_EQ(nav.editor(), good);
    nav.requestNavigation(P::inbox);
    pendingFlush(true, {});
    EXPECT_EQ(nav.page(), P::inbox);
    EXPECT_FALSE(nav.editor());
    EXPECT_EQ(good->cancelled, 1);
    EXPECT_TRUE(nav.message().isEmpty());
}

TEST(WorkspaceLeave, NoteEditorThatIsSavingHoldsThePage) {
    WorkspaceNavigation nav(WorkspacePageSet{}, WorkspaceLeaveHooks{});
    KnowledgeWorkspaceModel model(QString(), tessaron::testing::testOcr());
    nav.setKnowledgeWorkspace(&model);
    QTemporaryDir folder;
    NoteEditorModel editor(NoteDocument::unwritten(QUuid::createUuid(), folder.path(), "note"), folder.path(),
                           folder.filePath("note-edits"), tessaron::testing::testAIClientSource());
    editor.saving = true;
    model.noteEditor = &editor;
    nav.requestNavigation(P::inbox);
    EXPECT_EQ(nav.page(), P::home);
    EXPECT_EQ(nav.message(), L10n::shell(ShellUIKey::navigation_saving));
    EXPECT_EQ(model.noteEditor, &editor);

    editor.saving = false;
    nav.requestNavigation(P::inbox);
    EXPECT_EQ(nav.page(), P::inbox);
    EXPECT_EQ(model.noteEditor, nullptr);
    EXPECT_EQ(model.noteOpenGeneration, 1);
}

TEST(WorkspaceOpeners, PictureAndQueryReachOnlyPagesThisBuildHas) {
    WorkspaceNavigation bare(WorkspacePageSet{}, WorkspaceLeaveHooks{});
    bare.setQuery(QStringLiteral("receipt"));
    bare.openPicture(QUuid::createUuid());
    bare.openQuery(P::library);
    bare.openTimeline(QDateTime::currentDateTimeUtc());
    EXPECT_EQ(bare.page(), P::home) << "no library or timeline page given";
    EXPECT_TRUE(bare.message().isEmpty());

    QUuid present = QUuid::createUuid();
    QString shownQuery;
    WorkspacePageProvider library;
    library.make = [](WorkspaceNavigation &) { return nullptr; };
    library.reveal = [&](const QUuid &id) { return id == present; };
    library.showQuery = [&](const QString &q) { shownQuery = q; };
    WorkspacePageSet pages;
    pages.add(P::library, library);
    // A page given without a view is not there either.
    WorkspacePageProvider timeline;
    timeline.reveal = [](const QUuid &) { return true; };
    pages.add(P::timeline, timeline);
    WorkspaceNavigation nav(pages, WorkspaceLeaveHooks{});

    nav.openTimeline(QDateTime::currentDateTimeUtc());
    EXPECT_EQ(nav.page(), P::home);
    nav.openPicture(QUuid::createUuid());
    EXPECT_EQ(nav.page(), P::home);
    EXPECT_EQ(nav.message(), L10n::shell(ShellUIKey::navigation_sourceMissing));
    nav.openPicture(present);
    EXPECT_EQ(nav.page(), P::library);

    nav.navigate(P::home);
    nav.setQuery(QStringLiteral("receipt"));
    nav.openQuery(P::home);
    EXPECT_EQ(nav.page(), P::home);
    nav.openQuery(P::library);
    EXPECT_EQ(nav.page(), P::library);
    EXPECT_EQ(nav.query(), QStringLiteral("receipt"));
    EXPECT_EQ(shownQuery, QStringLiteral("receipt"));
    nav.openQuery(P::search);
    EXPECT_EQ(nav.page(), P::library) << "no search page in this build";
}

} // namespace
