#include "controls/portal_wait_panel.h"

#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "appearance/theme.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tessaron {

PortalWaitPanel::PortalWaitPanel(const QString &text) : QWidget(nullptr, Qt::Dialog) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    // A short name: a title bar cuts the waiting sentence off, so it stays in the window.
    setWindowTitle(L10n::capture(CaptureUIKey::capture_portalWaitTitle));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 12);
    layout->setSpacing(12);
    label_ = makeLabel(text, AppFonts::Points::body(), this, {TextTone::primary, true});
    label_->setObjectName(QStringLiteral("portalWait.text"));
    layout->addWidget(label_, 1);
    hint_ = makeLabel(QString(), AppFonts::Points::body(), this, {TextTone::secondary, true});
    hint_->setObjectName(QStringLiteral("portalWait.hint"));
    hint_->hide();
    layout->addWidget(hint_);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *retry = new QPushButton(L10n::capture(CaptureUIKey::capture_portalTryAgain), this);
    retry->setObjectName(QStringLiteral("portalWait.retry"));
    retry->setAutoDefault(false);
    connect(retry, &QPushButton::clicked, this, &PortalWaitPanel::retried);
    retry->hide();
    retry_ = retry;
    buttons->addWidget(retry);
    auto *cancel = new QPushButton(L10n::capture(CaptureUIKey::capture_portalCancel), this);
    cancel->setObjectName(QStringLiteral("portalWait.cancel"));
    cancel->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &PortalWaitPanel::cancelled);
    cancel_ = cancel;
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    fit();
}

void PortalWaitPanel::fit() {
    // A fixed size: a tiling compositor floats it instead of tiling it. As
    // tall as its sentences need, so none is cut off.
    constexpr int kWidth = 420;
    layout()->activate();
    setFixedSize(kWidth, std::max(120, layout()->totalHeightForWidth(kWidth)));
}

void PortalWaitPanel::setText(const QString &text) {
    label_->setText(text);
    fit();
}

void PortalWaitPanel::offerRetry(const QString &hint) {
    hint_->setText(hint);
    hint_->setVisible(!hint.isEmpty());
    retry_->setVisible(!hint.isEmpty());
    // What the sentence asks for is what Return does.
    retry_->setDefault(!hint.isEmpty());
    cancel_->setDefault(hint.isEmpty());
    fit();
}

QString PortalWaitPanel::hint() const {
    return hint_->isVisible() ? hint_->text() : QString();
}

QString PortalWaitPanel::text() const {
    return label_->text();
}

void PortalWaitPanel::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        emit cancelled();
        return;
    }
    // Not a dialog's default button: Return is taken here.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        (retry_->isVisible() ? retry_ : cancel_)->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PortalWaitPanel::closeEvent(QCloseEvent *event) {
    // The close box cancels; the owner closes the panel itself.
    event->ignore();
    emit cancelled();
}

} // namespace tessaron
