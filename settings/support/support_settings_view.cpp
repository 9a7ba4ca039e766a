#include "settings/support/support_settings_view.h"

#include "appearance/theme.h"

#include "platform/settings_schema.h"
#include "core/notification_names.h"
#include "core/continuation.h"
#include "core/serial_queue.h"
#include "ai/ai_provider_kind.h"
#include "core/notification_center.h"
#include "library/store/library_entry.h"
#include "library/store/library_store.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "settings/settings_blocks.h"
#include "ocr/engines/runtime_preferences.h"
#include "analytics/bundle_info.h"
#include "platform/user_defaults.h"
#include "settings/analytics/analytics_settings_view.h"
#include "settings/support/support_diagnostics.h"
#include "settings/tasks/task_center.h"
#include "settings/update_service.h"
#include "appearance/shared_view_styles.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tessaron {

namespace {

QString s(SettingsUIKey key, const QStringList &arguments = {}) {
    return L10n::settings(key, arguments);
}

QVBoxLayout *group(QWidget *self, const QString &title) {
    auto *outer = new QVBoxLayout(self);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *box = new SettingsGroup(title, true, self);
    outer->addWidget(box);
    QVBoxLayout *column = box->content();
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    return column;
}

constexpr const platform::Setting<bool> &kAutoTag = platform::Settings::autoTag;
constexpr const platform::Setting<bool> &kBackgroundCloud = platform::Settings::backgroundCloud;

} // namespace

std::optional<QUrl> supportURL(const QVariantMap &info, const QStringList &preferredLocalizations) {
    const QVariant value = info.value(QStringLiteral("TessaronSupportURL"));
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    const QUrl url(value.toString(), QUrl::StrictMode);
    // The scheme as written, not as QUrl lower-cases it.
    if (!url.isValid() || !value.toString().startsWith(QLatin1String("https:"))) return std::nullopt;
    if (url.host().isEmpty() || !url.userName().isEmpty() || !url.password().isEmpty()) return std::nullopt;
    if (url.host() != QLatin1String(kProductWebHost)) return url;
    const QString first = preferredLocalizations.value(0, QStringLiteral("en"));
    const QString language = first.startsWith(QLatin1String("zh"))   ? QStringLiteral("zh")
                             : first.startsWith(QLatin1String("ja")) ? QStringLiteral("ja")
                                                                     : QStringLiteral("en");
    QUrl localized = url;
    localized.setPath(QLatin1Char('/') + language + QStringLiteral("/about/"));
    return localized.isValid() ? localized : url;
}

SupportSettingsView::SupportSettingsView(const SupportServices &services, CapturePermissions &permissions,
                                         RuntimePreferences &runtime, const ExperienceTasks &tasks, QWidget *parent)
    : QWidget(parent), permissions_(permissions), runtime_(runtime), tasks_(tasks) {
    QVBoxLayout *column = group(this, s(SettingsUIKey::polish_support));
    auto *shortcuts = new QHBoxLayout;
    shortcuts->setSpacing(8);
    const std::pair<SettingsUIKey, std::function<void()>> buttons[] = {
        {SettingsUIKey::polish_permissions, services.showPermissions},
        {SettingsUIKey::polish_ai, services.showAI},
        {SettingsUIKey::polish_share, services.showSharing}};
    for (const auto &[key, action] : buttons) {
        auto *button = new QPushButton(s(key), this);
        button->setEnabled(bool(action));
        connect(button, &QPushButton::clicked, this, [action] {
            if (action) action();
        });
        shortcuts->addWidget(button);
    }
    shortcuts->addStretch(1);
    column->addLayout(shortcuts);

    auto *panel = new QWidget(this);
    auto *panelColumn = new QVBoxLayout(panel);
    panelColumn->setContentsMargins(0, 8, 0, 0);
    panelColumn->setSpacing(8);
    panelColumn->addWidget(makeLabel(s(SettingsUIKey::polish_diagnosticPrivacy), AppFonts::caption(), panel,
                                     {.tone = TextTone::placeholder, .wraps = true}));
    report_ = new QPlainTextEdit(panel);
    report_->setReadOnly(true);
    report_->setFixedHeight(170);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    report_->setFont(mono);
    panelColumn->addWidget(report_);
    auto *row = new QHBoxLayout;
    copy_ = new QPushButton(s(SettingsUIKey::polish_copyDiagnostics), panel);
    copy_->setEnabled(false);
    connect(copy_, &QPushButton::clicked, this, [this] {
        if (QClipboard *clipboard = QGuiApplication::clipboard()) {
            clipboard->clear();
            clipboard->setText(diagnostic_);
        }
        copied_ = true;
        copy_->setText(L10n::shell(ShellUIKey::shared_ai_chat_copied));
    });
    refresh_ = new QPushButton(s(SettingsUIKey::experience_refresh), panel);
    connect(refresh_, &QPushButton::clicked, this, &SupportSettingsView::gather);
    row->addWidget(copy_);
    row->addWidget(refresh_);
    row->addStretch(1);
    panelColumn->addLayout(row);
    disclosure_ = new FullRowDisclosure(s(SettingsUIKey::polish_diagnostics), panel, 0, 28, this);
    connect(disclosure_, &FullRowDisclosure::expandedChanged, this, [this](bool open) {
        if (open) gather();
    });
    column->addWidget(disclosure_);
    column->addWidget(new AnalyticsDiagnosticsView(nullptr, this));

    if (const auto url = supportURL(mainBundleInfoDictionary(), QLocale().uiLanguages())) {
        auto *link = new QPushButton(s(SettingsUIKey::polish_feedback), this);
        link->setFlat(true);
        connect(link, &QPushButton::clicked, this, [url = *url] { QDesktopServices::openUrl(url); });
        column->addWidget(link, 0, Qt::AlignLeft);
    } else {
        column->addWidget(makeLabel(s(SettingsUIKey::polish_supportContact), AppFonts::caption(), this,
                                    {.tone = TextTone::placeholder, .wraps = true}));
    }
}

