#include "image/window/image_filmstrip.h"

#include "image/image_editor/image_editor_selection.h"
#include "image/image_editor/image_editor_model.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessaron {

namespace {
QString text(ImageUIKey key, const QStringList &args = {}) {
    return L10n::image(key, args);
}
} // namespace

ImageFilmstripItem::ImageFilmstripItem(ImageFilmstrip *strip, const QUuid &id, int index, const QImage &thumbnail,
                                       bool selected, bool canRemove)
    : QFrame(nullptr), strip_(strip), id_(id), selected_(selected), canRemove_(canRemove) {
    setObjectName(QStringLiteral("image.filmstrip.card.%1").arg(index));
    setToolTip(text(ImageUIKey::image_selectIndex, {QString::number(index + 1)}));
    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
    QColor fill = selected ? accent : palette().color(QPalette::WindowText);
    fill.setAlphaF(selected ? 0.1 : 0.025);
    QColor outline = accent;
    outline.setAlphaF(selected ? 0.5 : 0);
    setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 8px; }")
                      .arg(objectName().replace(u'.', QStringLiteral("\\.")), fill.name(QColor::HexArgb),
                           outline.name(QColor::HexArgb)));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(7, 7, 7, 7);
    column->setSpacing(6);
    if (!thumbnail.isNull()) {
        auto *picture = new QLabel(this);
        const QImage shown =
            thumbnail.scaled(QSize(72, 62) * devicePixelRatioF(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QPixmap pixmap = QPixmap::fromImage(shown);
        pixmap.setDevicePixelRatio(devicePixelRatioF());
        picture->setPixmap(pixmap);
        picture->setAlignment(Qt::AlignCenter);
        picture->setFixedHeight(62);
        column->addWidget(picture);
    }
    auto *number = makeLabel(QString::number(index + 1), AppFonts::caption(), this, {.tone = TextTone::secondary});
    number->setAlignment(Qt::AlignCenter);
    column->addWidget(number);
    for (QLabel *label : findChildren<QLabel *>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);

    remove_ = new QToolButton(this);
    remove_->setObjectName(QStringLiteral("image.filmstrip.remove.%1").arg(index));
    remove_->setIcon(symbolIcon(QStringLiteral("xmark"), palette().color(QPalette::ButtonText), 9));
    remove_->setFixedSize(18, 18);
    remove_->setAutoRaise(true);
    remove_->setToolTip(text(ImageUIKey::image_removeFromComposition));
    remove_->setAccessibleName(text(ImageUIKey::image_removeOne));
    remove_->setEnabled(canRemove);
    connect(remove_, &QToolButton::clicked, this, [this] {
        // Removal rebuilds the column, so it runs after this click returns.
        QTimer::singleShot(0, strip_, [strip = strip_, id = id_] {
            if (strip) strip->model()->removePieces(id);
        });
    });
    refreshBadge();
}

void ImageFilmstripItem::refreshBadge() {
    remove_->setVisible(selected_ || hovered_);
    remove_->move(width() - remove_->width() - 3, 3);
    remove_->raise();
}

void ImageFilmstripItem::resizeEvent(QResizeEvent *event) {
    QFrame::resizeEvent(event);
    refreshBadge();
}

void ImageFilmstripItem::enterEvent(QEnterEvent *event) {
    hovered_ = true;
    refreshBadge();
    QFrame::enterEvent(event);
}

void ImageFilmstripItem::leaveEvent(QEvent *event) {
    hovered_ = false;
    refreshBadge();
    QFrame::leaveEvent(event);
}

void ImageFilmstripItem::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) pressAt_ = event->position().toPoint();
    QFrame::mousePressEvent(event);
}

void ImageFilmstripItem::paintEvent(QPaintEvent *event) {
    QFrame::paintEvent(event);
    if (!property("dropTarget").toBool()) return;
    // The dragged card lands in front of this one: a bar along its top edge.
    QPainter p(this);
    p.fillRect(QRect(6, 0, width() - 12, 3), WorkspaceTheme::current(ThemeColor::accent));
}

