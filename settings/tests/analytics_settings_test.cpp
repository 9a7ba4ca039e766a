#include "settings/analytics/analytics_settings_view.h"

#include "analytics/analytics_client.h"
#include "analytics/analytics_lifecycle.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "tests/support/test_environment.h"
#include "appearance/shared_view_styles.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QUrl>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

class QuietTransport : public AnalyticsTransport {
  public:
    QFuture<AnalyticsDelivery> send(const QByteArray &) override {
        promises.push_back(std::make_shared<QPromise<AnalyticsDelivery>>());
        promises.back()->start();
        return promises.back()->future();
    }
    std::vector<std::shared_ptr<QPromise<AnalyticsDelivery>>> promises;
};

class AnalyticsSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override { QDir(QFileInfo(file).absolutePath()).removeRecursively(); }
    void TearDown() override { QDir(QFileInfo(file).absolutePath()).removeRecursively(); }
    QString file = tessaron::testing::testHome() + QStringLiteral("/data/Corvane/Analytics/development.json");
    std::shared_ptr<QuietTransport> transport = std::make_shared<QuietTransport>();

    std::unique_ptr<AnalyticsClient> makeClient(bool configured) {
        return std::make_unique<AnalyticsClient>(
            file,
            AnalyticsMetadata{QStringLiteral("1.0.0"), 1, 12, QStringLiteral("x86_64"), QStringLiteral("en"),
                              QStringLiteral("development")},
            configured ? transport : nullptr, configured ? transport : nullptr,
            [] { return QDateTime::currentDateTimeUtc(); }, [] { return 0.0; }, [] { return 1.0; });
    }
};

int countConsentNotifications(const std::function<void()> &work) {
    int posted = 0;
    auto &center = core::NotificationCenter::defaultCenter();
    core::ObserverToken token(
        center, center.addObserver(analyticsConsentChanged(), [&](const QString &, const QVariantMap &) { ++posted; }));
    work();
    return posted;
}

} // namespace

TEST_F(AnalyticsSettingsTest, WithoutConfigurationParticipationCanOnlyBeSwitchedOff) {
    auto client = makeClient(false);
    AnalyticsSettingsView view(client.get());
    EXPECT_FALSE(view.toggle()->isChecked());
    EXPECT_FALSE(view.toggle()->isEnabled());
    ASSERT_NE(view.unconfiguredNote(), nullptr);
    EXPECT_EQ(view.unconfiguredNote()->text(), L10n::settings(SettingsUIKey::analytics_unconfigured));
    // Nothing can be changed here, so nothing says it can.
    ASSERT_NE(view.changeNote(), nullptr);
    EXPECT_TRUE(view.changeNote()->isHidden());

    // Participation recorded by a build that had analytics.
    makeClient(true)->setEnabled(true);
    auto carried = makeClient(false);
    ASSERT_TRUE(carried->enabled());
    AnalyticsSettingsView later(carried.get());
    EXPECT_TRUE(later.toggle()->isChecked());
    EXPECT_TRUE(later.toggle()->isEnabled());
    EXPECT_FALSE(later.changeNote()->isHidden());
    later.toggle()->click();
    EXPECT_FALSE(carried->enabled());
    EXPECT_FALSE(later.toggle()->isEnabled());
    EXPECT_TRUE(later.changeNote()->isHidden());
}

TEST_F(AnalyticsSettingsTest, ToggleChangesTheClientOnlyForANewValueAndEveryViewFollows) {
    auto client = makeClient(true);
    AnalyticsSettingsView view(client.get());
    AnalyticsSettingsView other(client.get());
    EXPECT_EQ(view.unconfiguredNote(), nullptr);
    EXPECT_TRUE(view.toggle()->isEnabled());
    EXPECT_FALSE(view.changeNote()->isHidden());

    EXPECT_EQ(countConsentNotifications([&] { view.applyConsentChange(client->enabled()); }), 0);
    EXPECT_EQ(countConsentNotifications([&] { view.toggle()->click(); }), 1);
    EXPECT_TRUE(client->enabled());
    EXPECT_TRUE(other.toggle()->isChecked());
    EXPECT_EQ(view.notice(), nullptr);
}

