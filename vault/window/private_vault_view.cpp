#include "vault/window/private_vault_view.h"

#include "appearance/symbol_icon.h"
#include "appearance/theme.h"
#include "vault/window/vault_directory_import_sheet.h"
#include "vault/window/vault_file_export_sheet.h"
#include "vault/window/vault_file_tile.h"
#include "vault/window/vault_item_preview.h"

#include "localization/count_text.h"
#include "localization/generated/vault_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"
#include "vault/capture/private_capture.h"
#include "library/store/library_entry.h"
#include "library/store/library_store.h"
#include "vault/transfer/library_vault_transfer.h"
#include "vault/session/private_vault_session.h"
#include "vault/transfer/vault_transfer_sheet.h"
#include "vault/store/vault_password_policy.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QScrollBar>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace tessaron::vault {

namespace {

QString text(VaultUIKey key, const QStringList &arguments = {}) {
    return L10n::vault(key, arguments);
}

constexpr QFileDialog::Options kInProcess = QFileDialog::DontUseNativeDialog;
constexpr int kRoleFolder = Qt::UserRole + 1;
constexpr int kRoleRecord = Qt::UserRole + 2;

// Counts as an open password form for the idle lock while it exists.
struct FormGuard {
    explicit FormGuard(PrivateVaultSession &s) : session(s) { session.changeAuthenticationForms(1); }
    ~FormGuard() { session.changeAuthenticationForms(-1); }
    PrivateVaultSession &session;
};

} // namespace

