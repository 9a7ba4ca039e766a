// A selected passage saved into the knowledge folder and the studio: the
// note file as written, the refusals that leave it untouched, the list and
// its search, a new work, and a work changed since it was listed.
#include "selection/selection_capture_model.h"
#include "tests/support/ai_client_source.h"
#include "selection/selection_capture_view.h"

#include "knowledge/notes/note_file_store.h"
#include "knowledge/store/content_draft_error.h"
#include "knowledge_pages/note_editor/note_editor_model.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "knowledge_pages/vault_connection.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "platform/user_defaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include "tests/support/test_ocr.h"

using namespace tessaron;

namespace {

template <typename T> T await(QFuture<T> future) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 20000));
    if constexpr (!std::is_void_v<T>) return future.result();
}

template <typename T> QFuture<T> ready(T value) {
    return QtFuture::makeReadyFuture(std::move(value));
}

class Capture : public ::testing::Test {
  protected:
    void SetUp() override {
        defaults = std::make_unique<platform::UserDefaults>(folder.filePath(QStringLiteral("defaults.json")));
        root = folder.filePath(QStringLiteral("Knowledge"));
        QDir().mkpath(root);
        connection = std::make_unique<VaultConnection>(*defaults, root);
        connection->restoreBookmark();
        workspace = std::make_unique<KnowledgeWorkspaceModel>(folder.filePath(QStringLiteral("workspace")),
                                                              tessaron::testing::testOcr(), connection.get(),
                                                              [] { return false; });
        await(workspace->refresh());
    }

    // A note in the folder, as the workspace lists it.
    KnowledgeLibraryItem note(const QByteArray &markdown) {
        QDir(root).mkpath(QStringLiteral("摘录-note"));
        QFile file(root + QStringLiteral("/摘录-note/笔记.md"));
        file.open(QIODevice::WriteOnly);
        file.write(markdown);
        file.close();
        const NoteDocument document = NoteFileStore(root).read(file.fileName());
        KnowledgeDraft draft(QUuid::createUuid(), referenceNow(), QStringLiteral("Reading Notes"), QString());
        draft.state = KnowledgeDraft::State::archived;
        draft.notePath = document.url;
        draft.noteFingerprint = document.fingerprint;
        KnowledgeLibraryItem item;
        item.id = QStringLiteral("note:") + draft.id.toString();
        item.note = draft;
        return item;
    }
    QByteArray noteFile() const {
        QFile file(root + QStringLiteral("/摘录-note/笔记.md"));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }
    std::unique_ptr<SelectionCaptureModel> model(const QString &text = QStringLiteral("first line\r\nsecond_line")) {
        return std::make_unique<SelectionCaptureModel>(SelectedPassage{text, QStringLiteral("Editor")}, *workspace,
                                                       studio, tessaron::testing::testAIClientSource());
    }
    static bool settle(SelectionCaptureModel &m) {
        return QTest::qWaitFor([&] { return !m.busy(); }, 20000);
    }

    QTemporaryDir folder;
    QString root;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<VaultConnection> connection;
    std::unique_ptr<KnowledgeWorkspaceModel> workspace;
    // The studio part the models of a test are made with.
    SelectionStudioHooks studio;
};

} // namespace

TEST_F(Capture, AppendsToANoteAfterASeparator) {
    const QByteArray original = "---\ntitle: Reading Notes\n---\n\n# Reading Notes\n\nold body\n";
    const KnowledgeLibraryItem item = note(original);
    auto m = model();
    m->append(item);
    ASSERT_TRUE(settle(*m));
    ASSERT_TRUE(m->error().isEmpty()) << m->error().toStdString();
    ASSERT_TRUE(m->saved() && m->saved()->note);
    EXPECT_EQ(m->savedTitle(), QStringLiteral("Reading Notes"));
    const QString quote = QStringLiteral("> first line\n> second\\_line\n\n") +
                          L10n::ai(AIUIKey::selection_source, {QStringLiteral("Editor")});
    EXPECT_EQ(QString::fromUtf8(noteFile()),
              QString::fromUtf8(original) + QStringLiteral("\n\n---\n\n") + quote + QStringLiteral("\n"));
    // Saved once: a second append writes nothing more.
    const QByteArray after = noteFile();
    m->append(item);
    EXPECT_TRUE(settle(*m));
    EXPECT_EQ(noteFile(), after);
}

