#include "vault/window/vault_password_sheet.h"

#include "localization/generated/vault_ui_key.h"
#include "localization/l10n.h"
#include "vault/session/private_vault_session.h"
#include "vault/store/vault_authentication.h"
#include "vault/store/vault_error.h"
#include "vault/store/vault_store.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace tessaron::vault {

VaultPasswordSheet::VaultPasswordSheet(PrivateVaultSession &session, QWidget *parent)
    : QDialog(parent), session_(session), alive_(std::make_shared<bool>(true)), generation_(session.generation()) {
    setModal(true);
    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText(L10n::vault(VaultUIKey::password_enter));

    clock_ = new QTimer(this);
    clock_->setInterval(1000);
    connect(clock_, &QTimer::timeout, this, [this] { refresh(); });
    connect(&session_, &PrivateVaultSession::changed, this, [this] {
        if (session_.generation() != generation_) {
            // The vault locked (idle, sleep, screen lock): nothing may go on.
            reject();
            return;
        }
        refresh();
    });
}

VaultPasswordSheet::~VaultPasswordSheet() {
    *alive_ = false;
}

bool VaultPasswordSheet::confirmEnabled() const {
    if (busy_ || password_->text().isEmpty() || session_.busy()) return false;
    const auto retry = session_.retryAfter();
    return !(retry && *retry > QDateTime::currentDateTimeUtc());
}

void VaultPasswordSheet::cancel() {
    reject();
}

void VaultPasswordSheet::showCountdown(QLabel *line) {
    const auto retry = session_.retryAfter();
    const qint64 wait = retry ? QDateTime::currentDateTimeUtc().secsTo(*retry) : 0;
    line->setVisible(wait > 0);
    if (wait > 0) line->setText(L10n::vault(VaultUIKey::password_wait, {QString::number(wait)}));
    if (wait > 0 && !clock_->isActive()) clock_->start();
    if (wait <= 0 && clock_->isActive()) clock_->stop();
}

void VaultPasswordSheet::openOnce(VaultPasswordSheet *sheet) {
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

QString VaultPasswordSheet::takePassword() {
    QString password = password_->text();
    password_->clear();
    return password;
}

std::optional<QString> VaultPasswordSheet::vaultMessage(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const VaultAuthenticationError &) {
        return PrivateVaultSession::messageFor(error);
    } catch (const VaultError &) {
        return PrivateVaultSession::messageFor(error);
    } catch (...) {
        // Not the vault's: the sheet has its own sentence.
    }
    return std::nullopt;
}

bool VaultPasswordSheet::cancelled(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const VaultCancelled &) {
        return true;
    } catch (...) {
        return false;
    }
}

void VaultPasswordSheet::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (shown_) return;
    shown_ = true;
    session_.changeAuthenticationForms(1);
    session_.noteActivity();
    opening();
    refresh();
    password_->setFocus();
}

void VaultPasswordSheet::done(int result) {
    if (busy_) session_.cancelOperation();
    busy_ = false;
    password_->clear();
    if (shown_) {
        shown_ = false;
        session_.changeAuthenticationForms(-1);
    }
    QDialog::done(result);
}

void VaultPasswordSheet::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        cancel();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace tessaron::vault
