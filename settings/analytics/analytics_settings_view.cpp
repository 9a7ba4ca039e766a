#include "settings/analytics/analytics_settings_view.h"

#include "analytics/analytics_client.h"
#include "analytics/analytics_lifecycle.h"
#include "analytics/analytics_runtime_configuration.h"
#include "analytics/analytics_transport.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "settings/settings_blocks.h"
#include "controls/authorization_toggle.h"
#include "controls/escape_key.h"
#include "appearance/shared_view_styles.h"
#include "appearance/theme.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace tessaron {

namespace {

// The product's website, given at build time; none is known, so no policy
// page is linked (the sheet itself says what is collected).
#ifndef TESSARON_WEBSITE
#define TESSARON_WEBSITE ""
#endif
const QString kWebsite = QStringLiteral(TESSARON_WEBSITE);
const QString kEmDash = QStringLiteral("\u2014");

QString s(SettingsUIKey key, const QStringList &arguments = {}) {
    return L10n::settings(key, arguments);
}

QPushButton *smallButton(const QString &title, QWidget *parent) {
    auto *b = new QPushButton(title, parent);
    b->setFont(AppFonts::label());
    b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return b;
}

const QString kOrange = QStringLiteral("color: #e67700;");

AnalyticsClient &clientOr(AnalyticsClient *client) {
    return client ? *client : appAnalytics();
}

void postConsentChanged() {
    core::NotificationCenter::defaultCenter().post(analyticsConsentChanged());
}

core::ObserverToken observeConsent(std::function<void()> handler) {
    auto &center = core::NotificationCenter::defaultCenter();
    return core::ObserverToken(center, center.addObserver(analyticsConsentChanged(),
                                                          [handler = std::move(handler)](
                                                              const QString &, const QVariantMap &) { handler(); }));
}

QString dateText(const std::optional<QDateTime> &date) {
    if (!date) return kEmDash;
    const QDateTime local = date->toLocalTime();
    const QLocale locale;
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(local.time(), QStringLiteral("HH:mm:ss"));
}

bool putOnClipboard(const QString &value) {
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->clear();
    clipboard->setText(value);
    return clipboard->text() == value;
}

} // namespace

// ---- persistence notice

AnalyticsPersistenceNotice::AnalyticsPersistenceNotice(bool requiresQuitProtection, AnalyticsClient *client,
                                                       QWidget *parent)
    : QWidget(parent), client_(&clientOr(client)) {
    setObjectName(QStringLiteral("analyticsPersistenceNotice"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    message_ = makeLabel(QString(), AppFonts::body(), this, {.wraps = true});
    message_->setStyleSheet(kOrange);
    auto word = [this](bool quit) {
        message_->setText(s(quit ? SettingsUIKey::analytics_saveFailed : SettingsUIKey::analytics_saveFailedSafe));
    };
    word(requiresQuitProtection);
    column->addWidget(message_);
    auto *retry = smallButton(s(SettingsUIKey::analytics_retrySave), this);
    connect(retry, &QPushButton::clicked, this, &AnalyticsPersistenceNotice::retrySave);
    column->addWidget(retry);
    observer_ = observeConsent([this, word] { word(client_->consentRequiresQuitProtection()); });
}

void AnalyticsPersistenceNotice::retrySave() {
    if (!client_->consentPersistenceFailed()) return;
    client_->retryConsentPersistence();
    postConsentChanged();
}

// ---- privacy link

AnalyticsPrivacyLink::AnalyticsPrivacyLink(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("analyticsPrivacyLink"));
    openURL = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    button_ = new QPushButton(s(SettingsUIKey::analytics_privacyPolicy), this);
    button_->setFlat(true);
    button_->setCursor(Qt::PointingHandCursor);
    button_->setFont(AppFonts::body());
    button_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0; text-align: left; }")
                               .arg(WorkspaceTheme::current(ThemeColor::accent).name()));
    connect(button_, &QPushButton::clicked, this, &AnalyticsPrivacyLink::showPolicy);
    row->addWidget(button_);
    row->addStretch();
}

QString AnalyticsPrivacyLink::scopeText() {
    return s(SettingsUIKey::analytics_scopeDetail);
}

QUrl AnalyticsPrivacyLink::privacyPolicyURL(const QString &languageID) {
    if (kWebsite.isEmpty()) return {};
    const QString segment = languageID.startsWith(QLatin1String("zh"))   ? QStringLiteral("zh")
                            : languageID.startsWith(QLatin1String("ja")) ? QStringLiteral("ja")
                                                                         : QStringLiteral("en");
    return QUrl(kWebsite + segment + QStringLiteral("/privacy/"));
}

