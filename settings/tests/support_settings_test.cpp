#include "settings/support/support_settings_view.h"
#include "tests/support/test_ocr.h"
#include "core/serial_queue.h"
#include "library/store/library_store.h"
#include "tasks/task_log.h"
#include "settings/tasks/task_center.h"

#include "settings/capture_permissions.h"
#include "settings/support/support_diagnostics.h"
#include "platform/screen_source.h"
#include "platform/wayland_session.h"

#include "ai/ai_provider_kind.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "appearance/shared_view_styles.h"

#include <QTemporaryDir>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QCheckBox>
#include <QClipboard>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>
#include "tests/support/test_runtime.h"
#include "tests/support/wait.h"

using namespace tessaron;

using tessaron::testing::TestRuntime;

TEST(SupportSettings, SupportLinkRules) {
    const QString host = QString::fromLatin1(kProductWebHost);
    struct Case {
        QVariant value;
        QStringList languages;
        const char *expected; // nullptr: no link
    };
    const std::vector<Case> cases = {
        {"https://" + host + "/help?x=1#top", {"zh-Hant"}, "/zh/about/"},
        {"https://" + host + "/help", {"ja-JP"}, "/ja/about/"},
        {"https://" + host + "/help", {"de"}, "/en/about/"},
        {"https://" + host + "/help", {}, "/en/about/"},
        {"https://example.org/support/page", {"zh"}, "/support/page"},
        {"http://example.org/support", {}, nullptr},
        {"HTTPS://example.org/support", {}, nullptr},
        {"https://user@example.org/", {}, nullptr},
        {"https://user:pw@example.org/", {}, nullptr},
        {"https:///nohost", {}, nullptr},
        {QVariant(42), {}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.toString().toStdString());
        const auto url = supportURL({{"TessaronSupportURL", c.value}}, c.languages);
        if (!c.expected) {
            EXPECT_FALSE(url.has_value());
            continue;
        }
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->path(), QString::fromLatin1(c.expected));
    }
    EXPECT_EQ(supportURL({{"TessaronSupportURL", "https://" + host + "/a?q=1#f"}}, {"en"})->query(), "q=1");
    EXPECT_FALSE(supportURL({}, {}).has_value());
}

TEST(SupportSettings, DiagnosticsGatheredOnOpenAndCopied) {
    CapturePermissions permissions([] { return CapturePermissions::Snapshot{false, true}; });
    TestRuntime runtime;
    QTemporaryDir taskFolder;
    ExperienceTasks tasks(taskFolder.filePath(QStringLiteral("tasks.json")));
    SupportSettingsView view{SupportServices{}, permissions, runtime.preferences, tasks};
    EXPECT_FALSE(view.copyButton()->isEnabled());
    view.diagnostics()->setExpanded(true);
    ASSERT_FALSE(view.diagnostic().isEmpty());
    EXPECT_TRUE(view.diagnostic().startsWith("{"));
    // The report reads the permissions the view was handed.
    const SupportDiagnostics shown =
        SupportDiagnostics::fromJson(QJsonDocument::fromJson(view.diagnostic().toUtf8()).object());
    EXPECT_FALSE(shown.screenPermission);
    EXPECT_TRUE(shown.accessibilityPermission);
    view.copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), view.diagnostic());
    const QString copiedTitle = view.copyButton()->text();
    view.refreshButton()->click();
    EXPECT_NE(view.copyButton()->text(), copiedTitle);
}

