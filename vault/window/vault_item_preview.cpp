#include "vault/window/vault_item_preview.h"

#include "localization/generated/vault_ui_key.h"
#include "localization/l10n.h"
#include "imaging/image_preview_canvas.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"
#include "vault/media/vault_media_preview.h"
#include "vault/session/private_vault_session.h"
#include "vault/window/vault_file_tile.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tessaron::vault {

namespace {

QString text(VaultUIKey key) {
    return L10n::vault(key);
}

} // namespace

VaultItemPreview::Content VaultItemPreview::contentFor(const VaultRecord &record, bool hasPlayback) {
    if (PrivateVaultSession::showsPicture(record)) return Content::image;
    return hasPlayback ? Content::media : Content::card;
}

VaultItemPreview::VaultItemPreview(PrivateVaultSession &session, Actions actions, QWidget *parent)
    : QWidget(parent), session_(session), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("vault.preview"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(12, 12, 12, 12);
    bar->setSpacing(12);
    const QColor ink = palette().color(QPalette::ButtonText);
    auto *back = new QPushButton(symbolIcon(QStringLiteral("chevron.left"), ink), text(VaultUIKey::action_back), this);
    back->setObjectName(QStringLiteral("vault.preview.back"));
    connect(back, &QPushButton::clicked, this, [this] {
        name_->clear();
        session_.select(std::nullopt);
    });
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("vault.preview.name"));
    name_->setPlaceholderText(text(VaultUIKey::file_name));
    name_->setMinimumWidth(70);
    name_->setMaximumWidth(220);
    connect(name_, &QLineEdit::textChanged, this, [this] {
        session_.noteActivity();
        saveName_->setEnabled(name_->text() != record_.name && !session_.busy());
    });
    connect(name_, &QLineEdit::returnPressed, this, &VaultItemPreview::saveName);
    saveName_ = new QPushButton(text(VaultUIKey::file_saveName), this);
    saveName_->setObjectName(QStringLiteral("vault.preview.saveName"));
    saveName_->setAutoDefault(false);
    connect(saveName_, &QPushButton::clicked, this, &VaultItemPreview::saveName);
    auto *move = new QPushButton(text(VaultUIKey::folder_moveShortMenu), this);
    move->setObjectName(QStringLiteral("vault.preview.move"));
    connect(move, &QPushButton::clicked, this, [this] {
        if (actions_.move) actions_.move(record_);
    });
    auto *exportButton = new QPushButton(text(VaultUIKey::export_shortMenu), this);
    exportButton->setObjectName(QStringLiteral("vault.preview.export"));
    connect(exportButton, &QPushButton::clicked, this, [this] {
        if (actions_.confirmExport) actions_.confirmExport(record_);
    });
    auto *remove = new QPushButton(symbolIcon(QStringLiteral("trash"), ink), QString(), this);
    remove->setObjectName(QStringLiteral("vault.preview.delete"));
    remove->setToolTip(text(VaultUIKey::delete_file));
    remove->setAccessibleName(text(VaultUIKey::delete_file));
    connect(remove, &QPushButton::clicked, this, [this] {
        if (actions_.remove) actions_.remove(record_);
    });
    bar->addWidget(back);
    bar->addWidget(name_, 1);
    bar->addWidget(saveName_);
    bar->addStretch(0);
    bar->addWidget(move);
    bar->addWidget(exportButton);
    bar->addWidget(remove);
    busyDisabled_ = {move, exportButton, remove};
    column->addLayout(bar);

    stack_ = new QStackedWidget(this);
    column->addWidget(stack_, 1);

    // The picture, with a spinner or the failure text over it until it is there.
    auto *image = new QWidget(stack_);
    auto *imageColumn = new QVBoxLayout(image);
    imageColumn->setContentsMargins(0, 0, 0, 0);
    imageColumn->setSpacing(0);
    auto *layered = new QWidget(image);
    auto *layers = new QGridLayout(layered);
    layers->setContentsMargins(0, 0, 0, 0);
    picture_ = new ImagePreviewCanvas(layered);
    picture_->setObjectName(QStringLiteral("vault.preview.picture"));
    picture_->setMinimumSize(240, 200);
    layers->addWidget(picture_, 0, 0);
    spinner_ = new QProgressBar(layered);
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedWidth(80);
    layers->addWidget(spinner_, 0, 0, Qt::AlignCenter);
    pictureFailed_ = makeLabel(text(VaultUIKey::preview_imageFailed), AppFonts::Points::caption(), layered,
                               {.tone = TextTone::placeholder});
    pictureFailed_->setObjectName(QStringLiteral("vault.preview.failed"));
    layers->addWidget(pictureFailed_, 0, 0, Qt::AlignCenter);
    imageColumn->addWidget(layered, 1);
    caption_ = makeLabel(QString(), AppFonts::Points::caption(), image, {.tone = TextTone::placeholder, .wraps = true});
    caption_->setObjectName(QStringLiteral("vault.preview.caption"));
    caption_->setAlignment(Qt::AlignHCenter);
    caption_->setContentsMargins(8, 8, 8, 8);
    imageColumn->addWidget(caption_);
    stack_->addWidget(image);

    auto *mediaPage = new QWidget(stack_);
    auto *mediaColumn = new QVBoxLayout(mediaPage);
    mediaColumn->setContentsMargins(0, 0, 0, 0);
    media_ = new VaultMediaPreview(mediaPage);
    media_->setMinimumSize(240, 200);
    mediaColumn->addWidget(media_, 1);
    auto *memoryOnly = makeLabel(text(VaultUIKey::media_memoryOnly), AppFonts::Points::caption(), mediaPage,
                                 {.tone = TextTone::placeholder, .wraps = true});
    memoryOnly->setAlignment(Qt::AlignHCenter);
    memoryOnly->setContentsMargins(8, 8, 8, 8);
    mediaColumn->addWidget(memoryOnly);
    stack_->addWidget(mediaPage);

    // The card of a file that neither shows nor plays here.
    auto *card = new QWidget(stack_);
    card->setObjectName(QStringLiteral("vault.preview.card"));
    auto *cardColumn = new QVBoxLayout(card);
    cardColumn->setSpacing(14);
    cardColumn->setContentsMargins(40, 12, 40, 12);
    cardColumn->addStretch(1);
    cardSymbol_ = new QLabel(card);
    cardSymbol_->setAlignment(Qt::AlignCenter);
    cardColumn->addWidget(cardSymbol_);
    cardName_ = makeLabel(QString(), AppFonts::Points::heading(), card, {.wraps = true});
    cardName_->setObjectName(QStringLiteral("vault.preview.cardName"));
    // Wrapped lines across the whole width: a label placed by alignment
    // would keep its one-line height.
    cardName_->setAlignment(Qt::AlignHCenter);
    cardColumn->addWidget(cardName_);
    cardDetail_ = makeLabel(QString(), AppFonts::Points::caption(), card, {.tone = TextTone::placeholder});
    cardDetail_->setObjectName(QStringLiteral("vault.preview.cardDetail"));
    cardDetail_->setAlignment(Qt::AlignHCenter);
    cardColumn->addWidget(cardDetail_, 0, Qt::AlignHCenter);
    auto *encrypted = makeLabel(text(VaultUIKey::file_encryptedDetail), AppFonts::Points::caption(), card,
                                {.tone = TextTone::placeholder, .wraps = true});
    encrypted->setAlignment(Qt::AlignHCenter);
    cardColumn->addWidget(encrypted);
    cardExport_ = new QPushButton(text(VaultUIKey::export_copyMenu), card);
    cardExport_->setObjectName(QStringLiteral("vault.preview.cardExport"));
    connect(cardExport_, &QPushButton::clicked, this, [this] {
        if (actions_.exportCopy) actions_.exportCopy(record_);
    });
    cardColumn->addWidget(cardExport_, 0, Qt::AlignHCenter);
    cardColumn->addStretch(1);
    busyDisabled_.append(cardExport_);
    stack_->addWidget(card);
}

