#include "settings/onboarding/onboarding_window.h"

#include "platform/settings_schema.h"
#include "core/notification_names.h"
#include "settings/onboarding/onboarding_label.h"

#include "ai/ai_provider_kind.h"
#include "ai/ui/ai_connection_model.h"
#include "ai/ui/ai_connection_view.h"
#include "analytics/analytics_client.h"
#include "analytics/analytics_event.h"
#include "analytics/analytics_operation.h"
#include "analytics/analytics_runtime_configuration.h"
#include "core/notification_center.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "ocr/engines/runtime_preferences.h"
#include "platform/selection_input.h"
#include "platform/user_defaults.h"
#include "settings/analytics/analytics_settings_view.h"
#include "settings/capture_permissions.h"
#include "settings/onboarding/capture_shortcut_text.h"
#include "settings/onboarding/first_run_practice_controller.h"
#include "controls/accessibility_recovery_view.h"
#include "shortcuts/app_shortcut.h"
#include "shortcuts/shortcut_store.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"
#include "appearance/desktop_motion.h"

#include <algorithm>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <vector>

namespace tessaron {

namespace {

constexpr const platform::Setting<qint64> &kVersion = platform::Settings::onboardingVersion;
constexpr const platform::Setting<bool> &kWelcome = platform::Settings::welcomeShown;

QString s(SettingsUIKey key) {
    return L10n::settings(key);
}

// The three stages of the first run, the current one highlighted.
QWidget *journeyHeader(int stage, std::function<void()> close, QWidget *parent) {
    auto *header = new QWidget(parent);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    const SettingsUIKey stages[] = {SettingsUIKey::journey_know, SettingsUIKey::journey_setup,
                                    SettingsUIKey::journey_watch};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) row->addWidget(onboardingLabel(QStringLiteral("›"), header, 10, true));
        QLabel *label =
            onboardingLabel(s(stages[i]), header, 10, i != stage, i == stage ? QFont::DemiBold : QFont::Normal);
        label->setWordWrap(false);
        row->addWidget(label);
    }
    row->addStretch(1);
    auto *closeButton = new QPushButton(QStringLiteral("✕"), header);
    closeButton->setFlat(true);
    closeButton->setFixedSize(22, 22);
    closeButton->setAccessibleName(s(SettingsUIKey::practice_close));
    QObject::connect(closeButton, &QPushButton::clicked, header, std::move(close));
    row->addWidget(closeButton);
    return header;
}

QFrame *pageCard(QWidget *parent) {
    auto *frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("onboardingCard"));
    frame->setStyleSheet(QStringLiteral("#onboardingCard { border: 1px solid palette(mid); border-radius: 14px; "
                                        "background: palette(base); }"));
    return frame;
}

QPushButton *primaryButton(const QString &title, QWidget *parent) {
    auto *button = new QPushButton(title, parent);
    button->setDefault(true);
    button->setAutoDefault(true);
    return button;
}

} // namespace

// --- walkthrough clock ---

int FirstRunWalkthroughPlayback::scene() const {
    return std::min(int(std::floor(position / sceneLength)), sceneCount - 1);
}

double FirstRunWalkthroughPlayback::progress(int index) const {
    return std::clamp((position - sceneLength * index) / sceneLength, 0.0, 1.0);
}

void FirstRunWalkthroughPlayback::advance(double seconds) {
    if (!isPlaying || !(seconds > 0) || !std::isfinite(seconds)) return;
    position = std::min(position + seconds, duration());
    if (position >= duration()) isPlaying = false;
}

void FirstRunWalkthroughPlayback::primary(bool reducedMotion) {
    if (reducedMotion) {
        position = sceneLength * ((scene() + 1) % sceneCount);
        isPlaying = false;
        return;
    }
    if (!isPlaying && position >= duration()) position = 0;
    isPlaying = !isPlaying;
}

void FirstRunWalkthroughPlayback::replay(bool reducedMotion) {
    position = 0;
    isPlaying = !reducedMotion;
}

void FirstRunWalkthroughPlayback::select(int index) {
    position = sceneLength * std::clamp(index, 0, sceneCount - 1);
    isPlaying = false;
}

// --- the window ---

class OnboardingWindow : public QWidget {
  public:
    explicit OnboardingWindow(OnboardingWindowController &controller) : controller_(controller) {
        setObjectName(QStringLiteral("tessaron.onboarding"));
        setWindowTitle(QStringLiteral("Tessaron"));
        setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        setFixedSize(600, 550);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }

  protected:
    // The title bar's close button ends the onboarding like "Later". The
    // window closes at once, so that nothing sees it open after its close.
    void closeEvent(QCloseEvent *event) override {
        if (!controller_.finishing_) controller_.completeOnClose();
        event->accept();
    }

  private:
    OnboardingWindowController &controller_;
};