TEST(SupportSettings, BackgroundTagStatus) {
    using K = AIProviderKind;
    const QString summary = L10n::settings(SettingsUIKey::polish_tagSummary, {"4", "2", "5"});
    EXPECT_EQ(BackgroundProcessingView::tagStatusText(false, true, K::openai, 4, 2, 5),
              L10n::settings(SettingsUIKey::polish_off));
    EXPECT_EQ(BackgroundProcessingView::tagStatusText(true, true, K::off, 4, 2, 5),
              L10n::settings(SettingsUIKey::polish_needsAI));
    for (K blocked : {K::localCLI, K::openai})
        EXPECT_EQ(BackgroundProcessingView::tagStatusText(true, false, blocked, 4, 2, 5),
                  L10n::settings(SettingsUIKey::polish_cloudBlocked));
    EXPECT_EQ(BackgroundProcessingView::tagStatusText(true, true, K::localCLI, 4, 2, 5), summary);
    for (K local : {K::ollama, K::onDevice})
        EXPECT_EQ(BackgroundProcessingView::tagStatusText(true, false, local, 4, 2, 5), summary);
}

namespace {
// Stands in for the workspace's daily review.
class FakeReview : public QObject {
    Q_OBJECT
  public:
    bool enabled = false, analyzing = false, answered = false;
    QString error;
    void set(bool on) {
        enabled = on;
        emit changed();
    }
  signals:
    void changed();
};
} // namespace

TEST(SupportSettings, ReviewSwitchFollowsAndDrivesTheDailyReview) {
    using K = AIProviderKind;
    const QString err = "The review failed";
    EXPECT_EQ(BackgroundProcessingView::reviewStatusText(true, err, K::off, true, true),
              L10n::settings(SettingsUIKey::experience_running));
    EXPECT_EQ(BackgroundProcessingView::reviewStatusText(false, err, K::off, true, true), err);
    EXPECT_EQ(BackgroundProcessingView::reviewStatusText(false, "", K::off, true, true),
              L10n::settings(SettingsUIKey::polish_needsAI));
    EXPECT_EQ(BackgroundProcessingView::reviewStatusText(false, "", K::ollama, true, true),
              L10n::shell(ShellUIKey::recap_paused));
    EXPECT_EQ(BackgroundProcessingView::reviewStatusText(false, "", K::ollama, false, true),
              L10n::settings(SettingsUIKey::polish_completed));
    EXPECT_EQ(BackgroundProcessingView::reviewStatusText(false, "", K::ollama, false, false),
              L10n::settings(SettingsUIKey::polish_ready));

    QTemporaryDir centerFolder;
    ExperienceTasks centerTasks(centerFolder.filePath(QStringLiteral("tasks.json")));
    LibraryStore library(centerFolder.filePath(QStringLiteral("library")), tessaron::testing::testOcr());
    ExperienceCenter center(centerTasks, library, {});
    TestRuntime runtime;
    {
        BackgroundProcessingView without(center, library, {}, runtime.preferences);
        EXPECT_EQ(without.reviewSwitch(), nullptr);
    }
    FakeReview model;
    BackgroundReviewServices services;
    services.model = &model;
    services.automaticEnabled = [&] { return model.enabled; };
    services.setAutomaticEnabled = [&](bool on) { model.set(on); };
    services.analyzing = [&] { return model.analyzing; };
    services.error = [&] { return model.error; };
    services.hasAnswer = [&] { return model.answered; };
    BackgroundProcessingView view(center, library, services, runtime.preferences);
    ASSERT_NE(view.reviewSwitch(), nullptr);
    EXPECT_FALSE(view.reviewSwitch()->isChecked());
    EXPECT_TRUE(view.reviewStatusLabel()->isHidden());
    view.reviewSwitch()->click();
    EXPECT_TRUE(model.enabled);
    EXPECT_FALSE(view.reviewStatusLabel()->isHidden());
    model.analyzing = true;
    model.set(true);
    EXPECT_EQ(view.reviewStatusLabel()->text(), L10n::settings(SettingsUIKey::experience_running));
    // Turned off elsewhere: the switch follows and the status line goes at once.
    model.set(false);
    EXPECT_FALSE(view.reviewSwitch()->isChecked());
    EXPECT_TRUE(view.reviewStatusLabel()->isHidden());
}