void AnalyticsPrivacyLink::showPolicy() {
    if (sheet_) {
        sheet_->raise();
        return;
    }
    sheet_ = new QWidget(window(), Qt::Sheet | Qt::Dialog);
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    sheet_->setWindowModality(Qt::WindowModal);
    sheet_->setWindowTitle(s(SettingsUIKey::analytics_privacyTitle));
    sheet_->setFixedWidth(560);
    connect(sheet_, &QObject::destroyed, this, [this] { sheet_ = nullptr; });
    auto *column = new QVBoxLayout(sheet_);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(s(SettingsUIKey::analytics_privacyTitle), sheet_);
    title->setFont(AppFonts::sectionTitle());
    header->addWidget(title);
    header->addStretch();
    auto *close = new QPushButton(s(SettingsUIKey::experience_close), sheet_);
    connect(close, &QPushButton::clicked, sheet_, &QWidget::close);
    onEscape(sheet_, [sheet = sheet_] { sheet->close(); });
    header->addWidget(close);
    column->addLayout(header);

    // Inline Markdown; Qt's reader shows what it cannot read as plain text.
    auto *scope = makeLabel(QString(), AppFonts::body(), sheet_, {.tone = TextTone::placeholder, .wraps = true});
    scope->setTextFormat(Qt::MarkdownText);
    scope->setText(scopeText());
    scope->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(scope);
    auto *full = new QPushButton(s(SettingsUIKey::analytics_fullPrivacyPolicy), sheet_);
    full->setFlat(true);
    full->setFont(AppFonts::body());
    full->setCursor(Qt::PointingHandCursor);
    full->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0; text-align: left; }")
                            .arg(WorkspaceTheme::current(ThemeColor::accent).name()));
    connect(full, &QPushButton::clicked, this, [this] {
        if (openURL) openURL(privacyPolicyURL(L10n::languageID()));
    });
    column->addWidget(full, 0, Qt::AlignLeft);
    full->setVisible(privacyPolicyURL(L10n::languageID()).isValid());
    sheet_->show();
}

// ---- settings group

AnalyticsSettingsView::AnalyticsSettingsView(AnalyticsClient *client, QWidget *parent)
    : QWidget(parent), client_(&clientOr(client)), enabled_(client_->enabled()),
      persistenceFailed_(client_->consentPersistenceFailed()) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(6);
    auto *group = new SettingsGroup(s(SettingsUIKey::analytics_title), true, this);
    outer->addWidget(group);
    QWidget *card = group->box();
    column_ = group->content();
    column_->setContentsMargins(12, 12, 12, 12);
    column_->setSpacing(9);
    toggle_ = new AuthorizationToggle(s(SettingsUIKey::analytics_enabled), card);
    toggle_->setChecked(enabled_);
    connect(toggle_, &QCheckBox::toggled, this, [this](bool on) { applyConsentChange(on); });
    column_->addWidget(toggle_);
    group->setFooter(s(SettingsUIKey::analytics_footer));
    footer_ = group->footer();
    observer_ = observeConsent([this] { reloadFromClient(); });
    refresh();
}

void AnalyticsSettingsView::applyConsentChange(bool enabled) {
    if (enabled == client_->enabled()) {
        enabled_ = enabled;
        return;
    }
    client_->setEnabled(enabled);
    postConsentChanged(); // reloads this view as well
    enabled_ = client_->enabled();
    refresh();
}

void AnalyticsSettingsView::reloadFromClient() {
    enabled_ = client_->enabled();
    persistenceFailed_ = client_->consentPersistenceFailed();
    refresh();
}

void AnalyticsSettingsView::refresh() {
    QWidget *card = toggle_->parentWidget();
    {
        const QSignalBlocker block(toggle_);
        toggle_->setChecked(enabled_);
    }
    // Participation can be switched off, never on, in a build without analytics.
    toggle_->setEnabled(client_->configured() || enabled_);
    if (footer_) footer_->setHidden(!toggle_->isEnabled());
    if (persistenceFailed_ && !notice_) {
        notice_ = new AnalyticsPersistenceNotice(client_->consentRequiresQuitProtection(), client_, card);
        column_->insertWidget(1, notice_);
    } else if (!persistenceFailed_ && notice_) {
        notice_->deleteLater();
        notice_->hide();
        notice_ = nullptr;
    }
    if (column_->count() == (notice_ ? 2 : 1)) column_->addWidget(new AnalyticsPrivacyLink(card));
    if (!client_->configured() && !unconfigured_) {
        unconfigured_ = makeLabel(s(SettingsUIKey::analytics_unconfigured), AppFonts::caption(), card,
                                  {.tone = TextTone::placeholder, .wraps = true});
        column_->addWidget(unconfigured_);
    }
}

