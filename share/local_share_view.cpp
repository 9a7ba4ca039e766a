#include "share/local_share_view.h"

#include "localization/generated/capture_ui_key.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/count_text.h"
#include "localization/generated/sharing_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"
#include "share/local_share_model.h"
#include "appearance/app_appearance.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"
#include "share/share_connection_check.h"

#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>

namespace tessaron {
namespace {

QColor accentColor(const QWidget *w) {
    // The application's palette: during an appearance switch the widget's own still has the old colours.
    return QApplication::palette(w).color(QPalette::Window).lightness() < 128 ? QColor::fromRgbF(0.46, 0.74, 0.70)
                                                                              : QColor::fromRgbF(0.18, 0.46, 0.44);
}

// A symbol of the bundled set before a text, as one row.
QWidget *symbolLabel(const QString &symbol, const QString &text, qreal points, bool secondary) {
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    QLabel *words = makeLabel(text, AppFonts::points(points), nullptr,
                              {.tone = secondary ? TextTone::placeholder : TextTone::primary, .wraps = true});
    words->setWordWrap(false);
    auto *icon = new QLabel;
    const int pixels = QFontMetrics(words->font()).height();
    icon->setPixmap(
        symbolPixmap(symbol, pixels, words->palette().color(words->foregroundRole()), row->devicePixelRatioF()));
    layout->addWidget(icon);
    layout->addWidget(words);
    return row;
}

QFrame *card(int radius, const QColor &border = QColor()) {
    auto *frame = new QFrame;
    frame->setObjectName(QStringLiteral("shareCard"));
    frame->setStyleSheet(QStringLiteral("#shareCard{background:palette(base);border-radius:%1px;border:1px solid %2;}")
                             .arg(radius)
                             .arg(border.isValid() ? border.name() : QStringLiteral("rgba(0,0,0,18)")));
    return frame;
}

QFrame *divider() {
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color:rgba(0,0,0,30)"));
    return line;
}

QToolButton *disclosure(const QString &title, bool expanded) {
    auto *button = new QToolButton;
    button->setText(title);
    button->setCheckable(true);
    button->setChecked(expanded);
    button->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setMinimumHeight(28);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setFont(AppFonts::points(10));
    return button;
}

} // namespace

LocalShareView::LocalShareView(LocalShareModel &model, QWidget *parent)
    : QWidget(parent), model_(model), check_(new ShareConnectionCheck(this)), clock_(new QTimer(this)) {
    setAcceptDrops(true);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *page = new QWidget;
    scroll->setWidget(page);
    auto *centred = new QHBoxLayout(page);
    centred->setContentsMargins(14, 14, 14, 14);
    content_ = new QWidget;
    content_->setMaximumWidth(850);
    centred->addWidget(content_);
    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(12);
    connect(&model_, &LocalShareModel::changed, this, [this] {
        const QUrl link = model_.session() ? model_.session()->url : QUrl();
        if (link != lastLink_) {
            lastLink_ = link;
            check_->reset(true);
        }
        rebuild();
    });
    connect(check_, &ShareConnectionCheck::changed, this, &LocalShareView::rebuild);
    clock_->setInterval(1000);
    connect(clock_, &QTimer::timeout, this, [this] {
        if (countdown_ && model_.session())
            countdown_->setText(expiryCountdown(model_.session()->expires, QDateTime::currentDateTimeUtc()));
    });
    clock_->start();
    // The accent colours are fixed when set: an appearance switch builds the content again.
    followAppearance(this, [this] { rebuild(); });
}

QString LocalShareView::expiryCountdown(const QDateTime &expires, const QDateTime &now) {
    const double left = static_cast<double>(now.msecsTo(expires)) / 1000.0;
    const qint64 whole = left > 0 ? static_cast<qint64>(left) : 0;
    return L10n::sharing(SharingUIKey::expiry_remaining, {QString::asprintf("%02lld:%02lld", whole / 60, whole % 60)});
}

void LocalShareView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    model_.refreshAddresses();
}