namespace {

QWidget *introduction(std::function<void()> begin, std::function<void()> skip) {
    auto *page = new QWidget();
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);
    column->addWidget(journeyHeader(0, skip, page));
    column->addStretch(1);
    QFrame *welcome = pageCard(page);
    auto *inner = new QVBoxLayout(welcome);
    inner->setContentsMargins(20, 24, 20, 24);
    inner->setSpacing(0);
    QLabel *about = onboardingLabel(L10n::shell(ShellUIKey::page_aboutDetail), welcome, 20, false, QFont::Medium);
    QLabel *welcomeLine = onboardingLabel(s(SettingsUIKey::onboarding_welcome), welcome, 12, true);
    QLabel *intro = onboardingLabel(s(SettingsUIKey::journey_intro), welcome);
    QLabel *motto = onboardingLabel(s(SettingsUIKey::journey_motto), welcome, 12, false, QFont::Medium);
    for (QLabel *l : {about, welcomeLine, intro, motto}) l->setAlignment(Qt::AlignCenter);
    inner->addWidget(about);
    inner->addSpacing(12);
    inner->addWidget(welcomeLine);
    inner->addSpacing(18);
    inner->addWidget(intro);
    inner->addSpacing(20);
    auto *rule = new QFrame(welcome);
    rule->setFrameShape(QFrame::HLine);
    inner->addWidget(rule);
    inner->addSpacing(16);
    inner->addWidget(motto);
    column->addWidget(welcome);
    column->addStretch(1);
    auto *buttons = new QHBoxLayout;
    auto *later = new QPushButton(s(SettingsUIKey::onboarding_later), page);
    later->setFlat(true);
    QObject::connect(later, &QPushButton::clicked, page, skip);
    auto *start = primaryButton(s(SettingsUIKey::journey_begin), page);
    start->setObjectName(QStringLiteral("journey.begin"));
    QObject::connect(start, &QPushButton::clicked, page, begin);
    buttons->addWidget(later);
    buttons->addStretch(1);
    buttons->addWidget(start);
    column->addLayout(buttons);
    return page;
}

// The three setup steps: permissions, AI connection, analytics and login item.
class SetupView : public QWidget {
  public:
    SetupView(CapturePermissions &permissions, RuntimePreferences &runtime, bool showsDemoAfterSetup,
              std::shared_ptr<AIKeyStore> keys, std::function<void()> finish, std::function<void()> skip)
        : permissions_(permissions), runtime_(runtime), showsDemo_(showsDemoAfterSetup), keys_(std::move(keys)),
          finish_(std::move(finish)) {
        AnalyticsClient &analytics = appAnalytics();
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(18, 18, 18, 18);
        column->setSpacing(14);
        auto *header = new QHBoxLayout;
        header->setSpacing(10);
        auto *identity = new QVBoxLayout;
        identity->setSpacing(3);
        identity->addWidget(onboardingLabel(QStringLiteral("Tessaron"), this, 16, false, QFont::DemiBold));
        identity->addWidget(onboardingLabel(s(SettingsUIKey::onboarding_welcome), this, 10, true));
        header->addLayout(identity);
        header->addStretch(1);
        counter_ = onboardingLabel(QString(), this, 10, true);
        counter_->setWordWrap(false);
        header->addWidget(counter_);
        column->addLayout(header);

        auto *indicator = new QHBoxLayout;
        indicator->setSpacing(8);
        // A build that cannot collect statistics offers no statistics step:
        // its last step is only whether Tessaron opens at login.
        lastTitle_ = analytics.configured() ? SettingsUIKey::analytics_title : SettingsUIKey::experience_login;
        for (SettingsUIKey key : {SettingsUIKey::onboarding_permissions, SettingsUIKey::onboarding_ai, lastTitle_}) {
            auto *item = new QVBoxLayout;
            auto *bar = new QProgressBar(this);
            bar->setRange(0, 1);
            bar->setTextVisible(false);
            bar->setFixedHeight(4);
            bars_.append(bar);
            item->addWidget(bar);
            QLabel *title = onboardingLabel(s(key), this);
            titles_.append(title);
            item->addWidget(title);
            indicator->addLayout(item, 1);
        }
        column->addLayout(indicator);

        stepTitle_ = onboardingLabel(QString(), this, 16, false, QFont::DemiBold);
        column->addWidget(stepTitle_);
        steps_ = new QStackedWidget(this);
        // Each step scrolls: the page keeps its fixed size, and a step that
        // grows (the expanded recovery help, a long translation) keeps its
        // texts whole instead of being squeezed into it.
        for (QWidget *step : {permissionsStep(), aiStep(), analyticsStep(analytics)}) {
            auto *scroll = new QScrollArea(steps_);
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidgetResizable(true);
            scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            scroll->setWidget(step);
            steps_->addWidget(scroll);
        }
        column->addWidget(steps_, 1);
        auto *rule = new QFrame(this);
        rule->setFrameShape(QFrame::HLine);
        column->addWidget(rule);
        auto *buttons = new QHBoxLayout;
        back_ = new QPushButton(s(SettingsUIKey::onboarding_back), this);
        connect(back_, &QPushButton::clicked, this, [this] { setStep(step_ - 1); });
        auto *later = new QPushButton(s(SettingsUIKey::onboarding_later), this);
        later->setFlat(true);
        connect(later, &QPushButton::clicked, this, skip);
        main_ = primaryButton(QString(), this);
        main_->setObjectName(QStringLiteral("onboarding.main"));
        connect(main_, &QPushButton::clicked, this, [this] { advance(); });
        buttons->addWidget(back_);
        buttons->addWidget(later);
        buttons->addStretch(1);
        buttons->addWidget(main_);
        column->addLayout(buttons);
        monitor_ = new QTimer(this);
        monitor_->setInterval(1000);
        connect(monitor_, &QTimer::timeout, this, [this] { permissions_.refresh(); });
        connect(&permissions_, &CapturePermissions::snapshotChanged, this, [this] { refresh(); });
        permissions_.refresh();
        setStep(0);
    }

  protected:
    void showEvent(QShowEvent *e) override {
        QWidget::showEvent(e);
        permissions_.refresh();
        monitor_->start();
    }
    void hideEvent(QHideEvent *e) override {
        QWidget::hideEvent(e);
        monitor_->stop();
    }