PrivateVaultView::PrivateVaultView(PrivateVaultSession &session, LibraryVaultTransfer &transfer,
                                   VaultTransferHooks transfers, PrivateCaptureHooks capture, QWidget *parent)
    : QWidget(parent), session_(session), transfer_(transfer), transfers_(std::move(transfers)),
      capture_(std::move(capture)), shownGeneration_(session.generation()) {
    setObjectName(QStringLiteral("vault.page"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *banner = new QWidget(this);
    auto *bannerRow = new QHBoxLayout(banner);
    bannerRow->setContentsMargins(14, 8, 14, 8);
    auto *bannerText = new QLabel(text(VaultUIKey::security_lockSummary), banner);
    bannerRow->addWidget(bannerText, 1);
    auto *details = new QPushButton(text(VaultUIKey::security_details), banner);
    details->setFlat(true);
    connect(details, &QPushButton::clicked, this, &PrivateVaultView::showSecurityDetails);
    bannerRow->addWidget(details);
    column->addWidget(banner);

    pages_ = new QStackedWidget(this);
    auto *loading = new QLabel(text(VaultUIKey::loading), pages_);
    loading->setAlignment(Qt::AlignCenter);
    pages_->addWidget(loading);
    pages_->addWidget(buildLockedPage());
    pages_->addWidget(buildBrowser());
    column->addWidget(pages_, 1);

    message_ = makeLabel(QString(), AppFonts::Points::caption(), this, {.tone = TextTone::placeholder, .wraps = true});
    message_->setObjectName(QStringLiteral("vault.message"));
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_->setContentsMargins(14, 14, 14, 14);
    column->addWidget(message_);

    auto *lockShortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+L")), this);
    connect(lockShortcut, &QShortcut::activated, &session_, &PrivateVaultSession::lock);

    auto *tick = new QTimer(this);
    tick->setInterval(1000);
    connect(tick, &QTimer::timeout, this, &PrivateVaultView::refreshLocked);
    tick->start();

    connect(&session_, &PrivateVaultSession::changed, this, &PrivateVaultView::refresh);
    new VaultDirectoryImportSheet(session_, this);
    refresh();
}

PrivateVaultView::~PrivateVaultView() = default;

namespace {

// The width a line of the card's form wraps at: the card's own frame takes
// a pixel or two on each side, and a path that just fits the card's width
// without them takes another line with them.
int textWidthInCard(const QWidget *label) {
    const QWidget *card = label->parentWidget();
    const QMargins margins = card->layout() ? card->layout()->contentsMargins() : QMargins();
    return card->contentsRect().width() - margins.left() - margins.right();
}

} // namespace

QWidget *PrivateVaultView::buildLockedPage() {
    auto *scroll = new QScrollArea(pages_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *page = new QWidget(scroll);
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(14, 20, 14, 16);
    outer->setSpacing(12);
    // The card stays where it is at the top: a line that appears in it (a
    // failed attempt, a cool-down) grows it downwards, so the field under the
    // pointer does not move.

    auto *card = new QFrame(page);
    card->setFrameShape(QFrame::StyledPanel);
    // One width: wrapped lines then get the height they need at that width.
    card->setFixedWidth(420);
    auto *form = new QVBoxLayout(card);
    form->setContentsMargins(20, 20, 20, 16);
    form->setSpacing(12);
    title_ = makeLabel(QString(), AppFonts::points(16), card, {.wraps = true});
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    detail_ = makeLabel(QString(), QFont(), card, {.tone = TextTone::placeholder, .wraps = true});
    notices_ = makeLabel(QString(), AppFonts::Points::caption(), card, {.wraps = true});
    notices_->setObjectName(QStringLiteral("vault.locked.notices"));
    notices_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    notices_->setStyleSheet(QStringLiteral("color: #b3261e;"));
    notices_->hide();
    fieldTitle_ = new QLabel(card);
    password_ = new QLineEdit(card);
    password_->setObjectName(QStringLiteral("vault.password"));
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText(text(VaultUIKey::password_placeholder));
    confirmation_ = new QLineEdit(card);
    confirmation_->setObjectName(QStringLiteral("vault.password.confirm"));
    confirmation_->setEchoMode(QLineEdit::Password);
    confirmation_->setPlaceholderText(text(VaultUIKey::password_confirm));
    checklist_ = new QWidget(card);
    auto *checks = new QVBoxLayout(checklist_);
    checks->setContentsMargins(0, 0, 0, 0);
    checks->setSpacing(2);
    for (VaultUIKey key : {VaultUIKey::password_length, VaultUIKey::password_uppercase, VaultUIKey::password_lowercase,
                           VaultUIKey::password_digit, VaultUIKey::password_symbol, VaultUIKey::password_diversity}) {
        // Laid out with its mark from the start: a mark from a fallback face
        // added later can make the line taller than the layout gave it.
        auto *line = new QLabel(QStringLiteral("○ ") + text(key), checklist_);
        line->setProperty("criterion", text(key));
        line->setMinimumHeight(line->sizeHint().height());
        criteria_.append(line);
        checks->addWidget(line);
    }
    feedback_ =
        makeLabel(QString(), AppFonts::Points::caption(), checklist_, {.tone = TextTone::placeholder, .wraps = true});
    checks->addWidget(feedback_);
    understands_ = new QCheckBox(text(VaultUIKey::password_acknowledge), card);
    understands_->setObjectName(QStringLiteral("vault.password.acknowledge"));
    cooldown_ = makeLabel(QString(), QFont(), card, {.wraps = true});
    cooldown_->setStyleSheet(QStringLiteral("color: #b3261e;"));
    pending_ = makeLabel(text(VaultUIKey::capture_pending), AppFonts::Points::caption(), card, {.wraps = true});
    pending_->setForegroundRole(QPalette::Highlight);
    // Shown after the card was laid out, it would keep a single line's height.
    pending_->setMinimumHeight(pending_->heightForWidth(textWidthInCard(pending_)));
    discardPending_ = new QPushButton(text(VaultUIKey::capture_discardPending), card);
    discardPending_->setFlat(true);
    connect(discardPending_, &QPushButton::clicked, &session_, &PrivateVaultSession::discardPendingCapture);
    submit_ = new QPushButton(card);
    submit_->setObjectName(QStringLiteral("vault.unlock"));
    submit_->setDefault(true);
    restoreLink_ = new QPushButton(card);
    restoreLink_->setFlat(true);
    const QList<QWidget *> fields{title_,        detail_,    notices_,     pending_,  fieldTitle_, password_,
                                  confirmation_, checklist_, understands_, cooldown_, submit_,     discardPending_};
    for (QWidget *w : fields) form->addWidget(w);
    auto *line = new QFrame(card);
    line->setFrameShape(QFrame::HLine);
    form->addWidget(line);
    form->addWidget(restoreLink_, 0, Qt::AlignHCenter);
    outer->addWidget(card, 0, Qt::AlignHCenter);
    warning_ = makeLabel(text(VaultUIKey::password_warning), AppFonts::Points::caption(), page,
                         {.tone = TextTone::placeholder, .wraps = true});
    warning_->setObjectName(QStringLiteral("vault.password.warning"));
    warning_->setAlignment(Qt::AlignHCenter);
    warning_->setFixedWidth(360);
    // Shown after the page was laid out, it would keep a single line's height.
    warning_->setMinimumHeight(warning_->heightForWidth(360));
    outer->addWidget(warning_, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    scroll->setWidget(page);

    auto changedInput = [this] {
        session_.noteActivity();
        refreshLocked();
    };
    connect(password_, &QLineEdit::textChanged, this, changedInput);
    connect(confirmation_, &QLineEdit::textChanged, this, changedInput);
    connect(understands_, &QCheckBox::toggled, this, changedInput);
    connect(password_, &QLineEdit::returnPressed, this, &PrivateVaultView::submit);
    connect(confirmation_, &QLineEdit::returnPressed, this, &PrivateVaultView::submit);
    connect(submit_, &QPushButton::clicked, this, &PrivateVaultView::submit);
    connect(restoreLink_, &QPushButton::clicked, this, [this] {
        if (restoreSource_) {
            restoreSource_.reset();
            password_->clear();
            refresh();
        } else {
            chooseRestoreSource();
        }
    });
    return scroll;
}

QWidget *PrivateVaultView::buildBrowser() {
    auto *browser = new QWidget(pages_);
    auto *column = new QVBoxLayout(browser);
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(8);

    auto *bar = new QHBoxLayout();
    // The trail from the top level down to the current folder; it scrolls
    // sideways rather than shortening names or skipping levels.
    auto *trailScroll = new QScrollArea(browser);
    trailScroll->setFrameShape(QFrame::NoFrame);
    trailScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    trailScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    trailScroll->setWidgetResizable(true);
    trail_ = new QWidget(trailScroll);
    trail_->setObjectName(QStringLiteral("vault.folder.trail"));
    auto *trailRow = new QHBoxLayout(trail_);
    trailRow->setContentsMargins(0, 0, 0, 0);
    trailRow->setSpacing(7);
    trailScroll->setWidget(trail_);
    trailScroll->setFixedHeight(QPushButton(text(VaultUIKey::title)).sizeHint().height() + 4);
    bar->addWidget(trailScroll, 1);
    auto *importButton = new QPushButton(text(VaultUIKey::import_action), browser);
    auto *importMenu = new QMenu(importButton);
    importMenu->addAction(text(VaultUIKey::import_filesMenu), this, [this] { importFiles(false); });
    importMenu->addAction(text(VaultUIKey::import_imagesMenu), this, [this] { importFiles(true); });
    importMenu->addAction(text(VaultUIKey::import_folderMenu), this, [this] {
        const QUuid generation = session_.generation();
        const QString folder = QFileDialog::getExistingDirectory(this, text(VaultUIKey::import_folderTitle), QString(),
                                                                 kInProcess | QFileDialog::ShowDirsOnly);
        if (!folder.isEmpty() && generation == session_.generation() && session_.unlocked())
            session_.importDirectory(folder);
    });
    importButton->setMenu(importMenu);
    newFolder_ = new QPushButton(text(VaultUIKey::folder_new), browser);
    newFolder_->setObjectName(QStringLiteral("vault.folder.create"));
    auto *folderButton = newFolder_;
    connect(folderButton, &QPushButton::clicked, this, &PrivateVaultView::newFolder);
    auto *more = new QPushButton(text(VaultUIKey::backup_menu), browser);
    auto *moreMenu = new QMenu(more);
    moreMenu->addAction(text(VaultUIKey::backup_saveMenu), this, &PrivateVaultView::backup);
    moreMenu->addAction(text(VaultUIKey::password_changeMenu), this, &PrivateVaultView::changePassword);
    more->setMenu(moreMenu);
    auto *lock = new QPushButton(text(VaultUIKey::action_lock), browser);
    lock->setObjectName(QStringLiteral("vault.lock"));
    lock->setToolTip(text(VaultUIKey::action_lockHelp));
    connect(lock, &QPushButton::clicked, &session_, &PrivateVaultSession::lock);
    auto *capture = new QPushButton(text(VaultUIKey::capture_action), browser);
    capture->setObjectName(QStringLiteral("vault.capture"));
    // X11 cannot keep the overlay out of other recorders, and the tip says so.
    capture->setToolTip(text(VaultUIKey::capture_actionHelp));
    capture->setVisible(bool(capture_.openOverlay));
    connect(capture, &QPushButton::clicked, this, [this] { startPrivateCapture(session_, capture_); });
    for (QPushButton *b : {capture, importButton, folderButton, more}) {
        bar->addWidget(b);
        if (b != folderButton) busyDisabled_.append(b); // its own rule, in refreshBrowser
    }
    bar->addWidget(lock);
    column->addLayout(bar);

    // The browser area: the grid, the empty state, or the opened item.
    area_ = new QStackedWidget(browser);
    items_ = new QListWidget(area_);
    items_->setObjectName(QStringLiteral("vault.items"));
    items_->setViewMode(QListView::IconMode);
    items_->setItemDelegate(new VaultFileTileDelegate(items_));
    items_->setResizeMode(QListView::Adjust);
    items_->setMovement(QListView::Static);
    items_->setSpacing(0);
    items_->setUniformItemSizes(true);
    items_->setMouseTracking(true);
    items_->setSelectionMode(QAbstractItemView::SingleSelection);
    items_->setContextMenuPolicy(Qt::CustomContextMenu);
    items_->viewport()->installEventFilter(this);
    connect(items_, &QListWidget::itemActivated, this, &PrivateVaultView::openItem);
    connect(items_, &QListWidget::itemClicked, this, &PrivateVaultView::openItem);
    connect(items_, &QListWidget::customContextMenuRequested, this, &PrivateVaultView::showItemMenu);
    area_->addWidget(items_);

    auto *empty = new QWidget(area_);
    empty->setObjectName(QStringLiteral("vault.empty"));
    auto *emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setSpacing(14);
    emptyColumn->addStretch(1);
    emptySymbol_ = new QLabel(empty);
    emptySymbol_->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptySymbol_);
    emptyTitle_ = makeLabel(QString(), AppFonts::Points::heading(), empty, {.wraps = true});
    emptyTitle_->setAlignment(Qt::AlignHCenter);
    emptyColumn->addWidget(emptyTitle_);
    auto *emptyDetail = makeLabel(text(VaultUIKey::empty_detail), AppFonts::Points::caption(), empty,
                                  {.tone = TextTone::placeholder, .wraps = true});
    emptyDetail->setAlignment(Qt::AlignHCenter);
    emptyColumn->addWidget(emptyDetail);
    auto *emptyImport = new QPushButton(text(VaultUIKey::import_filesMenu), empty);
    connect(emptyImport, &QPushButton::clicked, this, [this] { importFiles(false); });
    busyDisabled_.append(emptyImport);
    emptyColumn->addWidget(emptyImport, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    area_->addWidget(empty);

    VaultItemPreview::Actions actions;
    actions.move = [this](const VaultRecord &r) { moveRecordToFolder(r); };
    actions.confirmExport = [this](const VaultRecord &r) { confirmExport(r); };
    actions.exportCopy = [this](const VaultRecord &r) { chooseExportDestination(r, false); };
    actions.remove = [this](const VaultRecord &r) { confirmDelete(r); };
    itemPreview_ = new VaultItemPreview(session_, std::move(actions), area_);
    area_->addWidget(itemPreview_);
    column->addWidget(area_, 1);

    auto *status = new QHBoxLayout();
    capacity_ = new QLabel(browser);
    progress_ = new QProgressBar(browser);
    progress_->setRange(0, 1000);
    stop_ = new QPushButton(text(VaultUIKey::action_stop), browser);
    connect(stop_, &QPushButton::clicked, &session_, &PrivateVaultSession::cancelOperation);
    status->addWidget(capacity_, 1);
    status->addWidget(progress_, 1);
    status->addWidget(stop_);
    column->addLayout(status);
    return browser;
}

void PrivateVaultView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    session_.setPageVisible(true);
    if (QWidget *top = window(); top && top->windowHandle()) session_.attach(top->windowHandle());
}

void PrivateVaultView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    session_.setPageVisible(false);
}

void PrivateVaultView::resetTransientState() {
    password_->clear();
    confirmation_->clear();
    understands_->setChecked(false);
    restoreSource_.reset();
}

void PrivateVaultView::refresh() {
    if (session_.generation() != shownGeneration_) {
        shownGeneration_ = session_.generation();
        resetTransientState();
    }
    pages_->setCurrentIndex(session_.checking() ? 0 : session_.unlocked() ? 2 : 1);
    message_->setText(session_.message());
    message_->setVisible(!session_.message().isEmpty());
    if (session_.unlocked())
        refreshBrowser();
    else
        refreshLocked();
}

void PrivateVaultView::refreshChecklist() {
    const auto a = VaultPasswordPolicy::assess(password_->text());
    const bool met[] = {a.length, a.uppercase, a.lowercase, a.digit, a.symbol, a.variety};
    for (int i = 0; i < criteria_.size(); ++i) {
        criteria_[i]->setText((met[i] ? QStringLiteral("✓ ") : QStringLiteral("○ ")) +
                              criteria_[i]->property("criterion").toString());
        criteria_[i]->setStyleSheet(met[i] ? QStringLiteral("color: #2e7d32;") : QString());
    }
    QString feedback;
    if (password_->text().toUtf8().size() > VaultPasswordPolicy::kMaximumUTF8Bytes)
        feedback = text(VaultUIKey::password_feedbackTooLong);
    else if (!a.permitted)
        feedback = text(VaultUIKey::password_feedbackCharacters);
    else if (!a.length)
        feedback = text(VaultUIKey::password_feedbackLength);
    else if (!(a.uppercase && a.lowercase && a.digit && a.symbol))
        feedback = text(VaultUIKey::password_feedbackMix);
    else if (!a.variety)
        feedback = text(VaultUIKey::password_feedbackVariety);
    else if (!confirmation_->text().isEmpty() && confirmation_->text() != password_->text())
        feedback = text(VaultUIKey::password_mismatch);
    else
        feedback = text(VaultUIKey::password_feedbackAccepted);
    feedback_->setText(password_->text().isEmpty() ? QString() : feedback);
}

void PrivateVaultView::refreshLocked() {
    if (session_.unlocked() || session_.checking()) return;
    const bool create = !restoreSource_ && !session_.initialized();
    if (restoreSource_) {
        title_->setText(text(VaultUIKey::backup_restore));
        detail_->setText(text(VaultUIKey::setup_restoreDetail) + QStringLiteral("\n") + *restoreSource_);
        fieldTitle_->setText(text(VaultUIKey::password_backup));
        submit_->setText(text(VaultUIKey::backup_restoreUnlock));
        restoreLink_->setText(QStringLiteral("← ") + text(VaultUIKey::backup_backToVault));
    } else {
        title_->setText(text(session_.initialized() ? VaultUIKey::locked : VaultUIKey::welcome));
        detail_->setText(text(session_.initialized() ? VaultUIKey::setup_unlockDetail : VaultUIKey::welcomeDetail));
        fieldTitle_->setText(text(VaultUIKey::password_master));
        submit_->setText(text(session_.initialized() ? VaultUIKey::action_unlock : VaultUIKey::action_create));
        restoreLink_->setText(QStringLiteral("↺ ") + text(VaultUIKey::backup_restoreMenu));
    }
    const QStringList notices = restoreSource_ ? QStringList() : session_.lockedNotices();
    if (notices_->text() != notices.join(QStringLiteral("\n\n"))) {
        notices_->setText(notices.join(QStringLiteral("\n\n")));
        // Shown after the card was laid out, it would keep a single line's height.
        notices_->setMinimumHeight(notices.isEmpty() ? 0 : notices_->heightForWidth(textWidthInCard(notices_)));
    }
    notices_->setVisible(!notices.isEmpty());
    if (session_.busy()) submit_->setText(QStringLiteral("… ") + submit_->text());
    pending_->setVisible(session_.hasPendingCapture());
    discardPending_->setVisible(session_.hasPendingCapture());
    confirmation_->setVisible(create);
    checklist_->setVisible(create);
    understands_->setVisible(create);
    warning_->setVisible(create);
    if (create) refreshChecklist();
    const auto retry = session_.retryAfter();
    const qint64 wait = retry ? QDateTime::currentDateTimeUtc().secsTo(*retry) : 0;
    cooldown_->setVisible(wait > 0);
    if (wait > 0) cooldown_->setText(text(VaultUIKey::password_wait, {QString::number(wait)}));
    for (QWidget *w : {static_cast<QWidget *>(password_), static_cast<QWidget *>(confirmation_),
                       static_cast<QWidget *>(understands_), static_cast<QWidget *>(restoreLink_)})
        w->setEnabled(!session_.busy());
    submit_->setEnabled(canSubmit());
}

bool PrivateVaultView::canSubmit() const {
    if (session_.busy()) return false;
    if (const auto retry = session_.retryAfter(); retry && *retry > QDateTime::currentDateTimeUtc()) return false;
    const QString password = password_->text();
    if (password.isEmpty()) return false;
    if (session_.initialized() || restoreSource_) return true;
    if (!understands_->isChecked()) return false;
    if (password.normalized(QString::NormalizationForm_C) !=
        confirmation_->text().normalized(QString::NormalizationForm_C))
        return false;
    return VaultPasswordPolicy::assess(password).accepted();
}

void PrivateVaultView::submit() {
    if (!canSubmit()) return;
    const QString password = password_->text();
    password_->clear();
    confirmation_->clear();
    if (restoreSource_ && session_.initialized()) {
        QMessageBox ask(QMessageBox::Warning, text(VaultUIKey::backup_replaceConfirm),
                        text(VaultUIKey::backup_replaceDetail), QMessageBox::Cancel, this);
        ask.addButton(text(VaultUIKey::backup_restoreUnlock), QMessageBox::AcceptRole);
        if (ask.exec() == QMessageBox::Cancel) return;
    }
    session_.authenticate(password, !session_.initialized() && !restoreSource_, restoreSource_);
    restoreSource_.reset();
}

void PrivateVaultView::chooseRestoreSource() {
    const QUuid generation = session_.generation();
    const QString folder = QFileDialog::getExistingDirectory(this, text(VaultUIKey::backup_chooseSource), QString(),
                                                             kInProcess | QFileDialog::ShowDirsOnly);
    if (folder.isEmpty() || generation != session_.generation() || session_.unlocked()) return;
    restoreSource_ = folder;
    password_->clear();
    refresh();
}

void PrivateVaultView::refreshBrowser() {
    const auto current = session_.currentFolder();
    QList<VaultFolder> chain;
    for (std::optional<QUuid> id = current; id && chain.size() < VaultFolder::kMaximumDepth;) {
        const auto it = std::find_if(session_.folders().cbegin(), session_.folders().cend(),
                                     [&](const VaultFolder &f) { return f.id == *id; });
        if (it == session_.folders().cend()) break;
        chain.prepend(*it);
        id = it->parentID;
    }
    auto *trailRow = static_cast<QHBoxLayout *>(trail_->layout());
    while (QLayoutItem *old = trailRow->takeAt(0)) {
        if (QWidget *w = old->widget()) {
            w->hide();
            w->deleteLater(); // the clicked crumb may be among them
        }
        delete old;
    }
    auto crumb = [&](const QString &title, std::optional<QUuid> folder) {
        auto *button = new QPushButton(title, trail_);
        button->setFlat(true);
        button->setObjectName(QStringLiteral("vault.folder.crumb"));
        button->setEnabled(!session_.busy());
        connect(button, &QPushButton::clicked, this, [this, folder] { session_.setCurrentFolder(folder); });
        trailRow->addWidget(button);
        return button;
    };
    crumb(text(VaultUIKey::title), std::nullopt)->setToolTip(text(VaultUIKey::folder_root));
    for (const VaultFolder &f : chain) {
        auto *chevron = new QLabel(QStringLiteral("\u203A"), trail_);
        chevron->setForegroundRole(QPalette::PlaceholderText);
        trailRow->addWidget(chevron);
        crumb(f.name, f.id);
    }
    trailRow->addStretch(1);
    // A seventh level or a 257th folder would be refused: not offered.
    newFolder_->setEnabled(!session_.busy() && chain.size() < VaultFolder::kMaximumDepth &&
                           session_.folders().size() < VaultFolder::kMaximumCount);

    const QSignalBlocker block(items_);
    const QUuid selected = session_.selected().value_or(QUuid());
    // Another folder starts at the top; the same one keeps its place.
    const int scrolled = shownFolder_ == current ? items_->verticalScrollBar()->value() : 0;
    shownFolder_ = current;
    items_->clear();
    for (const VaultFolder &f : session_.foldersInCurrentFolder()) {
        auto *item = new QListWidgetItem(f.name, items_);
        item->setData(kRoleFolder, f.id);
        item->setData(VaultFileTileDelegate::kRoleSymbol, QStringLiteral("folder"));
        item->setToolTip(f.name);
    }
    const QString encrypted = text(VaultUIKey::file_encrypted), playable = text(VaultUIKey::file_play);
    for (const VaultRecord &r : session_.recordsInCurrentFolder()) {
        auto *item = new QListWidgetItem(r.name, items_);
        item->setData(kRoleRecord, r.id);
        item->setData(VaultFileTileDelegate::kRoleSymbol, vaultFileCategory(r));
        item->setData(VaultFileTileDelegate::kRoleDetail, detailLabel(r));
        item->setData(VaultFileTileDelegate::kRoleState, isPlayableMedia(r) ? playable : encrypted);
        if (PrivateVaultSession::showsPicture(r))
            if (const auto thumb = session_.thumbnails().constFind(r.id);
                thumb != session_.thumbnails().cend() && !thumb->isNull())
                item->setData(VaultFileTileDelegate::kRoleThumbnail, *thumb);
        item->setToolTip(r.name);
        item->setData(Qt::AccessibleTextRole, r.name);
        if (r.id == selected) item->setSelected(true);
    }
    items_->verticalScrollBar()->setValue(scrolled);
    layoutGrid();

    // The opened item, else the grid, else the empty state.
    const auto shown = session_.selected() ? std::find_if(session_.records().cbegin(), session_.records().cend(),
                                                          [&](const VaultRecord &r) { return r.id == selected; })
                                           : session_.records().cend();
    if (shown != session_.records().cend()) {
        const bool opened = shown->id != openedRecord_;
        openedRecord_ = shown->id;
        itemPreview_->show(*shown, opened);
        area_->setCurrentWidget(itemPreview_);
    } else {
        openedRecord_ = QUuid();
        itemPreview_->release();
        if (items_->count() > 0) {
            area_->setCurrentWidget(items_);
        } else {
            emptySymbol_->setPixmap(symbolPixmap(QStringLiteral("person.text.rectangle"), 48,
                                                 palette().color(QPalette::PlaceholderText), devicePixelRatioF()));
            emptyTitle_->setText(current ? text(VaultUIKey::empty_folder) : text(VaultUIKey::empty_title));
            area_->setCurrentIndex(1);
        }
    }

    qint64 total = 0;
    for (const VaultRecord &r : session_.records()) total += r.byteCount;
    capacity_->setText(L10n::count(VaultUIKey::itemCount, session_.records().size()) + QStringLiteral(" · ") +
                       L10n::bytes(total, ByteCountStyle::binary) + QStringLiteral(" / 64 GiB"));
    capacity_->setToolTip(text(VaultUIKey::security_capacity));
    const auto progress = session_.fileProgress();
    progress_->setVisible(session_.busy());
    progress_->setValue(progress ? int(*progress * 1000) : 0);
    if (!progress)
        progress_->setRange(0, session_.busy() ? 0 : 1000);
    else
        progress_->setRange(0, 1000);
    stop_->setVisible(session_.busy());
    for (QWidget *w : busyDisabled_) w->setEnabled(!session_.busy());
}

// Columns between 170 and 240 wide, 12 apart, filling the width.
void PrivateVaultView::layoutGrid() {
    const int width = items_->viewport()->width() - 2;
    if (width <= 0) return;
    constexpr int minimum = 170, maximum = 240, gap = 12;
    const int columns = std::max(1, width / (minimum + gap));
    const int cell = std::min(width / columns, maximum + gap);
    const QSize grid(cell, VaultFileTileDelegate::cellHeight() + gap);
    if (auto *tiles = qobject_cast<VaultFileTileDelegate *>(items_->itemDelegate())) tiles->setTileWidth(cell - gap);
    if (items_->gridSize() != grid) items_->setGridSize(grid);
}

bool PrivateVaultView::eventFilter(QObject *watched, QEvent *event) {
    if (items_ && watched == items_->viewport() && event->type() == QEvent::Resize) layoutGrid();
    return QWidget::eventFilter(watched, event);
}

// Opening rebuilds the grid, so it happens after the click that asked for it
// (the clicked item is among those the rebuild removes).
void PrivateVaultView::openItem(QListWidgetItem *item) {
    if (!item) return;
    const QVariant folder = item->data(kRoleFolder), record = item->data(kRoleRecord);
    const QUuid generation = session_.generation();
    QTimer::singleShot(0, this, [this, folder, record, generation] {
        if (generation != session_.generation() || !session_.unlocked()) return;
        if (folder.isValid())
            session_.setCurrentFolder(folder.toUuid());
        else if (record.isValid())
            session_.select(record.toUuid());
    });
}

std::optional<VaultRecord> PrivateVaultView::recordWithID(const QUuid &id) const {
    for (const VaultRecord &r : session_.records())
        if (r.id == id) return r;
    return std::nullopt;
}

// A move between the library and the vault that has not finished tidying up
// keeps the item where it is.
bool PrivateVaultView::transferPending(const VaultRecord &record) {
    for (const LibraryEntry &entry : transfer_.library().visibleEntries())
        if (entry.vaultTransferID == record.id) {
            const LibraryVaultTransferError pending(LibraryVaultTransferError::cleanupPending);
            message_->setText(pending.errorDescription().value_or(QString()));
            message_->setVisible(true);
            return true;
        }
    return false;
}

void PrivateVaultView::confirmDelete(const VaultRecord &record) {
    if (session_.busy()) return;
    const QUuid generation = session_.generation();
    QMessageBox ask(QMessageBox::Warning, text(VaultUIKey::delete_confirm), text(VaultUIKey::delete_detail),
                    QMessageBox::Cancel, this);
    ask.setObjectName(QStringLiteral("vault.delete.alert"));
    QPushButton *remove = ask.addButton(text(VaultUIKey::action_delete), QMessageBox::DestructiveRole);
    connect(&session_, &PrivateVaultSession::changed, &ask, [&] {
        if (session_.generation() != generation) ask.reject();
    });
    ask.exec();
    if (ask.clickedButton() != remove || generation != session_.generation() || !session_.unlocked()) return;
    if (transferPending(record)) return;
    session_.deleteRecord(record.id);
}

void PrivateVaultView::confirmExport(const VaultRecord &record) {
    if (session_.busy()) return;
    const QUuid generation = session_.generation();
    QMessageBox ask(QMessageBox::Question, text(VaultUIKey::export_confirm), text(VaultUIKey::export_confirmDetail),
                    QMessageBox::Cancel, this);
    ask.setObjectName(QStringLiteral("vault.export.alert"));
    QPushButton *choose = ask.addButton(text(VaultUIKey::export_chooseLocation), QMessageBox::AcceptRole);
    ask.setDefaultButton(choose);
    connect(&session_, &PrivateVaultSession::changed, &ask, [&] {
        if (session_.generation() != generation) ask.reject();
    });
    ask.exec();
    if (ask.clickedButton() != choose || generation != session_.generation() || !session_.unlocked()) return;
    chooseExportDestination(record, false);
}

// The save panel for taking an item out; the export sheet does the work.
void PrivateVaultView::chooseExportDestination(const VaultRecord &record, bool move) {
    if (transferPending(record)) return;
    const QUuid generation = session_.generation();
    QString filter;
    if (record.isImage()) {
        filter = QStringLiteral("PNG (*.png)");
    } else if (!record.file->fileExtension.isEmpty()) {
        filter = QStringLiteral("%1 (*.%2)").arg(record.file->fileExtension.toUpper(), record.file->fileExtension);
    }
    QFileDialog panel(this, text(move ? VaultUIKey::export_moveOut : VaultUIKey::export_copy));
    panel.setObjectName(QStringLiteral("vault.export.panel"));
    panel.setOptions(kInProcess);
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setFileMode(QFileDialog::AnyFile);
    if (!filter.isEmpty()) panel.setNameFilters({filter});
    panel.selectFile(vaultExportFileName(record));
    panel.setLabelText(QFileDialog::FileName, text(VaultUIKey::file_name));
    // The panel's own note: the copy is not protected.
    if (auto *grid = qobject_cast<QGridLayout *>(panel.layout())) {
        auto *note = makeLabel(text(VaultUIKey::export_unprotected), AppFonts::Points::caption(), &panel,
                               {.tone = TextTone::placeholder, .wraps = true});
        grid->addWidget(note, grid->rowCount(), 0, 1, grid->columnCount());
    }
    connect(&session_, &PrivateVaultSession::changed, &panel, [&] {
        if (session_.generation() != generation) panel.reject();
    });
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return;
    if (generation != session_.generation() || !session_.unlocked()) return;
    const QString destination = panel.selectedFiles().constFirst();
    if (destination.isEmpty()) return;
    VaultFileExportSheet::present({record, destination, move}, session_, this);
}

// Where the record goes: the top level or any folder.
void PrivateVaultView::moveRecordToFolder(const VaultRecord &record) {
    if (session_.busy()) return;
    const QUuid generation = session_.generation();
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("vault.folder.moveDialog"));
    dialog.setWindowTitle(text(VaultUIKey::folder_moveImage));
    auto *column = new QVBoxLayout(&dialog);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);
    column->addWidget(makeLabel(text(VaultUIKey::folder_moveImage), AppFonts::Points::heading(), &dialog));
    auto *form = new QFormLayout;
    auto *place = new QComboBox(&dialog);
    place->addItem(text(VaultUIKey::folder_root), QUuid());
    for (const VaultFolder &f : session_.folders()) {
        QStringList names;
        for (std::optional<QUuid> at = f.id; at && names.size() <= VaultFolder::kMaximumDepth;) {
            std::optional<QUuid> up;
            for (const VaultFolder &g : session_.folders())
                if (g.id == *at) {
                    names.prepend(g.name);
                    up = g.parentID;
                }
            at = up;
        }
        place->addItem(names.join(QStringLiteral(" / ")), f.id);
    }
    place->setCurrentIndex(std::max(0, place->findData(record.folderID.value_or(QUuid()))));
    form->addRow(text(VaultUIKey::folder_location), place);
    column->addLayout(form);
    column->addWidget(makeLabel(text(VaultUIKey::folder_encryptedDetail), AppFonts::Points::caption(), &dialog,
                                {.tone = TextTone::placeholder, .wraps = true}));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, &dialog);
    QPushButton *confirm = buttons->addButton(text(VaultUIKey::action_move), QDialogButtonBox::AcceptRole);
    confirm->setDefault(true);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    connect(&session_, &PrivateVaultSession::changed, &dialog, [&] {
        if (session_.generation() != generation) dialog.reject();
        confirm->setEnabled(!session_.busy());
    });
    if (dialog.exec() != QDialog::Accepted || generation != session_.generation() || !session_.unlocked()) return;
    const QUuid chosen = place->currentData().toUuid();
    session_.moveRecord(record.id, chosen.isNull() ? std::nullopt : std::optional<QUuid>(chosen));
}