void LocalShareView::chooseFiles() {
    if (model_.isActive()) return;
    auto *dialog = new QFileDialog(this, L10n::sharing(SharingUIKey::choose_hint));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setLabelText(QFileDialog::Accept, L10n::sharing(SharingUIKey::action_choose));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Read what was chosen when the dialog is accepted: Qt's own dialog and
    // the platform's do not report the choice through the same signals.
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        QList<ShareSource> sources;
        for (const QString &file : dialog->selectedFiles())
            sources.append(ShareSource::fromFile(QUrl::fromLocalFile(file)));
        if (!sources.isEmpty()) model_.setSources(sources, true);
    });
    dialog->open();
}

void LocalShareView::dragEnterEvent(QDragEnterEvent *event) {
    if (!event->mimeData()->hasUrls()) return;
    event->acceptProposedAction();
    dropping_ = true;
    rebuild();
}

void LocalShareView::dragLeaveEvent(QDragLeaveEvent *event) {
    QWidget::dragLeaveEvent(event);
    dropping_ = false;
    rebuild();
}

void LocalShareView::dropEvent(QDropEvent *event) {
    dropping_ = false;
    const QList<QUrl> urls = event->mimeData()->urls();
    if (model_.isActive() || urls.size() > 20) {
        event->ignore();
        rebuild();
        return;
    }
    event->acceptProposedAction();
    for (const QUrl &url : urls) {
        if (url.isLocalFile()) model_.setSources({ShareSource::fromFile(url)}, true);
    }
    rebuild();
}

bool LocalShareView::networkExpanded() const {
    return networkExpansion_ ? *networkExpansion_ : model_.addresses().isEmpty();
}

