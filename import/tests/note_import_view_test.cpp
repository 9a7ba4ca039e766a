#include "import/note_import_view.h"

#include "import/tests/import_test_support.h"
#include "tasks/task_log.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolButton>
#include "tests/support/test_ocr.h"

namespace tessaron {
namespace {

using namespace testing;

QPushButton *button(QWidget &sheet, KnowledgeUIKey key) {
    for (QPushButton *candidate : sheet.findChildren<QPushButton *>())
        if (candidate->text() == L10n::knowledge(key)) return candidate;
    return nullptr;
}

bool waitIdle(const NoteImportModel &model) {
    QDeadlineTimer deadline(300'000);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!model.busy()) return true;
    }
    return false;
}

class NoteImportViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        useBuildResources();
        host.knowledgeRoot = [this] { return vault.path(); };
        host.refresh = [](std::function<void(std::exception_ptr)> done) { done(nullptr); };
    }
    QString write(const QString &name, const QByteArray &bytes) {
        const QString path = sources.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
        return path;
    }
    QTemporaryDir sources, vault, logFolder;
    ExperienceTasks tasks{logFolder.filePath(QStringLiteral("tasks.json"))};
    NoteImportHost host;
};

TEST_F(NoteImportViewTest, ListHeightFollowsTheItemCount) {
    for (const auto &[count, height] : std::vector<std::pair<int, int>>{{0, 70}, {1, 70}, {5, 302}, {6, 302}}) {
        QStringList paths;
        for (int i = 0; i < count; ++i) paths << sources.filePath(QStringLiteral("%1.md").arg(i));
        NoteImportView sheet(NoteImportModel::make(paths, nullptr, tasks, tessaron::testing::testOcr()), host);
        EXPECT_EQ(sheet.findChild<QListWidget *>()->height(), height) << count;
        EXPECT_EQ(button(sheet, KnowledgeUIKey::import_retrySave)->isVisibleTo(&sheet), false) << count;
    }
}

TEST_F(NoteImportViewTest, ThreeFilesThroughTheSheet) {
    // A note with a warning keeps the sheet open after the automatic save.
    const QStringList paths = {
        write(QStringLiteral("Meeting notes.md"), "# Meeting\n\nSee ![chart](https://example.com/c.png).\n"),
        write(QStringLiteral("Quarterly report.docx"),
              fileBytes(converterData(QStringLiteral("formats/document.docx")))),
        write(QStringLiteral("Damaged.pdf"), "%PDF-1.4 truncated"),
    };
    auto model = NoteImportModel::make(paths, nullptr, tasks, tessaron::testing::testOcr());
    model->setPdfWorker(QStringLiteral(PDF_WORKER_PROBE));
    bool closed = false;
    auto *sheet = new NoteImportView(model, host);
    QObject::connect(sheet, &QDialog::finished, [&] { closed = true; });
    sheet->show();
    ASSERT_TRUE(model->busy());
    EXPECT_FALSE(button(*sheet, KnowledgeUIKey::action_close)->isEnabled());
    sheet->reject(); // Escape while busy does nothing
    EXPECT_TRUE(sheet->isVisible());
    ASSERT_TRUE(waitIdle(*model));

    EXPECT_FALSE(closed);
    EXPECT_TRUE(button(*sheet, KnowledgeUIKey::action_close)->isEnabled());
    EXPECT_TRUE(button(*sheet, KnowledgeUIKey::import_retry)->isVisibleTo(sheet)); // the damaged PDF
    auto *list = sheet->findChild<QListWidget *>();
    ASSERT_EQ(list->count(), 3);
    EXPECT_TRUE(list->item(0)->text().endsWith(L10n::knowledge(KnowledgeUIKey::import_unreadable)));
    EXPECT_TRUE(list->item(2)->text().endsWith(L10n::knowledge(KnowledgeUIKey::import_saved)));

    // Selecting the saved Markdown note shows its warning and, opened, its preview.
    list->setCurrentRow(1);
    auto *toggle = sheet->findChild<QToolButton *>();
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->isVisibleTo(sheet));
    toggle->setChecked(true);
    list->setCurrentRow(2);
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet->findChild<QTextBrowser *>()->toPlainText().contains(QStringLiteral("Quarterly report")));
    const QByteArray shot = qgetenv("TESSARON_IMPORT_SHEET_SHOT");
    if (!shot.isEmpty()) sheet->grab().save(QString::fromLocal8Bit(shot));
    sheet->close();
    delete sheet;
}