// ---- diagnostics

AnalyticsDiagnosticsView::AnalyticsDiagnosticsView(AnalyticsClient *client, QWidget *parent)
    : QWidget(parent), client_(&clientOr(client)), timer_(new QTimer(this)) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    holder_ = new QWidget(this);
    auto *holderLayout = new QVBoxLayout(holder_);
    holderLayout->setContentsMargins(0, 5, 0, 0);
    disclosure_ = new FullRowDisclosure(s(SettingsUIKey::analytics_diagnosticsTitle), holder_, 0, 28, this);
    disclosure_->setFont(AppFonts::body());
    outer->addWidget(disclosure_);
    timer_->setInterval(5000);
    connect(timer_, &QTimer::timeout, this, &AnalyticsDiagnosticsView::rebuild);
    connect(disclosure_, &FullRowDisclosure::expandedChanged, this, [this](bool open) {
        if (open) {
            rebuild();
            timer_->start();
        } else {
            timer_->stop();
        }
    });
    observer_ = observeConsent([this] { consentChanged(); });
    rebuild();
}

QString AnalyticsDiagnosticsView::issueText(AnalyticsDeliveryIssue issue) {
    switch (issue) {
    case AnalyticsDeliveryIssue::network:
        return s(SettingsUIKey::analytics_issueNetwork);
    case AnalyticsDeliveryIssue::timeout:
        return s(SettingsUIKey::analytics_issueTimeout);
    case AnalyticsDeliveryIssue::authentication:
        return s(SettingsUIKey::analytics_issueAuthentication);
    case AnalyticsDeliveryIssue::rateLimited:
        return s(SettingsUIKey::analytics_issueRateLimited);
    case AnalyticsDeliveryIssue::server:
        return s(SettingsUIKey::analytics_issueServer);
    case AnalyticsDeliveryIssue::invalidPayload:
        return s(SettingsUIKey::analytics_issueInvalidPayload);
    case AnalyticsDeliveryIssue::unexpectedResponse:
        return s(SettingsUIKey::analytics_issueUnexpectedResponse);
    }
    return s(SettingsUIKey::analytics_issueUnexpectedResponse);
}

QStringList AnalyticsDiagnosticsView::diagnosticLines() const {
    const AnalyticsClient &c = *client_;
    const auto number = [](int n) { return QString::number(n); };
    QStringList lines;
    lines << s(c.configured() ? SettingsUIKey::analytics_diagnosticsConfigured
                              : SettingsUIKey::analytics_diagnosticsUnconfigured);
    lines << s(c.enabled() ? SettingsUIKey::analytics_diagnosticsEnabled
                           : SettingsUIKey::analytics_diagnosticsDisabled);
    lines << s(SettingsUIKey::analytics_diagnosticsQueued, {number(c.queuedCount())});
    SettingsUIKey delivery = SettingsUIKey::analytics_diagnosticsNever;
    if (const auto last = c.lastDelivery()) {
        switch (*last) {
        case AnalyticsDelivery::accepted:
            delivery = SettingsUIKey::analytics_diagnosticsAccepted;
            break;
        case AnalyticsDelivery::retry:
            delivery = SettingsUIKey::analytics_diagnosticsRetry;
            break;
        case AnalyticsDelivery::discard:
            delivery = SettingsUIKey::analytics_diagnosticsDiscard;
            break;
        }
    }
    lines << s(delivery);
    if (c.lastDeliveryAt()) lines << s(SettingsUIKey::analytics_diagnosticsLast, {dateText(c.lastDeliveryAt())});
    if (c.needsConsent()) lines << s(SettingsUIKey::analytics_diagnosticsAwaiting);
    if (const auto issue = c.lastDeliveryIssue())
        lines << s(SettingsUIKey::analytics_diagnosticsReason, {issueText(*issue)});
    lines << s(SettingsUIKey::analytics_diagnosticsSuccessAt, {dateText(c.lastSuccessfulDeliveryAt())});
    const QString presence = c.lastPresenceIssue() ? issueText(*c.lastPresenceIssue())
                             : c.lastPresenceDelivery() == AnalyticsDelivery::accepted
                                 ? s(SettingsUIKey::analytics_diagnosticsAccepted)
                                 : s(SettingsUIKey::analytics_diagnosticsNever);
    lines << s(SettingsUIKey::analytics_diagnosticsPresence, {presence, dateText(c.lastSuccessfulPresenceAt())});
    lines << s(SettingsUIKey::analytics_diagnosticsDropped, {number(c.discardedCount())});
    lines << s(SettingsUIKey::analytics_diagnosticsQueueLoss,
               {number(c.expiredQueueCount()), number(c.overflowQueueCount()), number(c.persistenceFailureCount())});
    return lines;
}