void PrivateVaultView::importFiles(bool images) {
    const QUuid generation = session_.generation();
    const QStringList paths =
        images ? QFileDialog::getOpenFileNames(this, text(VaultUIKey::import_imagesTitle), QString(),
                                               QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.bmp *.webp *.tif "
                                                              "*.tiff *.heic *.heif)"),
                                               nullptr, kInProcess)
               : QFileDialog::getOpenFileNames(this, text(VaultUIKey::import_filesTitle), QString(), QString(), nullptr,
                                               kInProcess);
    if (paths.isEmpty() || generation != session_.generation() || !session_.unlocked()) return;
    if (images)
        session_.importImages(paths);
    else
        session_.importFiles(paths);
}

void PrivateVaultView::newFolder() {
    editFolder(std::nullopt);
}

// Names and places a folder: a new one in the current folder, or an existing
// one anywhere except inside itself. The name is checked as the store will.
void PrivateVaultView::editFolder(std::optional<QUuid> existing) {
    const QUuid generation = session_.generation();
    QString name;
    std::optional<QUuid> parent = session_.currentFolder();
    for (const VaultFolder &f : session_.folders())
        if (existing && f.id == *existing) {
            name = f.name;
            parent = f.parentID;
        }
    auto isInside = [&](std::optional<QUuid> id) {
        while (id) {
            if (existing && *id == *existing) return true;
            std::optional<QUuid> up;
            for (const VaultFolder &f : session_.folders())
                if (f.id == *id) up = f.parentID;
            id = up;
        }
        return false;
    };
    auto pathOf = [&](const QUuid &id) {
        QStringList names;
        for (std::optional<QUuid> at = id; at;) {
            std::optional<QUuid> up;
            for (const VaultFolder &f : session_.folders())
                if (f.id == *at) {
                    names.prepend(f.name);
                    up = f.parentID;
                }
            at = up;
        }
        return text(VaultUIKey::folder_root) + QStringLiteral(" › ") + names.join(QStringLiteral(" › "));
    };
    QDialog dialog(this);
    dialog.setWindowTitle(text(existing ? VaultUIKey::folder_renameMove : VaultUIKey::folder_new).remove(u'…'));
    auto *form = new QFormLayout(&dialog);
    auto *field = new QLineEdit(name, &dialog);
    auto *place = new QComboBox(&dialog);
    place->addItem(text(VaultUIKey::folder_root), QUuid());
    for (const VaultFolder &f : session_.folders())
        if (!isInside(f.id)) place->addItem(pathOf(f.id), f.id);
    place->setCurrentIndex(std::max(0, place->findData(parent.value_or(QUuid()))));
    auto *problem =
        makeLabel(QString(), AppFonts::Points::caption(), &dialog, {.tone = TextTone::placeholder, .wraps = true});
    form->addRow(text(VaultUIKey::folder_name), field);
    form->addRow(text(existing ? VaultUIKey::folder_location : VaultUIKey::folder_createAt), place);
    form->addRow(problem);
    auto *note = makeLabel(text(VaultUIKey::folder_encryptedDetail), AppFonts::Points::caption(), &dialog,
                           {.tone = TextTone::placeholder, .wraps = true});
    form->addRow(note);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, &dialog);
    QPushButton *save = buttons->addButton(text(VaultUIKey::action_save), QDialogButtonBox::AcceptRole);
    form->addRow(buttons);
    auto check = [&] {
        session_.noteActivity();
        QString why;
        try {
            VaultFolder::validatedName(field->text());
        } catch (const VaultFolderError &) {
            why = field->text().isEmpty() ? QString() : text(VaultUIKey::error_folderName);
        }
        problem->setText(why);
        save->setEnabled(!field->text().trimmed().isEmpty() && why.isEmpty());
    };
    connect(field, &QLineEdit::textChanged, &dialog, check);
    check();
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    connect(&session_, &PrivateVaultSession::changed, &dialog, [&] {
        if (session_.generation() != generation) dialog.reject();
    });
    if (dialog.exec() != QDialog::Accepted || generation != session_.generation() || !session_.unlocked()) return;
    const QUuid chosen = place->currentData().toUuid();
    const std::optional<QUuid> target = chosen.isNull() ? std::nullopt : std::optional<QUuid>(chosen);
    if (existing)
        session_.updateFolder(*existing, field->text(), target);
    else
        session_.createFolder(field->text(), target);
}

