#include "settings/update_service.h"
#include "settings/updates/preview_update_access.h"
#include "settings/updates/update_settings_view.h"
#include "settings/updates/update_configuration.h"

#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "platform/user_defaults.h"
#include "tests/support/test_environment.h"

#include <QCheckBox>
#include <QDBusConnection>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tessaron;

namespace {

const QString kKey32 = QString::fromLatin1(QByteArray(32, '\x07').toBase64());
const QString kHost = QStringLiteral("preview.example.org");

QVariantMap info(const QVariant &feed, const QVariant &key) {
    QVariantMap m;
    if (feed.isValid()) m.insert(QString::fromLatin1(UpdateConfiguration::feedURLKey), feed);
    if (key.isValid()) m.insert(QString::fromLatin1(UpdateConfiguration::publicKeyKey), key);
    return m;
}

QString writeFile(const QString &path, const QByteArray &data, mode_t mode) {
    QFile::remove(path);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    f.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
    return path;
}

// Without PackageKit on the bus there is no updater to drive.
QString unconfiguredText() {
    return L10n::settings(SettingsUIKey::update_packageManager);
}

QDBusConnection noBus() {
    return QDBusConnection(QStringLiteral("no-bus"));
}

} // namespace

TEST(UpdateConfiguration, AcceptsOnlyAnHttpsFeedAndA32ByteKey) {
    const QString key31 = QString::fromLatin1(QByteArray(31, 'a').toBase64());
    const QString key33 = QString::fromLatin1(QByteArray(33, 'a').toBase64());
    const QString feed = QStringLiteral("https://updates.example.org/appcast.xml");
    const struct {
        const char *name;
        QVariantMap info;
        bool valid;
    } cases[] = {
        {"valid", info(feed, kKey32), true},
        {"empty dictionary", {}, false},
        {"http", info(QStringLiteral("http://updates.example.org/appcast.xml"), kKey32), false},
        {"no host", info(QStringLiteral("https:///appcast.xml"), kKey32), false},
        {"user name", info(QStringLiteral("https://me@updates.example.org/appcast.xml"), kKey32), false},
        {"password", info(QStringLiteral("https://me:pw@updates.example.org/appcast.xml"), kKey32), false},
        {"not a URL", info(QStringLiteral("https://exa mple.org/%zz"), kKey32), false},
        {"feed not text", info(QUrl(feed), kKey32), false},
        {"no key", info(feed, QVariant()), false},
        {"31-byte key", info(feed, key31), false},
        {"33-byte key", info(feed, key33), false},
        {"key not Base64", info(feed, QStringLiteral("not base64 at all!")), false},
        {"no feed", info(QVariant(), kKey32), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto configuration = UpdateConfiguration::fromInfoDictionary(c.info);
        ASSERT_EQ(configuration.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(configuration->feed, QUrl(feed));
            EXPECT_EQ(configuration->publicKey, kKey32);
        }
    }
}

TEST(PreviewUpdateAccess, FeedURLsAndHeaders) {
    const struct {
        const char *url;
        bool preview;
    } urls[] = {
        {"https://preview.example.org/updates/Tessaron-2.tar.zst", true},
        {"https://preview.example.org:443/updates/appcast.xml", true},
        {"https://preview.example.org/updates/%61ppcast.xml", true},
        {"https://preview.example.org:8443/updates/appcast.xml", false},
        {"http://preview.example.org/updates/appcast.xml", false},
        {"https://me@preview.example.org/updates/appcast.xml", false},
        {"https://preview.example.org/updates/appcast.xml?x=1", false},
        {"https://preview.example.org/updates/appcast.xml#top", false},
        {"https://preview.example.org/updates", false},
        {"https://preview.example.org/updates/", false},
        {"https://preview.example.org.evil.net/updates/appcast.xml", false},
        {"https://other.example.org/updates/appcast.xml", false},
        {"", false},
    };
    for (const auto &c : urls) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(PreviewUpdateAccess::isPreviewFeed(QUrl(QString::fromLatin1(c.url)), kHost), c.preview);
    }
    EXPECT_FALSE(PreviewUpdateAccess::isPreviewFeed(QUrl(QStringLiteral("https:///updates/a")), QString()));

    using C = PreviewUpdateAccess::Credentials;
    const struct {
        const char *name;
        C credentials;
        bool accepted;
    } headers[] = {
        {"256-byte user", {QString(256, QLatin1Char('u')), QStringLiteral("p")}, true},
        {"257-byte user", {QString(257, QLatin1Char('u')), QStringLiteral("p")}, false},
        {"1024-byte password", {QStringLiteral("u"), QString(1024, QLatin1Char('p'))}, true},
        {"1025-byte password", {QStringLiteral("u"), QString(1025, QLatin1Char('p'))}, false},
        {"300 UTF-8 bytes", {QString(100, QChar(0x20AC)), QStringLiteral("p")}, false},
        {"empty user", {QString(), QStringLiteral("p")}, false},
        {"empty password", {QStringLiteral("u"), QString()}, false},
        {"colon in user", {QStringLiteral("a:b"), QStringLiteral("p")}, false},
        {"colon in password", {QStringLiteral("u"), QStringLiteral("a:b")}, true},
        {"tab in user", {QStringLiteral("a\tb"), QStringLiteral("p")}, false},
        {"newline in password", {QStringLiteral("u"), QStringLiteral("a\nb")}, false},
        {"format character", {QStringLiteral("u"), QStringLiteral("a\u200Bb")}, false},
    };
    for (const auto &c : headers) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PreviewUpdateAccess::basicHeader(c.credentials).has_value(), c.accepted);
    }
    EXPECT_EQ(PreviewUpdateAccess::basicHeader({QStringLiteral("Aladdin"), QStringLiteral("open sesame")}),
              QStringLiteral("Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="));
}

