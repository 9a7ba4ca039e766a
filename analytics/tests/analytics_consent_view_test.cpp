#include "analytics/analytics_consent_view.h"

#include "analytics/analytics_client.h"
#include "analytics/analytics_consent_store.h"
#include "analytics/analytics_lifecycle.h"
#include "tests/support/test_environment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QPushButton>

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

class AnalyticsConsentViewTest : public ::testing::Test {
  protected:
    void SetUp() override { QDir(QFileInfo(file).absolutePath()).removeRecursively(); }
    QString file = tessaron::testing::testHome() + QStringLiteral("/data/Corvane/Analytics/development.json");
    std::shared_ptr<QuietTransport> transport = std::make_shared<QuietTransport>();

    std::unique_ptr<AnalyticsClient> makeClient(bool configured = true) {
        return std::make_unique<AnalyticsClient>(
            file,
            AnalyticsMetadata{QStringLiteral("1.0.0"), 1, 12, QStringLiteral("x86_64"), QStringLiteral("en"),
                              QStringLiteral("development")},
            configured ? transport : nullptr, configured ? transport : nullptr,
            [] { return QDateTime::currentDateTimeUtc(); }, [] { return 0.0; }, [] { return 1.0; });
    }
    // Small views in place of the settings area's notice and link.
    static AnalyticsConsentViewParts parts() {
        AnalyticsConsentViewParts p;
        p.makePersistenceNotice = [](bool, QWidget *parent) -> QWidget * {
            auto *notice = new QWidget(parent);
            notice->setObjectName(QStringLiteral("analyticsPersistenceNotice"));
            return notice;
        };
        p.makePrivacyLink = [](QWidget *parent) -> QWidget * {
            auto *link = new QWidget(parent);
            link->setObjectName(QStringLiteral("analyticsPrivacyLink"));
            return link;
        };
        return p;
    }
    static QPushButton *button(QWidget &view, const char *name) {
        return view.findChild<QPushButton *>(QString::fromLatin1(name));
    }
};

} // namespace

TEST_F(AnalyticsConsentViewTest, DecliningHidesTheCardForGood) {
    auto client = makeClient();
    QWidget window;
    auto *view = new AnalyticsConsentView(parts(), client.get(), &window);
    EXPECT_TRUE(view->pending());
    ASSERT_TRUE(view->card());
    EXPECT_FALSE(view->notice());
    ASSERT_TRUE(button(*view, "analyticsDecline"));

    int notified = 0;
    auto &center = core::NotificationCenter::defaultCenter();
    core::ObserverToken token(center, center.addObserver(analyticsConsentChanged(),
                                                         [&](const QString &, const QVariantMap &) { ++notified; }));
    button(*view, "analyticsDecline")->click();
    QApplication::processEvents();
    EXPECT_EQ(notified, 1);
    EXPECT_FALSE(view->pending());
    EXPECT_FALSE(view->card());
    EXPECT_FALSE(view->isVisibleTo(&window)); // takes no space
    const auto record = AnalyticsConsentStore(file + QStringLiteral(".consent")).load();
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->enabled);

    client.reset(); // next launch
    client = makeClient();
    AnalyticsConsentView again(parts(), client.get());
    EXPECT_FALSE(again.card());
}

TEST_F(AnalyticsConsentViewTest, AllowThatCannotBeStoredShowsTheNoticeBelowTheCard) {
    QDir().mkpath(file + QStringLiteral(".consent")); // the record cannot be written or removed
    auto client = makeClient();
    QWidget window;
    auto *view = new AnalyticsConsentView(parts(), client.get(), &window);
    button(*view, "analyticsAllow")->click();
    QApplication::processEvents();
    EXPECT_TRUE(view->pending());
    EXPECT_TRUE(view->persistenceFailed());
    ASSERT_TRUE(view->card());
    ASSERT_TRUE(view->notice());
    auto *notice = view->notice()->findChild<QWidget *>(QStringLiteral("analyticsPersistenceNotice"));
    ASSERT_TRUE(notice);
    EXPECT_TRUE(client->consentRequiresQuitProtection());
}

TEST_F(AnalyticsConsentViewTest, DecisionsTakenElsewhereRefreshTheView) {
    auto client = makeClient();
    AnalyticsConsentView view(parts(), client.get());
    ASSERT_TRUE(view.card());
    client->setEnabled(true); // the settings pane
    core::NotificationCenter::defaultCenter().post(analyticsConsentChanged());
    EXPECT_FALSE(view.pending());
    EXPECT_FALSE(view.card());
}

TEST_F(AnalyticsConsentViewTest, AnUnconfiguredBuildShowsNothing) {
    auto client = makeClient(false);
    AnalyticsConsentView view(parts(), client.get());
    EXPECT_FALSE(view.card());
    EXPECT_FALSE(view.notice());
    EXPECT_EQ(view.sizeHint().height(), 0);
}

TEST_F(AnalyticsConsentViewTest, CardRendering) {
    auto client = makeClient();
    QWidget window;
    window.resize(520, 220);
    auto *view = new AnalyticsConsentView(parts(), client.get(), &window);
    view->setGeometry(0, 0, 520, view->sizeHint().height());
    window.show();
    QApplication::processEvents();
    EXPECT_GT(view->sizeHint().height(), 80);
    const QString out = qEnvironmentVariable("TESSARON_SCREENSHOT_DIR");
    if (!out.isEmpty()) window.grab().save(out + QStringLiteral("/analytics-consent-card.png"));
}
