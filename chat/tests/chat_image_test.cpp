#include "ai/ai_errors.h"
#include "ai/tests/loopback_http_server.h"
#include "chat/answer/chat_answer_view.h"
#include "chat/answer/chat_image_source.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "tests/support/rich_renderers.h"
#include "tests/support/damaged_library.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace tessaron;
using tessaron::testing::HTTPConnection;
using tessaron::testing::HTTPRequestRecord;
using tessaron::testing::LoopbackHTTPServer;

namespace {

// Answers' images load as the application's do.
const ChatImageLoader kAnswerImages{};

QByteArray encoded(const QImage &image, const char *format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A one-bit picture: large sides cost little memory and few PNG bytes.
QByteArray pngOf(int width, int height) {
    QImage image(width, height, QImage::Format_Mono);
    image.fill(1);
    return encoded(image, "PNG");
}

QString dataURL(const QByteArray &bytes, const char *type = "png") {
    return QStringLiteral("data:image/%1;base64,").arg(QLatin1String(type)) + QString::fromLatin1(bytes.toBase64());
}

std::optional<ChatImageError> failureOf(const std::function<void()> &work) {
    try {
        work();
    } catch (const ChatImageFailure &e) {
        return e.error();
    }
    return std::nullopt;
}

bool waitFor(const std::function<bool()> &done, int seconds = 30) {
    const QDeadlineTimer deadline(seconds * 1000);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

} // namespace

TEST(ChatImageSourceTest, OnlyEmbeddedAndHttpsSourcesLoad) {
    using K = ChatImageSource::Kind;
    const std::vector<std::pair<QString, K>> cases{
        {"data:image/png;base64,AAAA", K::embedded},
        {"DaTa:image/png;base64,AAAA", K::embedded},
        {"data:image/png;base64,AA\nAA", K::embedded},
        {"https://e.example/x.png", K::remote},
        {"HTTPS://e.example/x.png", K::remote},
        {"http://e.example/x.png", K::unsupported},
        {"https://user:pw@e.example/x.png", K::unsupported},
        {"https://user@e.example/x.png", K::unsupported},
        {"https:///x.png", K::unsupported},
        {"https://e.example/x\r.png", K::unsupported},
        {"https://e.example/" + QString(8200, 'a'), K::unsupported},
        {"file:///etc/hostname", K::unsupported},
        {"/usr/share/pixmaps/debian-logo.png", K::unsupported},
        {"~/Pictures/x.png", K::unsupported},
        {"images/x.png", K::unsupported},
        {"javascript:alert(1)", K::unsupported},
    };
    for (const auto &[source, kind] : cases)
        EXPECT_EQ(ChatImageSource::classify(source).kind, kind) << source.left(60).toStdString();
    EXPECT_EQ(ChatImageSource::classify("https://e.example/x.png").url.host(), "e.example");

    const std::vector<std::pair<const char *, bool>> addresses{{"8.8.8.8", true},           {"2606:4700::1111", true},
                                                               {"127.0.0.1", false},        {"10.1.2.3", false},
                                                               {"172.16.5.4", false},       {"192.168.1.1", false},
                                                               {"169.254.169.254", false},  {"100.64.0.1", false},
                                                               {"0.0.0.0", false},          {"::1", false},
                                                               {"fe80::1", false},          {"fd00:ec2::254", false},
                                                               {"::ffff:127.0.0.1", false}, {"224.0.0.1", false},
                                                               {"fc00::1", false}};
    for (const auto &[text, expected] : addresses)
        EXPECT_EQ(isPublicAddress(QHostAddress(QString::fromLatin1(text))), expected) << text;
    EXPECT_TRUE(isOpenableChatLink(QUrl("https://e.example")));
    for (const char *link : {"file:///etc/passwd", "javascript:x", "ftp://e.example", "mailto:a@b.c"})
        EXPECT_FALSE(isOpenableChatLink(QUrl(link))) << link;
}

TEST(ChatImageSourceTest, LimitsHoldBeforeAnythingIsDecoded) {
    using E = ChatImageError;
    const QByteArray small = pngOf(3, 2);
    struct Case {
        const char *name;
        QString source;
        std::optional<E> error;
    };
    const std::vector<Case> cases{
        {"a small PNG", dataURL(small), std::nullopt},
        {"capital header", "DATA:IMAGE/PNG;BASE64," + QString::fromLatin1(small.toBase64()), std::nullopt},
        {"4000 x 4000", dataURL(pngOf(4000, 4000)), std::nullopt},
        {"4000 x 4001", dataURL(pngOf(4000, 4001)), E::tooLarge},
        {"8000 x 8000", dataURL(pngOf(8000, 8000)), E::tooLarge},
        {"16385 x 10", dataURL(pngOf(16385, 10)), E::tooLarge},
        {"an SVG", "data:image/svg+xml;base64,PHN2Zy8+", E::unsupported},
        {"a charset parameter", "data:image/png;charset=utf-8;base64," + QString::fromLatin1(small.toBase64()),
         E::unsupported},
        {"no base64 mark", "data:image/png," + QString::fromLatin1(small.toBase64()), E::unsupported},
        {"no comma", "data:image/png;base64", E::invalid},
        {"a line break", "data:image/png;base64," + QString::fromLatin1(small.toBase64()).insert(8, '\n'), E::invalid},
        {"no bytes", "data:image/png;base64,", E::invalid},
        {"a BMP", dataURL(encoded(QImage(4, 4, QImage::Format_RGB32), "BMP")), E::unsupported},
        {"an HTML page", dataURL("<html><body>not an image</body></html>"), E::invalid},
        {"over 8,000,000 bytes", dataURL(QByteArray(8'000'001, '\x89')), E::tooLarge},
        {"a local file", "/etc/hostname", E::unsupported},
        {"a file URL", "file:///etc/hostname", E::unsupported},
        {"plain http", "http://e.example/x.png", E::unsupported},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ChatImageAsset> asset;
        EXPECT_EQ(failureOf([&] { asset = kAnswerImages.load(c.source); }), c.error);
        if (!c.error) {
            EXPECT_TRUE(asset && !asset->png.isEmpty());
        }
    }
    const ChatImageAsset wide = ChatImageAsset::fromData(pngOf(3000, 2000));
    EXPECT_EQ(wide.width, 3000);
    EXPECT_EQ(wide.height, 2000);
    EXPECT_EQ(wide.thumbnail.size(), QSize(1200, 800));
    EXPECT_EQ(failureOf([] { ChatImageAsset::fromData({}); }), E::tooLarge);
}

TEST(ChatImageSourceTest, RemoteImagesFollowTheTransferRules) {
    const QByteArray png = pngOf(20, 10);
    LoopbackHTTPServer server([&](const HTTPRequestRecord &r, HTTPConnection &c) {
        if (r.target == "/ok.png")
            c.reply(200, png, {{"Content-Type", "image/png"}});
        else if (r.target == "/moved.png")
            c.write("HTTP/1.1 302 Found\r\nLocation: /ok.png\r\nContent-Length: 0\r\n\r\n");
        else if (r.target == "/announced.png")
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 8000001\r\n\r\n" + png);
        else if (r.target == "/unannounced.png")
            c.reply(200, QByteArray(8'000'001, 'x'), {}, false);
        else if (r.target == "/empty.png")
            c.reply(200, {});
        else if (r.target == "/stall.png")
            c.hang();
        else
            c.reply(404, "missing");
    });
    ASSERT_TRUE(server.listening());
    ChatImageLoader::Options options;
    options.allowLocalAddresses = true;
    options.requestTimeoutSeconds = 1;
    options.resourceTimeoutSeconds = 2;
    const ChatImageLoader loader(options);
    auto at = [&](const char *path) { return QUrl(QString::fromLatin1(server.baseURL(path))); };

    EXPECT_EQ(ChatImageAsset::fromData(loader.fetch(at("/ok.png"))).width, 20);
    EXPECT_EQ(server.requests().last().headers.value("accept"),
              "image/png,image/jpeg,image/webp,image/gif,image/heic,image/heif");
    EXPECT_FALSE(server.requests().last().headers.contains("cookie"));
    const std::vector<std::pair<const char *, ChatImageError>> failures{{"/moved.png", ChatImageError::redirected},
                                                                        {"/missing.png", ChatImageError::requestFailed},
                                                                        {"/announced.png", ChatImageError::tooLarge},
                                                                        {"/unannounced.png", ChatImageError::tooLarge},
                                                                        {"/stall.png", ChatImageError::timeout}};
    for (const auto &[path, error] : failures) EXPECT_EQ(failureOf([&] { loader.fetch(at(path)); }), error) << path;
    EXPECT_EQ(failureOf([&] { ChatImageAsset::fromData(loader.fetch(at("/empty.png"))); }), ChatImageError::tooLarge);
    int redirectTargets = 0;
    for (const auto &r : server.requests()) redirectTargets += r.target == "/ok.png";
    EXPECT_EQ(redirectTargets, 1); // the redirect was not followed

    // The application's loader never reaches this machine or its network: an
    // address as written is refused before any lookup, a name after its lookup.
    const qsizetype before = server.requests().size();
    for (const QString &url :
         {QStringLiteral("https://127.0.0.1:%1/ok.png").arg(server.port()),
          QStringLiteral("https://[::1]:%1/ok.png").arg(server.port()), QStringLiteral("https://10.20.30.40/ok.png"),
          QStringLiteral("https://169.254.169.254/latest"),
          QStringLiteral("https://localhost:%1/ok.png").arg(server.port())})
        EXPECT_EQ(failureOf([&] { kAnswerImages.load(url); }), ChatImageError::blocked) << url.toStdString();
    EXPECT_EQ(server.requests().size(), before);
}

// What the user sees in an answer: local paths, file and http addresses are
// refused with a message and no button; an oversized embedded image says why,
// with no button to try again; an https image waits for its button.
TEST(ChatImageBlockTest, AnswersShowOnlyWhatTheRulesAllow) {
    QTemporaryDir dir;
    const QString path = dir.filePath("private.png");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pngOf(40, 40));
    }
    struct Case {
        QString markdown;
        QString failure;
        bool button;
    };
    const std::vector<Case> cases{
        {"![mine](" + path + ")", L10n::ai(AIUIKey::chat_imageUnsupported), false},
        {"![mine](file://" + path + ")", L10n::ai(AIUIKey::chat_imageUnsupported), false},
        {"![web](http://e.example/x.png)", L10n::ai(AIUIKey::chat_imageUnsupported), false},
        // The same bytes would fail again: no second try is offered.
        {"![big](" + dataURL(pngOf(8000, 8000)) + ")", L10n::ai(AIUIKey::chat_imageTooLarge), false},
        {"![remote](https://e.example/x.png)", QString(), true},
        {"![ok](" + dataURL(pngOf(30, 20)) + ")", QString(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.markdown.left(60).toStdString());
        ChatAnswerView view(kAnswerImages, tessaron::testing::testRenderers(), {});
        view.setAnswer(c.markdown, false);
        auto *block = view.findChild<ChatImageBlock *>();
        ASSERT_TRUE(block);
        ASSERT_TRUE(waitFor([&] { return !block->loading(); }));
        EXPECT_EQ(block->failureText(), c.failure);
        const bool shown = block->hasPicture();
        EXPECT_EQ(shown, c.failure.isEmpty() && !c.button);
        bool button = false;
        for (QPushButton *b : block->findChildren<QPushButton *>())
            if (b->objectName() == QLatin1String("chat.imageLoad") && b->isVisibleTo(block)) button = true;
        EXPECT_EQ(button, c.button);
        if (c.failure.isEmpty() && c.button) {
            EXPECT_FALSE(block->hasPicture()); // nothing fetched before the click
        }
    }
}

// Qt Network loads with the first remote picture. Where the loader finds it
// damaged, the block says the picture could not be loaded and which library
// is why; the answer stays.
TEST(ChatImageBlockTest, ADamagedNetworkLibraryIsNamedWhereThePictureWouldBe) {
    const QByteArray damaged = qgetenv("TESSARON_TEST_DAMAGED_LIBRARY");
    if (!damaged.isEmpty()) {
        ChatAnswerView view(kAnswerImages, tessaron::testing::testRenderers(), {});
        view.setAnswer(QStringLiteral("Before\n\n![remote](https://e.example/x.png)\n\nAfter"), false);
        view.show();
        auto *block = view.findChild<ChatImageBlock *>();
        ASSERT_TRUE(block);
        QPushButton *load = nullptr;
        for (QPushButton *b : block->findChildren<QPushButton *>())
            if (b->objectName() == QLatin1String("chat.imageLoad")) load = b;
        ASSERT_TRUE(load);
        load->click();
        ASSERT_TRUE(waitFor([&] { return !block->loading() && !block->failureText().isEmpty(); }));
        const QString why = block->failureText();
        EXPECT_TRUE(why.startsWith(L10n::ai(AIUIKey::chat_imageFailed))) << why.toStdString();
        EXPECT_NE(why.indexOf(QString::fromLatin1(damaged)), -1) << why.toStdString();
        QStringList shown;
        for (const QLabel *label : block->findChildren<QLabel *>())
            if (label->isVisibleTo(block)) shown << label->text();
        EXPECT_TRUE(shown.contains(why));
        EXPECT_FALSE(block->hasPicture());
        return;
    }
    if (tessaron::testing::alreadyLoaded("libQt6Network.so.6"))
        GTEST_SKIP() << "this build links Qt Network into the test program";
    EXPECT_TRUE(tessaron::testing::passesWithGarbledLibrary(QStringLiteral("libQt6Network.so.6")));
}
