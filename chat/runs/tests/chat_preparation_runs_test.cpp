#include "chat/attachments/chat_image_input.h"
#include "chat/chat_model.h"
#include "tests/support/ai_client_source.h"
#include "tasks/task_log.h"
#include "chat/runs/chat_preparation_runs.h"
#include "core/hashing.h"
#include "knowledge/notes/vault_error.h"
#include "library/store/library_entry.h"
#include "localization/count_text.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>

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

QByteArray png(QColor color, int w = 40, int h = 30) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

ChatContext imageItem(QColor color, const QString &title) {
    return importChatImage(ChatImageInput::fromData(png(color), title));
}

OcrLines linesOf(const QString &text) {
    OcrLines lines;
    OcrLine line;
    line.text = text;
    line.rect = QRectF(0.1, 0.5, 0.8, 0.05);
    line.confidence = 1;
    lines.push_back(line);
    return lines;
}

// Releases blocked services when the test ends or asks.
struct Gate {
    std::atomic_bool open{false};
    void wait(const std::atomic_bool *cancelled) const {
        tessaron::testing::blockUntil([&] { return open || (cancelled && cancelled->load()); });
    }
};

struct Fixture {
    QTemporaryDir dir;
    ChatStore store{dir.filePath("chat")};
    ChatModel model{store, tessaron::testing::testAIClientSource(), tessaron::testing::testOcr()};
    std::shared_ptr<ExperienceTasks> log = std::make_shared<ExperienceTasks>(dir.filePath("tasks.json"));
    ChatPreparationRuns *runs = new ChatPreparationRuns(model, log);
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();

    Fixture() {
        EXPECT_TRUE(waitFor([&] { return !model.loading(); }));
    }
    ~Fixture() {
        gate->open = true;
        model.cancelAll();
        store.lastGoodMatchesAsync().waitForFinished(); // the folder's queued writes are done
    }

    const ExperienceTasks::Entry &entry() const { return log->entries().front(); }
    bool settled() const { return !model.preparingContext() && runs->runCount() == 0; }
    // A stored conversation with `items` in its composer.
    void withItems(const QList<ChatContext> &items, const QString &draft = QStringLiteral("question")) {
        model.setDraft(draft);
        model.setContext(items);
        ASSERT_TRUE(model.savePendingChanges());
        ASSERT_TRUE(waitFor([&] { return model.selectedConversation() != nullptr; }));
    }
};

} // namespace