TEST_F(AnalyticsSettingsTest, AFailedSaveShowsTheNoticeAndRetryingClearsIt) {
    auto client = makeClient(true);
    // The state file's folder is a file: nothing can be saved.
    QDir().mkpath(QFileInfo(QFileInfo(file).absolutePath()).absolutePath());
    QFile blocker(QFileInfo(file).absolutePath());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    AnalyticsSettingsView view(client.get());
    view.toggle()->click();
    ASSERT_TRUE(client->consentPersistenceFailed());
    ASSERT_NE(view.notice(), nullptr);
    EXPECT_FALSE(view.toggle()->isChecked()); // shows what the client holds
    const QString expected =
        L10n::settings(client->consentRequiresQuitProtection() ? SettingsUIKey::analytics_saveFailed
                                                               : SettingsUIKey::analytics_saveFailedSafe);
    EXPECT_EQ(view.notice()->message()->text(), expected);

    ASSERT_TRUE(QFile::remove(QFileInfo(file).absolutePath()));
    EXPECT_EQ(countConsentNotifications([&] { view.notice()->retrySave(); }), 1);
    EXPECT_FALSE(client->consentPersistenceFailed());
    EXPECT_EQ(view.notice(), nullptr);
    EXPECT_TRUE(view.toggle()->isChecked());
    // Nothing to retry: no call, no notification.
    AnalyticsPersistenceNotice idle(false, client.get());
    EXPECT_EQ(countConsentNotifications([&] { idle.retrySave(); }), 0);
}

// No website is known: no policy page is linked in any language, rather
// than an address that leads nowhere.
TEST(AnalyticsPrivacyLink, NoPolicyPageIsLinkedWithoutAKnownWebsite) {
    for (const char *language : {"zh-Hans", "zh-Hant", "ja", "en", "fr", ""})
        EXPECT_FALSE(AnalyticsPrivacyLink::privacyPolicyURL(QString::fromLatin1(language)).isValid()) << language;
}

TEST_F(AnalyticsSettingsTest, DiagnosticsOfAClientThatNeverDeliveredAndTheCopiedCode) {
    auto client = makeClient(true);
    AnalyticsDiagnosticsView view(client.get());
    QStringList lines = view.diagnosticLines();
    const QString never = L10n::settings(SettingsUIKey::analytics_diagnosticsNever);
    const QString dash = QStringLiteral("\u2014");
    ASSERT_GE(lines.size(), 9);
    EXPECT_EQ(lines[0], L10n::settings(SettingsUIKey::analytics_diagnosticsConfigured));
    EXPECT_EQ(lines[3], never);
    EXPECT_EQ(lines[4], L10n::settings(SettingsUIKey::analytics_diagnosticsAwaiting)); // no "last" line
    EXPECT_EQ(lines[5], L10n::settings(SettingsUIKey::analytics_diagnosticsSuccessAt, {dash}));
    EXPECT_EQ(lines[6], L10n::settings(SettingsUIKey::analytics_diagnosticsPresence, {never, dash}));
    EXPECT_EQ(lines.size(), 9);
    EXPECT_EQ(view.codeButton(), nullptr); // no installation yet
    EXPECT_EQ(view.receipts(), nullptr);

    client->setEnabled(true);
    core::NotificationCenter::defaultCenter().post(analyticsConsentChanged());
    lines = view.diagnosticLines();
    EXPECT_EQ(lines[1], L10n::settings(SettingsUIKey::analytics_diagnosticsEnabled));
    ASSERT_TRUE(client->diagnosticCode().has_value());
    ASSERT_NE(view.codeButton(), nullptr);
    view.copyDiagnosticCode();
    if (view.copiedCode()) { // a clipboard that refuses the code leaves the label alone
        EXPECT_EQ(view.codeButton()->text(), L10n::settings(SettingsUIKey::analytics_diagnosticCodeCopied));
        core::NotificationCenter::defaultCenter().post(analyticsConsentChanged());
    }
    EXPECT_FALSE(view.copiedCode().has_value());
    EXPECT_EQ(view.codeButton()->text(), L10n::settings(SettingsUIKey::analytics_diagnosticCodeCopy));
}