void LocalShareView::rebuild() {
    countdown_ = nullptr;
    while (QLayoutItem *item = column_->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // A button of the old content may be the sender of this rebuild.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    // Header.
    auto *header = new QWidget;
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(6);
    titles->addWidget(makeLabel(L10n::sharing(SharingUIKey::hero_title), AppFonts::points(16, QFont::DemiBold), nullptr,
                                {.wraps = true}));
    titles->addWidget(makeLabel(L10n::sharing(SharingUIKey::subtitle), AppFonts::points(10), nullptr,
                                {.tone = TextTone::placeholder, .wraps = true}));
    headerRow->addLayout(titles, 1);
    // The header claims a direct connection only where there is an address to make one on.
    const bool connected = model_.session() || !model_.addresses().isEmpty();
    auto *direct = makeLabel(connected ? QStringLiteral("\u25CF ") + L10n::sharing(SharingUIKey::connection_direct)
                                       : QStringLiteral("\u25CB ") + L10n::sharing(SharingUIKey::connection_none),
                             AppFonts::points(10), nullptr,
                             {.tone = connected ? TextTone::primary : TextTone::placeholder, .wraps = true});
    direct->setObjectName(QStringLiteral("localShare.connection"));
    direct->setWordWrap(false);
    if (connected) direct->setStyleSheet(QStringLiteral("color:%1").arg(accentColor(this).name()));
    headerRow->addWidget(direct, 0, Qt::AlignTop);
    column_->addWidget(header);

    column_->addWidget(model_.session() ? activeCard() : setupCard());
    column_->addWidget(checkPanel());
    if (!model_.sources().isEmpty()) column_->addWidget(itemsCard());
    if (!model_.status().isEmpty()) {
        auto *status =
            makeLabel(model_.status(), AppFonts::points(10), nullptr, {.tone = TextTone::placeholder, .wraps = true});
        status->setTextInteractionFlags(Qt::TextSelectableByMouse);
        status->setAccessibleName(QStringLiteral("localShare.status"));
        status->setObjectName(QStringLiteral("localShare.status"));
        column_->addWidget(status);
    }
    column_->addWidget(footer());
    column_->addStretch(1);
}

QWidget *LocalShareView::setupCard() {
    QFrame *frame = card(14, dropping_ ? accentColor(this) : QColor());
    auto *stack = new QVBoxLayout(frame);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(12);
    const bool active = model_.isActive();

    auto *chooseRow = new QHBoxLayout;
    chooseRow->setSpacing(14);
    auto *symbol = makeLabel(QStringLiteral("\u2B06"), AppFonts::points(26, QFont::Light), nullptr, {.wraps = true});
    symbol->setWordWrap(false);
    symbol->setStyleSheet(QStringLiteral("color:%1").arg(accentColor(this).name()));
    chooseRow->addWidget(symbol);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(5);
    const bool empty = model_.sources().isEmpty();
    texts->addWidget(makeLabel(L10n::sharing(empty ? SharingUIKey::empty_title : SharingUIKey::ready_title),
                               AppFonts::points(12.5, QFont::Medium), nullptr, {.wraps = true}));
    texts->addWidget(makeLabel(L10n::sharing(empty ? SharingUIKey::empty_hint : SharingUIKey::ready_hint),
                               AppFonts::points(10), nullptr, {.tone = TextTone::placeholder, .wraps = true}));
    chooseRow->addLayout(texts, 1);
    auto *choose = new QPushButton(L10n::sharing(SharingUIKey::action_chooseEllipsis));
    choose->setObjectName(QStringLiteral("localShare.choose"));
    choose->setEnabled(!active);
    connect(choose, &QPushButton::clicked, this, &LocalShareView::chooseFiles);
    chooseRow->addWidget(choose);
    stack->addLayout(chooseRow);
    stack->addWidget(divider());

    auto *durationRow = new QHBoxLayout;
    durationRow->setSpacing(12);
    durationRow->addWidget(
        makeLabel(L10n::sharing(SharingUIKey::duration_title), AppFonts::points(12), nullptr, {.wraps = true}));
    auto *duration = new QComboBox;
    duration->setAccessibleName(L10n::sharing(SharingUIKey::duration_title));
    duration->addItem(L10n::sharing(SharingUIKey::duration_ten), 10);
    duration->addItem(L10n::sharing(SharingUIKey::duration_thirty), 30);
    duration->addItem(L10n::sharing(SharingUIKey::duration_hour), 60);
    duration->setCurrentIndex(std::max(0, duration->findData(model_.minutes())));
    duration->setEnabled(!active);
    connect(duration, &QComboBox::activated, this,
            [this, duration](int index) { model_.setMinutes(duration->itemData(index).toInt()); });
    durationRow->addWidget(duration);
    durationRow->addStretch(1);
    durationRow->addWidget(symbolLabel(QStringLiteral("key"), L10n::sharing(SharingUIKey::security_code), 10, true));
    stack->addLayout(durationRow);

    const bool expanded = networkExpanded();
    QToolButton *network = disclosure(L10n::sharing(SharingUIKey::network_advanced), expanded);
    connect(network, &QToolButton::toggled, this, [this](bool on) {
        networkExpansion_ = on;
        rebuild();
    });
    stack->addWidget(network);
    if (expanded) {
        auto *row = new QHBoxLayout;
        if (!model_.addresses().isEmpty()) {
            auto *picker = new QComboBox;
            picker->setAccessibleName(L10n::sharing(SharingUIKey::network_address));
            picker->setMaximumWidth(330);
            for (const ShareAddress &address : model_.addresses())
                picker->addItem(address.ip + QStringLiteral(" · ") + address.interface, address.id());
            picker->setCurrentIndex(std::max(0, picker->findData(model_.addressID())));
            picker->setEnabled(!active);
            connect(picker, &QComboBox::activated, this,
                    [this, picker](int index) { model_.setAddressID(picker->itemData(index).toString()); });
            row->addWidget(picker);
            if (model_.addresses().front().id() == model_.addressID()) {
                auto *recommended = makeLabel(L10n::sharing(SharingUIKey::network_recommended), AppFonts::points(10),
                                              nullptr, {.wraps = true});
                recommended->setStyleSheet(QStringLiteral("color:%1").arg(accentColor(this).name()));
                row->addWidget(recommended);
            }
        } else {
            row->addWidget(makeLabel(model_.noAddressReason(), AppFonts::points(10), nullptr,
                                     {.tone = TextTone::placeholder, .wraps = true}),
                           1);
        }
        auto *refresh = new QToolButton;
        refresh->setText(QStringLiteral("\u21BB"));
        refresh->setToolTip(L10n::sharing(SharingUIKey::network_refresh));
        refresh->setAccessibleName(L10n::sharing(SharingUIKey::network_refresh));
        refresh->setEnabled(!active);
        connect(refresh, &QToolButton::clicked, this, [this] { model_.refreshAddresses(); });
        row->addWidget(refresh);
        row->addStretch(1);
        stack->addLayout(row);
    } else {
        const auto &addresses = model_.addresses();
        QString summary =
            addresses.isEmpty() ? model_.noAddressReason() : L10n::sharing(SharingUIKey::network_required);
        if (!addresses.isEmpty() && addresses.front().id() == model_.addressID()) {
            summary = L10n::sharing(SharingUIKey::network_automatic);
        } else {
            for (const ShareAddress &address : addresses) {
                if (address.id() == model_.addressID()) {
                    summary = address.ip + QStringLiteral(" · ") + address.interface;
                    break;
                }
            }
        }
        stack->addWidget(
            makeLabel(summary, AppFonts::points(10), nullptr, {.tone = TextTone::placeholder, .wraps = true}));
    }

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(makeLabel(L10n::sharing(SharingUIKey::limits), AppFonts::points(10), nullptr,
                                {.tone = TextTone::placeholder, .wraps = true}),
                      1);
    if (model_.preparing()) {
        auto *progress = new QProgressBar;
        progress->setRange(0, 0);
        progress->setMaximumWidth(80);
        bottom->addWidget(progress);
        auto *cancel = new QPushButton(L10n::sharing(SharingUIKey::action_cancel));
        connect(cancel, &QPushButton::clicked, this,
                [this] { model_.stop(L10n::sharing(SharingUIKey::stop_finished), false); });
        bottom->addWidget(cancel);
    } else {
        auto *create = new QPushButton(L10n::sharing(SharingUIKey::action_create));
        create->setObjectName(QStringLiteral("localShare.start"));
        create->setDefault(true);
        create->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:white;border-radius:6px;padding:6px 14px}"
                                             "QPushButton:disabled{background:palette(mid)}")
                                  .arg(accentColor(this).name()));
        create->setEnabled(!model_.sources().isEmpty() && !model_.addresses().isEmpty());
        connect(create, &QPushButton::clicked, this, [this] { model_.start(); });
        bottom->addWidget(create);
    }
    stack->addLayout(bottom);
    return frame;
}