TEST(ChatPreparationRunsTest, ClipboardTakesImagesFirstThenText) {
    struct Case {
        const char *name;
        QByteArray image;
        QString text;
        QString status;
        int items;
        bool truncated;
    };
    const QList<Case> cases{
        {"image and text", png(Qt::red), QStringLiteral("ignored"), L10n::ai(AIUIKey::chatImage_added), 1, false},
        {"8000 characters",
         {},
         QString(8000, QLatin1Char('a')),
         L10n::count(AIUIKey::chat_referencesAdded, 1),
         1,
         false},
        {"8001 characters",
         {},
         QString(8001, QLatin1Char('a')),
         L10n::count(AIUIKey::chat_referencesAdded, 1),
         1,
         true},
        {"blank", {}, QStringLiteral("  \n\t "), L10n::ai(AIUIKey::chat_clipboardEmpty), 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        QMimeData mime;
        if (!c.image.isEmpty()) mime.setData(QStringLiteral("image/png"), c.image);
        mime.setText(c.text);
        f.runs->pasteFromClipboard(&mime);
        ASSERT_TRUE(waitFor([&] { return f.settled(); }));
        EXPECT_EQ(f.model.status(), c.status);
        ASSERT_EQ(f.model.context().size(), c.items);
        if (c.items == 0) continue;
        const ChatContext &item = f.model.context().first();
        EXPECT_EQ(bool(item.image), !c.image.isEmpty());
        if (item.image) continue;
        EXPECT_EQ(item.title, L10n::ai(AIUIKey::attachment_clipboard));
        EXPECT_EQ(item.text.size(), 8000);
        EXPECT_EQ(item.sourceTruncated, c.truncated);
        EXPECT_EQ(bool(item.retainedSource), c.truncated);
        if (c.truncated) {
            EXPECT_EQ(item.retainedSource->digest, core::sha256Hex(c.text.toUtf8()));
        }
    }
}

TEST(ChatPreparationRunsTest, ImagesIntoANewChatAreMergedInOrderUnderTheFirstTitle) {
    Fixture f;
    // Held until the running state is checked: small images can be imported before addImage returns.
    auto gate = f.gate;
    f.runs->importImage = [gate](const ChatImageInput &input, const std::atomic_bool *cancelled) {
        gate->wait(cancelled);
        return importChatImage(input);
    };
    f.runs->addImage({ChatImageInput::fromData(png(Qt::red), QStringLiteral("one.png")),
                      ChatImageInput::fromData(png(Qt::green), QStringLiteral("two.png")),
                      ChatImageInput::fromData(png(Qt::blue), QStringLiteral("three.png"))});
    ASSERT_TRUE(f.model.selectedID());
    EXPECT_EQ(f.model.conversations().first().title, L10n::ai(AIUIKey::chat_new));
    EXPECT_TRUE(f.model.preparingContext());
    EXPECT_FALSE(f.model.canSend());
    EXPECT_EQ(f.entry().kind, QStringLiteral("chat-prepare"));
    ASSERT_TRUE(f.entry().source);
    EXPECT_EQ(f.entry().source->id, f.model.selectedID());
    f.gate->open = true;
    ASSERT_TRUE(waitFor([&] { return f.settled(); }));
    ASSERT_EQ(f.model.context().size(), 3);
    EXPECT_EQ(f.model.context()[2].title, QStringLiteral("three.png"));
    EXPECT_EQ(f.model.selectedConversation()->title, QStringLiteral("one.png"));
    EXPECT_EQ(f.model.selectedConversation()->context.size(), 3);
    EXPECT_EQ(f.model.status(), L10n::ai(AIUIKey::chatImage_added));
    EXPECT_EQ(f.entry().state, QStringLiteral("done"));
    EXPECT_TRUE(f.model.canSend());
}

TEST(ChatPreparationRunsTest, ALaterImageKeepsTheTitleTheFirstOneGave) {
    Fixture f;
    f.gate->open = true;
    f.runs->addImage({ChatImageInput::fromData(png(Qt::red), QStringLiteral("one.png"))});
    ASSERT_TRUE(waitFor([&] { return f.settled(); }));
    ASSERT_TRUE(f.model.selectedConversation());
    EXPECT_EQ(f.model.selectedConversation()->title, QStringLiteral("one.png"));
    for (const char *later : {"two.png", "three.png"}) {
        f.runs->addImage({ChatImageInput::fromData(png(Qt::green), QString::fromLatin1(later))});
        ASSERT_TRUE(waitFor([&] { return f.settled(); }));
        EXPECT_EQ(f.model.selectedConversation()->title, QStringLiteral("one.png")) << later;
    }
    EXPECT_EQ(f.model.selectedConversation()->context.size(), 3);
}

TEST(ChatPreparationRunsTest, ImportFailuresLimitsAndCancellation) {
    // The second input is no image: nothing is added, its error is shown, the entry fails.
    {
        Fixture f;
        f.withItems({});
        f.runs->addImage({ChatImageInput::fromData(png(Qt::red)), ChatImageInput::fromData("not an image")});
        ASSERT_TRUE(waitFor([&] { return f.settled(); }));
        EXPECT_TRUE(f.model.context().isEmpty());
        EXPECT_EQ(f.model.status(), L10n::describe(ChatImageInputError(ChatImageInputError::invalid)));
        EXPECT_EQ(f.entry().state, QStringLiteral("failed"));
    }
    // Two items plus two images is too many; three runs elsewhere reach the limit.
    {
        Fixture f;
        f.withItems({imageItem(Qt::red, "a"), imageItem(Qt::green, "b")});
        f.runs->addImage({ChatImageInput::fromData(png(Qt::red)), ChatImageInput::fromData(png(Qt::blue))});
        EXPECT_EQ(f.model.status(), L10n::describe(ChatAttachmentError(ChatAttachmentError::tooMany)));
        EXPECT_EQ(f.runs->runCount(), 0);

        auto gate = f.gate;
        f.runs->importImage = [gate](const ChatImageInput &input, const std::atomic_bool *cancelled) {
            gate->wait(cancelled);
            return importChatImage(input);
        };
        for (int i = 0; i < 3; ++i) {
            f.model.select(std::nullopt);
            f.withItems({}, QStringLiteral("chat %1").arg(i));
            f.runs->addImage({ChatImageInput::fromData(png(Qt::red))});
        }
        EXPECT_EQ(f.runs->runCount(), 3);
        f.model.select(std::nullopt);
        f.withItems({}, QStringLiteral("fourth"));
        f.runs->addImage({ChatImageInput::fromData(png(Qt::red))});
        EXPECT_EQ(f.model.status(), L10n::ai(AIUIKey::chat_recognitionLimit));
        f.gate->open = true;
        ASSERT_TRUE(waitFor([&] { return f.runs->runCount() == 0; }));
    }
    // Cancelled from the task center: announced, entry cancelled once, nothing added later.
    {
        Fixture f;
        f.withItems({});
        auto gate = f.gate;
        std::atomic_bool started{false}, converted{false};
        f.runs->importImage = [gate, &started, &converted](const ChatImageInput &input, const std::atomic_bool *) {
            started = true;
            gate->wait(nullptr); // a conversion that has started runs to its end
            ChatContext item = importChatImage(input);
            converted = true;
            return item;
        };
        f.runs->addImage({ChatImageInput::fromData(png(Qt::red))});
        ASSERT_TRUE(waitFor([&] { return bool(started); }));
        f.log->cancel(f.entry().id);
        EXPECT_EQ(f.entry().state, QStringLiteral("cancelled"));
        EXPECT_EQ(f.model.status(), L10n::ai(AIUIKey::chatImage_cancelled));
        EXPECT_FALSE(f.model.preparingContext());
        f.gate->open = true;
        // The run's own end finds the entry already cancelled and leaves it so.
        const auto finishedAt = f.entry().finishedAt;
        EXPECT_TRUE(waitFor([&] { return bool(converted); }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(f.model.context().isEmpty());
        EXPECT_EQ(f.entry().finishedAt, finishedAt);
        EXPECT_EQ(f.entry().state, QStringLiteral("cancelled"));
        EXPECT_EQ(f.model.status(), L10n::ai(AIUIKey::chatImage_cancelled));
    }
}

TEST(ChatPreparationRunsTest, ImportsLandInTheirConversationAfterASwitch) {
    Fixture f;
    f.withItems({}, QStringLiteral("first"));
    const QUuid first = *f.model.selectedID();
    auto gate = f.gate;
    f.runs->importImage = [gate](const ChatImageInput &input, const std::atomic_bool *cancelled) {
        gate->wait(cancelled);
        return importChatImage(input);
    };
    f.runs->addImage({ChatImageInput::fromData(png(Qt::red), QStringLiteral("late.png"))});
    f.model.select(std::nullopt);
    f.withItems({}, QStringLiteral("second"));
    ASSERT_NE(f.model.selectedID(), first);
    EXPECT_FALSE(f.model.preparingContext());
    f.gate->open = true;
    ASSERT_TRUE(waitFor([&] { return f.runs->runCount() == 0; }));
    EXPECT_TRUE(f.model.context().isEmpty());
    EXPECT_EQ(f.runs->statusFor(first), L10n::ai(AIUIKey::chatImage_added));
    for (const ChatConversation &c : f.model.conversations())
        if (c.id == first) {
            EXPECT_EQ(c.context.size(), 1);
        }
    f.model.select(first);
    EXPECT_EQ(f.model.status(), L10n::ai(AIUIKey::chatImage_added));
}

TEST(ChatPreparationRunsTest, RecognitionConvertsImageItemsToText) {
    struct Case {
        const char *name;
        QString recognised;
        bool byIdentifier;
        QString status;
        int converted;
    };
    const QString longText = QString(8001, QLatin1Char('w'));
    const QList<Case> cases{
        {"unconverted items only", QStringLiteral("Invoice 42"), false, L10n::ai(AIUIKey::chatImage_ocrReady), 2},
        {"one converted item again", QStringLiteral("Invoice 42"), true, L10n::ai(AIUIKey::chatImage_ocrReady), 1},
        {"long text", longText, false, L10n::ai(AIUIKey::chat_textTruncated), 2},
        {"blank text", QStringLiteral("   "), false, L10n::describe(ChatImageInputError(ChatImageInputError::noText)),
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ChatContext converted = imageItem(Qt::blue, "converted");
        converted.text = QStringLiteral("old text");
        converted.imageAsText = true;
        converted.isSummary = true;
        f.withItems({imageItem(Qt::red, "a"), converted, imageItem(Qt::green, "c")});
        const QString recognised = c.recognised;
        // Held until the running status is checked: a recognition that ends at once would replace it.
        auto gate = f.gate;
        f.runs->recognizeImage = [recognised, gate](const QImage &image, const std::atomic_bool *cancelled) {
            EXPECT_FALSE(image.isNull());
            gate->wait(cancelled);
            return linesOf(recognised);
        };
        f.runs->recognizeImageItems(c.byIdentifier ? std::optional<QUuid>(converted.id) : std::nullopt);
        EXPECT_EQ(f.model.status(), L10n::ai(AIUIKey::chat_recognizing));
        f.gate->open = true;
        ASSERT_TRUE(waitFor([&] { return f.settled(); }));
        EXPECT_EQ(f.model.status(), c.status);
        int count = 0;
        for (const ChatContext &item : f.model.selectedConversation()->context)
            if (item.imageAsText == true && item.text != QStringLiteral("old text")) {
                ++count;
                EXPECT_TRUE(item.image);
                EXPECT_FALSE(item.isSummary);
                EXPECT_EQ(item.sourceTruncated, c.recognised == longText);
                EXPECT_EQ(item.text.size(), std::min<qsizetype>(c.recognised.size(), 8000));
            }
        EXPECT_EQ(count, c.converted);
        EXPECT_EQ(f.model.context(), f.model.selectedConversation()->context);
        EXPECT_EQ(f.entry().state, c.converted ? QStringLiteral("done") : QStringLiteral("failed"));
    }
}

TEST(ChatPreparationRunsTest, SummariesReplaceTheExcerptOnlyWhileTheItemIsUnchanged) {
    const QString source = QString(20'000, QLatin1Char('s'));
    auto reference = [&] {
        ChatContext item;
        item.title = QStringLiteral("long note");
        item.text = source.left(8000);
        item.sourceTruncated = true;
        item.retainedSource = ChatRetainedSource::make(source);
        return item;
    };
    // Applied: the item shows the summary, the entry is a done "chat-summary".
    {
        Fixture f;
        const ChatContext item = reference();
        f.withItems({item});
        int requests = 0;
        f.runs->summarizeText = [&requests](const AIClientSnapshot &, const QString &, const QString &) {
            ++requests;
            return QStringLiteral("{\"summary\":\"short version\"}");
        };
        f.runs->summarizeContext(item.id);
        EXPECT_EQ(f.entry().kind, QStringLiteral("chat-summary"));
        ASSERT_TRUE(waitFor([&] { return f.settled(); }));
        EXPECT_EQ(f.model.status(), L10n::ai(AIUIKey::content_ready));
        ASSERT_EQ(f.model.context().size(), 1);
        EXPECT_EQ(f.model.context()[0].text, QStringLiteral("short version\n\nshort version"));
        EXPECT_EQ(f.model.context()[0].isSummary, true);
        EXPECT_EQ(f.model.context()[0].sourceTruncated, false);
        EXPECT_EQ(f.entry().state, QStringLiteral("done"));
        EXPECT_TRUE(f.runs->hasSummary(item.id));
        EXPECT_EQ(requests, 2); // two sections, joined without a further pass

        // Back to the excerpt; the cache stays.
        f.runs->useExcerpt(item.id);
        EXPECT_EQ(f.model.context()[0].text, source.left(8000));
        EXPECT_EQ(f.model.context()[0].isSummary, false);
        EXPECT_TRUE(f.runs->hasSummary(item.id));
        f.runs->summarizeContext(item.id);
        ASSERT_TRUE(waitFor([&] { return f.settled(); }));
        EXPECT_EQ(requests, 2);
    }
    // The item changes while the summary is made: nothing applied, no status, entry failed.
    {
        Fixture f;
        const ChatContext item = reference();
        f.withItems({item});
        auto gate = f.gate;
        f.runs->summarizeText = [gate](const AIClientSnapshot &, const QString &, const QString &) {
            gate->wait(nullptr);
            return QStringLiteral("{\"summary\":\"late\"}");
        };
        f.runs->summarizeContext(item.id);
        ChatContext edited = item;
        edited.title = QStringLiteral("renamed");
        QList<ChatConversation> list = f.model.conversations();
        list.first().context = {edited};
        f.model.commit(list);
        f.model.setContext({edited});
        f.gate->open = true;
        ASSERT_TRUE(waitFor([&] { return f.settled(); }));
        EXPECT_EQ(f.model.context()[0].text, item.text);
        EXPECT_NE(f.model.status(), L10n::ai(AIUIKey::content_ready));
        EXPECT_EQ(f.entry().state, QStringLiteral("failed"));
    }
    // Cancelled: the status says so and the entry is cancelled.
    {
        Fixture f;
        const ChatContext item = reference();
        f.withItems({item});
        auto gate = f.gate;
        f.runs->summarizeText = [gate](const AIClientSnapshot &, const QString &, const QString &) {
            gate->wait(nullptr);
            return QStringLiteral("{\"summary\":\"late\"}");
        };
        f.runs->summarizeContext(item.id);
        f.runs->cancelRecognition(*f.model.selectedID(), true);
        EXPECT_EQ(f.model.status(), L10n::ai(AIUIKey::content_cancelled));
        EXPECT_EQ(f.entry().state, QStringLiteral("cancelled"));
        f.gate->open = true;
        ASSERT_TRUE(tessaron::testing::waitForPoolWork()); // the late summary has come back
        EXPECT_EQ(f.model.context()[0].text, item.text);
        // An old token never clears another run's registry.
        f.runs->finishRun(*f.model.selectedID(), QUuid::createUuid());
    }
}

TEST(ChatPreparationRunsTest, DeletingOrQuittingEndsRunsQuietly) {
    Fixture f;
    f.withItems({}, QStringLiteral("doomed"));
    const QUuid doomed = *f.model.selectedID();
    auto gate = f.gate;
    f.runs->importImage = [gate](const ChatImageInput &input, const std::atomic_bool *cancelled) {
        gate->wait(cancelled);
        return importChatImage(input);
    };
    f.runs->addImage({ChatImageInput::fromData(png(Qt::red))});
    const QUuid entry = f.entry().id;
    f.model.deleteConversation(doomed);
    EXPECT_FALSE(f.runs->hasRecognition(doomed));
    EXPECT_EQ(f.log->entry(entry)->state, QStringLiteral("cancelled"));
    EXPECT_FALSE(f.runs->statusFor(doomed));

    f.withItems({imageItem(Qt::red, "a")}, QStringLiteral("kept"));
    f.runs->recognizeImage = [gate](const QImage &, const std::atomic_bool *cancelled) {
        gate->wait(cancelled);
        return linesOf(QStringLiteral("text"));
    };
    f.runs->recognizeImageItems();
    EXPECT_EQ(f.model.status(), L10n::ai(AIUIKey::chat_recognizing));
    f.model.cancelAll();
    EXPECT_EQ(f.runs->runCount(), 0);
    EXPECT_TRUE(f.model.status().isEmpty());
    EXPECT_EQ(f.entry().state, QStringLiteral("cancelled"));
}

TEST(ChatPreparationRunsTest, AskingAboutAnImageStartsAChatWithItsRecognisedText) {
    struct Case {
        const char *name;
        std::optional<QString> question;
        bool recognitionFails;
        QString text;
    };
    const QList<Case> cases{
        {"starter question", std::nullopt, false, QStringLiteral("Invoice 42")},
        {"own question", QStringLiteral("What is this?"), false, QStringLiteral("Invoice 42")},
        {"recognition fails", std::nullopt, true, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const bool fails = c.recognitionFails;
        auto gate = f.gate;
        f.runs->recognizeImage = [fails, gate](const QImage &image, const std::atomic_bool *) {
            gate->wait(nullptr); // until the running state is checked
            EXPECT_EQ(image.size(), QSize(40, 30));
            if (fails) throw std::runtime_error("engine missing");
            return linesOf(QStringLiteral("Invoice 42"));
        };
        QImage image;
        ASSERT_TRUE(image.loadFromData(png(Qt::red)));
        const QJsonObject reference{{QStringLiteral("projectID"), QUuid::createUuid().toString(QUuid::WithoutBraces)}};
        f.model.askAboutImage(image, c.question, reference);
        ASSERT_TRUE(f.model.selectedID());
        EXPECT_TRUE(f.model.preparingContext());
        EXPECT_EQ(f.model.draft(), c.question.value_or(L10n::ai(AIUIKey::chat_imageStarter)));
        f.gate->open = true;
        ASSERT_TRUE(waitFor([&] { return f.settled(); }));
        ASSERT_EQ(f.model.context().size(), 1);
        const ChatContext &item = f.model.context().first();
        EXPECT_EQ(item.title, L10n::ai(AIUIKey::chat_currentOCR));
        EXPECT_EQ(item.text, c.text);
        EXPECT_EQ(item.imageReference, reference);
        ASSERT_TRUE(item.image);
        EXPECT_EQ(f.model.selectedConversation()->context, f.model.context());
        EXPECT_EQ(f.entry().state, QStringLiteral("done"));
    }
}

TEST(ChatPreparationRunsTest, RemovingAnItemEndsTheSummaryBeingMade) {
    Fixture f;
    const QString source = QString(20'000, QLatin1Char('s'));
    ChatContext item;
    item.title = QStringLiteral("long note");
    item.text = source.left(8000);
    item.sourceTruncated = true;
    item.retainedSource = ChatRetainedSource::make(source);
    f.withItems({item});
    auto gate = f.gate;
    f.runs->summarizeText = [gate](const AIClientSnapshot &, const QString &, const QString &) {
        gate->wait(nullptr);
        return QStringLiteral("{\"summary\":\"late\"}");
    };
    f.runs->summarizeContext(item.id);
    ASSERT_TRUE(f.runs->isSummarizing(*f.model.selectedID()));
    f.model.removeContext(item.id);
    EXPECT_FALSE(f.runs->isSummarizing(*f.model.selectedID()));
    EXPECT_EQ(f.entry().state, QStringLiteral("cancelled"));
    EXPECT_EQ(f.model.status(), L10n::ai(AIUIKey::content_cancelled));
    EXPECT_TRUE(f.model.context().isEmpty());
    f.gate->open = true;
    ASSERT_TRUE(tessaron::testing::waitForPoolWork()); // the late summary has come back
    ASSERT_TRUE(waitFor([&] { return f.model.selectedConversation()->context.isEmpty(); }));
    EXPECT_TRUE(f.model.context().isEmpty());
}

TEST(ChatPreparationRunsTest, AskingAboutALibraryScreenshotAddsItsImageAndRecognisedText) {
    Fixture f;
    QTemporaryDir library;
    QFile file(library.filePath(QStringLiteral("shot.png")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(png(Qt::darkCyan, 64, 48));
    file.close();
    LibraryEntry entry;
    entry.id = QUuid::createUuid();
    entry.file = QStringLiteral("shot.png");
    entry.ocr = QStringLiteral("Quarterly totals");
    entry.title = QStringLiteral("Spreadsheet");
    entry.knowledgeID = QUuid::createUuid();
    f.runs->askAboutLibraryEntry(entry, library.path());
    ASSERT_TRUE(waitFor([&] { return f.settled(); }));
    ASSERT_EQ(f.model.context().size(), 1);
    const ChatContext &item = f.model.context().first();
    EXPECT_EQ(item.title, entry.displayTitle());
    EXPECT_EQ(item.text, entry.ocr);
    EXPECT_EQ(item.knowledgeID, entry.knowledgeID);
    ASSERT_TRUE(item.image);

    // Names that would leave the library folder are not read.
    for (const char *name : {"../shot.png", "sub/shot.png", "", ".hidden.png"}) {
        Fixture g;
        LibraryEntry outside = entry;
        outside.file = QString::fromUtf8(name);
        g.runs->askAboutLibraryEntry(outside, library.filePath(QStringLiteral("inner")));
        EXPECT_FALSE(g.model.preparingContext()) << name;
        EXPECT_TRUE(g.model.context().isEmpty()) << name;
    }
}

// A recognition or summary that a session's end stopped keeps what starting
// it again takes, named by its conversation, and starts again there, in the
// same conversation, whatever the chat shows meanwhile.
TEST(ChatPreparationRunsTest, ARunStoppedByTheSessionsEndStartsAgainInItsConversation) {
    const QString source = QString(20'000, QLatin1Char('s'));
    struct Case {
        const char *name;
        QString kind;
        bool byItem;
    };
    const Case cases[] = {
        {"summary of a reference", QStringLiteral("chat-summary"), true},
        {"recognition of one image", QStringLiteral("chat-prepare"), true},
        {"recognition of every image", QStringLiteral("chat-prepare"), false},
        {"import of image files", QStringLiteral("chat-prepare"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const bool importing = QLatin1String(c.name) == QLatin1String("import of image files");
        ChatContext item;
        QStringList files;
        if (importing) {
            for (const char *name : {"one.png", "two.png"}) {
                QFile file(f.dir.filePath(QString::fromLatin1(name)));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(png(Qt::blue));
                files << file.fileName();
            }
        } else if (c.kind == u"chat-summary") {
            item.title = QStringLiteral("long note");
            item.text = source.left(8000);
            item.sourceTruncated = true;
            item.retainedSource = ChatRetainedSource::make(source);
        } else {
            item = imageItem(Qt::red, "receipt");
        }
        f.withItems(importing ? QList<ChatContext>{} : QList<ChatContext>{item}, QStringLiteral("stopped"));
        const QUuid conversation = *f.model.selectedID();
        const QString title = f.model.selectedConversation()->title;
        auto gate = f.gate;
        int started = 0;
        f.runs->summarizeText = [gate, &started](const AIClientSnapshot &, const QString &, const QString &) {
            ++started;
            gate->wait(nullptr);
            return QStringLiteral("{\"summary\":\"short version\"}");
        };
        f.runs->recognizeImage = [gate, &started](const QImage &, const std::atomic_bool *cancelled) {
            ++started;
            gate->wait(cancelled);
            return linesOf(QStringLiteral("Total 12"));
        };
        f.runs->importImage = [gate, &started](const ChatImageInput &input, const std::atomic_bool *cancelled) {
            ++started;
            gate->wait(cancelled);
            return importChatImage(input);
        };
        if (importing) {
            QList<ChatImageInput> inputs;
            for (const QString &file : files) inputs.append(ChatImageInput::fromFile(file));
            f.runs->addImage(inputs);
        } else if (c.kind == u"chat-summary")
            f.runs->summarizeContext(item.id);
        else
            f.runs->recognizeImageItems(c.byItem ? std::optional<QUuid>(item.id) : std::nullopt);
        const QUuid entry = f.entry().id;
        EXPECT_EQ(f.entry().kind, c.kind);
        // The session ends: written down as interrupted, then the run is stopped.
        f.log->interruptRunning();
        f.runs->cancelRecognition(conversation, false);
        f.gate->open = true;
        ASSERT_TRUE(waitFor([&] { return f.settled(); }));
        const ExperienceTasks reread(f.log->path());
        ASSERT_TRUE(reread.entry(entry).has_value());
        EXPECT_EQ(reread.entry(entry)->state, QStringLiteral("interrupted"));
        EXPECT_EQ(reread.entry(entry)->subject, title);
        ASSERT_TRUE(reread.entry(entry)->resume.has_value());

        // Next time, another conversation is open; starting again goes back to this one.
        f.gate->open = false;
        f.model.select(std::nullopt);
        f.withItems({}, QStringLiteral("another"));
        ASSERT_NE(*f.model.selectedID(), conversation);
        const int before = started;
        EXPECT_TRUE(f.runs->resumeRun(*reread.entry(entry)->resume));
        EXPECT_EQ(*f.model.selectedID(), conversation);
        EXPECT_EQ(f.entry().kind, c.kind);
        EXPECT_NE(f.entry().id, entry);
        f.gate->open = true;
        ASSERT_TRUE(waitFor([&] { return f.settled(); }));
        EXPECT_GT(started, before);
        EXPECT_EQ(f.entry().state, QStringLiteral("done"));
        const QList<ChatContext> &after = f.model.selectedConversation()->context;
        ASSERT_FALSE(after.isEmpty());
        if (importing) {
            EXPECT_EQ(after.size(), files.size());
            EXPECT_TRUE(after.front().image);
        } else {
            EXPECT_EQ(after.front().text, c.kind == u"chat-summary" ? QStringLiteral("short version\n\nshort version")
                                                                    : QStringLiteral("Total 12"));
        }

        // What is gone is not started: the conversation deleted, or nothing to go on.
        f.model.deleteConversation(conversation);
        EXPECT_FALSE(f.runs->resumeRun(*reread.entry(entry)->resume));
        EXPECT_FALSE(f.runs->resumeRun(QJsonObject{}));
    }
}
