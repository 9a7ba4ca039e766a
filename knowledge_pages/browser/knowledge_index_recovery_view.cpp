#include "knowledge_pages/browser/knowledge_index_recovery_view.h"

#include "core/continuation.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "knowledge_pages/knowledge_workspace_model.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace tessaron {

KnowledgeIndexRecoveryView::KnowledgeIndexRecoveryView(KnowledgeWorkspaceModel &model, QWidget *parent)
    : QWidget(parent), model_(model) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    button_ = new QPushButton(L10n::shell(ShellUIKey::workspace_restoreBackup), this);
    connect(button_, &QPushButton::clicked, this, [this] {
        QMessageBox box(this);
        box.setText(L10n::shell(ShellUIKey::workspace_restoreBackup));
        box.setInformativeText(L10n::shell(ShellUIKey::workspace_restoreBackupDetail));
        box.addButton(L10n::shell(ShellUIKey::shared_ai_action_cancel), QMessageBox::RejectRole);
        QPushButton *confirm = box.addButton(L10n::shell(ShellUIKey::workspace_restoreBackup), QMessageBox::AcceptRole);
        box.exec();
        if (box.clickedButton() == confirm) restore();
    });
    row->addWidget(button_);
    connect(&model_, &KnowledgeWorkspaceModel::libraryStateChanged, this, &KnowledgeIndexRecoveryView::refresh);
    refresh();
}

void KnowledgeIndexRecoveryView::restore() {
    if (restoring_) return;
    restoring_ = true;
    refresh();
    QPointer<KnowledgeIndexRecoveryView> self(this);
    const auto done = [self] {
        if (!self) return;
        self->restoring_ = false;
        self->refresh();
    };
    model_.restoreIndexBackup() | core::then(this, done) | core::onFailed(this, done);
}

void KnowledgeIndexRecoveryView::refresh() {
    button_->setEnabled(!restoring_);
    setVisible(model_.canRestoreIndex());
}

} // namespace tessaron