TEST_F(Capture, RefusalsLeaveTheNoteAsItWas) {
    const QByteArray original = "# Reading Notes\n\nold body\n";
    KnowledgeLibraryItem item = note(original);

    // Blank text.
    auto blank = model(QStringLiteral(" \n\t "));
    blank->append(item);
    ASSERT_TRUE(settle(*blank));
    EXPECT_FALSE(blank->error().isEmpty());
    EXPECT_FALSE(blank->saved());

    // Changed since it was listed.
    KnowledgeLibraryItem stale = item;
    stale.note->noteFingerprint = QStringLiteral("0000");
    auto conflicting = model();
    conflicting->append(stale);
    ASSERT_TRUE(settle(*conflicting));
    EXPECT_FALSE(conflicting->error().isEmpty());

    // Open in the workspace's note editor.
    std::shared_ptr<NoteEditorModel> editor = await(NoteEditorModel::open(
        *item.note->notePath, root, workspace->noteEditsDirectory(), tessaron::testing::testAIClientSource()));
    workspace->setNoteEditor(editor);
    auto editing = model();
    editing->append(item);
    ASSERT_TRUE(settle(*editing));
    EXPECT_EQ(editing->error(), L10n::ai(AIUIKey::selection_finishEditing));
    EXPECT_EQ(noteFile(), original);
    // Once the editor is closed with nothing unsaved, the same item goes through.
    workspace->setNoteEditor(nullptr);
    editing->append(item);
    ASSERT_TRUE(settle(*editing));
    EXPECT_TRUE(editing->saved());
    EXPECT_NE(noteFile(), original);

    // Neither a work nor a note with a path.
    auto missing = model();
    missing->append(KnowledgeLibraryItem{});
    ASSERT_TRUE(settle(*missing));
    EXPECT_FALSE(missing->error().isEmpty());
}

TEST_F(Capture, ListsWorksAndNotesAndSearchesTheirTitles) {
    LibraryDraftVersion version;
    version.id = QUuid::createUuid();
    version.title = QStringLiteral("Essay on Rivers");
    version.updatedAt = 10;
    studio.listDrafts = [version] { return ready(QList<LibraryDraftVersion>{version}); };
    auto m = model();
    m->load();
    ASSERT_TRUE(settle(*m));
    ASSERT_EQ(m->items().size(), 1);
    SelectionCaptureView view(
        *m, true, [] {}, [] {});
    ASSERT_EQ(view.rows().size(), 1);
    view.searchField()->setText(QStringLiteral("  RIVERS "));
    EXPECT_EQ(m->visibleItems().size(), 1);
    view.searchField()->setText(QStringLiteral("   "));
    EXPECT_EQ(m->visibleItems().size(), 1);
    view.searchField()->setText(QStringLiteral("mountains"));
    EXPECT_TRUE(m->visibleItems().isEmpty());
    EXPECT_TRUE(view.rows().isEmpty());
}

TEST_F(Capture, CollectsANewWorkOnce) {
    int saves = 0;
    QString title, body;
    studio.saveNewWork = [&](const QString &t, const QString &b) {
        ++saves;
        title = t;
        body = b;
        LibraryDraftVersion stored;
        stored.id = QUuid::createUuid();
        stored.title = t;
        stored.body = b;
        return ready(stored);
    };
    auto m = model(QStringLiteral("\n\nA title line that is longer than sixty characters, so it is cut there\nrest"));
    m->collect();
    ASSERT_TRUE(settle(*m));
    ASSERT_TRUE(m->saved() && m->saved()->work);
    EXPECT_EQ(title, QStringLiteral("A title line that is longer than sixty characters, so it is "));
    EXPECT_TRUE(body.startsWith(QStringLiteral("> \n> \n> A title line")));
    m->collect();
    EXPECT_TRUE(settle(*m));
    EXPECT_EQ(saves, 1);
}

TEST_F(Capture, AWorkChangedSinceItWasListedIsRefused) {
    studio.append = [](const QString &, const LibraryDraftVersion &) {
        QPromise<LibraryDraftVersion> promise;
        promise.start();
        promise.setException(std::make_exception_ptr(ContentDraftError(ContentDraftError::conflict)));
        promise.finish();
        return promise.future();
    };
    KnowledgeLibraryItem item;
    LibraryWork work;
    work.versions.append(LibraryDraftVersion{});
    item.work = work;
    auto m = model();
    m->append(item);
    ASSERT_TRUE(settle(*m));
    EXPECT_EQ(m->error(), L10n::describe(ContentDraftError(ContentDraftError::conflict)));
    EXPECT_FALSE(m->saved()); // may be retried
}
