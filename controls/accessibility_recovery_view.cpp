#include "controls/accessibility_recovery_view.h"

#include "appearance/shared_view_styles.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace tessaron {

AccessibilityRecoveryView::AccessibilityRecoveryView(std::function<bool()> granted, std::function<void()> recheck,
                                                     QWidget *parent)
    : QWidget(parent), granted_(std::move(granted)) {
    setObjectName(QStringLiteral("permissions.accessibility.recovery"));
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 6, 0, 0);
    column->setSpacing(8);
    auto *steps = new QLabel(L10n::settings(SettingsUIKey::permission_recoverySteps), content);
    steps->setWordWrap(true);
    column->addWidget(steps);
    const QString program = QCoreApplication::applicationFilePath();
    auto *path = new QLabel(program, content);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(path);
    auto *buttons = new QHBoxLayout();
    auto *check = new QPushButton(L10n::settings(SettingsUIKey::permission_recheck), content);
    auto *reveal = new QPushButton(L10n::settings(SettingsUIKey::permission_revealApp), content);
    buttons->addWidget(check);
    buttons->addWidget(reveal);
    buttons->addStretch(1);
    column->addLayout(buttons);
    connect(check, &QPushButton::clicked, this, [recheck] {
        if (recheck) recheck();
    });
    connect(reveal, &QPushButton::clicked, this,
            [program] { QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(program).absolutePath())); });

    disclosure_ = new FullRowDisclosure(L10n::settings(SettingsUIKey::permission_recoveryTitle), content, 0, 28, this);
    QFont small = disclosure_->font();
    small.setPointSizeF(10);
    disclosure_->setFont(small);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(disclosure_);
    refresh();
}

void AccessibilityRecoveryView::refresh() {
    setVisible(!(granted_ && granted_()));
}

} // namespace tessaron