  private:
    // Granted: the ready label; otherwise a grant button running `grant`.
    QWidget *permissionRow(const QString &title, const QString &detail, QLabel *&ready, QPushButton *&button,
                           std::function<void()> grant, QWidget *parent, QLabel **detailLabel = nullptr) {
        QFrame *row = pageCard(parent);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(14);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(6);
        texts->addWidget(onboardingLabel(title, row, 12.5, false, QFont::Medium));
        QLabel *detailText = onboardingLabel(detail, row, 10, true);
        if (detailLabel) *detailLabel = detailText;
        texts->addWidget(detailText);
        layout->addLayout(texts, 1);
        layout->addSpacing(8);
        ready = onboardingLabel(QStringLiteral("✓ ") + s(SettingsUIKey::permission_ready), row, 10);
        ready->setWordWrap(false);
        layout->addWidget(ready);
        button = new QPushButton(s(SettingsUIKey::permission_grant), row);
        button->setAccessibleName(s(SettingsUIKey::permission_label) + title);
        connect(button, &QPushButton::clicked, this, std::move(grant));
        layout->addWidget(button);
        return row;
    }

    QWidget *permissionsStep() {
        auto *page = new QWidget(this);
        auto *column = new QVBoxLayout(page);
        column->setContentsMargins(0, 4, 0, 4);
        column->setSpacing(12);
        column->addWidget(onboardingLabel(s(SettingsUIKey::onboarding_permissionIntro), page, 10, true));
        // X11 has nothing to ask for screen access: the button reads the state again.
        column->addWidget(permissionRow(
            s(SettingsUIKey::permission_screen), s(SettingsUIKey::onboarding_screenDetail), screenReady_, screenGrant_,
            [this] { permissions_.refresh(); }, page, &screenDetail_));
        // Where the desktop keeps other windows' selections to itself the
        // permission would not help: the row says why instead of asking.
        selectionWithheld_ = platform::selectionsWithheldBySession();
        column->addWidget(permissionRow(
            selectionWithheld_ ? s(SettingsUIKey::selection_title) : s(SettingsUIKey::permission_accessibility),
            selectionWithheld_ ? s(SettingsUIKey::selection_unavailable)
                               : s(SettingsUIKey::onboarding_accessibilityDetail),
            accessibilityReady_, accessibilityGrant_, [this] { permissions_.requestAccessibility(); }, page));
        screenGrant_->setObjectName(QStringLiteral("onboarding.grant.screen"));
        accessibilityGrant_->setObjectName(QStringLiteral("onboarding.grant.accessibility"));
        recovery_ = new AccessibilityRecoveryView([this] { return permissions_.snapshot().accessibility; },
                                                  [this] { permissions_.refresh(); }, page);
        column->addWidget(recovery_);
        // Linux has no privacy pane to open: the hint says where the permissions live.
        column->addWidget(
            onboardingLabel(QStringLiteral("ⓘ ") + s(SettingsUIKey::onboarding_permissionHint), page, 10, true));
        column->addStretch(1);
        return page;
    }

    QWidget *aiStep() {
        auto *page = new QWidget(this);
        auto *column = new QVBoxLayout(page);
        column->setContentsMargins(0, 4, 0, 4);
        column->setSpacing(14);
        column->addWidget(onboardingLabel(s(SettingsUIKey::onboarding_aiIntro), page, 10, true));
        auto *choices = new QHBoxLayout;
        auto *group = new QButtonGroup(page);
        const std::pair<const char *, QString> options[] = {{"api", s(SettingsUIKey::onboarding_api)},
                                                            {"later", s(SettingsUIKey::onboarding_skipAI)}};
        for (const auto &[id, title] : options) {
            auto *option = new QRadioButton(title, page);
            option->setChecked(QLatin1String(id) == aiChoice_);
            const QString value = QString::fromLatin1(id);
            connect(option, &QRadioButton::toggled, this, [this, value](bool on) {
                if (!on) return;
                aiChoice_ = value;
                refresh();
            });
            group->addButton(option);
            choices->addWidget(option);
        }
        choices->addStretch(1);
        column->addLayout(choices);
        aiDetail_ = onboardingLabel(QString(), page, 10, true);
        column->addWidget(aiDetail_);
        configure_ = new QPushButton(s(SettingsUIKey::practice_configure), page);
        connect(configure_, &QPushButton::clicked, this, [this] { showAISheet(); });
        auto *row = new QHBoxLayout;
        row->addWidget(configure_);
        row->addStretch(1);
        column->addLayout(row);
        column->addStretch(1);
        return page;
    }

