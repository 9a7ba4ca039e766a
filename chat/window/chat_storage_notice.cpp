#include "chat/window/chat_storage_notice.h"

#include "chat/chat_model.h"
#include "library/page/library_original_image.h"
#include "localization/count_text.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessaron {

ChatStorageNotice::ChatStorageNotice(ChatModel &model, QWidget *parent) : QFrame(parent), model_(model) {
    setObjectName(QStringLiteral("chat.storageNotice"));
    setStyleSheet(QStringLiteral("#chat\\.storageNotice { background: rgba(255, 149, 0, 20); border-radius: 10px; }"));
    reveal = [](const QString &path) { revealInFileManager(path); };
    confirm = [this](bool useBackup) {
        QMessageBox box(QMessageBox::Warning,
                        useBackup ? L10n::ai(AIUIKey::chat_recoveryRestore) : L10n::ai(AIUIKey::chat_recoveryFresh),
                        useBackup ? L10n::ai(AIUIKey::chat_recoveryRestoreDetail)
                                  : L10n::ai(AIUIKey::chat_recoveryFreshDetail),
                        QMessageBox::NoButton, this);
        box.addButton(L10n::ai(AIUIKey::chat_cancel), QMessageBox::RejectRole);
        QPushButton *go = box.addButton(L10n::ai(AIUIKey::chat_recoveryContinue), QMessageBox::AcceptRole);
        box.exec();
        return box.clickedButton() == go;
    };
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);

    panel_ = new QWidget(this);
    panel_->setAccessibleName(QStringLiteral("chat.storageRecovery"));
    auto *panel = new QVBoxLayout(panel_);
    panel->setContentsMargins(12, 12, 12, 12);
    panel->setSpacing(8);
    auto *title = new QHBoxLayout;
    auto *icon = new QLabel(panel_);
    icon->setPixmap(symbolPixmap(QStringLiteral("externaldrive.badge.exclamationmark"), 14,
                                 palette().color(QPalette::WindowText), devicePixelRatioF()));
    title->addWidget(icon);
    title->addWidget(makeLabel(L10n::ai(AIUIKey::chat_recoveryTitle), AppFonts::body(), panel_, {.wraps = true}), 1);
    panel->addLayout(title);
    panel->addWidget(makeLabel(L10n::ai(AIUIKey::chat_recoveryDetail), AppFonts::caption(), panel_, {.wraps = true}));
    backup_ = makeLabel(QString(), AppFonts::caption(), panel_, {.wraps = true});
    backup_->setObjectName(QStringLiteral("chat.recoverySnapshot"));
    panel->addWidget(backup_);
    auto *buttons = new QHBoxLayout;
    restore_ = new QPushButton(L10n::ai(AIUIKey::chat_recoveryRestore), panel_);
    restore_->setObjectName(QStringLiteral("chat.restoreSnapshot"));
    fresh_ = new QPushButton(L10n::ai(AIUIKey::chat_recoveryFresh), panel_);
    fresh_->setObjectName(QStringLiteral("chat.preserveAndContinue"));
    retry_ = new QPushButton(L10n::ai(AIUIKey::chat_recoveryRetry), panel_);
    showFiles_ = new QPushButton(L10n::ai(AIUIKey::chat_recoveryShowFiles), panel_);
    for (QPushButton *b : {restore_, fresh_, retry_, showFiles_}) buttons->addWidget(b);
    buttons->addStretch();
    panel->addLayout(buttons);
    root->addWidget(panel_);

    compact_ = new QWidget(this);
    auto *compact = new QVBoxLayout(compact_);
    compact->setContentsMargins(10, 10, 10, 10);
    compact->setSpacing(5);
    noticeText_ = makeLabel(QString(), AppFonts::caption(), compact_, {.wraps = true});
    compact->addWidget(noticeText_);
    compactShow_ = new QPushButton(L10n::ai(AIUIKey::chat_recoveryShowFiles), compact_);
    compact->addWidget(compactShow_, 0, Qt::AlignLeft);
    root->addWidget(compact_);

    connect(restore_, &QPushButton::clicked, this, [this] { recover(true); });
    connect(fresh_, &QPushButton::clicked, this, [this] { recover(false); });
    connect(retry_, &QPushButton::clicked, this, [this] {
        if (model_.readOnly()) model_.reloadFromStore();
    });
    connect(showFiles_, &QPushButton::clicked, this, [this] { reveal(revealTarget()); });
    connect(compactShow_, &QPushButton::clicked, this, [this] {
        if (model_.recoveryArchive()) reveal(*model_.recoveryArchive());
    });
    refresh();
}

QString ChatStorageNotice::revealTarget() const {
    if (model_.recoveryArchive()) return *model_.recoveryArchive();
    return QFileInfo(model_.store().file()).absolutePath();
}

void ChatStorageNotice::recover(bool useBackup) {
    if (confirm && confirm(useBackup)) model_.resolveStorageRecovery(useBackup);
}

void ChatStorageNotice::refresh() {
    const bool readOnly = model_.readOnly();
    const QString notice = model_.storageNotice();
    panel_->setVisible(readOnly);
    compact_->setVisible(!readOnly && !notice.isEmpty());
    setVisible(readOnly || !notice.isEmpty());
    if (readOnly) {
        const auto &summary = model_.recoveryBackup();
        backup_->setVisible(bool(summary));
        restore_->setVisible(bool(summary));
        if (summary) {
            const QString date =
                summary->date ? L10n::interfaceFormatted(*summary->date, DateStyle::shortStyle, DateStyle::shortStyle)
                              : L10n::ai(AIUIKey::chat_recoveryUnknownDate);
            backup_->setText(
                L10n::count(AIUIKey::chat_recoverySnapshot, summary->count, {QString::number(summary->count), date}));
        }
    } else {
        noticeText_->setText(notice);
        compactShow_->setVisible(bool(model_.recoveryArchive()));
    }
}

} // namespace tessaron