QWidget *LocalShareView::activeCard() {
    const LocalShareServer::Session session = *model_.session();
    QFrame *frame = card(14);
    auto *stack = new QVBoxLayout(frame);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(12);

    // Once the wrong codes are spent the code lets nobody in: the card says
    // so and offers a new one instead of handing the dead code on.
    const bool spent = model_.codesSpent();
    auto *status = new QHBoxLayout;
    auto *dot = new QLabel;
    dot->setFixedSize(7, 7);
    dot->setStyleSheet(QStringLiteral("background:%1;border-radius:3px")
                           .arg(spent ? QStringLiteral("#c62828") : accentColor(this).name()));
    status->addWidget(dot);
    QLabel *title = makeLabel(L10n::sharing(spent ? SharingUIKey::status_closed : SharingUIKey::status_ready),
                              AppFonts::points(12.5, QFont::Medium), nullptr, {.wraps = true});
    title->setObjectName(QStringLiteral("localShare.title"));
    status->addWidget(title);
    status->addStretch(1);
    countdown_ =
        makeLabel(expiryCountdown(session.expires, QDateTime::currentDateTimeUtc()),
                  AppFonts::points(10, QFont::Normal, true), nullptr, {.tone = TextTone::placeholder, .wraps = true});
    countdown_->setWordWrap(false);
    status->addWidget(countdown_);
    auto *stop = new QPushButton(L10n::sharing(SharingUIKey::action_stop));
    stop->setObjectName(QStringLiteral("localShare.stop"));
    stop->setStyleSheet(QStringLiteral("color:#c62828"));
    connect(stop, &QPushButton::clicked, this,
            [this] { model_.stop(L10n::sharing(SharingUIKey::stop_finished), false); });
    status->addWidget(stop);
    stack->addLayout(status);
    if (spent) {
        // Nobody new gets in any more: say why and offer the way out.
        auto *closed = new QHBoxLayout;
        auto *why =
            makeLabel(L10n::sharing(SharingUIKey::status_codesSpent), AppFonts::points(10), nullptr, {.wraps = true});
        why->setObjectName(QStringLiteral("localShare.codesSpent"));
        why->setStyleSheet(QStringLiteral("color:#c62828"));
        closed->addWidget(why, 1);
        auto *again = new QPushButton(L10n::sharing(SharingUIKey::action_restart));
        again->setObjectName(QStringLiteral("localShare.restart"));
        connect(again, &QPushButton::clicked, this, [this] { model_.restart(); });
        closed->addWidget(again, 0, Qt::AlignTop);
        stack->addLayout(closed);
    }

    // QR code beside the link block when there is room, else above it.
    const bool sideBySide = width() <= 0 || width() >= 176 + 24 + 28 + 280 + 56;
    QBoxLayout *block = sideBySide ? static_cast<QBoxLayout *>(new QHBoxLayout) : new QVBoxLayout;
    block->setSpacing(sideBySide ? 28 : 12);
    if (spent) {
        // No picture of a code that no longer opens the share.
    } else if (!model_.qrCode().isNull()) {
        auto *qr = new QLabel;
        qr->setPixmap(
            QPixmap::fromImage(model_.qrCode().scaled(176, 176, Qt::KeepAspectRatio, Qt::FastTransformation)));
        qr->setStyleSheet(QStringLiteral("background:white;border-radius:10px;padding:12px"));
        qr->setFixedSize(200, 200);
        qr->setAccessibleName(L10n::sharing(SharingUIKey::qr_label));
        block->addWidget(qr, 0, sideBySide ? Qt::AlignVCenter : Qt::AlignLeft);
    } else if (!model_.qrCodeFailure().isEmpty()) {
        // Where the code would be, the same width: the link beside it still works.
        QLabel *why = makeLabel(model_.qrCodeFailure(), AppFonts::points(10), nullptr, {.wraps = true});
        why->setFixedSize(200, why->heightForWidth(200));
        block->addWidget(why, 0, sideBySide ? Qt::AlignVCenter : Qt::AlignLeft);
    }
    auto *link = new QVBoxLayout;
    link->setSpacing(12);
    if (!spent)
        link->addWidget(
            makeLabel(L10n::sharing(SharingUIKey::send_hint), AppFonts::points(10), nullptr, {.wraps = true}));
    auto *codeRow = new QHBoxLayout;
    codeRow->setSpacing(12);
    codeRow->addWidget(makeLabel(L10n::sharing(SharingUIKey::code_label), AppFonts::points(10), nullptr,
                                 {.tone = TextTone::placeholder, .wraps = true}));
    auto *code = new QLabel(session.code);
    code->setObjectName(QStringLiteral("localShare.code"));
    QFont codeFont = AppFonts::points(28, QFont::Medium, true);
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    codeFont.setStrikeOut(spent);
    code->setFont(codeFont);
    if (spent) {
        code->setForegroundRole(QPalette::PlaceholderText);
    } else {
        code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    codeRow->addWidget(code);
    if (spent) {
        QLabel *dead =
            makeLabel(L10n::sharing(SharingUIKey::code_spent), AppFonts::points(10), nullptr, {.wraps = true});
        dead->setObjectName(QStringLiteral("localShare.codeSpent"));
        dead->setStyleSheet(QStringLiteral("color:#c62828"));
        codeRow->addWidget(dead);
    }
    codeRow->addStretch(1);
    link->addLayout(codeRow);
    auto *url = makeLabel(session.url.toString(QUrl::FullyEncoded), AppFonts::points(10, QFont::Normal, true), nullptr,
                          {.tone = TextTone::placeholder, .wraps = true});
    url->setTextInteractionFlags(Qt::TextSelectableByMouse);
    url->setMaximumWidth(440);
    link->addWidget(url);
    auto *copyRow = new QHBoxLayout;
    if (!spent) {
        auto *both = new QPushButton(L10n::sharing(SharingUIKey::action_copyBoth));
        both->setObjectName(QStringLiteral("localShare.copyBoth"));
        both->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:white;border-radius:6px;padding:6px 14px}")
                                .arg(accentColor(this).name()));
        connect(both, &QPushButton::clicked, this, [this] { model_.copyLink(true); });
        copyRow->addWidget(both);
    }
    // The link still serves those let in before.
    auto *only = new QPushButton(L10n::sharing(SharingUIKey::action_copyLink));
    connect(only, &QPushButton::clicked, this, [this] { model_.copyLink(false); });
    copyRow->addWidget(only);
    copyRow->addStretch(1);
    link->addLayout(copyRow);
    if (!spent)
        link->addWidget(makeLabel(L10n::sharing(SharingUIKey::online_hint), AppFonts::points(10), nullptr,
                                  {.tone = TextTone::placeholder, .wraps = true}));
    block->addLayout(link, 1);
    stack->addLayout(block);
    stack->addWidget(divider());

    auto *transfers = new QHBoxLayout;
    const int active = model_.transferring();
    transfers->addWidget(makeLabel(active < 1
                                       ? L10n::sharing(SharingUIKey::status_waiting)
                                       : L10n::sharing(SharingUIKey::status_transferring, {QString::number(active)}),
                                   AppFonts::points(10), nullptr, {.tone = TextTone::placeholder, .wraps = true}));
    transfers->addStretch(1);
    transfers->addWidget(makeLabel(L10n::count(SharingUIKey::status_completed, model_.completed()),
                                   AppFonts::points(10), nullptr, {.tone = TextTone::placeholder, .wraps = true}));
    stack->addLayout(transfers);
    return frame;
}

