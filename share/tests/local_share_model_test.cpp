#include "share/local_share_model.h"

#include "core/notification_center.h"
#include "localization/count_text.h"
#include "localization/generated/sharing_ui_key.h"
#include "localization/l10n.h"
#include "share/local_share_view.h"
#include "share/share_error.h"
#include "share/tests/share_test_support.h"
#include "tests/support/damaged_library.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <thread>
#include "tests/support/wait.h"

namespace tessaron {
namespace {

const ShareAddress kLoopback{QStringLiteral("lo"), QStringLiteral("127.0.0.1"), QStringLiteral("255.0.0.0")};

template <typename Predicate> bool waitUntil(Predicate predicate) {
    return tessaron::testing::waitUntil([&] { return bool(predicate()); }, std::chrono::milliseconds(20000));
}

QList<ShareSource> items(int count) {
    QList<ShareSource> list;
    for (int i = 0; i < count; ++i)
        list.append(
            ShareSource::fromBytes(QStringLiteral("item %1.txt").arg(i), QByteArray(100, 'x'), SharePreview::none));
    return list;
}

class LocalShareModelTest : public ::testing::Test {
  protected:
    QString root = testing::testHome() + QStringLiteral("/runtime/model-shares");
    QList<ShareAddress> offered = {kLoopback};
    QList<ShareAddress> unusable;
    std::unique_ptr<LocalShareModel> model = std::make_unique<LocalShareModel>(
        root, false, LocalShareModel::Services{[this] { return offered; }, [this] { return unusable; }, {}}, nullptr);
};

TEST_F(LocalShareModelTest, ItemsAndAddressesFollowTheRules) {
    EXPECT_FALSE(model->setSources({}, false));
    EXPECT_EQ(model->status(), L10n::sharing(SharingUIKey::error_count));
    EXPECT_FALSE(model->setSources(items(21), false));
    ASSERT_TRUE(model->setSources(items(15), false));
    EXPECT_TRUE(model->status().isEmpty());
    EXPECT_FALSE(model->setSources(items(6), true)); // refused as a whole
    EXPECT_EQ(model->sources().size(), 15);
    EXPECT_TRUE(model->setSources(items(5), true));
    model->removeSource(model->sources().front().id);
    EXPECT_EQ(model->sources().size(), 19);

    const ShareAddress wifi{QStringLiteral("wlan0"), QStringLiteral("192.168.1.20"), QStringLiteral("255.255.255.0")};
    offered = {kLoopback, wifi};
    model->refreshAddresses();
    model->setAddressID(wifi.id());
    offered = {wifi, kLoopback};
    model->refreshAddresses();
    EXPECT_EQ(model->addressID(), wifi.id()); // kept while offered
    offered = {kLoopback};
    model->refreshAddresses();
    EXPECT_EQ(model->addressID(), kLoopback.id());
    offered = {};
    model->refreshAddresses();
    EXPECT_TRUE(model->addressID().isEmpty());
    model->start();
    EXPECT_FALSE(model->preparing());
    EXPECT_EQ(model->status(), *ShareError(ShareError::noNetwork).errorDescription());
    EXPECT_EQ(model->noAddressReason(), L10n::sharing(SharingUIKey::network_required));

    // Only addresses outside the private ranges: said so, and which.
    const ShareAddress documentation{QStringLiteral("eth0"), QStringLiteral("192.0.2.2"),
                                     QStringLiteral("255.255.255.0")};
    const ShareAddress linkLocal{QStringLiteral("wlan0"), QStringLiteral("169.254.7.7"), QStringLiteral("255.255.0.0")};
    const struct {
        QList<ShareAddress> seen;
        QString sentence;
    } cases[] = {
        {{documentation},
         L10n::count(SharingUIKey::network_publicOnly, 1,
                     {L10n::sharing(SharingUIKey::network_onInterface,
                                    {QStringLiteral("192.0.2.2"), QStringLiteral("eth0")})})},
        {{documentation, linkLocal},
         L10n::count(
             SharingUIKey::network_publicOnly, 2,
             {QLocale(L10n::languageID())
                  .createSeparatedList({L10n::sharing(SharingUIKey::network_onInterface,
                                                      {QStringLiteral("192.0.2.2"), QStringLiteral("eth0")}),
                                        L10n::sharing(SharingUIKey::network_onInterface,
                                                      {QStringLiteral("169.254.7.7"), QStringLiteral("wlan0")})})})},
    };
    for (const auto &c : cases) {
        unusable = c.seen;
        model->refreshAddresses();
        EXPECT_EQ(model->unusableAddresses(), c.seen);
        EXPECT_EQ(model->noAddressReason(), c.sentence);
        EXPECT_TRUE(model->noAddressReason().contains(QStringLiteral("192.0.2.2")));
        model->start();
        EXPECT_FALSE(model->preparing());
        EXPECT_EQ(model->status(), c.sentence);
    }
    if (L10n::languageID() == QLatin1String("en")) {
        EXPECT_TRUE(cases[0].sentence.startsWith(QStringLiteral("No private network address was found.")));
        EXPECT_TRUE(cases[0].sentence.contains(QStringLiteral("192.0.2.2 on eth0, which is outside")));
        EXPECT_TRUE(
            cases[1].sentence.contains(QStringLiteral("192.0.2.2 on eth0 and 169.254.7.7 on wlan0, which are")));
    }
    // Beside an offered address the others change nothing.
    offered = {kLoopback};
    model->refreshAddresses();
    EXPECT_EQ(model->addressID(), kLoopback.id());
    unusable = {};
}

// The QR code's library loads with the first share. Where the loader finds
// it damaged, the share runs all the same, and where the code would be the
// panel says which library and why.
TEST_F(LocalShareModelTest, ADamagedQRCodeLibraryIsNamedAndTheShareGoesOn) {
    const QByteArray damaged = qgetenv("TESSARON_TEST_DAMAGED_LIBRARY");
    if (!damaged.isEmpty()) {
        LocalShareView view(*model);
        view.resize(820, 900);
        view.show();
        ASSERT_TRUE(model->setSources(items(1), false));
        model->start();
        ASSERT_TRUE(waitUntil([&] { return model->session().has_value(); })) << model->status().toStdString();
        EXPECT_EQ(model->status(), L10n::sharing(SharingUIKey::status_readyHint));
        EXPECT_TRUE(model->qrCode().isNull());
        EXPECT_TRUE(LocalShareModel::makeQRCode(QStringLiteral("http://127.0.0.1/")).isNull());
        const QString why = model->qrCodeFailure();
        EXPECT_TRUE(why.startsWith(L10n::sharing(SharingUIKey::qr_unavailable))) << why.toStdString();
        EXPECT_NE(why.indexOf(QString::fromLatin1(damaged)), -1) << why.toStdString();
        QCoreApplication::processEvents();
        QStringList shown;
        for (const QLabel *label : view.findChildren<QLabel *>())
            if (label->isVisibleTo(&view)) shown << label->text();
        EXPECT_TRUE(shown.contains(why));
        EXPECT_TRUE(shown.contains(model->session()->url.toString()));
        model->stop(QString());
        EXPECT_TRUE(model->qrCodeFailure().isEmpty());
        return;
    }
    EXPECT_TRUE(tessaron::testing::passesWithGarbledLibrary(QStringLiteral("libqrencode.so.4")));
}

TEST_F(LocalShareModelTest, SharesCopiesTheLinkAndStops) {
    int notifications = 0;
    core::ObserverToken token(
        core::NotificationCenter::defaultCenter(),
        core::NotificationCenter::defaultCenter().addObserver(
            LocalShareModel::changedNotification, [&](const QString &, const QVariantMap &) { ++notifications; }));
    ASSERT_TRUE(model->setSources(items(2), false));
    model->setMinutes(60);
    model->start();
    EXPECT_TRUE(model->preparing());
    EXPECT_FALSE(model->setSources(items(1), true));
    EXPECT_EQ(model->status(), L10n::sharing(SharingUIKey::error_busy));
    ASSERT_TRUE(waitUntil([&] { return model->session().has_value(); })) << model->status().toStdString();
    EXPECT_FALSE(model->preparing());
    EXPECT_EQ(model->status(), L10n::sharing(SharingUIKey::status_readyHint));
    EXPECT_FALSE(model->qrCode().isNull());
    EXPECT_TRUE(model->qrCodeFailure().isEmpty());
    EXPECT_GE(notifications, 1);
    // The number is of completed downloads, through the count key.
    EXPECT_EQ(model->menuStatusText(), L10n::count(SharingUIKey::status_active, 0));
    // An hour is the longest share: the expiry lies about 60 minutes ahead.
    EXPECT_NEAR(QDateTime::currentDateTimeUtc().secsTo(model->session()->expires), 3600, 5);

    const std::string link = model->session()->url.toString().toStdString();
    const int port = model->session()->url.port();
    const auto list = testing::roundTrip(port, "GET " + model->session()->url.path().toStdString() +
                                                   " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    EXPECT_EQ(list.status, 200);

    QClipboard *clipboard = QGuiApplication::clipboard();
    model->copyLink(true);
    EXPECT_TRUE(clipboard->text().startsWith(QString::fromStdString(link) + QStringLiteral(" (access code: ")));
    EXPECT_TRUE(clipboard->text().contains(model->session()->code));
    model->copyLink(false);
    EXPECT_EQ(clipboard->text(), QString::fromStdString(link));

    const QString finished = L10n::sharing(SharingUIKey::stop_finished);
    model->stop(finished);
    EXPECT_FALSE(model->isActive());
    EXPECT_TRUE(clipboard->text().isEmpty()); // the copied link went with the share
    EXPECT_EQ(model->sources().size(), 2);
    // The server's own report of that stop is ignored.
    QCoreApplication::processEvents();
    EXPECT_EQ(model->status(), finished);
    EXPECT_TRUE(testing::roundTrip(port, "GET / HTTP/1.1\r\n\r\n").closedWithoutBytes);

    // A link the user replaced on the clipboard stays there.
    model->start();
    ASSERT_TRUE(waitUntil([&] { return model->session().has_value(); }));
    model->copyLink(false);
    clipboard->setText(QStringLiteral("something else"));
    model->stop(finished, true);
    EXPECT_EQ(clipboard->text(), QStringLiteral("something else"));
    EXPECT_TRUE(model->sources().isEmpty());
}

// Sharing again (what the page offers once the wrong codes are spent) ends
// the share and starts the same items under a new link and code.
TEST_F(LocalShareModelTest, SharingAgainGivesANewLinkAndCode) {
    ASSERT_TRUE(model->setSources(items(2), false));
    model->start();
    ASSERT_TRUE(waitUntil([&] { return model->session().has_value(); })) << model->status().toStdString();
    const LocalShareServer::Session first = *model->session();
    model->restart();
    ASSERT_TRUE(waitUntil([&] { return model->session().has_value(); })) << model->status().toStdString();
    EXPECT_NE(model->session()->url, first.url);
    EXPECT_FALSE(model->codesSpent());
    EXPECT_EQ(model->session()->items.size(), 2);
    const int port = first.url.port();
    EXPECT_TRUE(testing::roundTrip(port, "GET " + first.url.path().toStdString() +
                                             " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n")
                    .status != 200)
        << "the old link is gone";
    model->stop(L10n::sharing(SharingUIKey::stop_finished), true);
}

TEST_F(LocalShareModelTest, StopDuringStagingLeavesNothingRunning) {
    QList<ShareSource> large;
    for (int i = 0; i < 4; ++i)
        large.append(
            ShareSource::fromBytes(QStringLiteral("big%1").arg(i), QByteArray(64 << 20, 'a'), SharePreview::none));
    ASSERT_TRUE(model->setSources(large, false));
    model->start();
    model->stop(QStringLiteral("stopped early"));
    QThread::msleep(200); // the staging's end is the model's own: a check that nothing follows the stop
    QCoreApplication::processEvents();
    EXPECT_FALSE(model->isActive());
    EXPECT_EQ(model->status(), QStringLiteral("stopped early"));
    model.reset(); // waits for the staging to end
    EXPECT_TRUE(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());

    // A file that is shared stops the share when it moves to the vault.
    LocalShareModel other(
        root, false, [] { return QList<ShareAddress>{kLoopback}; }, nullptr);
    const QString path = testing::testHome() + QStringLiteral("/shot.png");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("png");
    file.close();
    ASSERT_TRUE(other.setSources({ShareSource::fromFile(QUrl::fromLocalFile(path))}, false));
    other.stopIfSharing(QUrl::fromLocalFile(testing::testHome() + QStringLiteral("/x/../shot.png")));
    EXPECT_TRUE(other.sources().isEmpty());
    EXPECT_EQ(other.status(), L10n::sharing(SharingUIKey::stop_vault));
}

// Thousands of connections that download nothing (pages without the code,
// refusals of the request window) change nothing the sharing page shows:
// the page hears of no change, however long this thread was busy while they
// came. A download that follows still shows in the counts.
TEST_F(LocalShareModelTest, AFloodWithoutTheCodeChangesNothingShownAndDownloadsStillCount) {
    ASSERT_TRUE(model->setSources(items(1), false));
    model->start();
    ASSERT_TRUE(waitUntil([&] { return model->session().has_value(); })) << model->status().toStdString();
    QCoreApplication::processEvents();
    const int port = model->session()->url.port();
    const std::string prefix = model->session()->url.path().toStdString();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    int changes = 0;
    QObject::connect(model.get(), &LocalShareModel::changed, [&] { ++changes; });
    int refused = 0;
    // Its own thread, while this one does not look at its events.
    std::thread flood([&] {
        for (int i = 0; i < 3000; ++i)
            refused += testing::roundTrip(port, "GET " + prefix + " HTTP/1.1\r\n" + host + "\r\n").status == 429;
    });
    flood.join();
    EXPECT_GT(refused, 0); // the window was full: refusals are among them
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(model->completed(), 0);

    // The flood came from this address too: a new share opens a new window.
    model->stop(QStringLiteral("again"));
    model->start();
    ASSERT_TRUE(waitUntil([&] { return model->session().has_value(); }));
    const int again = model->session()->url.port();
    const std::string path = model->session()->url.path().toStdString();
    const std::string hostAgain = "Host: 127.0.0.1:" + std::to_string(again) + "\r\n";
    const std::string body = "code=" + model->session()->code.toStdString();
    const auto admitted = testing::roundTrip(again, "POST " + path + "/auth HTTP/1.1\r\n" + hostAgain +
                                                        "Content-Type: application/x-www-form-urlencoded\r\n"
                                                        "Content-Length: " +
                                                        std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_EQ(admitted.status, 303);
    const std::string cookie = admitted.header("Set-Cookie").substr(0, admitted.header("Set-Cookie").find(';'));
    const std::string item = model->session()->items.front().id.toString(QUuid::WithoutBraces).toStdString();
    const auto file = testing::roundTrip(again, "GET " + path + "/file/" + item + " HTTP/1.1\r\n" + hostAgain +
                                                    "Cookie: " + cookie + "\r\n\r\n");
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, std::string(100, 'x'));
    EXPECT_TRUE(waitUntil([&] { return model->completed() == 1 && model->transferring() == 0; }));
    // One download reads as one.
    EXPECT_EQ(model->menuStatusText(), L10n::count(SharingUIKey::status_active, 1));
    if (L10n::languageID() == QLatin1String("en")) {
        EXPECT_EQ(model->menuStatusText(), QStringLiteral("Sharing \u2014 1 download"));
    }
}

TEST(LocalShareQRCode, EncodesTheLinkAtLevelM) {
    const QImage image = LocalShareModel::makeQRCode(QStringLiteral("http://192.168.1.20:49152/s/") + QString(48, 'a'));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), image.height());
    EXPECT_EQ(image.width() % 7, 0);
    // Modules are whole 7-pixel squares; the finder pattern's corner is dark.
    EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(6, 6), qRgb(0, 0, 0));
}

} // namespace
} // namespace tessaron