TEST(PreviewUpdateAccess, CredentialsFileMustBePrivateRegularAndSmall) {
    const QString dir = tessaron::testing::testHome() + QStringLiteral("/preview-access");
    ASSERT_TRUE(QDir().mkpath(dir));
    const QByteArray valid = R"({"username":"tester","password":"s3cret","note":1})";
    const QString good = writeFile(dir + QStringLiteral("/good.json"), valid, 0600);
    EXPECT_EQ(PreviewUpdateAccess::authorization(good),
              PreviewUpdateAccess::basicHeader({QStringLiteral("tester"), QStringLiteral("s3cret")}));
    EXPECT_TRUE(PreviewUpdateAccess::authorization(writeFile(dir + QStringLiteral("/ro.json"), valid, 0400)));

    QByteArray big = valid;
    big.append(QByteArray(4097 - big.size(), ' '));
    const struct {
        const char *name;
        QByteArray data;
        mode_t mode;
    } cases[] = {
        {"readable by others", valid, 0644},
        {"readable by group", valid, 0640},
        {"empty", {}, 0600},
        {"4097 bytes", big, 0600},
        {"not JSON", "username=tester", 0600},
        {"password missing", R"({"username":"tester"})", 0600},
        {"password not text", R"({"username":"tester","password":7})", 0600},
        {"bad user name", R"({"username":"a:b","password":"p"})", 0600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(PreviewUpdateAccess::authorization(writeFile(dir + QStringLiteral("/case.json"), c.data, c.mode)));
    }
    const QString link = dir + QStringLiteral("/link.json");
    ASSERT_EQ(::symlink(QFile::encodeName(good).constData(), QFile::encodeName(link).constData()), 0);
    EXPECT_FALSE(PreviewUpdateAccess::authorization(link));
    EXPECT_FALSE(PreviewUpdateAccess::authorization(dir + QStringLiteral("/missing.json")));
    EXPECT_FALSE(PreviewUpdateAccess::authorization(dir));
    if (::geteuid() == 0) {
        const QString foreign = writeFile(dir + QStringLiteral("/foreign.json"), valid, 0600);
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        EXPECT_FALSE(PreviewUpdateAccess::authorization(foreign));
    }
    QDir(dir).removeRecursively();
}

TEST(UpdateService, ReportsUnconfiguredAndKeepsCredentialsOnThePreviewHost) {
    const QString dir = tessaron::testing::testHome() + QStringLiteral("/update-service");
    ASSERT_TRUE(QDir().mkpath(dir));
    platform::UserDefaults defaults(dir + QStringLiteral("/defaults.json"));

    {
        UpdateService service(defaults, noBus(), {}, {});
        EXPECT_TRUE(service.automatic());
        EXPECT_EQ(defaults.boolValue(QStringLiteral("tessaron.update.downloads")), false);
        service.start(info(QStringLiteral("http://updates.example.org/a.xml"), kKey32), QString());
        EXPECT_FALSE(service.configuration());
        EXPECT_FALSE(service.configured());
        EXPECT_EQ(service.message(), unconfiguredText());
        service.check();
        EXPECT_EQ(service.message(), unconfiguredText());
        service.setAutomatic(false);
    }
    EXPECT_EQ(defaults.boolValue(QStringLiteral("tessaron.update.automatic")), false);
    EXPECT_FALSE(UpdateService(defaults, noBus(), {}, {}).automatic());

    // A valid preview configuration with credentials still drives no updater
    // without PackageKit;
    // the credentials stay bound to the preview host.
    const QString feed = QStringLiteral("https://%1/updates/appcast.xml").arg(kHost);
    const QString credentials =
        writeFile(dir + QStringLiteral("/access.json"), R"({"username":"tester","password":"s3cret"})", 0600);
    UpdateService service(defaults, noBus(), {}, {});
    UpdateService production(defaults, noBus(), {}, {});
    production.start(info(feed, kKey32), QStringLiteral("production"), credentials, kHost);
    EXPECT_FALSE(production.requiresPreviewAccess());
    EXPECT_FALSE(production.hasPreviewAuthorization());
    service.start(info(feed, kKey32), QStringLiteral("test"), credentials, kHost);
    EXPECT_TRUE(service.requiresPreviewAccess());
    EXPECT_TRUE(service.hasPreviewAuthorization());
    EXPECT_FALSE(service.configured());
    EXPECT_EQ(service.message(), unconfiguredText());

    QHash<QByteArray, QByteArray> headers{{"Authorization", "Basic x"}};
    service.prepareDownload(QUrl(feed), headers);
    EXPECT_TRUE(headers.contains("Authorization"));
    service.prepareDownload(QUrl(QStringLiteral("https://cdn.example.net/updates/a.tar")), headers);
    EXPECT_FALSE(headers.contains("Authorization"));
    EXPECT_FALSE(service.permitUpdate(QUrl(QStringLiteral("https://cdn.example.net/updates/a.tar"))));
    EXPECT_TRUE(service.permitUpdate(QUrl(feed)));
    EXPECT_FALSE(service.permitReleaseNotes(QUrl()));
    QDir(dir).removeRecursively();
}

TEST(UpdateSettingsView, UnconfiguredServiceDisablesTheControlsAndShowsWhy) {
    const QString dir = tessaron::testing::testHome() + QStringLiteral("/update-view");
    ASSERT_TRUE(QDir().mkpath(dir));
    platform::UserDefaults defaults(dir + QStringLiteral("/defaults.json"));
    UpdateService service(defaults, noBus(), {}, {});
    UpdateSettingsView settings(true, service);
    UpdateSettingsView about(false, service);
    EXPECT_EQ(about.automaticSwitch(), nullptr);
    EXPECT_TRUE(settings.messageLabel()->text().isEmpty());

    service.start(QVariantMap(), QString());
    for (UpdateSettingsView *view : {&settings, &about}) {
        EXPECT_FALSE(view->checkButton()->isEnabled());
        EXPECT_EQ(view->messageLabel()->text(), unconfiguredText());
    }
    EXPECT_FALSE(settings.automaticSwitch()->isEnabled());
    EXPECT_TRUE(settings.automaticSwitch()->isChecked());
    service.setAutomatic(false);
    EXPECT_FALSE(settings.automaticSwitch()->isChecked());
    QDir(dir).removeRecursively();
}
