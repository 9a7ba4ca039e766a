#include "vault/transfer/vault_transfer_sheet.h"

#include "appearance/theme.h"

#include "core/serial_queue.h"
#include "library/query/library_query.h"
#include "library/store/library_store.h"
#include "localization/generated/vault_ui_key.h"
#include "localization/l10n.h"
#include "controls/feedback_hud.h"
#include "vault/session/private_vault_session.h"
#include "vault/session/vault_clipboard_matcher.h"
#include "vault/store/vault_store.h"
#include "vault/transfer/library_vault_transfer.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <future>

namespace tessaron::vault {

namespace {

QString text(VaultUIKey key, const QStringList &args = {}) {
    return L10n::vault(key, args);
}

// Runs `work` on the GUI thread and waits for it (the transfer runs on the
// vault's queue, never on the GUI thread).
void onMainThreadAndWait(const std::function<void()> &work) {
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), work, Qt::BlockingQueuedConnection);
}

// Everything done to the library and the vault for a move into the vault.
void moveIntoVault(LibraryVaultTransfer &transfer, const LibraryEntry &entry, const VaultTransferHooks &hooks,
                   const std::shared_ptr<VaultStore> &shared, VaultStore &store, const QUuid &session,
                   std::stop_token stop) {
    LibraryStore &library = transfer.library();
    library.beginVaultTransfer(entry.id).waitForFinished();
    if (const auto &stopSharing = hooks.stopSharing) {
        const QString file = library.path(entry.file);
        onMainThreadAndWait([stopSharing, file] { stopSharing(file); });
    }
    std::exception_ptr failure;
    try {
        transfer.moveIntoVault(entry.id, store, session, stop);
        const QList<VaultRecord> records = store.list(session);
        const auto record = std::find_if(records.begin(), records.end(), [&](const VaultRecord &r) {
            return r.sourceID == entry.id || (entry.vaultTransferID && r.id == *entry.vaultTransferID);
        });
        if (record != records.end()) {
            // The clipboard may still hold the screenshot or its text.
            auto cleared = std::make_shared<std::promise<void>>();
            std::future<void> waited = cleared->get_future();
            const QUuid id = record->id;
            core::runOnMainThread([id, text = entry.ocr, shared, session, cleared] {
                VaultClipboardMatcher::clearIfHolding(id, text, shared, session,
                                                      [cleared](bool) { cleared->set_value(); });
            });
            waited.wait_for(std::chrono::seconds(30));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        library.endVaultTransfer(entry.id).waitForFinished();
    } catch (...) {
        // The reservation is dropped before anything there can fail; the move's own outcome is what counts.
    }
    core::runOnMainThread([entry, closePreview = hooks.closePreview] {
        forgetLibraryThumbnail(entry);
        if (closePreview) closePreview(entry.id);
    });
    if (failure) std::rethrow_exception(failure);
}

void moveIntoLibrary(LibraryVaultTransfer &transfer, const QUuid &recordID, VaultStore &store, const QUuid &session,
                     std::stop_token stop) {
    std::exception_ptr failure;
    try {
        transfer.moveIntoLibrary(recordID, store, session, stop);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        transfer.library().endVaultTransfer(std::nullopt).waitForFinished();
    } catch (...) {
        // The reservation is dropped before anything there can fail; the move's own outcome is what counts.
    }
    if (failure) std::rethrow_exception(failure);
}

} // namespace

QUuid VaultTransferRequest::id() const {
    return intoVault() ? std::get<LibraryEntry>(item).id : std::get<VaultRecord>(item).id;
}