QWidget *LocalShareView::checkPanel() {
    auto *panel = new QWidget;
    auto *stack = new QVBoxLayout(panel);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(7);
    auto *row = new QHBoxLayout;
    auto *button = new QPushButton(L10n::settings(SettingsUIKey::polish_checkConnection));
    button->setEnabled(!check_->busy() && !model_.preparing());
    connect(button, &QPushButton::clicked, this, [this] { check_->run(model_); });
    row->addWidget(button);
    if (check_->busy()) {
        auto *progress = new QProgressBar;
        progress->setRange(0, 0);
        progress->setMaximumWidth(60);
        row->addWidget(progress);
        auto *cancel = new QPushButton(L10n::capture(CaptureUIKey::ocr_cancelAction));
        connect(cancel, &QPushButton::clicked, this, [this] { check_->reset(false); });
        row->addWidget(cancel);
    }
    row->addStretch(1);
    stack->addLayout(row);
    if (!check_->message().isEmpty()) {
        auto *message = makeLabel(check_->message(), AppFonts::points(12), nullptr, {.wraps = true});
        message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        stack->addWidget(message);
    }
    if (check_->proxy()) {
        auto *proxy = makeLabel(L10n::settings(SettingsUIKey::polish_proxyDetected), AppFonts::points(12), nullptr,
                                {.wraps = true});
        proxy->setStyleSheet(QStringLiteral("color:orange"));
        stack->addWidget(proxy);
    }
    if (!check_->message().isEmpty())
        stack->addWidget(makeLabel(L10n::settings(SettingsUIKey::polish_shareCheckPrivacy), AppFonts::points(10),
                                   nullptr, {.tone = TextTone::placeholder, .wraps = true}));
    return panel;
}

