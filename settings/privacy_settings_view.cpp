#include "settings/privacy_settings_view.h"

#include "appearance/theme.h"

#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "settings/analytics/analytics_settings_view.h"
#include "settings/capture_permissions.h"
#include "platform/screen_source.h"
#include "platform/selection_input.h"
#include "settings/settings_blocks.h"
#include "controls/accessibility_recovery_view.h"
#include "appearance/symbol_icon.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessaron {

namespace {

QString s(SettingsUIKey key) {
    return L10n::settings(key);
}

QWidget *divider(QWidget *parent) {
    return SettingsDivider::row(parent);
}

// The open, dashed ring of a permission still to be granted.
QPixmap dashedCircle(int size, const QColor &color, double ratio) {
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.6);
    pen.setDashPattern({2.2, 1.8});
    p.setPen(pen);
    p.drawEllipse(QRectF(2, 2, size - 4, size - 4));
    return pixmap;
}

} // namespace

PrivacySettingsView::PrivacySettingsView(const platform::ScreenSource &screen, CapturePermissions &permissions,
                                         std::function<void()> retryPendingCapture, AnalyticsClient *analytics,
                                         QWidget *parent)
    : QWidget(parent), screen_(screen), permissions_(permissions),
      retryPendingCapture_(std::move(retryPendingCapture)) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(18);
    auto *group = new SettingsGroup(s(SettingsUIKey::permission_title), true, this);
    QWidget *card = group->box();
    QVBoxLayout *column = group->content();

    selectionWithheld_ = platform::selectionsWithheldBySession();
    const SettingsUIKey titles[2] = {SettingsUIKey::permission_screen, SettingsUIKey::permission_accessibility};
    const SettingsUIKey details[2] = {SettingsUIKey::permission_screenDetail,
                                      SettingsUIKey::permission_accessibilityDetail};
    for (int i = 0; i < 2; ++i) {
        rows_[i] = new QWidget(card);
        auto *row = new QHBoxLayout(rows_[i]);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(12);
        icons_[i] = new QLabel(rows_[i]);
        icons_[i]->setFixedSize(20, 20);
        row->addWidget(icons_[i]);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto *title = new QLabel(s(titles[i]), rows_[i]);
        title->setFont(AppFonts::body());
        texts->addWidget(title);
        details_[i] = makeLabel(s(details[i]), AppFonts::caption(), rows_[i],
                                {.tone = TextTone::secondary, .wraps = true, .selectable = true});
        texts->addWidget(details_[i]);
        row->addLayout(texts, 1);
        ready_[i] = makeLabel(s(SettingsUIKey::permission_ready), AppFonts::caption(), rows_[i],
                              {.tone = TextTone::secondary, .wraps = true, .selectable = true});
        ready_[i]->setWordWrap(false);
        row->addWidget(ready_[i]);
        grants_[i] = new QPushButton(s(SettingsUIKey::permission_grant), rows_[i]);
        grants_[i]->setAccessibleName(s(SettingsUIKey::permission_label) + s(titles[i]));
        row->addWidget(grants_[i]);
        column->addWidget(rows_[i]);
        if (i == 0) column->addWidget(divider(card));
    }
    // No system pane to open for screen capture: the detail says what to do,
    // and the button reads the state again.
    connect(grants_[0], &QPushButton::clicked, this, [this] { permissions_.refresh(); });
    connect(grants_[1], &QPushButton::clicked, this, [this] {
        permissions_.requestAccessibility();
        permissions_.refresh();
    });

    auto *recoveryBox = new QWidget(card);
    auto *recoveryLayout = new QVBoxLayout(recoveryBox);
    recoveryLayout->setContentsMargins(12, 12, 12, 12);
    recovery_ = new AccessibilityRecoveryView([this] { return permissions_.snapshot().accessibility; },
                                              [this] { permissions_.refresh(); }, recoveryBox);
    recoveryLayout->addWidget(recovery_);
    column->addWidget(recoveryBox);
    updates_ = makeLabel(s(SettingsUIKey::permission_updates), AppFonts::caption(), card,
                         {.tone = TextTone::secondary, .wraps = true, .selectable = true});
    updates_->setContentsMargins(12, 12, 12, 12);
    column->addWidget(updates_);

    retry_ = new QWidget(card);
    auto *retryColumn = new QVBoxLayout(retry_);
    retryColumn->setContentsMargins(0, 0, 0, 0);
    retryColumn->addWidget(divider(retry_));
    auto *retryRow = new QHBoxLayout;
    retryRow->setContentsMargins(12, 12, 12, 12);
    retryHint_ = makeLabel(s(SettingsUIKey::permission_retryHint), AppFonts::caption(), retry_,
                           {.tone = TextTone::secondary, .wraps = true, .selectable = true});
    retryRow->addWidget(retryHint_, 1);
    auto *retryButton = new QPushButton(s(SettingsUIKey::permission_retryCapture), retry_);
    retryButton->setIcon(symbolIcon(QStringLiteral("viewfinder"), palette().color(QPalette::ButtonText)));
    connect(retryButton, &QPushButton::clicked, this, [this] {
        if (retryPendingCapture_) retryPendingCapture_();
    });
    retryRow->addWidget(retryButton);
    retryColumn->addLayout(retryRow);
    column->addWidget(retry_);
    outer->addWidget(group);

    outer->addWidget(new AnalyticsSettingsView(analytics, this));
    outer->addStretch();
    connect(&permissions_, &CapturePermissions::snapshotChanged, this, &PrivacySettingsView::refresh);
    connect(&permissions_, &CapturePermissions::pendingCaptureChanged, this, &PrivacySettingsView::refresh);
    refresh();
}

