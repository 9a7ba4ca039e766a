#include "ai/ui/ai_request_preview.h"

#include "appearance/theme.h"

#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessaron {

namespace {} // namespace

AIRequestPreview::AIRequestPreview(KnowledgeReviewRequest request, std::function<void()> send,
                                   std::function<void()> cancel, QWidget *parent)
    : QDialog(parent), request_(std::move(request)), send_(std::move(send)), cancel_(std::move(cancel)) {
    setFixedSize(620, 520);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(16);
    auto *title = new QLabel(L10n::shell(ShellUIKey::request_confirmTitle), this);
    title->setFont(AppFonts::points(14, QFont::DemiBold));
    layout->addWidget(title);
    auto *service = new QLabel(request_.client.displayName(), this);
    service->setFont(AppFonts::Points::body());
    service->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(service);
    const AIProviderKind provider = request_.client.provider;
    const bool leaves = isCloud(provider) || provider == AIProviderKind::localCLI;
    auto *notice =
        new QLabel(L10n::shell(leaves ? ShellUIKey::request_remoteNotice : ShellUIKey::request_localNotice), this);
    notice->setObjectName(QStringLiteral("ai.request.notice"));
    notice->setFont(AppFonts::Points::caption());
    notice->setForegroundRole(QPalette::PlaceholderText);
    notice->setWordWrap(true);
    layout->addWidget(notice);
    auto *scope = new QLabel(
        L10n::shell(request_.fingerprint ? ShellUIKey::request_materialScope : ShellUIKey::request_dailyScope), this);
    scope->setObjectName(QStringLiteral("ai.request.scope"));
    scope->setFont(AppFonts::Points::body());
    layout->addWidget(scope);
    auto *user = new QPlainTextEdit(request_.user, this);
    user->setReadOnly(true);
    user->setFont(AppFonts::points(12, QFont::Normal, true));
    layout->addWidget(user, 1);
    auto *rules = new QToolButton(this);
    rules->setText(L10n::shell(ShellUIKey::request_rules));
    rules->setCheckable(true);
    rules->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    rules->setArrowType(Qt::RightArrow);
    rules->setAutoRaise(true);
    rules->setMinimumHeight(28);
    layout->addWidget(rules);
    auto *system = new QPlainTextEdit(request_.system, this);
    system->setReadOnly(true);
    system->setMaximumHeight(100);
    system->setVisible(false);
    layout->addWidget(system);
    connect(rules, &QToolButton::toggled, this, [rules, system](bool open) {
        rules->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        system->setVisible(open);
    });
    auto *buttons = new QHBoxLayout;
    auto *cancelButton = new QPushButton(L10n::shell(ShellUIKey::shared_ai_action_cancel), this);
    auto *sendButton = new QPushButton(L10n::shell(ShellUIKey::request_send), this);
    sendButton->setObjectName(QStringLiteral("ai.request.send"));
    sendButton->setDefault(true);
    sendButton->setEnabled(provider != AIProviderKind::off);
    buttons->addWidget(cancelButton);
    buttons->addStretch(1);
    buttons->addWidget(sendButton);
    layout->addLayout(buttons);
    connect(cancelButton, &QPushButton::clicked, this, &AIRequestPreview::reject);
    connect(sendButton, &QPushButton::clicked, this, [this] {
        if (send_) send_();
        accept();
    });
}

void AIRequestPreview::reject() {
    if (cancel_) cancel_();
    QDialog::reject();
}

} // namespace tessaron