namespace tessaron {
namespace {

TEST_F(LocalShareModelTest, RenderedPagesBecomeTheOnlyItem) {
    EXPECT_EQ(LocalShareModel::readingStyle.size(), 127);
    auto staged = [&] { return model->sources().front().bytes; };
    const QString title = QString(60, QLatin1Char('a')) + QStringLiteral("/") + QString(59, QLatin1Char('b'));
    ASSERT_EQ(model->shareHTML(QStringLiteral("<p>x</p>"), title, false).kind, HTMLShareResult::added);
    EXPECT_EQ(model->sources().size(), 1);
    EXPECT_EQ(model->sources().front().name, QString(60, QLatin1Char('a')) + QStringLiteral("-") +
                                                 QString(39, QLatin1Char('b')) + QStringLiteral(".html"));
    EXPECT_EQ(model->sources().front().preview, SharePreview::html);

    const QString templated = QStringLiteral("<html><head></head><body data-template=\"x\"></head></body>");
    model->shareHTML(templated, QStringLiteral("t"), false);
    EXPECT_EQ(QString::fromUtf8(staged()), QString(templated).insert(12, LocalShareModel::readingStyle));
    for (const QString &unchanged :
         {QStringLiteral("<body data-template=\"x\">no head end"), QStringLiteral("<head></head><body>plain</body>")}) {
        model->shareHTML(unchanged, QString(), false);
        EXPECT_EQ(QString::fromUtf8(staged()), unchanged);
        EXPECT_EQ(model->sources().front().name, QStringLiteral(".html"));
    }
    const HTMLShareResult blank = model->shareHTML(QStringLiteral(" \n\t"), QStringLiteral("t"), true);
    EXPECT_EQ(blank.kind, HTMLShareResult::failed);
    EXPECT_EQ(blank.message, L10n::sharing(SharingUIKey::error_preview));

    model->start();
    ASSERT_TRUE(waitUntil([&] { return model->session().has_value(); }));
    EXPECT_EQ(model->shareHTML(QStringLiteral("<p>y</p>"), QStringLiteral("t"), false).kind, HTMLShareResult::conflict);
    EXPECT_TRUE(model->session());
    EXPECT_EQ(model->shareHTML(QStringLiteral("<p>y</p>"), QStringLiteral("t"), true).kind, HTMLShareResult::added);
    EXPECT_FALSE(model->isActive());
    EXPECT_EQ(QString::fromUtf8(staged()), QStringLiteral("<p>y</p>"));
}

} // namespace
} // namespace tessaron
