#include "chat/attachments/chat_attachment_import.h"
#include "chat/attachments/chat_image_input.h"
#include "tests/support/ai_client_source.h"
#include "chat/chat_model.h"
#include "tasks/task_log.h"
#include "chat/runs/chat_preparation_runs.h"
#include "core/hashing.h"
#include "knowledge/notes/note_import.h"
#include "knowledge/notes/vault_error.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include "tests/support/announced.h"
#include "tests/support/wait.h"
#include "tests/support/test_ocr.h"

using namespace tessaron;

namespace {

bool waitFor(const std::function<bool()> &done, int seconds = 30) {
    const QDeadlineTimer deadline(seconds * 1000);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

struct Fixture {
    QTemporaryDir dir;
    ChatStore store{dir.filePath("chat")};
    ChatModel model{store, tessaron::testing::testAIClientSource(), tessaron::testing::testOcr()};
    std::shared_ptr<ExperienceTasks> log = std::make_shared<ExperienceTasks>(dir.filePath("tasks.json"));
    ChatPreparationRuns *runs = new ChatPreparationRuns(model, log);

    Fixture() {
        EXPECT_TRUE(waitFor([&] { return !model.loading(); }));
    }
    ~Fixture() {
        model.cancelAll();
        store.lastGoodMatchesAsync().waitForFinished(); // the folder's queued writes are done
    }

    QString write(const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return QFileInfo(f).absoluteFilePath();
    }
};

template <typename E> std::optional<int> errorOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const E &e) {
        return e.code();
    }
    return std::nullopt;
}

} // namespace

TEST(ChatAttachmentImportTest, FolderListingKeepsAcceptedFilesInBrowserOrder) {
    QTemporaryDir dir;
    auto touch = [&](const QString &name) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write("x");
    };
    for (int i = 1; i <= 600; ++i) touch(QStringLiteral("file%1.md").arg(i));
    touch(QStringLiteral(".hidden.md"));
    touch(QStringLiteral("Drawing.SVG"));
    QDir(dir.path()).mkdir(QStringLiteral("sub.md"));
    QFile::link(dir.filePath(QStringLiteral("file1.md")), dir.filePath(QStringLiteral("link.md")));

    const QStringList files = ChatAttachmentImport::chatAttachmentFiles(dir.path());
    EXPECT_GE(files.size(), 495);
    EXPECT_LE(files.size(), 500);
    QCollator collator;
    collator.setNumericMode(true);
    for (qsizetype i = 1; i < files.size(); ++i)
        EXPECT_LT(collator.compare(QFileInfo(files[i - 1]).fileName(), QFileInfo(files[i]).fileName()), 0);
    for (const QString &f : files) {
        const QString name = QFileInfo(f).fileName();
        EXPECT_TRUE(name.startsWith(QLatin1String("file"))) << name.toStdString();
    }
    EXPECT_THROW(ChatAttachmentImport::chatAttachmentFiles(dir.filePath(QStringLiteral("missing"))),
                 ChatAttachmentError);
}