QPushButton *PrivacySettingsView::grantButton(int row) const {
    return row >= 0 && row < 2 ? grants_[row] : nullptr;
}

QWidget *PrivacySettingsView::recoveryView() const {
    return recovery_->parentWidget();
}

void PrivacySettingsView::refresh() {
    const CapturePermissions::Snapshot snapshot = permissions_.snapshot();
    const bool granted[2] = {snapshot.screenGranted(), snapshot.accessibility};
    for (int i = 0; i < 2; ++i) {
        icons_[i]->setPixmap(granted[i] ? symbolPixmap(QStringLiteral("checkmark.circle.fill"), 20,
                                                       QColor(0x2f, 0x9e, 0x44), devicePixelRatioF())
                                        : dashedCircle(20, SettingsStyle::secondaryText(), devicePixelRatioF()));
        details_[i]->setVisible(!granted[i]);
        ready_[i]->setVisible(granted[i]);
        grants_[i]->setVisible(!granted[i]);
    }
    // The desktop's screenshot portal asks the user itself or is missing: nothing to grant, only to check again.
    if (screen_.offers(platform::ScreenCapability::pixelsThroughPortal)) {
        details_[0]->setText(s(screenPermissionDetail(snapshot)));
        grants_[0]->setText(s(SettingsUIKey::permission_recheck));
    }
    // Nothing to ask for where the permission would not help: the row says why.
    if (selectionWithheld_) {
        details_[1]->setText(s(SettingsUIKey::selection_unavailable));
        grants_[1]->setVisible(false);
    }
    recovery_->refresh();
    recoveryView()->setVisible(!snapshot.accessibility && !selectionWithheld_);
    const bool all = snapshot.screenGranted() && (snapshot.accessibility || selectionWithheld_);
    updates_->setVisible(!all);
    retry_->setVisible(permissions_.pendingCapture().has_value());
    retryHint_->setVisible(!all);
}

void PrivacySettingsView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    monitor_ = permissions_.startMonitoring();
    refresh();
}

void PrivacySettingsView::hideEvent(QHideEvent *event) {
    monitor_.reset();
    QWidget::hideEvent(event);
}

} // namespace tessaron