void VaultItemPreview::show(const VaultRecord &record, bool opened) {
    record_ = record;
    if (opened) name_->setText(record.name);
    content_ = contentFor(record, session_.media() != nullptr);
    const bool busy = session_.busy();
    for (QWidget *w : busyDisabled_) w->setEnabled(!busy);
    saveName_->setEnabled(name_->text() != record.name && !busy);

    switch (content_) {
    case Content::image: {
        stack_->setCurrentIndex(0);
        media_->setPlayback(nullptr);
        const QImage &preview = session_.preview();
        applyPicture(preview);
        const bool failed = preview.isNull() && !session_.message().isEmpty();
        spinner_->setVisible(preview.isNull() && !failed);
        pictureFailed_->setVisible(failed);
        caption_->setText(caption());
        break;
    }
    case Content::media:
        stack_->setCurrentIndex(1);
        applyPicture({});
        media_->setPlayback(session_.media());
        break;
    case Content::card: {
        stack_->setCurrentIndex(2);
        applyPicture({});
        media_->setPlayback(nullptr);
        cardSymbol_->setPixmap(symbolPixmap(vaultFileCategory(record), 56, WorkspaceTheme::current(ThemeColor::accent),
                                            devicePixelRatioF()));
        cardName_->setText(record.name);
        cardName_->setToolTip(record.name);
        // At most three lines.
        cardName_->setMaximumHeight(3 * QFontMetrics(cardName_->font()).lineSpacing() + 2);
        cardDetail_->setText(detailLabel(record));
        break;
    }
    }
}

void VaultItemPreview::release() {
    applyPicture({});
    media_->setPlayback(nullptr);
    record_ = {};
}

QString VaultItemPreview::caption() const {
    QString caption = text(VaultUIKey::preview_shortGestures);
    if (record_.isImage()) caption += QStringLiteral(" \u00B7 %1 \u00D7 %2 px").arg(record_.width).arg(record_.height);
    return caption;
}

bool VaultItemPreview::showsSpinner() const {
    return content_ == Content::image && !spinner_->isHidden();
}

void VaultItemPreview::saveName() {
    // The session refuses while busy; an unchanged name is no rename.
    if (session_.busy() || record_.id.isNull() || name_->text() == record_.name) return;
    session_.renameRecord(record_.id, name_->text());
}

void VaultItemPreview::applyPicture(const QImage &image) {
    // A new picture opens fitted; zoom and pan live only while it is shown.
    const QUuid record = image.isNull() ? QUuid() : record_.id;
    if (record != pictureRecord_) viewport_ = ImageBoardViewport::fit();
    pictureRecord_ = record;
    if (image.isNull()) {
        picture_->applyViewing({}, ImageBoardViewport::fit(), {}, {}, {}, {});
    } else {
        picture_->applyViewing(
            image, viewport_,
            [this](const ImageBoardViewport &v) {
                viewport_ = v;
                applyPicture(session_.preview());
            },
            {}, {}, [this] { session_.select(std::nullopt); });
    }
    picture_->setAccessibleName(text(VaultUIKey::preview_image));
    picture_->setAccessibleDescription(text(VaultUIKey::preview_gestures));
}

} // namespace tessaron::vault
