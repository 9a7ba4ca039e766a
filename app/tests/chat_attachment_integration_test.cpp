// Files attached to a chat question go through the application's own
// document converter, the program a user's copy runs, not a stand-in: each
// format the converter reads reaches the composer as text with the note of
// where it came from, and damaged or foreign files end in their sentences.
#include "app/chat_page.h"
#include "tests/support/ai_client_source.h"
#include "chat/attachments/chat_attachment_import.h"
#include "chat/attachments/chat_image_input.h"
#include "chat/chat_model.h"
#include "chat/runs/chat_preparation_runs.h"
#include "import/local_document_converter.h"
#include "import/tests/import_test_support.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "tasks/task_log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include "tests/support/test_ocr.h"

using namespace tessaron;
using tessaron::testing::converterData;
using tessaron::testing::fileBytes;

namespace {

QString placed(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return QFileInfo(file).absoluteFilePath();
}

bool waitFor(const std::function<bool()> &done, int seconds = 120) {
    const QDeadlineTimer deadline(seconds * 1000);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

} // namespace

TEST(ChatAttachmentIntegration, EveryFormatGoesThroughTheRealConverter) {
    ASSERT_TRUE(LocalDocumentConverter::executableURL().has_value()) << "the document converter is not in the bundle";
    QTemporaryDir dir;
    const QString documentText = L10n::ai(AIUIKey::content_documentText);
    const struct {
        const char *fixture;
        const char *name;
        const char *text;
    } cases[] = {
        {"formats/document.docx", "Quarterly report.docx", "Quarterly report"},
        {"formats/document.odt", "report.odt", "Quarterly report"},
        {"formats/document.epub", "book.epub", "Quarterly report"},
        {"formats/document.rtf", "letter.rtf", "Quarterly report"},
        {"slides.pptx", "deck.PPTX", "Project Overview"},
        {"formats/workbook.xlsx", "sheet.xlsx", "Apples"},
        {"formats/workbook.ods", "sheet.ods", "Apples"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = placed(dir, QLatin1String(c.name), fileBytes(converterData(QLatin1String(c.fixture))));
        const ChatContext context = ChatAttachmentImport::readChatAttachment(path, chatDocumentPreparer(), {}, nullptr);
        EXPECT_EQ(context.title, QLatin1String(c.name));
        EXPECT_TRUE(context.text.contains(QLatin1String(c.text))) << context.text.left(300).toStdString();
        if (QFileInfo(path).suffix().toLower() != QLatin1String("rtf")) {
            EXPECT_EQ(context.conversionNotice, documentText);
        }
    }

    // A comma-separated table is read as text, not converted.
    const QString csv = placed(dir, QStringLiteral("counts.csv"), "name,count\napples,3\n");
    const ChatContext table = ChatAttachmentImport::readChatAttachment(csv, chatDocumentPreparer(), {}, nullptr);
    EXPECT_TRUE(table.text.contains(QStringLiteral("apples")));
    // (PDFs are read by the application's own program in its worker mode,
    // which this test program is not; the import tests run that worker.)

    // Damaged and foreign files end in sentences, never in a crash of the program.
    QByteArray damaged = fileBytes(converterData(QStringLiteral("formats/document.docx")));
    damaged.truncate(damaged.size() / 2);
    for (const auto &[name, bytes] : {std::pair{QStringLiteral("cut.docx"), damaged},
                                      std::pair{QStringLiteral("not really.xlsx"), QByteArray("plain words")},
                                      std::pair{QStringLiteral("drawing.svg"), QByteArray("<svg/>")}}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = placed(dir, name, bytes);
        try {
            ChatAttachmentImport::readChatAttachment(path, chatDocumentPreparer(), {}, nullptr);
            ADD_FAILURE() << "read without error";
        } catch (const std::exception &e) {
            const QString sentence = L10n::describe(e);
            EXPECT_FALSE(sentence.isEmpty());
            EXPECT_TRUE(sentence.endsWith(u'.')) << sentence.toStdString();
        }
    }
}

// The whole run a user starts from the attach picker: a real document
// reaches the draft of a new chat.
TEST(ChatAttachmentIntegration, APickedDocumentReachesTheDraft) {
    QTemporaryDir dir;
    ChatModel model{ChatStore(dir.filePath(QStringLiteral("chat"))), tessaron::testing::testAIClientSource(),
                    tessaron::testing::testOcr()};
    new ChatPreparationRuns(model, std::make_shared<ExperienceTasks>(dir.filePath(QStringLiteral("tasks.json"))));
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    const QString docx = placed(dir, QStringLiteral("Quarterly report.docx"),
                                fileBytes(converterData(QStringLiteral("formats/document.docx"))));
    ChatAttachmentImport importer(model, {docx}, chatDocumentPreparer());
    bool done = false;
    importer.start(model, [&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done || !importer.busy(); })) << importer.message().toStdString();
    ASSERT_TRUE(done) << importer.message().toStdString();
    ASSERT_EQ(model.context().size(), 1);
    EXPECT_EQ(model.context().first().title, QStringLiteral("Quarterly report.docx"));
    EXPECT_TRUE(model.context().first().text.contains(QStringLiteral("Quarterly report")));
    model.cancelAll();
    model.store().waitForIdle();
}