void AnalyticsDiagnosticsView::rebuild() {
    const bool receiptsOpen = receipts_ && receipts_->isExpanded();
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    receipts_ = nullptr;
    codeButton_ = nullptr;
    content_ = new QWidget(holder_);
    content_->setFont(AppFonts::body());
    holder_->layout()->addWidget(content_);
    auto *column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    for (const QString &line : diagnosticLines())
        column->addWidget(makeLabel(line, AppFonts::body(), content_, {.wraps = true}));
    auto *copy = smallButton(s(SettingsUIKey::analytics_diagnosticsCopy), content_);
    connect(copy, &QPushButton::clicked, this, &AnalyticsDiagnosticsView::copyDiagnostics);
    column->addWidget(copy);
    column->addWidget(makeLabel(s(SettingsUIKey::analytics_diagnosticsNotice), AppFonts::body(), content_,
                                {.tone = TextTone::placeholder, .wraps = true}));

    if (const auto code = client_->diagnosticCode()) {
        column->addWidget(makeLabel(*code, AppFonts::captionCode(), content_, {.selectable = true}));
        codeButton_ = smallButton(s(copiedCode_ == *code ? SettingsUIKey::analytics_diagnosticCodeCopied
                                                         : SettingsUIKey::analytics_diagnosticCodeCopy),
                                  content_);
        connect(codeButton_, &QPushButton::clicked, this, &AnalyticsDiagnosticsView::copyDiagnosticCode);
        column->addWidget(codeButton_);
        column->addWidget(makeLabel(s(SettingsUIKey::analytics_diagnosticCodeNotice), AppFonts::body(), content_,
                                    {.tone = TextTone::placeholder, .wraps = true}));
    }

    const QStringList deletions = client_->deletionDiagnosticCodes();
    if (!deletions.isEmpty()) {
        auto *inner = new QWidget;
        auto *list = new QVBoxLayout(inner);
        list->setContentsMargins(0, 5, 0, 0);
        list->setSpacing(5);
        list->addWidget(makeLabel(s(SettingsUIKey::analytics_deletionReceiptsDetail), AppFonts::body(), inner,
                                  {.tone = TextTone::placeholder, .wraps = true}));
        list->addWidget(
            makeLabel(deletions.join(QLatin1Char('\n')), AppFonts::captionCode(), inner, {.selectable = true}));
        auto *copyCodes = smallButton(s(SettingsUIKey::analytics_deletionReceiptsCopy), inner);
        connect(copyCodes, &QPushButton::clicked, this, &AnalyticsDiagnosticsView::copyDeletionCodes);
        list->addWidget(copyCodes);
        if (client_->deletionReceiptPersistenceFailed()) {
            QLabel *failed =
                makeLabel(s(SettingsUIKey::analytics_deletionReceiptsFailed), AppFonts::body(), inner, {.wraps = true});
            failed->setStyleSheet(kOrange);
            list->addWidget(failed);
            auto *retry = smallButton(s(SettingsUIKey::analytics_retrySave), inner);
            connect(retry, &QPushButton::clicked, this, &AnalyticsDiagnosticsView::retryDeletionReceipts);
            list->addWidget(retry);
        }
        receipts_ = new FullRowDisclosure(s(SettingsUIKey::analytics_deletionReceipts), inner, 0, 28, content_);
        receipts_->setExpanded(receiptsOpen);
        column->addWidget(receipts_);
    }
}

void AnalyticsDiagnosticsView::copyDiagnostics() {
    putOnClipboard(diagnosticLines().join(QLatin1Char('\n')));
}

void AnalyticsDiagnosticsView::copyDiagnosticCode() {
    const auto code = client_->diagnosticCode();
    if (!code) return;
    if (putOnClipboard(*code)) copiedCode_ = *code;
    rebuild();
}

void AnalyticsDiagnosticsView::copyDeletionCodes() {
    putOnClipboard(client_->deletionDiagnosticCodes().join(QLatin1Char('\n')));
}

void AnalyticsDiagnosticsView::retryDeletionReceipts() {
    client_->retryDeletionReceiptPersistence();
    consentRevision_ = QUuid::createUuid();
    rebuild();
}

void AnalyticsDiagnosticsView::consentChanged() {
    copiedCode_.reset();
    consentRevision_ = QUuid::createUuid();
    rebuild();
}

} // namespace tessaron
