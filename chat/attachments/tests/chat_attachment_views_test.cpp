#include "chat/attachments/chat_attachment_import.h"
#include "chat/attachments/chat_attachment_views.h"
#include "tests/support/ai_client_source.h"
#include "chat/attachments/chat_image_input.h"
#include "chat/chat_model.h"
#include "tasks/task_log.h"
#include "core/files.h"
#include "chat/runs/chat_preparation_runs.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "knowledge_pages/knowledge_workspace_model.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QKeyEvent>

#include <gtest/gtest.h>
#include "tests/support/wait.h"
#include "tests/support/pool_wait.h"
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
    // A workspace of the test's own, without a knowledge folder.
    KnowledgeWorkspaceModel knowledge{dir.filePath("workspace"), tessaron::testing::testOcr()};
    std::shared_ptr<ExperienceTasks> log = std::make_shared<ExperienceTasks>(dir.filePath("tasks.json"));
    ChatPreparationRuns *runs = new ChatPreparationRuns(model, log);
    Fixture() {
        EXPECT_TRUE(waitFor([&] { return !model.loading(); }));
    }
    ~Fixture() {
        model.cancelAll();
        store.lastGoodMatchesAsync().waitForFinished(); // the folder's queued writes are done
    }

    void withTextItems(int n) {
        QList<ChatContext> items;
        for (int i = 0; i < n; ++i) {
            ChatContext c;
            c.title = QStringLiteral("item %1").arg(i);
            c.text = QStringLiteral("text %1").arg(i);
            items.append(c);
        }
        model.setDraft(QStringLiteral("question"));
        model.setContext(items);
        ASSERT_TRUE(model.savePendingChanges());
    }
};

KnowledgeDraft note(const QString &title, const QString &text,
                    KnowledgeDraft::State state = KnowledgeDraft::State::archived) {
    KnowledgeDraft d;
    d.id = QUuid::createUuid();
    d.title = title;
    d.text = text;
    d.state = state;
    d.recognition = KnowledgeDraft::Recognition::ready;
    return d;
}

QList<QCheckBox *> rowsOf(QWidget &w, const char *name) {
    return w.findChildren<QCheckBox *>(QString::fromLatin1(name));
}

} // namespace

TEST(ChatAttachmentViewsTest, AddMenuRowsAndThumbnails) {
    QStringList called;
    auto record = [&](const char *name) { return [&called, name] { called.append(QString::fromLatin1(name)); }; };
    ChatAddMenu four(record("files"), record("library"), record("knowledge"), record("clipboard"), {});
    ASSERT_EQ(four.rows().size(), 4);
    EXPECT_EQ(four.rows()[0]->accessibleName(), L10n::ai(AIUIKey::attachment_files));
    auto *five =
        new ChatAddMenu(record("files"), record("library"), record("knowledge"), record("clipboard"), record("images"));
    ASSERT_EQ(five->rows().size(), 5);
    EXPECT_EQ(five->rows()[0]->accessibleName(), L10n::ai(AIUIKey::chatImage_choose));
    five->show();
    five->rows()[4]->click();
    EXPECT_EQ(called, QStringList{QStringLiteral("clipboard")});
    EXPECT_TRUE(five->isHidden());

    // A wide attachment decodes small for a chip, larger for the preview, and keeps its picture meanwhile.
    QImage wide(2048, 512, QImage::Format_RGB32);
    wide.fill(Qt::darkGreen);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    wide.save(&buffer, "PNG");
    const ChatContext item = importChatImage(ChatImageInput::fromData(png));
    ChatAttachmentThumbnail chip(*item.image, false);
    ASSERT_TRUE(waitFor([&] { return !chip.pixels().isNull(); }));
    EXPECT_EQ(chip.pixels().size(), QSize(160, 40));
    chip.setPreview(true);
    EXPECT_EQ(chip.pixels().size(), QSize(160, 40));
    ASSERT_TRUE(waitFor([&] { return chip.pixels().width() == 1024; }));
    ChatImageAttachment empty = *item.image;
    empty.data.clear();
    ChatAttachmentThumbnail placeholder(empty, false);
    ASSERT_TRUE(tessaron::testing::waitForPoolWork()); // a decode it started has ended
    EXPECT_TRUE(placeholder.pixels().isNull());
}