VaultTransferSheet::VaultTransferSheet(VaultTransferRequest request, PrivateVaultSession &session,
                                       LibraryVaultTransfer &transfer, VaultTransferHooks hooks, QWidget *parent)
    : VaultPasswordSheet(session, parent), request_(std::move(request)), transfer_(transfer), hooks_(std::move(hooks)) {
    const bool intoVault = request_.intoVault();
    setObjectName(QStringLiteral("vault.transfer"));
    setWindowTitle(text(intoVault ? VaultUIKey::transfer_toVault : VaultUIKey::transfer_toGallery));
    setFixedWidth(420);
    const QColor accent = palette().color(QPalette::Highlight);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(16);

    auto *title = new QLabel(windowTitle(), this);
    QFont titleFont = font();
    titleFont.setPixelSize(18);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    QPalette titlePalette = title->palette();
    titlePalette.setColor(QPalette::WindowText, accent);
    title->setPalette(titlePalette);
    column->addWidget(title);

    stack_ = new QStackedWidget(this);
    column->addWidget(stack_);

    // Checking whether a vault exists.
    auto *checking = new QWidget(stack_);
    auto *checkingRow = new QHBoxLayout(checking);
    checkingRow->setContentsMargins(0, 0, 0, 0);
    auto *spinner = new QProgressBar(checking);
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(80);
    checkingRow->addWidget(spinner);
    checkingRow->addWidget(new QLabel(text(VaultUIKey::loading), checking), 1);
    stack_->addWidget(checking);

    // The password form.
    auto *form = new QWidget(stack_);
    auto *formColumn = new QVBoxLayout(form);
    formColumn->setContentsMargins(0, 0, 0, 0);
    formColumn->setSpacing(16);
    formColumn->addWidget(
        makeLabel(text(intoVault ? VaultUIKey::transfer_toVaultDetail : VaultUIKey::transfer_toGalleryDetail),
                  AppFonts::caption(), form, {.tone = TextTone::placeholder, .wraps = true}));
    password_->setObjectName(QStringLiteral("vault.transfer.password"));
    connect(password_, &QLineEdit::returnPressed, this, &VaultTransferSheet::transfer);
    connect(password_, &QLineEdit::textChanged, this, &VaultTransferSheet::refresh);
    formColumn->addWidget(password_);
    countdown_ = makeLabel(QString(), AppFonts::caption(), form, {.tone = TextTone::placeholder, .wraps = true});
    formColumn->addWidget(countdown_);
    formColumn->addWidget(makeLabel(text(VaultUIKey::transfer_verifyEveryTime), AppFonts::caption(), form,
                                    {.tone = TextTone::placeholder, .wraps = true}));
    notice_ = makeLabel(QString(), AppFonts::caption(), form, {.tone = TextTone::placeholder, .wraps = true});
    notice_->setVisible(intoVault);
    formColumn->addWidget(notice_);
    error_ = new QLabel(form);
    error_->setObjectName(QStringLiteral("vault.transfer.error"));
    error_->setFont(notice_->font());
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: #d70015;"));
    error_->hide();
    formColumn->addWidget(error_);
    auto *buttons = new QHBoxLayout;
    moving_ = makeLabel(text(VaultUIKey::transfer_moving), AppFonts::caption(), form,
                        {.tone = TextTone::placeholder, .wraps = true});
    moving_->setWordWrap(false);
    buttons->addWidget(moving_);
    buttons->addStretch(1);
    auto *cancelButton = new QPushButton(text(VaultUIKey::action_cancel), form);
    cancelButton->setAutoDefault(false);
    connect(cancelButton, &QPushButton::clicked, this, &VaultTransferSheet::cancel);
    confirm_ =
        new QPushButton(text(intoVault ? VaultUIKey::transfer_verifyMoveIn : VaultUIKey::transfer_verifyMoveOut), form);
    confirm_->setObjectName(QStringLiteral("vault.transfer.confirm"));
    confirm_->setDefault(true);
    connect(confirm_, &QPushButton::clicked, this, &VaultTransferSheet::transfer);
    buttons->addWidget(cancelButton);
    buttons->addWidget(confirm_);
    formColumn->addLayout(buttons);
    stack_->addWidget(form);

    // No vault yet.
    auto *createFirst = new QWidget(stack_);
    auto *createColumn = new QVBoxLayout(createFirst);
    createColumn->setContentsMargins(0, 0, 0, 0);
    createColumn->setSpacing(16);
    createColumn->addWidget(makeLabel(text(VaultUIKey::transfer_createFirst), AppFonts::caption(), createFirst,
                                      {.tone = TextTone::placeholder, .wraps = true}));
    auto *createButtons = new QHBoxLayout;
    createButtons->addStretch(1);
    auto *closeButton = new QPushButton(text(VaultUIKey::action_cancel), createFirst);
    connect(closeButton, &QPushButton::clicked, this, &VaultTransferSheet::reject);
    auto *setUp = new QPushButton(text(VaultUIKey::transfer_setPassword), createFirst);
    setUp->setObjectName(QStringLiteral("vault.transfer.setPassword"));
    connect(setUp, &QPushButton::clicked, this, [this] {
        reject();
        if (const auto show = hooks_.showVaultPage) QTimer::singleShot(0, qApp, show);
    });
    createButtons->addWidget(closeButton);
    createButtons->addWidget(setUp);
    createColumn->addLayout(createButtons);
    stack_->addWidget(createFirst);

    refresh();
}