// The tag status counts the library it was handed; an index that cannot be
// read leaves the line as it was, and the program goes on.
TEST(SupportSettings, TagStatusCountsTheLibraryItWasHandedAndSurvivesAnUnreadableOne) {
    QTemporaryDir folder;
    LibraryStore library(folder.filePath(QStringLiteral("library")), tessaron::testing::testOcr());
    library.loadIndex();
    QImage picture(40, 30, QImage::Format_ARGB32);
    picture.fill(Qt::darkCyan);
    for (const std::optional<LibraryTagStatus> tags :
         {std::optional(LibraryTagStatus::failed), std::optional(LibraryTagStatus::complete),
          std::optional(LibraryTagStatus::complete)}) {
        const LibraryEntry added = library.addImage(picture);
        library.updateEntry(added.id, [tags](LibraryEntry &e) { e.tagProcessing = tags; });
    }
    ExperienceTasks tasks(folder.filePath(QStringLiteral("tasks.json")));
    ExperienceCenter center(tasks, library, {});
    TestRuntime runtime;
    BackgroundProcessingView view(center, library, {}, runtime.preferences);
    const auto expected = [&view] {
        return BackgroundProcessingView::tagStatusText(
            view.tagsSwitch()->isChecked(), view.externalSwitch()->isChecked(), AIProvider::current(), 0, 1, 2);
    };
    view.refreshTagStatus();
    EXPECT_TRUE(tessaron::testing::waitUntil([&] { return view.tagStatus() == expected(); }))
        << view.tagStatus().toStdString();

    QTemporaryDir broken;
    for (const QString &name : {LibraryStore::indexName(), LibraryStore::backupName()}) {
        QFile file(broken.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[{\"id\": 12");
    }
    LibraryStore unreadable(broken.path(), tessaron::testing::testOcr());
    BackgroundProcessingView shown(center, unreadable, {}, runtime.preferences);
    const QString before = shown.tagStatus();
    shown.refreshTagStatus();
    unreadable.ioQueue().waitForIdle();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.tagStatus(), before);
}

#include "support_settings_test.moc"

TEST(CapturePermissions, PublishesOnlyChangedReadingsAndMonitorsWhileTheTokenLives) {
    CapturePermissions::Snapshot reading{true, false};
    int reads = 0;
    CapturePermissions permissions([&] {
        ++reads;
        return reading;
    });
    int published = 0;
    QObject::connect(&permissions, &CapturePermissions::snapshotChanged, [&] { ++published; });
    permissions.refresh();
    EXPECT_EQ(published, 0);
    reading.accessibility = true;
    permissions.refresh();
    EXPECT_EQ(published, 1);
    EXPECT_TRUE(permissions.snapshot().accessibility);
    // Already granted: nothing is asked of the desktop.
    EXPECT_TRUE(permissions.requestAccessibility());

    std::shared_ptr<QObject> token = permissions.startMonitoring();
    const int before = reads;
    QElapsedTimer clock;
    clock.start();
    while (reads == before && clock.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_GT(reads, before);
    token.reset();
    const int after = reads;
    QCoreApplication::processEvents();
    EXPECT_EQ(reads, after);
}

namespace {
// A screen whose pixels come only from the desktop portal.
class PortalOnlyScreen : public platform::WindowlessScreenSource {
  public:
    bool offers(platform::ScreenCapability capability) const override {
        return capability == platform::ScreenCapability::pixelsThroughPortal;
    }
    bool available() const override { return true; }
    QImage grab(const QRect &) override { return {}; }
};
} // namespace

// The screen permission is the answer of the source handed in: a source that
// takes its pixels from the portal answers with the portal, whatever display
// the process also has. An empty reader grants nothing.
TEST(CapturePermissions, ScreenPermissionIsTheHandedSourcesAnswer) {
    PortalOnlyScreen portal;
    EXPECT_EQ(CapturePermissions(portal).snapshot().screenRecording, platform::desktopPortalPresent());
    EXPECT_EQ(CapturePermissions::screenCaptureAllowed(portal), platform::desktopPortalPresent());

    CapturePermissions empty{CapturePermissions::Reader()};
    empty.refresh();
    EXPECT_EQ(empty.snapshot(), CapturePermissions::Snapshot{});
}
