#include "share/local_share_view.h"

#include "localization/count_text.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/generated/sharing_ui_key.h"
#include "localization/l10n.h"
#include "share/local_share_model.h"
#include "share/share_connection_check.h"
#include "share/tests/share_test_support.h"
#include "tests/support/test_environment.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>

namespace tessaron {
namespace {

const ShareAddress kLoopback{QStringLiteral("lo"), QStringLiteral("127.0.0.1"), QStringLiteral("255.0.0.0")};

void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Saves what the page looks like when TESSARON_SHARE_SHOTS names a folder.
void shoot(QWidget &view, const char *name) {
    const QString folder = qEnvironmentVariable("TESSARON_SHARE_SHOTS");
    if (!folder.isEmpty()) view.grab().save(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

QStringList texts(const QWidget &view) {
    QStringList all;
    for (const QLabel *label : view.findChildren<QLabel *>()) all.append(label->text());
    return all;
}

TEST(LocalShareView, FollowsTheModelFromComposingToSharing) {
    QList<ShareAddress> offered;
    LocalShareModel model(testing::testHome() + QStringLiteral("/runtime/view-shares"), false,
                          LocalShareModel::Services{[&] { return offered; }, [] { return QList<ShareAddress>{}; }, {}},
                          nullptr);
    LocalShareView view(model);
    view.resize(820, 900);
    view.show();
    settle();
    auto start = [&] { return view.findChild<QPushButton *>(QStringLiteral("localShare.start")); };
    // No address: the network section is open and says one is needed; nothing to start.
    ASSERT_TRUE(start());
    EXPECT_FALSE(start()->isEnabled());
    EXPECT_TRUE(texts(view).contains(L10n::sharing(SharingUIKey::network_required)));

    offered = {kLoopback};
    model.setSources({ShareSource::fromBytes(QStringLiteral("photo.png"), QByteArray(10, 'p'), SharePreview::png),
                      ShareSource::fromBytes(QStringLiteral("note.html"), QByteArray("<p>x</p>"), SharePreview::html)},
                     false);
    settle();
    ASSERT_TRUE(start());
    EXPECT_TRUE(start()->isEnabled());
    shoot(view, "composing");

    start()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return model.session().has_value(); }, std::chrono::seconds(20)));
    settle();
    const QStringList shown = texts(view);
    EXPECT_TRUE(shown.contains(model.session()->code));
    EXPECT_TRUE(shown.contains(model.session()->url.toString()));
    // The warning about the plain connection is said once; texts use the
    // bundled symbols, never a character fonts may lack.
    EXPECT_EQ(shown.count(L10n::sharing(SharingUIKey::privacy_warning)), 1);
    for (const QString &text : shown) EXPECT_FALSE(text.contains(QChar(0x26BF))) << text.toStdString();
    EXPECT_TRUE(shown.contains(L10n::sharing(SharingUIKey::content_count, {QStringLiteral("2")})));
    EXPECT_FALSE(start());
    shoot(view, "sharing");

    // A download, counted as one.
    {
        const int port = model.session()->url.port();
        const std::string path = model.session()->url.path().toStdString();
        const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
        const std::string body = "code=" + model.session()->code.toStdString();
        const auto admitted = testing::roundTrip(port, "POST " + path + "/auth HTTP/1.1\r\n" + host +
                                                           "Content-Type: application/x-www-form-urlencoded\r\n"
                                                           "Content-Length: " +
                                                           std::to_string(body.size()) + "\r\n\r\n" + body);
        ASSERT_EQ(admitted.status, 303);
        const std::string cookie = admitted.header("Set-Cookie").substr(0, admitted.header("Set-Cookie").find(';'));
        const std::string item = model.session()->items.front().id.toString(QUuid::WithoutBraces).toStdString();
        EXPECT_EQ(testing::roundTrip(port, "GET " + path + "/file/" + item + " HTTP/1.1\r\n" + host +
                                               "Cookie: " + cookie + "\r\n\r\n")
                      .status,
                  200);
        ASSERT_TRUE(testing::waitUntil([&] { return model.completed() == 1; }));
        settle();
        EXPECT_TRUE(texts(view).contains(L10n::count(SharingUIKey::status_completed, 1)));
        if (L10n::languageID() == QLatin1String("en")) {
            EXPECT_TRUE(texts(view).contains(QStringLiteral("Downloaded 1 time")));
        }
    }