    // The AI connection as a sheet: a dialog of the onboarding window, over it
    // and modal to it, never a window of its own elsewhere on the screen.
    void showAISheet() {
        if (sheet_) {
            sheet_->raise();
            sheet_->activateWindow();
            return;
        }
        if (!ai_) ai_ = new AIConnectionModel(AIProvider::current(), keys_, this);
        auto *sheet = new QDialog(window());
        sheet->setObjectName(QStringLiteral("onboarding.aiSheet"));
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setWindowTitle(s(SettingsUIKey::practice_configure));
        sheet->resize(700, 540);
        auto *column = new QVBoxLayout(sheet);
        auto *header = new QHBoxLayout;
        header->setContentsMargins(16, 16, 16, 0);
        header->addWidget(onboardingLabel(s(SettingsUIKey::practice_configure), sheet, 14, false, QFont::DemiBold));
        header->addStretch(1);
        auto *back = new QPushButton(s(SettingsUIKey::journey_backToSetup), sheet);
        connect(back, &QPushButton::clicked, sheet, &QDialog::reject);
        header->addWidget(back);
        column->addLayout(header);
        // The service's fields grow with the provider chosen: they scroll
        // inside the sheet, which stays on the screen.
        auto *scroll = new QScrollArea(sheet);
        scroll->setObjectName(QStringLiteral("onboarding.aiSheet.fields"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(new AIConnectionView(ai_, scroll));
        column->addWidget(scroll, 1);
        // Dismissed however it is: pending work stops and says so.
        connect(sheet, &QDialog::finished, this, [this] {
            if (!ai_) return;
            ai_->cancelPendingWork();
            ai_->setStatus(L10n::ai(AIUIKey::connection_stopped));
        });
        sheet_ = sheet;
        // Centred over the onboarding window, as a sheet sits on its window,
        // within the screen's work area with room for the window frame.
        const QRect host = window()->frameGeometry();
        QScreen *screen = window()->screen() ? window()->screen() : QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->availableGeometry() : QRect();
        const QSize frameRoom(16, 40);
        if (area.isValid()) sheet->resize(sheet->size().boundedTo(area.size() - frameRoom));
        QRect place(QPoint(), sheet->size());
        place.moveCenter(host.center());
        if (area.isValid()) {
            const QRect inside = area.adjusted(0, 0, -frameRoom.width(), -frameRoom.height());
            place.moveLeft(
                std::clamp(place.left(), inside.left(), std::max(inside.left(), inside.right() - place.width() + 1)));
            place.moveTop(
                std::clamp(place.top(), inside.top(), std::max(inside.top(), inside.bottom() - place.height() + 1)));
        }
        sheet->move(place.topLeft());
        sheet->show();
    }

    QWidget *analyticsStep(AnalyticsClient &analytics) {
        auto *page = new QWidget(this);
        auto *column = new QVBoxLayout(page);
        column->setContentsMargins(0, 4, 0, 4);
        column->setSpacing(14);
        participate_ = new QCheckBox(s(SettingsUIKey::analytics_participate), page);
        participate_->setObjectName(QStringLiteral("onboarding.analytics.participate"));
        participate_->setChecked(false);
        if (!analytics.configured()) {
            // Nothing to choose about statistics here: only the login item.
            participate_->hide();
            saveFailed_ = onboardingLabel(s(SettingsUIKey::analytics_saveFailedSafe), page, 10);
            saveFailed_->hide();
            addLoginItem(page, column);
            return page;
        }
        // The step is about the statistics first: what they are, what they never hold, the choice.
        auto *symbol = new QLabel(page);
        symbol->setPixmap(symbolPixmap(QStringLiteral("hand.raised"), 24, WorkspaceTheme::current(ThemeColor::accent),
                                       page->devicePixelRatioF()));
        column->addWidget(symbol);
        column->addWidget(onboardingLabel(s(SettingsUIKey::analytics_detail), page));
        // That statistics are collected is said only by a build that can collect them.
        if (analytics.configured())
            column->addWidget(onboardingLabel(s(SettingsUIKey::analytics_consentDetail), page, 10, true));
        column->addWidget(new AnalyticsPrivacyLink(page));
        column->addWidget(participate_);
        participate_->setChecked(analytics.recordedConsent().value_or(false));
        connect(participate_, &QCheckBox::toggled, this, [this] { refresh(); });
        saveFailed_ = onboardingLabel(s(SettingsUIKey::analytics_saveFailedSafe), page, 10);
        saveFailed_->hide();
        column->addWidget(saveFailed_);
        addLoginItem(page, column);
        return page;
    }

    void addLoginItem(QWidget *page, QVBoxLayout *column) {
        login_ = new QCheckBox(s(SettingsUIKey::experience_login), page);
        login_->setChecked(runtime_.loginItemEnabled());
        loginMessage_ = onboardingLabel(QString(), page, 10, true);
        connect(login_, &QCheckBox::toggled, this, [this](bool on) {
            runtime_.setLoginItem(on);
            loginMessage_->setText(runtime_.message());
            loginMessage_->setVisible(!loginMessage_->text().isEmpty());
        });
        column->addWidget(login_);
        column->addWidget(loginMessage_);
        loginMessage_->hide();
        column->addStretch(1);
    }

    void setStep(int step) {
        step_ = std::clamp(step, 0, 2);
        steps_->setCurrentIndex(step_);
        refresh();
    }

    void refresh() {
        counter_->setText(QStringLiteral("%1 / 3").arg(step_ + 1));
        for (int i = 0; i < 3; ++i) {
            bars_[i]->setValue(i <= step_ ? 1 : 0);
            titles_[i]->setForegroundRole(i == step_ ? QPalette::WindowText : QPalette::PlaceholderText);
        }
        const SettingsUIKey titles[] = {SettingsUIKey::onboarding_permissions, SettingsUIKey::onboarding_ai,
                                        lastTitle_};
        stepTitle_->setText(s(titles[step_]));
        back_->setVisible(step_ >= 1);
        const auto snapshot = permissions_.snapshot();
        screenReady_->setVisible(snapshot.screenGranted());
        screenGrant_->setVisible(!snapshot.screenGranted());
        // The desktop's question, open or answered no, is what the row says.
        screenDetail_->setText(snapshot.screenQuestion == CapturePermissions::ScreenQuestion::none
                                   ? s(SettingsUIKey::onboarding_screenDetail)
                                   : s(screenPermissionDetail(snapshot)));
        accessibilityReady_->setVisible(snapshot.accessibility && !selectionWithheld_);
        accessibilityGrant_->setVisible(!snapshot.accessibility && !selectionWithheld_);
        recovery_->refresh();
        recovery_->setVisible(!snapshot.accessibility && !selectionWithheld_);
        aiDetail_->setText(aiChoice_ == QLatin1String("api") ? s(SettingsUIKey::onboarding_apiDetail)
                                                             : s(SettingsUIKey::onboarding_skipAIDetail));
        configure_->setVisible(aiChoice_ == QLatin1String("api"));
        AnalyticsClient &analytics = appAnalytics();
        if (step_ < 2)
            main_->setText(s(SettingsUIKey::onboarding_continue));
        else if (participate_->isChecked() && analytics.configured())
            main_->setText(s(SettingsUIKey::analytics_agreeContinue));
        else
            main_->setText(showsDemo_ ? s(SettingsUIKey::journey_watch) : s(SettingsUIKey::onboarding_start));
    }

    void advance() {
        if (step_ < 2) {
            setStep(step_ + 1);
            return;
        }
        AnalyticsClient &analytics = appAnalytics();
        analytics.setEnabled(participate_->isChecked() && analytics.configured());
        core::NotificationCenter::defaultCenter().post(core::Notifications::analyticsConsentChanged());
        if (analytics.consentPersistenceFailed()) {
            saveFailed_->show();
            return;
        }
        // Only the first run's setup counts as completing onboarding.
        if (showsDemo_) OnboardingWindowController::eventRecorder()(AnalyticsAction::onboardingComplete);
        finish_();
    }

    CapturePermissions &permissions_;
    RuntimePreferences &runtime_;
    bool showsDemo_;
    std::shared_ptr<AIKeyStore> keys_;
    std::function<void()> finish_;
    int step_ = 0;
    QString aiChoice_ = QStringLiteral("later");
    AIConnectionModel *ai_ = nullptr;
    QPointer<QDialog> sheet_;
    QLabel *counter_ = nullptr;
    QList<QProgressBar *> bars_;
    QList<QLabel *> titles_;
    QLabel *stepTitle_ = nullptr;
    QStackedWidget *steps_ = nullptr;
    QPushButton *back_ = nullptr;
    QPushButton *main_ = nullptr;
    QLabel *screenReady_ = nullptr;
    QLabel *accessibilityReady_ = nullptr;
    QPushButton *screenGrant_ = nullptr;
    QLabel *screenDetail_ = nullptr;
    QPushButton *accessibilityGrant_ = nullptr;
    AccessibilityRecoveryView *recovery_ = nullptr;
    bool selectionWithheld_ = false;
    QLabel *aiDetail_ = nullptr;
    QPushButton *configure_ = nullptr;
    SettingsUIKey lastTitle_ = SettingsUIKey::analytics_title;
    QCheckBox *participate_ = nullptr;
    QLabel *saveFailed_ = nullptr;
    QCheckBox *login_ = nullptr;
    QLabel *loginMessage_ = nullptr;
    QTimer *monitor_ = nullptr;
};

// A label with a leading symbol (left out when the symbol set lacks it).
QWidget *symbolLabel(const QString &symbol, const QString &text, const QColor &color, const QFont &font,
                     QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    if (hasSymbol(symbol)) {
        auto *icon = new QLabel(row);
        icon->setPixmap(symbolPixmap(symbol, QFontMetrics(font).height(), color, row->devicePixelRatioF()));
        line->addWidget(icon);
    }
    auto *label = new QLabel(text, row);
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    line->addWidget(label);
    line->addStretch(1);
    return row;
}

// A rounded surface, optionally outlined with a dashed accent line (the selection).
class SceneSurface : public QWidget {
  public:
    SceneSurface(QColor fill, double radius, bool dashed, QWidget *parent)
        : QWidget(parent), fill_(fill), radius_(radius), dashed_(dashed) {}

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), radius_, radius_);
        p.fillPath(path, fill_);
        if (!dashed_) return;
        QPen pen(WorkspaceTheme::current(ThemeColor::accent), 1.5);
        pen.setDashPattern({5 / 1.5, 3 / 1.5});
        p.setPen(pen);
        p.drawPath(path);
    }

  private:
    QColor fill_;
    double radius_;
    bool dashed_;
};

