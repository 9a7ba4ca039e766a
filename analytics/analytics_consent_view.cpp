#include "analytics/analytics_consent_view.h"

#include "appearance/theme.h"

#include "analytics/analytics_client.h"
#include "analytics/analytics_lifecycle.h"
#include "analytics/analytics_runtime_configuration.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>
#include <QVBoxLayout>

namespace tessaron {
namespace {

// A divider along the top edge over the panel background.
class CardFrame : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Window));
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawLine(0, 0, width(), 0);
    }
};

} // namespace

QString analyticsConsentText(AnalyticsConsentText key) {
    switch (key) {
    case AnalyticsConsentText::consentTitle:
        return L10n::settings(SettingsUIKey::analytics_consentTitle);
    case AnalyticsConsentText::detail:
        return L10n::settings(SettingsUIKey::analytics_detail);
    case AnalyticsConsentText::consentDetail:
        return L10n::settings(SettingsUIKey::analytics_consentDetail);
    case AnalyticsConsentText::decline:
        return L10n::settings(SettingsUIKey::analytics_decline);
    case AnalyticsConsentText::allow:
        return L10n::settings(SettingsUIKey::analytics_allow);
    }
    return {};
}

AnalyticsConsentCard::AnalyticsConsentCard(std::function<void(bool)> choose, const AnalyticsConsentViewParts &parts,
                                           QWidget *parent)
    : QWidget(parent), choose_(std::move(choose)) {
    setObjectName(QStringLiteral("analyticsConsentCard"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *frame = new CardFrame(this);
    outer->addWidget(frame);
    auto *stack = new QVBoxLayout(frame);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(10);
    stack->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto *title = new QLabel(analyticsConsentText(AnalyticsConsentText::consentTitle), frame);
    title->setFont(AppFonts::Points::heading());
    stack->addWidget(title);
    for (const auto &[text, tone] : {std::pair{AnalyticsConsentText::detail, TextTone::primary},
                                     std::pair{AnalyticsConsentText::consentDetail, TextTone::placeholder}}) {
        QLabel *label =
            makeLabel(analyticsConsentText(text), AppFonts::Points::caption(), frame, {.tone = tone, .wraps = true});
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        stack->addWidget(label);
    }
    if (parts.makePrivacyLink) stack->addWidget(parts.makePrivacyLink(frame));

    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    auto *decline = new QPushButton(analyticsConsentText(AnalyticsConsentText::decline), frame);
    decline->setObjectName(QStringLiteral("analyticsDecline"));
    auto *allow = new QPushButton(analyticsConsentText(AnalyticsConsentText::allow), frame);
    allow->setObjectName(QStringLiteral("analyticsAllow"));
    for (QPushButton *button : {decline, allow}) {
        button->setFont(AppFonts::Points::caption());
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
    stack->addLayout(row);
    connect(decline, &QPushButton::clicked, this, [this] { choose_(false); });
    connect(allow, &QPushButton::clicked, this, [this] { choose_(true); });
}

AnalyticsConsentView::AnalyticsConsentView(AnalyticsConsentViewParts parts, AnalyticsClient *client, QWidget *parent)
    : QWidget(parent), parts_(std::move(parts)), client_(client ? client : &appAnalytics()) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    pending_ = client_->needsConsent();
    persistenceFailed_ = client_->consentPersistenceFailed();
    rebuild();
    auto &center = core::NotificationCenter::defaultCenter();
    observer_ =
        core::ObserverToken(center, center.addObserver(analyticsConsentChanged(),
                                                       [this](const QString &, const QVariantMap &) { refresh(); }));
}

void AnalyticsConsentView::choose(bool allow) {
    client_->setEnabled(allow);
    core::NotificationCenter::defaultCenter().post(analyticsConsentChanged());
    pending_ = client_->needsConsent();
    rebuild();
}

void AnalyticsConsentView::refresh() {
    pending_ = client_->needsConsent();
    persistenceFailed_ = client_->consentPersistenceFailed();
    rebuild();
}

void AnalyticsConsentView::rebuild() {
    // The card's button is still on the stack while a choice runs: delete later.
    for (QWidget *old : {static_cast<QWidget *>(card_), notice_}) {
        if (!old) continue;
        old->hide();
        layout_->removeWidget(old);
        old->deleteLater();
    }
    card_ = nullptr;
    notice_ = nullptr;
    if (pending_) {
        card_ = new AnalyticsConsentCard([this](bool allow) { choose(allow); }, parts_, this);
        layout_->addWidget(card_);
    }
    if (persistenceFailed_) {
        auto *holder = new QWidget(this);
        auto *padding = new QVBoxLayout(holder);
        padding->setContentsMargins(16, 16, 16, 16);
        if (parts_.makePersistenceNotice)
            padding->addWidget(parts_.makePersistenceNotice(client_->consentRequiresQuitProtection(), holder));
        notice_ = holder;
        layout_->addWidget(notice_);
    }
    if (parentWidget()) setVisible(pending_ || persistenceFailed_);
    updateGeometry();
}

} // namespace tessaron

// The class's meta-object code goes into this object rather than one shared
// by the library's classes, so a program that links one class is not given
// every other and the libraries they call.
#include "moc_analytics_consent_view.cpp"