void PrivateVaultView::backup() {
    const QUuid generation = session_.generation();
    const QString suggested = text(VaultUIKey::backup_filenamePrefix) +
                              QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH.mm"));
    const QString destination =
        QFileDialog::getSaveFileName(this, text(VaultUIKey::backup_chooseDestination), suggested, QString(), nullptr,
                                     kInProcess | QFileDialog::DontConfirmOverwrite);
    if (destination.isEmpty() || generation != session_.generation() || !session_.unlocked()) return;
    session_.backup(destination);
}

void PrivateVaultView::changePassword() {
    const QUuid generation = session_.generation();
    FormGuard guard(session_);
    QDialog dialog(this);
    dialog.setWindowTitle(text(VaultUIKey::password_changeTitle));
    auto *form = new QFormLayout(&dialog);
    auto *current = new QLineEdit(&dialog);
    auto *fresh = new QLineEdit(&dialog);
    auto *again = new QLineEdit(&dialog);
    for (QLineEdit *e : {current, fresh, again}) e->setEchoMode(QLineEdit::Password);
    form->addRow(text(VaultUIKey::password_current), current);
    form->addRow(text(VaultUIKey::password_new), fresh);
    form->addRow(text(VaultUIKey::password_confirmLabel), again);
    auto *note = makeLabel(text(VaultUIKey::password_oldBackupWarning), AppFonts::Points::caption(), &dialog,
                           {.tone = TextTone::placeholder, .wraps = true});
    form->addRow(note);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, &dialog);
    QPushButton *apply = buttons->addButton(text(VaultUIKey::password_update), QDialogButtonBox::AcceptRole);
    form->addRow(buttons);
    auto check = [&] {
        session_.noteActivity();
        apply->setEnabled(!current->text().isEmpty() && fresh->text() == again->text() &&
                          VaultPasswordPolicy::assess(fresh->text()).accepted());
    };
    for (QLineEdit *e : {current, fresh, again}) connect(e, &QLineEdit::textChanged, &dialog, check);
    check();
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    connect(&session_, &PrivateVaultSession::changed, &dialog, [&] {
        if (session_.generation() != generation) dialog.reject();
    });
    if (dialog.exec() != QDialog::Accepted || generation != session_.generation()) return;
    session_.changePassword(current->text(), fresh->text());
}