QColor faded(QColor color, double alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

QWidget *shortcutScene(QLabel *&keys, QWidget *parent) {
    auto *scene = new QWidget(parent);
    auto *column = new QVBoxLayout(scene);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addStretch(1);
    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
    if (hasSymbol(QStringLiteral("viewfinder"))) {
        auto *icon = new QLabel(scene);
        icon->setPixmap(symbolPixmap(QStringLiteral("viewfinder"), 36, accent, scene->devicePixelRatioF()));
        column->addWidget(icon, 0, Qt::AlignHCenter);
    }
    auto *cap = new SceneSurface(WorkspaceTheme::current(ThemeColor::windowBackground), 10, false, scene);
    auto *capLayout = new QVBoxLayout(cap);
    capLayout->setContentsMargins(30, 12, 30, 12);
    keys = new QLabel(cap);
    keys->setObjectName(QStringLiteral("journey.shortcut"));
    QFont big = AppFonts::body();
    big.setPixelSize(30);
    big.setWeight(QFont::Medium);
    keys->setFont(big);
    capLayout->addWidget(keys);
    column->addWidget(cap, 0, Qt::AlignHCenter);
    QLabel *hint = onboardingLabel(s(SettingsUIKey::journey_shortcutHint), scene, 10, true);
    hint->setAlignment(Qt::AlignHCenter);
    column->addWidget(hint);
    column->addStretch(1);
    return scene;
}

QWidget *selectionScene(QWidget *parent) {
    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
    auto *scene = new SceneSurface(faded(accent, 0.03), 6, true, parent);
    auto *column = new QVBoxLayout(scene);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    column->addWidget(onboardingLabel(s(SettingsUIKey::practice_sampleTitle), scene, 12.5, false, QFont::Medium));
    column->addWidget(onboardingLabel(s(SettingsUIKey::practice_sampleText), scene));
    column->addStretch(1);
    auto *extract = symbolLabel(QStringLiteral("text.viewfinder"), s(SettingsUIKey::practice_extract), accent,
                                AppFonts::body(), scene);
    column->addWidget(extract, 0, Qt::AlignRight);
    return scene;
}

QWidget *extractionScene(QWidget *parent) {
    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
    auto *scene = new QWidget(parent);
    auto *column = new QVBoxLayout(scene);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(symbolLabel(QStringLiteral("text.alignleft"), s(SettingsUIKey::practice_result), accent,
                                  AppFonts::body(), scene));
    auto *text = new SceneSurface(WorkspaceTheme::current(ThemeColor::windowBackground), 8, false, scene);
    auto *textLayout = new QVBoxLayout(text);
    textLayout->setContentsMargins(16, 16, 16, 16);
    textLayout->addWidget(onboardingLabel(s(SettingsUIKey::practice_sampleText), text));
    column->addWidget(text);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(18);
    actions->addStretch(1);
    const QColor secondary = WorkspaceTheme::current(ThemeColor::secondaryText);
    actions->addWidget(symbolLabel(QStringLiteral("doc.on.doc"), s(SettingsUIKey::practice_copy), secondary,
                                   AppFonts::caption(), scene));
    actions->addWidget(
        symbolLabel(QStringLiteral("doc.text"), s(SettingsUIKey::journey_note), secondary, AppFonts::caption(), scene));
    actions->addStretch(1);
    column->addLayout(actions);
    column->addStretch(1);
    return scene;
}

// The card scenes: the sample card's placeholder beside what happens to it.
QWidget *cardScene(bool keep, QWidget *parent) {
    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
    auto *scene = new QWidget(parent);
    auto *row = new QHBoxLayout(scene);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    auto *placeholder = new SceneSurface(faded(accent, 0.06), 8, false, scene);
    // Wide enough that the summary's lines fit the stage's height; one
    // width, so the wrapped lines get the height they need at that width.
    placeholder->setFixedWidth(250);
    placeholder->setObjectName(QStringLiteral("journey.sampleCard"));
    auto *cardColumn = new QVBoxLayout(placeholder);
    cardColumn->setContentsMargins(16, 16, 16, 16);
    cardColumn->setSpacing(10);
    cardColumn->addWidget(symbolLabel(QStringLiteral("lightbulb"), s(SettingsUIKey::journey_card), accent,
                                      AppFonts::body(), placeholder));
    cardColumn->addWidget(
        onboardingLabel(s(SettingsUIKey::practice_sampleTitle), placeholder, 12.5, false, QFont::Medium));
    cardColumn->addWidget(onboardingLabel(s(SettingsUIKey::practice_sampleSummary), placeholder, 10, true));
    row->addWidget(placeholder, 0, Qt::AlignVCenter);
    auto *side = new QVBoxLayout;
    side->setSpacing(16);
    side->addWidget(symbolLabel(keep ? QStringLiteral("checkmark.circle") : QStringLiteral("sparkles"),
                                s(keep ? SettingsUIKey::journey_keep : SettingsUIKey::journey_summary), accent,
                                AppFonts::emphasis(), scene));
    side->addWidget(
        onboardingLabel(s(keep ? SettingsUIKey::journey_outputHint : SettingsUIKey::journey_aiHint), scene, 12, true));
    side->addStretch(1);
    row->addLayout(side, 1);
    return scene;
}

// What a capture becomes once kept as a note, for a walkthrough without cards.
QWidget *noteScene(QWidget *parent) {
    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
    auto *scene = new QWidget(parent);
    auto *row = new QHBoxLayout(scene);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    auto *note = new SceneSurface(WorkspaceTheme::current(ThemeColor::windowBackground), 8, false, scene);
    note->setMaximumWidth(250);
    auto *noteColumn = new QVBoxLayout(note);
    noteColumn->setContentsMargins(16, 16, 16, 16);
    noteColumn->setSpacing(10);
    noteColumn->addWidget(
        symbolLabel(QStringLiteral("doc.text"), s(SettingsUIKey::journey_note), accent, AppFonts::body(), note));
    noteColumn->addWidget(onboardingLabel(s(SettingsUIKey::practice_sampleTitle), note, 12.5, false, QFont::Medium));
    noteColumn->addWidget(onboardingLabel(s(SettingsUIKey::practice_sampleSummary), note, 10, true));
    row->addWidget(note, 0, Qt::AlignVCenter);
    auto *side = new QVBoxLayout;
    side->setSpacing(16);
    side->addWidget(symbolLabel(QStringLiteral("checkmark.circle"), s(SettingsUIKey::journey_keep), accent,
                                AppFonts::emphasis(), scene));
    side->addWidget(onboardingLabel(s(SettingsUIKey::journey_noteHint), scene, 12, true));
    side->addStretch(1);
    row->addLayout(side, 1);
    return scene;
}

// The scenes of what a capture becomes, on a clock that follows real time.
// The card scenes are shown only once cards can be made.
class WalkthroughView : public QWidget {
  public:
    WalkthroughView(const ShortcutStore &shortcuts, bool cardsAvailable, std::function<void()> finish,
                    std::function<void()> practice)
        : shortcuts_(shortcuts) {
        struct Scene {
            SettingsUIKey pill;
            SettingsUIKey caption;
            std::function<QWidget *(QWidget *)> make;
        };
        std::vector<Scene> scenes = {
            {SettingsUIKey::journey_shortcut, SettingsUIKey::journey_shortcutDetail,
             [this](QWidget *parent) { return shortcutScene(shortcut_, parent); }},
            {SettingsUIKey::journey_select, SettingsUIKey::journey_selectDetail, selectionScene},
            {SettingsUIKey::practice_extract, SettingsUIKey::journey_extractDetail, extractionScene},
        };
        if (cardsAvailable) {
            scenes.push_back({SettingsUIKey::journey_card, SettingsUIKey::journey_cardDetail,
                              [](QWidget *parent) { return cardScene(false, parent); }});
            scenes.push_back({SettingsUIKey::journey_keep, SettingsUIKey::journey_keepDetail,
                              [](QWidget *parent) { return cardScene(true, parent); }});
        } else {
            scenes.push_back({SettingsUIKey::journey_keep, SettingsUIKey::journey_keepNoteDetail, noteScene});
        }
        playback_.sceneCount = int(scenes.size());
        for (const Scene &scene : scenes) captions_.append(scene.caption);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(12);
        column->addWidget(journeyHeader(2, finish, this));
        auto *title = new QHBoxLayout;
        title->addWidget(onboardingLabel(s(SettingsUIKey::journey_demoTitle), this, 16, false, QFont::DemiBold));
        title->addStretch(1);
        title->addWidget(onboardingLabel(s(SettingsUIKey::journey_example), this, 10));
        column->addLayout(title);
        caption_ = onboardingLabel(QString(), this, 12, true);
        caption_->setFixedHeight(36);
        caption_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        column->addWidget(caption_);
        QFrame *stage = pageCard(this);
        stage->setFixedHeight(220);
        auto *stageLayout = new QVBoxLayout(stage);
        stageLayout->setContentsMargins(18, 18, 18, 18);
        scenes_ = new QStackedWidget(stage);
        stageLayout->addWidget(scenes_);
        column->addWidget(stage);
        auto *pillRow = new QHBoxLayout;
        pillRow->setSpacing(6);
        for (int i = 0; i < int(scenes.size()); ++i) {
            scenes_->addWidget(scenes[size_t(i)].make(scenes_));
            auto *pill = new QVBoxLayout;
            auto *track = new QProgressBar(this);
            track->setRange(0, 100);
            track->setTextVisible(false);
            track->setFixedHeight(3);
            tracks_.append(track);
            auto *button = new QPushButton(s(scenes[size_t(i)].pill), this);
            button->setFlat(true);
            button->setObjectName(QStringLiteral("journey.scene.%1").arg(i));
            connect(button, &QPushButton::clicked, this, [this, i] {
                playback_.select(i);
                refresh();
            });
            pill->addWidget(track);
            pill->addWidget(button);
            pillRow->addLayout(pill, 1);
        }
        column->addLayout(pillRow);
        auto *controls = new QHBoxLayout;
        play_ = new QPushButton(this);
        play_->setFlat(true);
        play_->setObjectName(QStringLiteral("journey.play"));
        connect(play_, &QPushButton::clicked, this, [this] {
            playback_.primary(!animationsAllowed());
            clock_.restart();
            refresh();
        });
        auto *replay = new QPushButton(s(SettingsUIKey::practice_replay), this);
        replay->setFlat(true);
        connect(replay, &QPushButton::clicked, this, [this] {
            playback_.replay(!animationsAllowed());
            clock_.restart();
            refresh();
        });
        controls->addWidget(play_);
        controls->addWidget(replay);
        controls->addStretch(1);
        controls->addWidget(onboardingLabel(s(SettingsUIKey::journey_noRequest), this, 10, true));
        column->addLayout(controls);
        column->addStretch(1);
        auto *bottom = new QHBoxLayout;
        auto *tryIt = new QPushButton(s(SettingsUIKey::journey_try), this);
        tryIt->setObjectName(QStringLiteral("journey.practice"));
        connect(tryIt, &QPushButton::clicked, this, practice);
        auto *done = primaryButton(s(SettingsUIKey::journey_finish), this);
        done->setObjectName(QStringLiteral("journey.finish"));
        connect(done, &QPushButton::clicked, this, finish);
        bottom->addWidget(tryIt);
        bottom->addStretch(1);
        bottom->addWidget(done);
        column->addLayout(bottom);
        timer_ = new QTimer(this);
        timer_->setInterval(33);
        // A shortcut changed while the walkthrough is open shows at once.
        connect(&shortcuts_, &ShortcutStore::configurationChanged, this, [this] { refresh(); });
        connect(timer_, &QTimer::timeout, this, [this] {
            playback_.advance(double(clock_.restart()) / 1000.0);
            refresh();
        });
        clock_.start();
        timer_->start();
        refresh();
    }

  protected:
    void hideEvent(QHideEvent *event) override {
        QWidget::hideEvent(event);
        timer_->stop();
        report(AnalyticsAction::walkthroughSkipped);
    }
    void showEvent(QShowEvent *event) override {
        QWidget::showEvent(event);
        clock_.restart();
        timer_->start();
    }

  private:
    // At most one event per showing: watched to the end, or left before it.
    void report(AnalyticsAction action) {
        if (reportedEnd_) return;
        reportedEnd_ = true;
        OnboardingWindowController::eventRecorder()(action);
    }

    void refresh() {
        if (playback_.position >= playback_.duration()) report(AnalyticsAction::walkthroughViewed);
        const int scene = playback_.scene();
        caption_->setText(s(captions_.at(scene)));
        shortcut_->setText(captureShortcutDisplayText(shortcuts_));
        scenes_->setCurrentIndex(scene);
        for (int i = 0; i < tracks_.size(); ++i) tracks_[i]->setValue(int(playback_.progress(i) * 100));
        play_->setText(playback_.isPlaying ? s(SettingsUIKey::journey_pause) : s(SettingsUIKey::journey_play));
    }

    const ShortcutStore &shortcuts_;
    FirstRunWalkthroughPlayback playback_;
    QList<SettingsUIKey> captions_;
    QElapsedTimer clock_;
    QTimer *timer_ = nullptr;
    QLabel *caption_ = nullptr;
    QStackedWidget *scenes_ = nullptr;
    QLabel *shortcut_ = nullptr;
    QList<QProgressBar *> tracks_;
    QPushButton *play_ = nullptr;
    bool reportedEnd_ = false;
};

} // namespace