TEST(ChatAttachmentImportTest, FilesAreReadWithinLimitsAndBecomeContexts) {
    QTemporaryDir dir;
    auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return dir.filePath(name);
    };
    const QString exact = write(QStringLiteral("exact.txt"), QByteArray(10'000'000, 'a'));
    const QString over = write(QStringLiteral("over.txt"), QByteArray(10'000'001, 'a'));
    QFile::link(exact, dir.filePath(QStringLiteral("link.txt")));
    struct Case {
        QString path;
        std::optional<int> error;
    };
    const QList<Case> cases{
        {exact, std::nullopt},
        {over, ChatAttachmentError::tooLarge},
        {write(QStringLiteral("NOTES.TXT"), "upper"), std::nullopt},
        {write(QStringLiteral("letter.rtf"), "{\\rtf1}"), std::nullopt},
        {write(QStringLiteral("Report.DOCX"), "PK"), std::nullopt},
        {write(QStringLiteral("drawing.svg"), "<svg/>"), ChatAttachmentError::unsupported},
        {dir.filePath(QStringLiteral("link.txt")), ChatAttachmentError::unreadable},
        {dir.filePath(QStringLiteral("missing.md")), ChatAttachmentError::unreadable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(errorOf<ChatAttachmentError>([&] { ChatAttachmentImport::readChatAttachmentData(c.path); }), c.error);
    }

    // UTF-16 with a byte-order mark; 8,001 characters keep 8,000 and the whole text aside.
    const QString long8001 = QString(8000, QLatin1Char('x')) + QStringLiteral("\u00e9");
    QByteArray utf16("\xff\xfe", 2);
    utf16.append(reinterpret_cast<const char *>(long8001.utf16()), long8001.size() * 2);
    const ChatContext text = ChatAttachmentImport::makeTextAttachmentContext(QStringLiteral("/x/long.txt"), utf16);
    EXPECT_EQ(text.title, QStringLiteral("long.txt"));
    EXPECT_EQ(text.text, QString(8000, QLatin1Char('x')));
    EXPECT_EQ(text.sourceTruncated, true);
    ASSERT_TRUE(text.retainedSource);
    EXPECT_EQ(text.retainedSource->digest, core::sha256Hex(long8001.toUtf8()));
    EXPECT_FALSE(text.conversionNotice);

    ChatDocumentOutput blank;
    blank.markdown = QStringLiteral(" \n ");
    EXPECT_EQ(errorOf<ChatAttachmentError>(
                  [&] { ChatAttachmentImport::makeDocumentAttachmentContext(QStringLiteral("/x/a.pdf"), blank); }),
              ChatAttachmentError::noText);
    ChatDocumentOutput pages;
    pages.pages = {{0, QString(), true}, {1, QString(), false}};
    pages.usedOCR = true;
    const ChatContext document =
        ChatAttachmentImport::makeDocumentAttachmentContext(QStringLiteral("/x/scan.pdf"), pages);
    EXPECT_TRUE(document.text.startsWith(QStringLiteral("## ")));
    EXPECT_EQ(document.text.count(QStringLiteral("## ")), 2);
    EXPECT_EQ(document.conversionNotice, L10n::ai(AIUIKey::content_pdfOCR));
}

TEST(ChatAttachmentImportTest, RunsAddAllOrNothingAndEndTheirTaskEntry) {
    Fixture f;
    const QString a = f.write(QStringLiteral("a.md"), "# A\nalpha");
    const QString b = f.write(QStringLiteral("b.txt"), QByteArray("\0bad", 4));
    const QString c = f.write(QStringLiteral("c.csv"), "x,y\n1,2");

    // The second of three fails: nothing reaches the composer and its failure is shown.
    {
        ChatAttachmentImport importer(f.model, {a, b, c}, {});
        EXPECT_EQ(importer.selected().size(), 3);
        // Three small files may all be read before start returns.
        tessaron::testing::Announced busy(&importer, &ChatAttachmentImport::changed, [&] { return importer.busy(); });
        importer.start(f.model, [] { ADD_FAILURE() << "completed"; });
        ASSERT_TRUE(busy.seen());
        ASSERT_TRUE(waitFor([&] { return !importer.busy(); }));
        EXPECT_TRUE(f.model.context().isEmpty());
        EXPECT_EQ(importer.message(), L10n::describe(NoteImportError(NoteImportError::unreadable)));
        EXPECT_EQ(f.log->entries().front().kind, QStringLiteral("chat-import"));
        EXPECT_EQ(f.log->entries().front().state, QStringLiteral("failed"));
    }
    // Two good files are added together; the entry is done and the picker told to close.
    {
        ChatAttachmentImport importer(f.model, {a, c}, {});
        bool closed = false;
        importer.start(f.model, [&] { closed = true; });
        ASSERT_TRUE(waitFor([&] { return closed; }));
        ASSERT_EQ(f.model.context().size(), 2);
        EXPECT_EQ(f.model.context()[0].title, QStringLiteral("a.md"));
        EXPECT_EQ(f.log->entries().front().state, QStringLiteral("done"));
    }
    // One slot left: two ticked files do not start; one does.
    {
        ChatAttachmentImport importer(f.model, {a, c}, {});
        EXPECT_EQ(importer.capacity(), 1);
        EXPECT_TRUE(importer.selected().isEmpty());
        importer.setSelected(a, true);
        importer.setSelected(c, true);
        EXPECT_EQ(importer.selected().size(), 1);
    }
    // A conversation switch during the run: the chat model refuses, the entry fails.
    {
        ChatAttachmentImport importer(f.model, {a}, {});
        const QUuid session = f.model.attachmentSession();
        std::atomic_bool switched{false};
        importer.read = [&switched](const QString &path, const ChatAttachmentImport::Progress &,
                                    const std::atomic_bool *cancelled) {
            tessaron::testing::blockUntil([&] { return switched || cancelled->load(); });
            return ChatAttachmentImport::makeTextAttachmentContext(path, "text");
        };
        importer.start(f.model, [] {});
        f.model.select(std::nullopt);
        ASSERT_TRUE(waitFor([&] { return f.model.attachmentSession() != session; }));
        switched = true;
        ASSERT_TRUE(waitFor([&] { return !importer.busy(); }));
        EXPECT_EQ(importer.message(), L10n::ai(AIUIKey::chat_attachmentWrongChat));
        EXPECT_EQ(f.log->entries().front().state, QStringLiteral("failed"));
    }
}