VaultTransferSheet *VaultTransferSheet::present(VaultTransferRequest request, PrivateVaultSession &session,
                                                LibraryVaultTransfer &transfer, VaultTransferHooks hooks,
                                                QWidget *parent) {
    auto *sheet = new VaultTransferSheet(std::move(request), session, transfer, std::move(hooks), parent);
    openOnce(sheet);
    return sheet;
}

QString VaultTransferSheet::errorText() const {
    return error_->isVisible() || !error_->text().isEmpty() ? error_->text() : QString();
}

void VaultTransferSheet::refresh() {
    stack_->setCurrentIndex(session_.checking() ? 0 : session_.initialized() ? 1 : 2);
    showCountdown(countdown_);
    if (request_.intoVault()) {
        const LibraryEntry &entry = std::get<LibraryEntry>(request_.item);
        notice_->setText(text(hasLinkedProject_ || entry.knowledgeID ? VaultUIKey::transfer_linkedCopies
                                                                     : VaultUIKey::transfer_copiesNotice));
    }
    password_->setEnabled(!busy_);
    moving_->setVisible(busy_);
    confirm_->setEnabled(confirmEnabled());
    error_->setVisible(!error_->text().isEmpty());
    adjustSize();
}

void VaultTransferSheet::opening() {
    session_.refreshStatus();
    if (request_.intoVault())
        if (const auto &lookup = hooks_.hasLinkedProject)
            hasLinkedProject_ = lookup(std::get<LibraryEntry>(request_.item).id);
}

void VaultTransferSheet::transfer() {
    if (!confirmEnabled()) return;
    busy_ = true;
    error_->clear();
    const QString password = takePassword();
    refresh();

    PrivateVaultSession::PasswordOperation work;
    if (request_.intoVault()) {
        const LibraryEntry entry = std::get<LibraryEntry>(request_.item);
        const std::shared_ptr<VaultStore> shared = session_.sharedStore();
        work = [transfer = &transfer_, entry, hooks = hooks_, shared](VaultStore &store, const QUuid &session,
                                                                      std::stop_token stop) {
            moveIntoVault(*transfer, entry, hooks, shared, store, session, stop);
        };
    } else {
        const QUuid record = std::get<VaultRecord>(request_.item).id;
        work = [transfer = &transfer_, record](VaultStore &store, const QUuid &session, std::stop_token stop) {
            moveIntoLibrary(*transfer, record, store, session, stop);
        };
    }
    const std::shared_ptr<bool> alive = alive_;
    session_.withPassword(password, std::move(work), QString(), [this, alive](std::exception_ptr error) {
        if (*alive) finished(error);
    });
}

void VaultTransferSheet::finished(std::exception_ptr error) {
    if (!busy_) return; // cancelled or closed meanwhile
    busy_ = false;
    if (!error) {
        const bool intoVault = request_.intoVault();
        FeedbackHUD::show(text(intoVault ? VaultUIKey::transfer_movedIn : VaultUIKey::transfer_movedOut));
        accept();
        if (intoVault) session_.lock();
        return;
    }
    if (cancelled(error)) {
        refresh();
        return;
    }
    error_->setText(describe(error));
    refresh();
    password_->setFocus();
}

QString VaultTransferSheet::describe(std::exception_ptr error) {
    if (const auto message = vaultMessage(error)) return *message;
    try {
        std::rethrow_exception(error);
    } catch (const LibraryVaultTransferError &e) {
        if (const auto description = e.errorDescription()) return *description;
    } catch (...) {
        // Any other failure: the generic text below.
    }
    return text(VaultUIKey::transfer_failed);
}

} // namespace tessaron::vault
