#include "vault/session/private_vault_image_worker.h"
#include "vault/session/vault_clipboard_matcher.h"
#include "vault/store/vault_store.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace tessaron::vault;

namespace {

QByteArray encoded(const QImage &image, const char *format) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, format == QByteArrayView("JPG") ? 60 : -1);
    return out;
}

std::optional<bool> check(const QUuid &record, const QString &text, const std::shared_ptr<VaultStore> &store,
                          const QUuid &session) {
    std::optional<bool> result;
    VaultClipboardMatcher::clearIfHolding(record, text, store, session, [&](bool cleared) { result = cleared; });
    QDeadlineTimer deadline(60000);
    while (!result && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return result;
}

} // namespace

TEST(VaultClipboardMatcher, ClearsOnlyExactlyTheMovedItem) {
    QTemporaryDir tmp;
    auto store = std::make_shared<VaultStore>(tmp.filePath("PrivateVault"));
    const QUuid s = store->create(QStringLiteral("Correct-Horse-7"));
    QImage image(120, 80, QImage::Format_RGB32);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x) image.setPixel(x, y, qRgb(x * 2, y * 3, (x * y) & 0xff));
    const QByteArray png = PrivateVaultImageWorker::encodePNG(image);
    const VaultRecord record = store->add(png, "shot", 120, 80, s);
    const QString text = QStringLiteral("Recognised text of the shot");
    QClipboard *clipboard = QGuiApplication::clipboard();
    auto isEmpty = [&] { return !clipboard->mimeData() || clipboard->mimeData()->formats().isEmpty(); };

    struct Case {
        const char *what;
        std::function<QMimeData *()> content;
        bool cleared;
    };
    auto withText = [](const QString &t) {
        auto *m = new QMimeData();
        m->setText(t);
        return m;
    };
    auto withPicture = [](const QByteArray &bytes) {
        auto *m = new QMimeData();
        m->setData(QStringLiteral("image/png"), bytes);
        return m;
    };
    const Case cases[] = {
        {"the same text", [&] { return withText(text); }, true},
        {"the text with a trailing space", [&] { return withText(text + u' '); }, false},
        {"the text with a rich-text type",
         [&] {
             QMimeData *m = withText(text);
             m->setHtml(QStringLiteral("<b>x</b>"));
             return m;
         },
         false},
        {"the same pixels, encoded again", [&] { return withPicture(encoded(image, "PNG")); }, true},
        {"a re-compressed copy", [&] { return withPicture(encoded(image, "JPG")); }, false},
        {"a resized copy", [&] { return withPicture(encoded(image.scaled(60, 40), "PNG")); }, false},
    };
    for (const Case &c : cases) {
        clipboard->setMimeData(c.content());
        QCoreApplication::processEvents();
        EXPECT_EQ(check(record.id, text, store, s), std::optional<bool>(c.cleared)) << c.what;
        EXPECT_EQ(isEmpty(), c.cleared) << c.what;
    }

    // An empty text never matches; a locked vault clears nothing.
    clipboard->setText(QString());
    EXPECT_EQ(check(record.id, QString(), store, s), std::optional<bool>(false));
    clipboard->setMimeData(withPicture(png));
    store->lock();
    EXPECT_EQ(check(record.id, text, store, s), std::optional<bool>(false));
    EXPECT_FALSE(isEmpty());
}