void PrivateVaultView::showSecurityDetails() {
    QMessageBox box(this);
    box.setWindowTitle(text(VaultUIKey::security_title));
    box.setText(text(VaultUIKey::security_summary));
    QString details;
    const std::pair<VaultUIKey, VaultUIKey> lines[] = {
        {VaultUIKey::security_encryption, VaultUIKey::security_encryptionDetail},
        {VaultUIKey::security_password, VaultUIKey::security_passwordDetail},
        {VaultUIKey::security_attempts, VaultUIKey::security_attemptsDetail},
        {VaultUIKey::security_autoLock, VaultUIKey::security_autoLockDetail},
        {VaultUIKey::security_backups, VaultUIKey::security_backupsDetail},
        {VaultUIKey::security_localOnly, VaultUIKey::security_localDetail},
        {VaultUIKey::security_plaintext, VaultUIKey::security_plaintextDetail},
        {VaultUIKey::security_boundary, VaultUIKey::security_boundaryDetail},
    };
    for (const auto &[title, detail] : lines)
        details += QStringLiteral("<p><b>%1</b><br>%2</p>").arg(text(title), text(detail));
    // What the unlock set aside instead of deleting, and the way to delete it.
    const qsizetype aside = session_.unlocked() ? session_.quarantined().size() : 0;
    QPushButton *remove = nullptr;
    if (aside > 0) {
        details +=
            QStringLiteral("<p><b>%1</b><br>%2</p>")
                .arg(
                    text(VaultUIKey::security_quarantine),
                    aside == 1
                        ? text(VaultUIKey::security_quarantineDetailOne)
                        : L10n::vault(VaultUIKey::security_quarantineDetail, {QString::number(aside)}).toHtmlEscaped());
        remove = box.addButton(text(VaultUIKey::security_quarantineDelete), QMessageBox::DestructiveRole);
        remove->setObjectName(QStringLiteral("vault.security.quarantineDelete"));
    }
    box.addButton(QMessageBox::Ok);
    box.setInformativeText(details);
    box.exec();
    if (remove && box.clickedButton() == remove) session_.clearQuarantine();
}

