#include "localization/generated/ai_ui_key.h"
#include "localization/generated/image_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "ocr/review/structured_ocr_review.h"

#include "core/on_demand_libraries_signals.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include "tests/support/pool_wait.h"
#include "tests/support/wait.h"

using namespace tessaron;

namespace {

AIClientSnapshot snapshot(AIProviderKind provider, const QString &model) {
    AIClientSnapshot s;
    s.provider = provider;
    s.model = model;
    if (isCloud(provider))
        s.remote =
            RemoteAIConfiguration{provider, QStringLiteral("https://api.openai.com/v1"), model, QStringLiteral("k")};
    return s;
}

// An OpenAI-compatible endpoint on the loopback interface, served from the
// test thread's event loop while the review asks from its worker thread.
class ChatEndpoint : public QObject {
  public:
    explicit ChatEndpoint(QByteArray reply) : reply_(std::move(reply)) {
        server_.listen(QHostAddress::LocalHost);
        connectSignalByName(&server_, SIGNAL(newConnection()), this, [this] {
            QTcpSocket *socket = server_.nextPendingConnection();
            connectSignalByName(socket, SIGNAL(readyRead()), this, [this, socket] {
                buffer_ += socket->readAll();
                const qsizetype end = buffer_.indexOf("\r\n\r\n");
                if (end < 0) return;
                const QByteArray head = buffer_.left(end).toLower();
                const qsizetype at = head.indexOf("content-length:");
                const qsizetype length =
                    at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
                if (buffer_.size() < end + 4 + length) return;
                request = buffer_;
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              QByteArray::number(reply_.size()) + "\r\nConnection: close\r\n\r\n" + reply_);
                socket->disconnectFromHost();
            });
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(server_.serverPort()); }
    QByteArray request;

  private:
    QTcpServer server_;
    QByteArray reply_;
    QByteArray buffer_;
};

QImage picture() {
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

bool waitUntil(const std::function<bool()> &done) {
    return tessaron::testing::waitUntil([&] { return bool(done()); }, std::chrono::milliseconds(10000));
}

} // namespace

TEST(StructuredReview, Prompts) {
    const QString marker = L10n::knowledge(KnowledgeUIKey::ocr_verifyMarker);
    const QString system = StructuredOCRReviewModel::systemPrompt();
    EXPECT_EQ(system.toUtf8().size() - marker.toUtf8().size(), 928);
    EXPECT_TRUE(system.endsWith(QStringLiteral("Verification marker: ") + marker));
    StructuredOCRReviewModel empty(picture(), QString(), {});
    EXPECT_EQ(empty.userPrompt(), QStringLiteral("以下仅为待校对 OCR 文本：\n"));
    EXPECT_EQ(QStringLiteral("以下仅为待校对 OCR 文本：").toUtf8().size(), 35);
    StructuredOCRReviewModel longText(picture(), QString(30000, QLatin1Char('x')), {});
    EXPECT_EQ(longText.userPrompt().size(), 24000 + 16); // the fixed line and its line feed are 16 UTF-16 units
}

TEST(StructuredReview, GateFollowsImageSupport) {
    StructuredOCRReviewModel textOnly(picture(), "t", snapshot(AIProviderKind::deepseek, "deepseek-chat"));
    EXPECT_FALSE(textOnly.gatePasses());
    textOnly.start();
    EXPECT_FALSE(textOnly.busy());

    StructuredOCRReviewModel unverified(picture(), "t", snapshot(AIProviderKind::openai, "some-new-model"));
    EXPECT_EQ(unverified.imageSupport(), VisionSupport::unverified);
    EXPECT_FALSE(unverified.gatePasses());
    std::atomic<bool> flag{false};
    std::atomic_int calls{0};
    std::atomic<bool> release{false};
    // Held until the second press: a reply at once would end the run before it.
    unverified.completion = [&](const AIClientSnapshot &, const QString &, const QString &,
                                const std::vector<ContentAttachment> &a, bool allow, const AICancelCheck &) {
        ++calls;
        flag = allow;
        EXPECT_EQ(a.size(), 1u);
        tessaron::testing::blockUntil([&] { return release.load(); });
        return QStringLiteral("\n\n| a | b |\n\n");
    };
    unverified.setAllowUnverifiedVision(true);
    unverified.start();
    EXPECT_TRUE(unverified.busy());
    unverified.start(); // a second press starts nothing
    release = true;
    ASSERT_TRUE(waitUntil([&] { return !unverified.busy(); }));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(flag);
    EXPECT_EQ(unverified.output(), QStringLiteral("| a | b |"));

    // A local agent counts by its tool name: always verified.
    AIClientSnapshot agent = snapshot(AIProviderKind::localCLI, "whatever");
    agent.cli = LocalCLIConfiguration{LocalCLITool::claude};
    EXPECT_EQ(StructuredOCRReviewModel(picture(), "t", agent).imageSupport(), VisionSupport::verified);
}

TEST(StructuredReview, FailuresCancellationAndStaleReplies) {
    StructuredOCRReviewModel blank(picture(), "t", snapshot(AIProviderKind::openai, "gpt-4o"));
    blank.completion = [](auto &&...) { return QStringLiteral(" \n\t "); };
    blank.start();
    ASSERT_TRUE(waitUntil([&] { return !blank.busy(); }));
    EXPECT_EQ(blank.error(), L10n::ai(AIUIKey::error_invalidResponse));
    EXPECT_TRUE(blank.output().isEmpty());

    // The default completion asks the configured provider, picture included.
    ChatEndpoint endpoint(R"({"choices":[{"message":{"content":"# Draft"},"finish_reason":"stop"}]})");
    AIClientSnapshot configured = snapshot(AIProviderKind::openai, "gpt-4o");
    configured.remote->base = endpoint.base();
    StructuredOCRReviewModel asked(picture(), "t", configured);
    asked.start();
    ASSERT_TRUE(waitUntil([&] { return !asked.busy(); }));
    EXPECT_EQ(asked.output(), QStringLiteral("# Draft"));
    EXPECT_TRUE(endpoint.request.startsWith("POST /v1/chat/completions "));
    EXPECT_TRUE(endpoint.request.contains("data:image/png;base64,"));

    // Without a key nothing is sent: a failure, never a draft.
    AIClientSnapshot keyless = configured;
    keyless.remote->key.clear();
    StructuredOCRReviewModel refused(picture(), "t", keyless);
    refused.start();
    ASSERT_TRUE(waitUntil([&] { return !refused.busy(); }));
    EXPECT_EQ(refused.error(), L10n::ai(AIUIKey::error_notConfigured));
    EXPECT_TRUE(refused.output().isEmpty());

    std::atomic<bool> sent{false}, release{false};
    StructuredOCRReviewModel slow(picture(), "t", snapshot(AIProviderKind::openai, "gpt-4o"));
    slow.completion = [&](auto &&...) {
        sent = true;
        tessaron::testing::blockUntil([&] { return bool(release); });
        return QStringLiteral("late reply");
    };
    slow.start();
    ASSERT_TRUE(waitUntil([&] { return sent.load(); })); // the request is out
    slow.cancel();
    EXPECT_FALSE(slow.busy());
    release = true;
    ASSERT_TRUE(tessaron::testing::waitForPoolWork()); // the late reply has come back
    EXPECT_TRUE(slow.output().isEmpty());
    EXPECT_TRUE(slow.error().isEmpty());
}

TEST(StructuredReview, ViewButtonsAndAdopt) {
    auto *model = new StructuredOCRReviewModel(picture(), "t", snapshot(AIProviderKind::openai, "gpt-4o"));
    model->completion = [](auto &&...) { return QStringLiteral("draft text"); };
    QString adopted;
    int closed = 0;
    StructuredOCRReview view(
        model, [&](const QString &t) { adopted = t; }, [&] { ++closed; });
    view.show();
    QPushButton *start = nullptr, *adopt = nullptr;
    for (auto *b : view.findChildren<QPushButton *>()) {
        if (b->text() == L10n::knowledge(KnowledgeUIKey::ocr_start)) start = b;
        if (b->text() == L10n::knowledge(KnowledgeUIKey::ocr_adopt)) adopt = b;
    }
    ASSERT_TRUE(start && adopt);
    EXPECT_FALSE(adopt->isEnabled());
    start->click();
    ASSERT_TRUE(waitUntil([&] { return !model->busy(); }));
    EXPECT_EQ(start->text(), L10n::knowledge(KnowledgeUIKey::shared_ai_translation_recognizeAgain));
    model->setOutput(QStringLiteral("  edited draft \n"));
    ASSERT_TRUE(adopt->isEnabled());
    adopt->click();
    EXPECT_EQ(adopted, QStringLiteral("  edited draft \n"));
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(view.findChildren<QCheckBox *>().front()->isVisible()); // verified: no toggle
}

TEST(StructuredReview, EmptyDraftNeverSaysNothingWasRecognized) {
    // With AI off (or any model) the draft is empty until a rebuild; over a
    // recognised table its placeholder must not tell the user that no text
    // was recognised, in any of the sentences the application uses for that.
    const QString table = QStringLiteral("Name\tQty\nApples\t4\nPears\t7");
    const QStringList nothingRecognized{L10n::image(ImageUIKey::ocr_empty),
                                        L10n::knowledge(KnowledgeUIKey::capture_noText)};
    for (const AIProviderKind provider : {AIProviderKind::off, AIProviderKind::onDevice, AIProviderKind::openai}) {
        auto *model = new StructuredOCRReviewModel(picture(), table, snapshot(provider, QStringLiteral("gpt-4o")));
        StructuredOCRReview view(model, {}, {});
        view.show();
        const auto editors = view.findChildren<QPlainTextEdit *>();
        ASSERT_EQ(editors.size(), 1);
        const QString placeholder = editors.front()->placeholderText();
        EXPECT_FALSE(placeholder.isEmpty()) << rawValue(provider).toStdString();
        for (const QString &sentence : nothingRecognized)
            EXPECT_NE(placeholder, sentence) << rawValue(provider).toStdString();
    }
}