TEST(ChatAttachmentImportTest, CancellingDuringConversionEndsTheEntryOnceAndAddsNothing) {
    Fixture f;
    const QString pdf = f.write(QStringLiteral("scan.pdf"), "%PDF");
    std::atomic_bool started{false}, ended{false};
    const ChatDocumentPreparer prepare = [&](const QByteArray &, const QString &,
                                             const std::function<void(int, int)> &progress,
                                             const std::atomic_bool *cancelled) {
        progress(1, 2);
        started = true;
        tessaron::testing::blockUntil([&] { return cancelled->load(); });
        ended = true;
        throw OperationCancelled();
        return ChatDocumentOutput();
    };
    ChatAttachmentImport importer(f.model, {pdf}, prepare);
    importer.start(f.model, [] { ADD_FAILURE() << "completed"; });
    ASSERT_TRUE(waitFor([&] { return started && importer.message().contains(QStringLiteral("scan.pdf")); }));
    EXPECT_EQ(f.log->details.value(f.log->entries().front().id), importer.message());
    f.log->cancel(f.log->entries().front().id);
    EXPECT_FALSE(importer.busy());
    EXPECT_EQ(importer.message(), L10n::ai(AIUIKey::content_importCancelled));
    const auto finishedAt = f.log->entries().front().finishedAt;
    EXPECT_TRUE(waitFor([&] { return bool(ended); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(f.log->entries().front().state, QStringLiteral("cancelled"));
    EXPECT_EQ(f.log->entries().front().finishedAt, finishedAt);
    EXPECT_EQ(importer.message(), L10n::ai(AIUIKey::content_importCancelled));
    EXPECT_TRUE(f.model.context().isEmpty());
}

// Word, Office and OpenDocument files go through the application's document
// converter with their own extension, as PDFs do, and say where their text came from.
TEST(ChatAttachmentImportTest, OfficeDocumentsGoThroughTheDocumentConverter) {
    Fixture f;
    QStringList extensions;
    const ChatDocumentPreparer prepare = [&](const QByteArray &data, const QString &extension,
                                             const std::function<void(int, int)> &, const std::atomic_bool *) {
        extensions.append(extension);
        ChatDocumentOutput out;
        out.markdown = QStringLiteral("# Quarterly report\n\nconverted from ") + QString::fromLatin1(data);
        return out;
    };
    for (const char *name : {"report.docx", "notes.odt", "slides.pptx", "sheet.XLSX", "old.doc"})
        EXPECT_TRUE(ChatAttachmentImport::acceptedExtensions().contains(QFileInfo(name).suffix().toLower())) << name;
    const QString docx = f.write(QStringLiteral("report.docx"), "docx bytes");
    const ChatContext context = ChatAttachmentImport::readChatAttachment(docx, prepare, {}, nullptr);
    EXPECT_EQ(extensions, QStringList{QStringLiteral("docx")});
    EXPECT_EQ(context.title, QStringLiteral("report.docx"));
    EXPECT_TRUE(context.text.contains(QStringLiteral("converted from docx bytes")));
    EXPECT_EQ(context.conversionNotice, L10n::ai(AIUIKey::content_documentText));

    // The whole run, from the picker's model to the draft.
    ChatAttachmentImport importer(f.model, {docx}, prepare);
    bool done = false;
    importer.start(f.model, [&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; })) << importer.message().toStdString();
    ASSERT_EQ(f.model.context().size(), 1);
    EXPECT_EQ(f.model.context().first().title, QStringLiteral("report.docx"));
}

// An import a session's end stopped keeps its files and conversation, is
// named by its files, and starts again there with every file, reading them
// afresh; without its conversation or files nothing starts.
TEST(ChatAttachmentImportTest, AnImportStoppedByTheSessionsEndStartsAgainInItsConversation) {
    Fixture f;
    const QString a = f.write(QStringLiteral("a.md"), "# A\nalpha");
    const QString c = f.write(QStringLiteral("c.csv"), "x,y\n1,2");
    f.model.setDraft(QStringLiteral("about these files"));
    ASSERT_TRUE(f.model.savePendingChanges());
    ASSERT_TRUE(waitFor([&] { return f.model.selectedConversation() != nullptr; }));
    const QUuid conversation = *f.model.selectedID();
    QUuid entry;
    {
        ChatAttachmentImport importer(f.model, {a, c}, {});
        importer.read = [](const QString &path, const ChatAttachmentImport::Progress &,
                           const std::atomic_bool *cancelled) {
            tessaron::testing::blockUntil([&] { return cancelled->load(); });
            return ChatAttachmentImport::makeTextAttachmentContext(path, "text");
        };
        importer.start(f.model, [] { ADD_FAILURE() << "completed"; });
        ASSERT_TRUE(importer.busy());
        entry = f.log->entries().front().id;
        // The session ends: written down as interrupted, then the run is stopped.
        f.log->interruptRunning();
        importer.cancel();
    }
    const ExperienceTasks reread(f.log->path());
    ASSERT_TRUE(reread.entry(entry).has_value());
    EXPECT_EQ(reread.entry(entry)->state, QStringLiteral("interrupted"));
    EXPECT_EQ(reread.entry(entry)->subject, QStringLiteral("a.md, c.csv"));
    ASSERT_TRUE(reread.entry(entry)->resume.has_value());
    const QJsonObject resume = *reread.entry(entry)->resume;

    // Next time another conversation is open; the import goes back to its own.
    f.model.select(std::nullopt);
    f.model.setDraft(QStringLiteral("another"));
    ASSERT_TRUE(f.model.savePendingChanges());
    // Its draft written, as it is long before a later session resumes: a
    // switch asked for while a write is out waits for it.
    ASSERT_TRUE(waitFor([&] {
        return f.model.selectedID() && *f.model.selectedID() != conversation && !f.model.savingDraft() &&
               !f.model.savingReply();
    }));
    ASSERT_TRUE(ChatAttachmentImport::resume(f.model, resume, {}));
    EXPECT_EQ(f.model.selectedID(), conversation);
    ASSERT_TRUE(waitFor([&] { return f.log->entries().front().state != QStringLiteral("running"); }));
    EXPECT_NE(f.log->entries().front().id, entry);
    EXPECT_EQ(f.log->entries().front().state, QStringLiteral("done"));
    ASSERT_EQ(f.model.context().size(), 2);
    EXPECT_EQ(f.model.context()[0].title, QStringLiteral("a.md"));
    EXPECT_EQ(f.model.context()[1].title, QStringLiteral("c.csv"));

    QJsonObject gone = resume;
    gone.insert(QStringLiteral("conversation"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    EXPECT_FALSE(ChatAttachmentImport::resume(f.model, gone, {}));
    EXPECT_FALSE(ChatAttachmentImport::resume(f.model, QJsonObject{}, {}));
}