// --- controller ---

OnboardingWindowController::OnboardingWindowController(platform::UserDefaults &defaults,
                                                       FirstRunPracticeController &practice,
                                                       CapturePermissions &permissions, RuntimePreferences &runtime,
                                                       std::shared_ptr<AIKeyStore> keys)
    : defaults_(defaults), practice_(practice), permissions_(permissions), runtime_(runtime), keys_(std::move(keys)) {}

OnboardingWindowController::~OnboardingWindowController() {
    // The window calls back into this controller.
    finishing_ = true;
    delete window_.data();
}

void OnboardingWindowController::openWorkspaceHome() const {
    if (practice_.services().openWorkspaceHome) practice_.services().openWorkspaceHome();
}

std::function<void(AnalyticsAction)> &OnboardingWindowController::eventRecorder() {
    static std::function<void(AnalyticsAction)> recorder = [](AnalyticsAction action) {
        if (const std::shared_ptr<AnalyticsOperation> operation =
                appAnalytics().begin(action, AnalyticsEntryPoint::unspecified))
            operation->finish(AnalyticsResult::success, AnalyticsError::none);
    };
    return recorder;
}

bool OnboardingWindowController::shouldOpenAtLaunch(platform::UserDefaults &defaults) {
    return kVersion.read(defaults) == 0 && !kWelcome.read(defaults);
}

