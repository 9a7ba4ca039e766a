#include "vault/window/vault_file_export_sheet.h"

#include "core/serial_queue.h"
#include "localization/generated/vault_ui_key.h"
#include "localization/l10n.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"
#include "vault/session/private_vault_session.h"
#include "vault/store/vault_store.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessaron::vault {

namespace {

QString text(VaultUIKey key, const QStringList &args = {}) {
    return L10n::vault(key, args);
}

} // namespace

VaultFileExportSheet::VaultFileExportSheet(VaultFileExportRequest request, PrivateVaultSession &session,
                                           QWidget *parent)
    : VaultPasswordSheet(session, parent), request_(std::move(request)), folder_(session.currentFolder()),
      selected_(session.selected()) {
    const bool move = request_.move;
    setObjectName(QStringLiteral("vault.fileExport"));
    setWindowTitle(text(move ? VaultUIKey::export_moveOut : VaultUIKey::export_copy));
    setFixedWidth(440);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(16);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    const QFont heading = AppFonts::Points::heading();
    auto *symbol = new QLabel(this);
    const int symbolSize = QFontMetrics(heading).height();
    symbol->setPixmap(symbolPixmap(QStringLiteral("lock.open"), symbolSize, palette().color(QPalette::WindowText),
                                   devicePixelRatioF()));
    titleRow->addWidget(symbol);
    titleRow->addWidget(makeLabel(windowTitle(), heading, this), 1);
    column->addLayout(titleRow);

    auto *name = makeLabel(request_.record.name, AppFonts::Points::body(), this, {.wraps = true});
    name->setObjectName(QStringLiteral("vault.fileExport.name"));
    // At most two lines: a longer name ends in an ellipsis, the whole of it in the tip.
    const QFontMetrics nameMetrics(name->font());
    name->setMaximumHeight(2 * nameMetrics.lineSpacing() + 2);
    name->setToolTip(request_.record.name);
    name->setWordWrap(true);
    column->addWidget(name);
    column->addWidget(makeLabel(text(move ? VaultUIKey::export_moveDetail : VaultUIKey::export_copyDetail),
                                AppFonts::Points::caption(), this, {.tone = TextTone::placeholder, .wraps = true}));

    password_->setObjectName(QStringLiteral("vault.fileExport.password"));
    connect(password_, &QLineEdit::returnPressed, this, &VaultFileExportSheet::exportItem);
    connect(password_, &QLineEdit::textChanged, this, [this] {
        session_.noteActivity();
        refresh();
    });
    column->addWidget(password_);
    countdown_ = makeLabel(QString(), AppFonts::Points::caption(), this, {.wraps = true});
    countdown_->setObjectName(QStringLiteral("vault.fileExport.countdown"));
    countdown_->setStyleSheet(QStringLiteral("color: #b3261e;"));
    countdown_->hide();
    column->addWidget(countdown_);

    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("vault.fileExport.progress"));
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->hide();
    column->addWidget(bar_);
    saving_ = makeLabel(text(VaultUIKey::export_saving), AppFonts::Points::caption(), this,
                        {.tone = TextTone::placeholder, .wraps = true});
    saving_->hide();
    column->addWidget(saving_);
    error_ = makeLabel(QString(), AppFonts::Points::caption(), this, {.wraps = true});
    error_->setObjectName(QStringLiteral("vault.fileExport.error"));
    error_->setStyleSheet(QStringLiteral("color: #d70015;"));
    error_->hide();
    column->addWidget(error_);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancelButton = new QPushButton(text(VaultUIKey::action_cancel), this);
    cancelButton->setObjectName(QStringLiteral("vault.fileExport.cancel"));
    cancelButton->setAutoDefault(false);
    connect(cancelButton, &QPushButton::clicked, this, &VaultFileExportSheet::cancel);
    confirm_ = new QPushButton(text(move ? VaultUIKey::export_verifyMove : VaultUIKey::export_verifyExport), this);
    confirm_->setObjectName(QStringLiteral("vault.fileExport.confirm"));
    confirm_->setDefault(true);
    connect(confirm_, &QPushButton::clicked, this, &VaultFileExportSheet::exportItem);
    buttons->addWidget(cancelButton);
    buttons->addWidget(confirm_);
    column->addLayout(buttons);

    refresh();
}