QWidget *LocalShareView::itemsCard() {
    QFrame *frame = card(12);
    auto *stack = new QVBoxLayout(frame);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(14, 14, 14, 14);
    header->addWidget(
        makeLabel(L10n::sharing(model_.session() ? SharingUIKey::content_current : SharingUIKey::content_pending),
                  AppFonts::points(12.5, QFont::Medium), nullptr, {.wraps = true}));
    header->addStretch(1);
    header->addWidget(
        makeLabel(model_.sources().size() == 1
                      ? L10n::sharing(SharingUIKey::content_countOne)
                      : L10n::sharing(SharingUIKey::content_count, {QString::number(model_.sources().size())}),
                  AppFonts::points(10), nullptr, {.tone = TextTone::placeholder, .wraps = true}));
    stack->addLayout(header);
    stack->addWidget(divider());
    const auto &sources = model_.sources();
    for (const ShareSource &source : sources) {
        auto *row = new QHBoxLayout;
        row->setContentsMargins(14, 11, 14, 11);
        row->setSpacing(10);
        const QString symbol = SharePreviews::isImage(source.preview) ? QStringLiteral("\U0001F5BC")
                               : source.preview == SharePreview::html ? QStringLiteral("\u2630")
                                                                      : QStringLiteral("\u25AD");
        auto *icon = makeLabel(symbol, AppFonts::points(12), nullptr, {.wraps = true});
        icon->setFixedWidth(24);
        icon->setAlignment(Qt::AlignCenter);
        row->addWidget(icon);
        auto *name = makeLabel(source.name, AppFonts::points(12), nullptr, {.wraps = true});
        name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 4);
        row->addWidget(name, 1);
        if (model_.session()) {
            for (const ShareBundle::Item &item : model_.session()->items) {
                if (item.id == source.id)
                    row->addWidget(makeLabel(L10n::bytes(item.size), AppFonts::points(10), nullptr,
                                             {.tone = TextTone::placeholder, .wraps = true}));
            }
        }
        if (!model_.isActive()) {
            auto *remove = new QToolButton;
            remove->setText(QStringLiteral("\u2715"));
            remove->setAutoRaise(true);
            remove->setToolTip(L10n::sharing(SharingUIKey::action_removeHint));
            remove->setAccessibleName(L10n::sharing(SharingUIKey::action_removePrefix) + source.name);
            const QUuid id = source.id;
            connect(remove, &QToolButton::clicked, this, [this, id] { model_.removeSource(id); });
            row->addWidget(remove);
        }
        stack->addLayout(row);
        if (source.id != sources.back().id) {
            auto *indent = new QHBoxLayout;
            indent->setContentsMargins(48, 0, 0, 0);
            indent->addWidget(divider());
            stack->addLayout(indent);
        }
    }
    return frame;
}

