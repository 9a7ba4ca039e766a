// The capture-note editor over a real workspace: what it offers before and
// after saving; the picture of the view is saved beside the test.
#include "knowledge_pages/review/capture_note_view.h"
#include "tests/support/ai_client_source.h"

#include "knowledge/store/knowledge_workspace_store.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "platform/user_defaults.h"
#include "knowledge_pages/vault_connection.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "knowledge_pages/review/capture_note_model.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include "tests/support/test_ocr.h"

using namespace tessaron;

TEST(CaptureNoteView, OffersSavingThenTheNote) {
    QTemporaryDir folder;
    platform::UserDefaults defaults(folder.filePath(QStringLiteral("defaults.json")));
    VaultConnection connection(defaults, folder.filePath(QStringLiteral("Knowledge")));
    connection.restoreBookmark();
    KnowledgeWorkspaceModel workspace(folder.filePath(QStringLiteral("workspace")), tessaron::testing::testOcr(),
                                      &connection, [] { return false; });
    auto wait = [](auto future) {
        QElapsedTimer clock;
        clock.start();
        while (!future.isFinished() && clock.elapsed() < 20'000) QCoreApplication::processEvents();
        return future;
    };
    const KnowledgeDraft draft =
        wait(workspace.withStore([](KnowledgeWorkspaceStore &store) {
            return store.collectText(QStringLiteral("Words worth keeping."), QStringLiteral("Reader"), referenceNow(),
                                     QStringLiteral("Selection"), false);
        })).result();
    wait(workspace.refresh());
    CaptureNoteModel model(draft, {}, {}, &workspace, nullptr, {}, tessaron::testing::testAIClientSource());
    int closed = 0;
    CaptureNoteView view(model, connection, [&] { ++closed; }, {});
    view.resize(900, 640);
    view.show();
    auto *close = view.findChild<QPushButton *>(QStringLiteral("knowledge.capture.close"));
    auto *save = view.findChild<QPushButton *>(QStringLiteral("knowledge.capture.save"));
    ASSERT_TRUE(close && save);
    EXPECT_EQ(close->text(), L10n::knowledge(KnowledgeUIKey::capture_keepInInbox));
    EXPECT_TRUE(save->isEnabled());
    view.grab().toImage().save(QDir::current().filePath(QStringLiteral("capture-note-view.png")));
    save->click();
    QElapsedTimer clock;
    clock.start();
    while (!model.result() && clock.elapsed() < 20'000) QCoreApplication::processEvents();
    while (model.saving() && clock.elapsed() < 20'000) QCoreApplication::processEvents();
    ASSERT_TRUE(model.result()) << model.status().toStdString();
    EXPECT_EQ(close->text(), L10n::knowledge(KnowledgeUIKey::action_done));
    auto *status = view.findChild<QLabel *>(QStringLiteral("knowledge.capture.status"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text(), model.status());
    EXPECT_EQ(status->palette().color(QPalette::WindowText), view.palette().color(QPalette::PlaceholderText))
        << "a status that is no failure is secondary";
    EXPECT_FALSE(save->isVisible());
    view.closeTapped();
    EXPECT_EQ(closed, 1);
    view.grab().toImage().save(QDir::current().filePath(QStringLiteral("capture-note-view-saved.png")));
}