// A clean import closes the sheet and shows the library, where the import
// selected its first note; one that leaves work undone keeps the sheet open
// and the page where it was.
TEST_F(NoteImportViewTest, ACleanImportShowsItsNoteInTheLibrary) {
    const struct {
        const char *name;
        QString file;
        QByteArray bytes;
        bool clean;
    } cases[] = {
        {"document", QStringLiteral("Quarterly report.docx"),
         fileBytes(converterData(QStringLiteral("formats/document.docx"))), true},
        {"Markdown", QStringLiteral("Plain.md"), "# Plain\n\nNothing linked.\n", true},
        {"with a warning", QStringLiteral("Linked.md"), "# Linked\n\n![c](https://example.com/c.png)\n", false},
        {"unreadable", QStringLiteral("Damaged.pdf"), "%PDF-1.4 truncated", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int shown = 0;
        std::optional<QString> selected;
        host.showLibrary = [&] { ++shown; };
        host.showImported = [&](std::optional<QString> id) { selected = id; };
        auto model = NoteImportModel::make({write(c.file, c.bytes)}, nullptr, tasks, tessaron::testing::testOcr());
        model->setPdfWorker(QStringLiteral(PDF_WORKER_PROBE));
        bool closed = false;
        QPointer<NoteImportView> sheet = new NoteImportView(model, host); // deletes itself when closed
        QObject::connect(sheet, &QDialog::finished, [&] { closed = true; });
        sheet->show();
        ASSERT_TRUE(waitIdle(*model));
        QCoreApplication::processEvents();
        EXPECT_EQ(closed, c.clean);
        EXPECT_EQ(shown, c.clean ? 1 : 0);
        if (c.clean) {
            ASSERT_TRUE(selected.has_value());
            EXPECT_TRUE(selected->startsWith(QStringLiteral("note:")));
        }
        if (sheet) sheet->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A page built to keep the HTML parser busy for hours, stopped with the
// sheet's Stop Import: the run ends at once in the import's words, in the
// sheet and in the task log, and the sheet can close.
TEST_F(NoteImportViewTest, StopImportEndsAHostilePage) {
    QByteArray html;
    for (int i = 0; i < 1'000'000; ++i) html += "<span><div></span>";
    QTemporaryDir logFolder;
    ExperienceTasks log(logFolder.filePath(QStringLiteral("tasks.json")));
    auto model =
        NoteImportModel::make({write(QStringLiteral("nested.html"), html)}, nullptr, log, tessaron::testing::testOcr());
    auto *sheet = new NoteImportView(model, host);
    sheet->show();
    ASSERT_TRUE(model->busy());
    QPushButton *stop = button(*sheet, KnowledgeUIKey::import_stop);
    ASSERT_NE(stop, nullptr);
    // Pressed once the conversion is under way.
    QDeadlineTimer underWay(300);
    while (!underWay.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(stop->isVisible());
    stop->click();
    ASSERT_TRUE(waitIdle(*model));
    const QString cancelled = L10n::knowledge(KnowledgeUIKey::import_cancelled);
    auto *list = sheet->findChild<QListWidget *>();
    ASSERT_EQ(list->count(), 1);
    EXPECT_TRUE(list->item(0)->text().endsWith(cancelled)) << list->item(0)->text().toStdString();
    EXPECT_FALSE(stop->isVisible());
    ASSERT_FALSE(log.entries().empty());
    EXPECT_EQ(log.entries().front().state, QStringLiteral("cancelled"));
    EXPECT_TRUE(button(*sheet, KnowledgeUIKey::action_close)->isEnabled());
    const QByteArray shot = qgetenv("TESSARON_IMPORT_SHEET_SHOT");
    if (!shot.isEmpty()) sheet->grab().save(QString::fromLocal8Bit(shot));
    sheet->close();
    delete sheet;
}

} // namespace
} // namespace tessaron