QWidget *LocalShareView::footer() {
    auto *box = new QWidget;
    auto *stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    stack->addWidget(makeLabel(QStringLiteral("\u25CF ") + L10n::sharing(SharingUIKey::privacy_network),
                               AppFonts::points(10), nullptr, {.tone = TextTone::placeholder, .wraps = true}));
    // Plain HTTP on the local network: said once, and plainly while a share runs.
    QLabel *warning = makeLabel(L10n::sharing(SharingUIKey::privacy_warning), AppFonts::points(10), nullptr,
                                {.tone = model_.isActive() ? TextTone::primary : TextTone::placeholder, .wraps = true});
    warning->setObjectName(QStringLiteral("localShare.privacyWarning"));
    if (model_.isActive()) warning->setStyleSheet(QStringLiteral("color:#b35c00"));
    stack->addWidget(warning);
    QToolButton *help = disclosure(L10n::sharing(SharingUIKey::help_title), helpExpanded_);
    connect(help, &QToolButton::toggled, this, [this](bool on) {
        helpExpanded_ = on;
        rebuild();
    });
    stack->addWidget(help);
    if (helpExpanded_) {
        for (SharingUIKey key : {SharingUIKey::help_expiry, SharingUIKey::help_security, SharingUIKey::help_connection})
            stack->addWidget(makeLabel(L10n::sharing(key), AppFonts::points(10), nullptr,
                                       {.tone = TextTone::placeholder, .wraps = true}));
    }
    return box;
}

} // namespace tessaron