    view.findChild<QPushButton *>(QStringLiteral("localShare.stop"))->click();
    settle();
    EXPECT_FALSE(model.isActive());
    EXPECT_TRUE(texts(view).contains(L10n::sharing(SharingUIKey::stop_finished)));
    EXPECT_EQ(model.sources().size(), 2);
}

// With no private address the page says so the same way everywhere: the
// header claims no direct connection, the network section and the check
// name what was seen; with one, the header shows the direct connection.
TEST(LocalShareView, HeaderNetworkAndCheckAgreeOnTheAddressesFound) {
    const ShareAddress documentation{QStringLiteral("eth0"), QStringLiteral("192.0.2.2"),
                                     QStringLiteral("255.255.255.0")};
    const ShareAddress wifi{QStringLiteral("wlan0"), QStringLiteral("192.168.1.20"), QStringLiteral("255.255.255.0")};
    const struct {
        const char *name;
        QList<ShareAddress> offered;
        QList<ShareAddress> unusable;
        bool direct;
        QString network; // the network section's line; empty: the picker
        QString check;   // the check's message
    } cases[] = {
        {"no address at all",
         {},
         {},
         false,
         L10n::sharing(SharingUIKey::network_required),
         L10n::settings(SettingsUIKey::polish_shareNoNetwork)},
        {"only an address outside the private ranges",
         {},
         {documentation},
         false,
         L10n::count(
             SharingUIKey::network_publicOnly, 1,
             {L10n::sharing(SharingUIKey::network_onInterface, {QStringLiteral("192.0.2.2"), QStringLiteral("eth0")})}),
         {}},
        {"a private address beside it",
         {wifi},
         {documentation},
         true,
         {},
         L10n::settings(SettingsUIKey::polish_shareNotStarted)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QList<ShareAddress> offered = c.offered;
        QList<ShareAddress> unusable = c.unusable;
        LocalShareModel model(testing::testHome() + QStringLiteral("/runtime/address-shares"), false,
                              LocalShareModel::Services{[&] { return offered; }, [&] { return unusable; }, {}},
                              nullptr);
        LocalShareView view(model);
        view.resize(820, 900);
        view.show();
        settle();
        const QLabel *header = view.findChild<QLabel *>(QStringLiteral("localShare.connection"));
        ASSERT_TRUE(header);
        EXPECT_EQ(header->text().contains(L10n::sharing(SharingUIKey::connection_direct)), c.direct);
        EXPECT_EQ(header->text().contains(L10n::sharing(SharingUIKey::connection_none)), !c.direct);
        if (!c.network.isEmpty()) {
            EXPECT_TRUE(texts(view).contains(c.network)) << c.network.toStdString();
        }
        if (!c.unusable.isEmpty() && c.offered.isEmpty()) {
            EXPECT_FALSE(texts(view).contains(L10n::sharing(SharingUIKey::network_required)));
        }
        // The check, as the user presses it.
        QPushButton *check = nullptr;
        for (QPushButton *b : view.findChildren<QPushButton *>())
            if (b->text() == L10n::settings(SettingsUIKey::polish_checkConnection)) check = b;
        ASSERT_TRUE(check);
        check->click();
        settle();
        const QString expected = c.check.isEmpty() ? c.network : c.check;
        EXPECT_TRUE(texts(view).contains(expected)) << expected.toStdString();
        EXPECT_FALSE(texts(view).contains(L10n::settings(SettingsUIKey::polish_shareNoNetwork)) &&
                     !c.unusable.isEmpty() && c.offered.isEmpty())
            << "not connected, said of a machine that has an address";
        shoot(view, c.direct ? "address-private" : c.unusable.isEmpty() ? "address-none" : "address-public");
    }
}

// Files chosen in Qt's own file dialog become the share's items.
TEST(LocalShareView, ChooseFilesAddsWhatTheDialogChose) {
    const QString folder = testing::testHome() + QStringLiteral("/chosen");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const char *name : {"a.png", "b.txt"}) {
        QFile file(folder + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(name);
    }
    LocalShareModel model(
        testing::testHome() + QStringLiteral("/runtime/chooser-shares"), false,
        [] { return QList<ShareAddress>{kLoopback}; }, nullptr);
    LocalShareView view(model);
    view.resize(820, 900);
    view.show();
    settle();
    auto *choose = view.findChild<QPushButton *>(QStringLiteral("localShare.choose"));
    ASSERT_TRUE(choose);
    choose->click();
    settle();
    auto *dialog = view.findChild<QFileDialog *>();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(dialog->isVisible());
    dialog->setDirectory(folder);
    settle();
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    name->setText(QStringLiteral("\"a.png\" \"b.txt\""));
    // The dialog's own accept button, as a user presses it.
    auto *box = dialog->findChild<QDialogButtonBox *>();
    ASSERT_TRUE(box);
    QAbstractButton *accept = nullptr;
    for (QAbstractButton *b : box->buttons())
        if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) accept = b;
    ASSERT_TRUE(accept && accept->isEnabled());
    EXPECT_EQ(accept->text(), L10n::sharing(SharingUIKey::action_choose));
    accept->click();
    settle();
    ASSERT_EQ(model.sources().size(), 2);
    EXPECT_EQ(model.sources()[0].name, QStringLiteral("a.png"));
    EXPECT_EQ(model.sources()[1].name, QStringLiteral("b.txt"));
    // A dialog closed without choosing adds nothing.
    choose = view.findChild<QPushButton *>(QStringLiteral("localShare.choose"));
    choose->click();
    settle();
    auto dialogs = view.findChildren<QFileDialog *>();
    ASSERT_FALSE(dialogs.isEmpty());
    dialogs.back()->reject();
    settle();
    EXPECT_EQ(model.sources().size(), 2);
    // One item is counted as one.
    model.setSources({model.sources().first()}, false);
    settle();
    EXPECT_TRUE(texts(view).contains(L10n::sharing(SharingUIKey::content_countOne)));
    EXPECT_EQ(L10n::sharing(SharingUIKey::content_countOne), QStringLiteral("1 item"));
}

TEST(LocalShareView, CountdownAndLinkChecks) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto countdown = [&](double seconds) {
        return LocalShareView::expiryCountdown(now.addMSecs(static_cast<qint64>(seconds * 1000)), now);
    };
    auto remaining = [](const QString &digits) { return L10n::sharing(SharingUIKey::expiry_remaining, {digits}); };
    EXPECT_EQ(countdown(3600), remaining(QStringLiteral("60:00")));
    EXPECT_EQ(countdown(90.5), remaining(QStringLiteral("01:30")));
    EXPECT_EQ(countdown(-5), remaining(QStringLiteral("00:00")));

    const QList<ShareAddress> addresses = {
        {QStringLiteral("wlan0"), QStringLiteral("192.168.1.20"), QStringLiteral("255.255.255.0")}};
    const QString token(48, 'a');
    EXPECT_TRUE(isProbeableShareURL(QUrl(QStringLiteral("http://192.168.1.20:49152/s/") + token), addresses));
    for (const QString &link :
         {QStringLiteral("https://192.168.1.20:49152/s/") + token, QStringLiteral("http://192.168.1.20:80/s/") + token,
          QStringLiteral("http://192.168.1.20:49152/s/") + token + QStringLiteral("?x=1"),
          QStringLiteral("http://192.168.1.21:49152/s/") + token, QStringLiteral("http://127.0.0.1:49152/s/") + token,
          QStringLiteral("http://192.168.1.20:49152/s/") + token + QStringLiteral("/file")})
        EXPECT_FALSE(isProbeableShareURL(QUrl(link), addresses)) << link.toStdString();
    EXPECT_TRUE(systemProxyConfigured({{QStringLiteral("ProxyAutoDiscoveryEnable"), 1}}));
    EXPECT_FALSE(systemProxyConfigured({{QStringLiteral("HTTPEnable"), 0}}));
}

} // namespace
} // namespace tessaron
