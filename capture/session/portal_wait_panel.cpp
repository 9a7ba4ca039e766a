#include "capture/session/portal_wait_panel.h"

#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "appearance/theme.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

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
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(L10n::capture(CaptureUIKey::capture_portalCancel), this);
    cancel->setObjectName(QStringLiteral("portalWait.cancel"));
    cancel->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &PortalWaitPanel::cancelled);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // A fixed size: a tiling compositor floats it instead of tiling it.
    setFixedSize(420, 120);
}

void PortalWaitPanel::setText(const QString &text) {
    label_->setText(text);
}

QString PortalWaitPanel::text() const {
    return label_->text();
}

void PortalWaitPanel::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        emit cancelled();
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