void PrivateVaultView::showItemMenu(const QPoint &position) {
    QListWidgetItem *item = items_->itemAt(position);
    if (!item || session_.busy()) return;
    QMenu menu(this);
    if (item->data(kRoleFolder).isValid()) {
        const QUuid id = item->data(kRoleFolder).toUuid();
        menu.addAction(text(VaultUIKey::folder_renameMove), this, [this, id] { editFolder(id); });
        menu.addAction(text(VaultUIKey::folder_deleteEmptyMenu), this, [this, id] { session_.deleteFolder(id); });
        menu.exec(items_->viewport()->mapToGlobal(position));
        return;
    }
    const std::optional<VaultRecord> record = recordWithID(item->data(kRoleRecord).toUuid());
    if (!record) return;
    menu.addAction(symbolIcon(QStringLiteral("folder"), palette().color(QPalette::Text)),
                   text(VaultUIKey::folder_moveMenu), this, [this, r = *record] { moveRecordToFolder(r); });
    if (!record->isImage())
        menu.addAction(symbolIcon(QStringLiteral("square.and.arrow.up"), palette().color(QPalette::Text)),
                       text(VaultUIKey::export_moveMenu), this,
                       [this, r = *record] { chooseExportDestination(r, true); });
    if (record->isImage())
        menu.addAction(symbolIcon(QStringLiteral("photo.on.rectangle"), palette().color(QPalette::Text)),
                       text(VaultUIKey::transfer_toGalleryMenu), this, [this, r = *record] {
                           VaultTransferSheet::present({r}, session_, transfer_, transfers_, this);
                       });
    menu.addAction(text(VaultUIKey::export_copyMenu), this, [this, r = *record] { chooseExportDestination(r, false); });
    menu.addSeparator();
    menu.addAction(text(VaultUIKey::delete_menu), this, [this, r = *record] { confirmDelete(r); });
    menu.exec(items_->viewport()->mapToGlobal(position));
}

} // namespace tessaron::vault