TEST(ChatAttachmentViewsTest, FilePickerOffersOnlyFreeSlotsAndCancelsOnClose) {
    Fixture f;
    f.withTextItems(2);
    auto write = [&](const QString &name) {
        QFile file(f.dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write("text");
        return QFileInfo(file).absoluteFilePath();
    };
    const QString a = write(QStringLiteral("a.md")), b = write(QStringLiteral("b.md"));
    auto *importer = new ChatAttachmentImport(f.model, {a, b}, {});
    std::atomic_bool release{false};
    std::atomic_int read{0};
    importer->read = [&release, &read](const QString &path, const ChatAttachmentImport::Progress &,
                                       const std::atomic_bool *cancelled) {
        tessaron::testing::blockUntil([&] { return release || cancelled->load(); });
        ++read;
        return ChatAttachmentImport::makeTextAttachmentContext(path, "text");
    };
    auto *picker = new ChatFilePicker(importer, f.model);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->show();
    const QList<QCheckBox *> boxes = picker->findChildren<QCheckBox *>();
    ASSERT_EQ(boxes.size(), 2);
    boxes[0]->click();
    EXPECT_TRUE(boxes[0]->isChecked());
    EXPECT_FALSE(boxes[1]->isEnabled());
    boxes[0]->click();
    EXPECT_TRUE(boxes[1]->isEnabled());
    boxes[1]->click();

    // Escape during the import cancels it and keeps the sheet; closing the sheet ends a new run too.
    QPushButton *add = nullptr;
    for (QPushButton *p : picker->findChildren<QPushButton *>())
        if (p->text() == L10n::ai(AIUIKey::attachment_add)) add = p;
    ASSERT_TRUE(add);
    add->click();
    ASSERT_TRUE(importer->busy());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(picker, &escape);
    EXPECT_TRUE(picker->isVisible());
    EXPECT_FALSE(importer->busy());
    EXPECT_EQ(importer->message(), L10n::ai(AIUIKey::content_importCancelled));
    EXPECT_EQ(f.log->entries().front().state, QStringLiteral("cancelled"));
    add->click();
    ASSERT_TRUE(importer->busy());
    QPointer<ChatFilePicker> alive(picker);
    picker->close();
    ASSERT_TRUE(waitFor([&] { return alive.isNull(); }));
    EXPECT_EQ(f.log->entries().front().state, QStringLiteral("cancelled"));
    release = true;
    EXPECT_TRUE(waitFor([&] { return read > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(f.model.context().size(), 2);
}

TEST(ChatAttachmentViewsTest, KnowledgePickerChecksTheNotesAgainAtAdd) {
    Fixture f;
    f.withTextItems(1);
    QList<KnowledgeDraft> drafts{
        note(QStringLiteral("Alpha plan"), QStringLiteral("first steps")),
        note(QStringLiteral("Beta notes"), QString(9000, QLatin1Char('b')), KnowledgeDraft::State::inbox),
        note(QStringLiteral("Gamma"), QStringLiteral("third"))};
    ChatKnowledgePicker picker(f.knowledge, f.model, nullptr);
    picker.loadCatalog = [&drafts](std::function<void(std::optional<KnowledgeReferenceCatalog>, QString)> done) {
        QMetaObject::invokeMethod(
            qApp, [done, drafts] { done(KnowledgeReferenceCatalog(drafts, {}), QString()); }, Qt::QueuedConnection);
    };
    picker.show();
    ASSERT_TRUE(waitFor([&] { return !picker.loading() && picker.catalog().sources().size() == 3; }));
    EXPECT_EQ(picker.freeSlots(), 2);

    // Searching: a miss shows the no-match text.
    picker.setQuery(QStringLiteral("nothing like it"));
    bool noMatch = false;
    for (QLabel *l : picker.findChildren<QLabel *>())
        noMatch = noMatch || l->text() == L10n::ai(AIUIKey::attachment_noMatches);
    EXPECT_TRUE(noMatch);
    picker.setQuery(QString());

    // Two free slots: after two ticks the third row is disabled.
    const QString alpha = KnowledgeReferenceSource{drafts[0]}.id(), beta = KnowledgeReferenceSource{drafts[1]}.id();
    picker.setTicked(alpha, true);
    picker.setTicked(beta, true);
    picker.setTicked(KnowledgeReferenceSource{drafts[2]}.id(), true);
    EXPECT_EQ(picker.selected().size(), 2);
    int enabled = 0;
    for (QCheckBox *box : rowsOf(picker, "chat.knowledgePicker.row")) enabled += box->isEnabled();
    EXPECT_EQ(enabled, 2);

    // A ticked note edited elsewhere before Add: refused.
    drafts[0].text = QStringLiteral("rewritten");
    picker.addSelection();
    ASSERT_TRUE(waitFor([&] { return !picker.loading(); }));
    EXPECT_EQ(picker.message(), L10n::ai(AIUIKey::attachment_changed));
    EXPECT_EQ(f.model.context().size(), 1);

    // After a reload the same selection is added; the long note is cut to 8000 characters.
    picker.reload();
    ASSERT_TRUE(waitFor([&] { return !picker.loading(); }));
    EXPECT_TRUE(picker.message().isEmpty());
    picker.addSelection();
    ASSERT_TRUE(waitFor([&] { return !picker.loading(); }));
    ASSERT_EQ(f.model.context().size(), 3);
    for (const ChatContext &item : f.model.context().mid(1)) {
        ASSERT_TRUE(item.knowledgeID == drafts[0].id || item.knowledgeID == drafts[1].id);
        EXPECT_EQ(item.sourceTruncated, item.knowledgeID == drafts[1].id);
        if (item.knowledgeID == drafts[1].id) {
            EXPECT_EQ(item.text.size(), 8000);
        }
    }
    EXPECT_FALSE(picker.isVisible());
}

// The studio's works are listed beside the notes, read again at every load;
// a work open in the studio with unsaved edits is refused at Add, and a
// studio that can't be read leaves the sentence and the list as it was.
TEST(ChatAttachmentViewsTest, KnowledgePickerOffersTheStudiosWorks) {
    Fixture f;
    struct Studio : ChatKnowledgeStudio {
        QList<KnowledgeReferenceWork> list;
        std::optional<QUuid> unsaved;
        bool broken = false;
        int reads = 0;
        QFuture<QList<KnowledgeReferenceWork>> works() override {
            ++reads;
            if (broken)
                return QtFuture::makeExceptionalFuture<QList<KnowledgeReferenceWork>>(
                    std::make_exception_ptr(core::FileError(EACCES, QStringLiteral("drafts"))));
            return QtFuture::makeReadyFuture(list);
        }
        std::optional<QUuid> unsavedWork() const override { return unsaved; }
    } studio;
    KnowledgeReferenceWork work;
    work.versionID = QUuid::createUuid();
    work.workID = QUuid::createUuid();
    work.title = QStringLiteral("Harbour essay");
    work.body = QStringLiteral("The lighthouse keeper walks the harbour wall.");
    work.updatedAt = 1000;
    studio.list = {work};
    const KnowledgeReferenceSource source{work};

    ChatKnowledgePicker picker(f.knowledge, f.model, &studio);
    picker.show();
    ASSERT_TRUE(waitFor([&] { return studio.reads == 1 && !picker.loading(); }));
    ASSERT_TRUE(picker.message().isEmpty()) << picker.message().toStdString();
    ASSERT_TRUE(picker.catalog().sources().contains(source));
    picker.setQuery(QStringLiteral("lighthouse"));
    QStringList rows;
    for (QCheckBox *box : rowsOf(picker, "chat.knowledgePicker.row")) rows << box->accessibleName();
    EXPECT_TRUE(rows.join(QLatin1Char('|')).contains(work.title)) << rows.join(QLatin1Char('|')).toStdString();

    picker.setTicked(source.id(), true);
    studio.unsaved = work.workID;
    picker.addSelection();
    ASSERT_TRUE(waitFor([&] { return !picker.loading(); }));
    EXPECT_EQ(picker.message(), L10n::ai(AIUIKey::knowledge_unsaved));
    EXPECT_TRUE(f.model.context().isEmpty());

    // Unreadable drafts: the sentence, the work still listed and ticked.
    studio.broken = true;
    picker.reload();
    ASSERT_TRUE(waitFor([&] { return !picker.loading(); }));
    EXPECT_EQ(picker.message(), L10n::describe(core::FileError(EACCES, QStringLiteral("drafts"))));
    EXPECT_TRUE(picker.catalog().sources().contains(source));
    EXPECT_TRUE(picker.selected().contains(source.id()));

    // Another work open in the studio: this one goes into the question, as the work it is.
    studio.broken = false;
    studio.unsaved = QUuid::createUuid();
    picker.addSelection();
    ASSERT_TRUE(waitFor([&] { return !picker.loading(); }));
    ASSERT_EQ(f.model.context().size(), 1) << picker.message().toStdString();
    EXPECT_EQ(f.model.context().first().workID, work.workID);
    EXPECT_EQ(f.model.context().first().title, work.title);
    EXPECT_FALSE(picker.isVisible());
}