bool OnboardingWindowController::isVisible() const {
    return window_ && window_->isVisible();
}

void OnboardingWindowController::ensureWindow() {
    if (!window_) window_ = new OnboardingWindow(*this);
}

void OnboardingWindowController::setContent(QWidget *content) {
    if (!window_) return;
    QLayout *layout = window_->layout();
    while (QLayoutItem *item = layout->takeAt(0)) {
        // Hidden at once: the old page may still be on the stack that called us.
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    content->setParent(window_);
    layout->addWidget(content);
}

void OnboardingWindowController::present(bool activate) {
    if (QScreen *screen = QGuiApplication::primaryScreen())
        window_->move(screen->availableGeometry().center() - window_->rect().center());
    window_->show();
    window_->raise();
    if (activate) window_->activateWindow();
    // A window the launch opens right after (the workspace) must not cover it.
    QTimer::singleShot(0, window_, [window = window_.data()] {
        window->raise();
        window->activateWindow();
    });
}

void OnboardingWindowController::show() {
    if (practice_.isActive()) practice_.close(false);
    if (window_ && window_->isVisible()) {
        window_->raise();
        window_->activateWindow();
        return;
    }
    ensureWindow();
    if (kVersion.read(defaults_) != 0) {
        launchPractice_ = false;
    } else {
        const bool welcomeShown = kWelcome.read(defaults_);
        launchPractice_ = !welcomeShown;
        if (!welcomeShown) practice_.progress().offer();
    }
    if (!launchPractice_) {
        showSetup();
        return;
    }
    setContent(introduction([this] { showSetup(); }, [this] { complete(false); }));
    present(true);
}

void OnboardingWindowController::showSetup() {
    ensureWindow();
    setContent(new SetupView(
        permissions_, runtime_, launchPractice_, keys_, [this] { complete(true); }, [this] { complete(false); }));
    present(true);
}

void OnboardingWindowController::showWalkthrough() {
    ensureWindow();
    setContent(new WalkthroughView(
        practice_.shortcuts(), practice_.services().cardsAvailable, [this] { complete(false); },
        [this] { startPractice(); }));
    present(false);
}

void OnboardingWindowController::record() {
    AnalyticsClient &analytics = appAnalytics();
    if (analytics.needsConsent()) {
        analytics.setEnabled(false);
        core::NotificationCenter::defaultCenter().post(core::Notifications::analyticsConsentChanged());
    }
    kVersion.write(1, defaults_);
    kWelcome.write(true, defaults_);
}

void OnboardingWindowController::complete(bool afterSetup) {
    record();
    if (afterSetup && launchPractice_) {
        showWalkthrough();
        return;
    }
    finishing_ = true;
    if (window_) window_->close();
    finishing_ = false;
    openWorkspaceHome();
}

void OnboardingWindowController::completeOnClose() {
    record();
    // The workspace opens once the close is through, unless the application is ending.
    QTimer::singleShot(0, QCoreApplication::instance(), [this, alive = std::weak_ptr<int>(lifetime_)] {
        if (QCoreApplication::closingDown() || alive.expired()) return;
        openWorkspaceHome();
    });
}

void OnboardingWindowController::startPractice() {
    QWidget *window = window_;
    window_ = nullptr;
    practice_.show(window, false);
}

} // namespace tessaron