VaultFileExportSheet *VaultFileExportSheet::present(VaultFileExportRequest request, PrivateVaultSession &session,
                                                    QWidget *parent) {
    auto *sheet = new VaultFileExportSheet(std::move(request), session, parent);
    openOnce(sheet);
    return sheet;
}

QString VaultFileExportSheet::errorText() const {
    return error_->text();
}

void VaultFileExportSheet::refresh() {
    showCountdown(countdown_);
    password_->setEnabled(!busy_);
    bar_->setVisible(busy_);
    saving_->setVisible(busy_);
    bar_->setValue(int(progress_ * 1000));
    confirm_->setEnabled(confirmEnabled());
    error_->setVisible(!error_->text().isEmpty());
    // Lines come and go: the sheet keeps its width and takes the height they need.
    setFixedHeight(heightForWidth(width()) > 0 ? heightForWidth(width()) : sizeHint().height());
}

void VaultFileExportSheet::closeEvent(QCloseEvent *event) {
    // While the copy is written only Cancel (or Escape) ends it.
    if (busy_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void VaultFileExportSheet::setProgress(qint64 done, qint64 total) {
    if (!busy_) return;
    progress_ = total > 0 ? double(done) / double(total) : 1.0;
    refresh();
}

void VaultFileExportSheet::exportItem() {
    if (!confirmEnabled()) return;
    busy_ = true;
    error_->clear();
    progress_ = 0;
    // A failed attempt leaves the session locked and its listing empty: the
    // place to return to is the one shown when the sheet opened.
    if (session_.unlocked()) {
        folder_ = session_.currentFolder();
        selected_ = session_.selected();
    }
    const std::optional<QUuid> folder = folder_, selected = selected_;
    QString password = takePassword();
    refresh();

    const std::shared_ptr<bool> alive = alive_;
    QPointer<VaultFileExportSheet> self(this);
    const VaultProgress progress = [self](qint64 done, qint64 total) {
        core::runOnMainThread([self, done, total] {
            if (self) self->setProgress(done, total);
        });
    };
    const QUuid record = request_.record.id;
    const QString destination = request_.destination;
    const bool move = request_.move;
    session_.withPassword(
        password,
        [record, destination, move, progress](VaultStore &store, const QUuid &capability, std::stop_token stop) {
            store.exportFile(record, destination, move, capability, progress, stop);
        },
        text(move ? VaultUIKey::export_moved : VaultUIKey::export_copied),
        [this, alive, folder, selected](std::exception_ptr error) {
            if (*alive) finished(error, folder, selected);
        },
        PrivateVaultSession::exportStoppedMessage(destination));
    password.fill(QChar(0));
}

void VaultFileExportSheet::finished(std::exception_ptr error, std::optional<QUuid> folder,
                                    std::optional<QUuid> selected) {
    if (!busy_) return; // cancelled or closed meanwhile
    busy_ = false;
    if (!error) {
        // Unlocking again emptied the listing: show what was showing.
        if (folder && std::any_of(session_.folders().cbegin(), session_.folders().cend(),
                                  [&](const VaultFolder &f) { return f.id == *folder; }))
            session_.setCurrentFolder(folder);
        if (selected && std::any_of(session_.records().cbegin(), session_.records().cend(),
                                    [&](const VaultRecord &r) { return r.id == *selected; }))
            session_.select(selected);
        accept();
        return;
    }
    if (!cancelled(error)) error_->setText(vaultMessage(error).value_or(text(VaultUIKey::export_failed)));
    refresh();
    password_->setFocus();
}

} // namespace tessaron::vault