void SupportSettingsView::gather() {
    diagnostic_ = SupportDiagnostics::current(permissions_, runtime_, tasks_).jsonText();
    report_->setPlainText(diagnostic_);
    copied_ = false;
    copy_->setText(s(SettingsUIKey::polish_copyDiagnostics));
    copy_->setEnabled(!diagnostic_.isEmpty());
}

QString BackgroundProcessingView::tagStatusText(bool tags, bool external, AIProviderKind provider, int queued,
                                                int failed, int complete) {
    if (!tags) return s(SettingsUIKey::polish_off);
    if (provider == AIProviderKind::off) return s(SettingsUIKey::polish_needsAI);
    if ((isCloud(provider) || provider == AIProviderKind::localCLI) && !external)
        return s(SettingsUIKey::polish_cloudBlocked);
    return s(SettingsUIKey::polish_tagSummary,
             {QString::number(queued), QString::number(failed), QString::number(complete)});
}

QString BackgroundProcessingView::reviewStatusText(bool analyzing, const QString &error, AIProviderKind provider,
                                                   bool paused, bool hasAnswer) {
    if (analyzing) return s(SettingsUIKey::experience_running);
    if (!error.isEmpty()) return error;
    if (provider == AIProviderKind::off) return s(SettingsUIKey::polish_needsAI);
    if (paused) return L10n::shell(ShellUIKey::recap_paused);
    return hasAnswer ? s(SettingsUIKey::polish_completed) : s(SettingsUIKey::polish_ready);
}

void BackgroundProcessingView::refreshReview() {
    const BackgroundReviewServices &review = reviewServices_;
    if (!review_ || !review.automaticEnabled) return;
    const bool on = review.automaticEnabled();
    const QSignalBlocker quiet(review_);
    review_->setChecked(on);
    reviewStatus_->setVisible(on);
    if (!on) return;
    const QString error = review.error ? review.error() : QString();
    reviewStatus_->setText(reviewStatusText(review.analyzing && review.analyzing(), error, AIProvider::current(),
                                            runtime_.sleeping() || runtime_.constrained(),
                                            review.hasAnswer && review.hasAnswer()));
    QPalette palette = reviewStatus_->palette();
    if (error.isEmpty())
        palette = QPalette();
    else
        palette.setColor(QPalette::WindowText, QColor(0xE0, 0x7A, 0x10));
    reviewStatus_->setPalette(palette);
    reviewStatus_->setForegroundRole(error.isEmpty() ? QPalette::PlaceholderText : QPalette::WindowText);
}