void ImageFilmstripItem::mouseMoveEvent(QMouseEvent *event) {
    if (pressAt_ && strip_ && !dragging_ &&
        (event->position().toPoint() - *pressAt_).manhattanLength() >= QApplication::startDragDistance()) {
        dragging_ = true;
        setCursor(Qt::ClosedHandCursor);
    }
    if (dragging_ && strip_) {
        ImageFilmstripItem *target = strip_->cardAt(event->globalPosition().toPoint());
        strip_->setDropTarget(target == this ? nullptr : target);
    }
    QFrame::mouseMoveEvent(event);
}

void ImageFilmstripItem::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && dragging_ && strip_) {
        // Dropped on another card: in front of it; anywhere else: nothing.
        dragging_ = false;
        pressAt_.reset();
        unsetCursor();
        strip_->setDropTarget(nullptr);
        ImageFilmstripItem *target = strip_->cardAt(event->globalPosition().toPoint());
        if (target && target != this)
            QTimer::singleShot(0, strip_, [strip = strip_, moved = id_, before = target->pieceID()] {
                if (strip) strip->model()->movePiece(moved, before);
            });
    } else if (event->button() == Qt::LeftButton && pressAt_ && strip_) {
        pressAt_.reset();
        const bool toggle = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
        QTimer::singleShot(0, strip_, [strip = strip_, id = id_, toggle] {
            if (!strip) return;
            strip->model()->selection().selectPiece(id, toggle, false);
            emit strip->cardClicked();
        });
    }
    QFrame::mouseReleaseEvent(event);
}

void ImageFilmstripItem::contextMenuEvent(QContextMenuEvent *event) {
    QMenu menu(this);
    QAction *remove = menu.addAction(text(ImageUIKey::image_removeOne));
    remove->setEnabled(canRemove_);
    if (menu.exec(event->globalPos()) == remove && strip_) {
        QTimer::singleShot(0, strip_, [strip = strip_, id = id_] {
            if (strip) strip->model()->removePieces(id);
        });
    }
}

ImageFilmstrip::ImageFilmstrip(ImageEditorModel *model, QWidget *parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("image.filmstrip"));
    setFixedWidth(104);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(10, 14, 10, 0);
    header->addWidget(makeLabel(text(ImageUIKey::shared_video_image_title), AppFonts::emphasis(), this));
    header->addStretch(1);
    count_ = makeLabel(QString(), AppFonts::caption(), this, {.tone = TextTone::secondary});
    header->addWidget(count_);
    column->addLayout(header);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    cards_ = new QVBoxLayout(content);
    cards_->setContentsMargins(8, 0, 8, 8);
    cards_->setSpacing(8);
    cards_->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
}

void ImageFilmstrip::rebuild() {
    const ImageDocument &d = model_->document();
    QStringList signature{QString::number(model_->busy())};
    for (const ImagePiece &p : d.pieces)
        signature << p.id.toString() + QString::number(model_->selection().selectedIDs().count(p.id)) +
                         QString::number(model_->thumbnails().value(p.id).cacheKey());
    if (signature == signature_) return;
    signature_ = signature;
    // Cards go later: a drag may still be running from one of them.
    while (cards_->count() > 1) {
        QWidget *card = cards_->itemAt(0)->widget();
        cards_->removeWidget(card);
        card->hide();
        card->deleteLater();
    }
    count_->setText(QString::number(d.pieces.size()));
    const bool canRemove = !model_->busy() && d.pieces.size() >= 2;
    for (size_t i = 0; i < d.pieces.size(); ++i) {
        const ImagePiece &piece = d.pieces[i];
        auto *card = new ImageFilmstripItem(this, piece.id, int(i), model_->thumbnails().value(piece.id),
                                            model_->selection().selectedIDs().count(piece.id) > 0, canRemove);
        cards_->insertWidget(int(i), card);
    }
}

ImageFilmstripItem *ImageFilmstrip::cardAt(const QPoint &global) const {
    for (int i = 0; i < cards_->count(); ++i)
        if (auto *card = qobject_cast<ImageFilmstripItem *>(cards_->itemAt(i)->widget()))
            if (card->isVisible() && card->rect().contains(card->mapFromGlobal(global))) return card;
    return nullptr;
}

void ImageFilmstrip::setDropTarget(ImageFilmstripItem *card) {
    if (dropTarget_ == card) return;
    for (ImageFilmstripItem *c : {dropTarget_.data(), card})
        if (c) {
            c->setProperty("dropTarget", c == card);
            c->update();
        }
    dropTarget_ = card;
}

} // namespace tessaron