BackgroundProcessingView::BackgroundProcessingView(ExperienceCenter &tasks, LibraryStore &library,
                                                   BackgroundReviewServices reviewServices, RuntimePreferences &runtime,
                                                   QWidget *parent)
    : QWidget(parent), library_(library), reviewServices_(std::move(reviewServices)), runtime_(runtime) {
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    QVBoxLayout *column = group(this, s(SettingsUIKey::polish_background));
    tags_ = new QCheckBox(s(SettingsUIKey::ai_autoTags), this);
    tags_->setChecked(kAutoTag.read(defaults));
    column->addWidget(tags_);
    column->addWidget(makeLabel(s(SettingsUIKey::ai_autoTagsDetail), AppFonts::caption(), this,
                                {.tone = TextTone::placeholder, .wraps = true}));
    external_ = new QCheckBox(s(SettingsUIKey::ai_remoteTags), this);
    external_->setChecked(kBackgroundCloud.read(defaults));
    column->addWidget(external_);
    column->addWidget(makeLabel(s(SettingsUIKey::ai_remoteTagsDetail), AppFonts::caption(), this,
                                {.tone = TextTone::placeholder, .wraps = true}));
    status_ = makeLabel(QString(), AppFonts::caption(), this, {.tone = TextTone::placeholder, .wraps = true});
    status_->setVisible(tags_->isChecked());
    column->addWidget(status_);
    column->addWidget(new SettingsDivider(this, 0));
    const BackgroundReviewServices &review = reviewServices_;
    if (review.model && review.automaticEnabled && review.setAutomaticEnabled) {
        review_ = new QCheckBox(L10n::shell(ShellUIKey::recap_automatic), this);
        column->addWidget(review_);
        column->addWidget(makeLabel(s(SettingsUIKey::polish_recapScope), AppFonts::caption(), this,
                                    {.tone = TextTone::placeholder, .wraps = true}));
        reviewStatus_ = makeLabel(QString(), AppFonts::caption(), this, {.tone = TextTone::placeholder, .wraps = true});
        column->addWidget(reviewStatus_);
        column->addWidget(new SettingsDivider(this, 0));
        connect(review_, &QCheckBox::toggled, this, [this](bool on) {
            reviewServices_.setAutomaticEnabled(on);
            refreshReview();
        });
        connect(review.model, SIGNAL(changed()), this, SLOT(refreshReview()));
        connect(&runtime_, &RuntimePreferences::changed, this, &BackgroundProcessingView::refreshReview);
        refreshReview();
    }
    column->addWidget(makeLabel(s(SettingsUIKey::polish_backgroundDetail), AppFonts::caption(), this,
                                {.tone = TextTone::placeholder, .wraps = true}));
    auto *tasksButton = new QPushButton(s(SettingsUIKey::experience_tasks), this);
    connect(tasksButton, &QPushButton::clicked, this, [center = &tasks] { center->show(); });
    column->addWidget(tasksButton, 0, Qt::AlignLeft);
    // A switch writes its key only when the user changes it.
    connect(tags_, &QCheckBox::toggled, this, [this](bool on) {
        kAutoTag.write(on);
        status_->setVisible(on);
        refreshTagStatus();
    });
    connect(external_, &QCheckBox::toggled, this, [this](bool on) {
        kBackgroundCloud.write(on);
        refreshTagStatus();
    });
    // Posted on any thread; the recount starts on ours.
    QPointer<BackgroundProcessingView> self(this);
    libraryObserver_ = core::NotificationCenter::defaultCenter().addObserver(
        core::Notifications::libraryChanged(), [self](const QString &, const QVariantMap &) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self] {
                    if (self) self->refreshTagStatus();
                },
                Qt::QueuedConnection);
        });
    refreshTagStatus();
}

BackgroundProcessingView::~BackgroundProcessingView() {
    core::NotificationCenter::defaultCenter().removeObserver(libraryObserver_);
}

void BackgroundProcessingView::refreshTagStatus() {
    struct Counts {
        int queued = 0, failed = 0, complete = 0;
    };
    LibraryStore *library = &library_;
    // Read on the library's own queue, which the store finishes before it
    // goes; an index that cannot be read leaves the line as it was (the
    // library page says why).
    library->ioQueue().async([library] {
        Counts counts;
        for (const LibraryEntry &entry : library->loadedVisibleEntries()) {
            if (entry.deletedAt || entry.vaultTransferID || !entry.tagProcessing) continue;
            switch (*entry.tagProcessing) {
            case LibraryTagStatus::waiting:
            case LibraryTagStatus::running:
                ++counts.queued;
                break;
            case LibraryTagStatus::failed:
                ++counts.failed;
                break;
            case LibraryTagStatus::complete:
                ++counts.complete;
                break;
            default:
                break;
            }
        }
        return counts;
    }) | core::then(this, [this](const Counts &counts) {
        tagStatus_ = tagStatusText(tags_->isChecked(), external_->isChecked(), AIProvider::current(), counts.queued,
                                   counts.failed, counts.complete);
        status_->setText(tagStatus_);
    }) | core::onFailed(this, [](const std::exception &) {});
}

} // namespace tessaron
