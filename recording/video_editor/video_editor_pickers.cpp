#include "recording/video_editor/video_editor_pickers.h"

#include "capture/annotations/doodle_sticker.h"
#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "recording/video_editor/video_editor_model.h"
#include "recording/overlays/overlay_composition.h"
#include "recording/overlays/overlay_drawing.h"
#include "recording/overlays/video_sticker_library.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QButtonGroup>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tessaron {

namespace {

QString video(VideoUIKey key) {
    return L10n::video(key);
}

QColor accent(double alpha = 1) {
    QColor c = WorkspaceTheme::current(ThemeColor::accent);
    c.setAlphaF(float(alpha));
    return c;
}

QString styleTitle(VideoPresentation p) {
    switch (p) {
    case VideoPresentation::clean:
        return video(VideoUIKey::appearance_clean);
    case VideoPresentation::dusk:
        return video(VideoUIKey::appearance_dusk);
    case VideoPresentation::original:
        break;
    }
    return video(VideoUIKey::appearance_original);
}

QString styleHint(VideoPresentation p) {
    switch (p) {
    case VideoPresentation::clean:
        return video(VideoUIKey::appearance_cleanHint);
    case VideoPresentation::dusk:
        return video(VideoUIKey::appearance_duskHint);
    case VideoPresentation::original:
        break;
    }
    return video(VideoUIKey::appearance_originalHint);
}

QPainterPath rounded(const QRectF &r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

void capsule(QPainter &p, const QRectF &r, const QColor &color) {
    p.fillPath(rounded(r, r.height() / 2), color);
}

// Places a popup below its anchor, or above it when the screen has no room below.
void placeBelow(QWidget *popup, QWidget *anchor) {
    popup->adjustSize();
    const QSize size = popup->sizeHint();
    QPoint origin = anchor->mapToGlobal(QPoint(anchor->width() / 2 - size.width() / 2, anchor->height() + 4));
    if (QScreen *screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        if (origin.y() + size.height() > area.bottom())
            origin.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - size.height() - 4);
        origin.setX(std::clamp(origin.x(), area.left(), std::max(area.left(), area.right() - size.width())));
        origin.setY(std::clamp(origin.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
    }
    popup->move(origin);
    popup->show();
}

} // namespace

// ---------------------------------------------------------------- presentation

VideoPresentationCard::VideoPresentationCard(VideoPresentation style, QWidget *parent)
    : QAbstractButton(parent), style_(style) {
    setObjectName(QStringLiteral("video.appearance.card.") + rawValue(style));
    setToolTip(styleHint(style));
    setAccessibleName(styleTitle(style) + QStringLiteral("：") + styleHint(style));
    setText(styleTitle(style));
    setCursor(Qt::PointingHandCursor);
    setFont(AppFonts::body());
}

void VideoPresentationCard::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    update();
}

QSize VideoPresentationCard::sizeHint() const {
    const QFontMetrics metrics(font());
    const int titleWidth = metrics.horizontalAdvance(text()) + 4 + 12;
    return {std::max(90, titleWidth) + 12, 6 + 58 + 7 + metrics.height() + 6};
}

void VideoPresentationCard::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (selected_) {
        p.fillPath(rounded(card, 8), accent(0.09));
        p.setPen(QPen(accent(0.5), 1));
        p.drawPath(rounded(card, 8));
    }
    // The miniature window, 90 x 58, centred.
    const QRectF thumb((width() - 90) / 2.0, 6, 90, 58);
    QColor back;
    switch (style_) {
    case VideoPresentation::dusk:
        back = QColor::fromRgbF(0.1f, 0.13f, 0.17f);
        break;
    case VideoPresentation::clean:
        back = QColor::fromRgbF(0.91f, 0.94f, 0.93f);
        break;
    case VideoPresentation::original:
        back = palette().color(QPalette::WindowText);
        back.setAlphaF(0.08f);
        break;
    }
    p.fillPath(rounded(thumb, 6), back);
    const bool inset = style_ != VideoPresentation::original;
    const QRectF window = inset ? thumb.adjusted(7, 7, -7, -7) : thumb;
    if (inset)
        p.fillPath(rounded(window, 4), Qt::white);
    else
        p.fillRect(window, Qt::white);
    const QPointF at = window.topLeft() + QPointF(7, 7);
    QColor grey(Qt::gray);
    grey.setAlphaF(0.2f);
    capsule(p, QRectF(at, QSizeF(30, 4)), accent(0.7));
    capsule(p, QRectF(at + QPointF(0, 8), QSizeF(48, 3)), grey);
    capsule(p, QRectF(at + QPointF(0, 15), QSizeF(40, 3)), grey);
    // The title, with the check mark of the current style.
    const QFontMetrics metrics(font());
    const int titleWidth = metrics.horizontalAdvance(text());
    const int total = titleWidth + (selected_ ? 4 + 12 : 0);
    const int y = 6 + 58 + 7;
    const int x = (width() - total) / 2;
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(font());
    p.drawText(QRect(x, y, titleWidth + 1, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    if (selected_) {
        const QRectF mark(x + titleWidth + 4, y + (metrics.height() - 12) / 2.0, 12, 12);
        const QPixmap symbol = symbolPixmap(QStringLiteral("checkmark.circle.fill"), 12, accent(), devicePixelRatioF());
        if (!symbol.isNull()) {
            p.drawPixmap(mark.topLeft(), symbol);
        } else {
            // Without the symbol set: the same filled circle and tick.
            p.setPen(Qt::NoPen);
            p.setBrush(accent());
            p.drawEllipse(mark);
            QPainterPath tick;
            tick.moveTo(mark.left() + 3.2, mark.center().y());
            tick.lineTo(mark.left() + 5.3, mark.bottom() - 3.4);
            tick.lineTo(mark.right() - 3, mark.top() + 3.6);
            p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPath(tick);
        }
    }
}

VideoPresentationPicker::VideoPresentationPicker(VideoEditorModel *editor, QWidget *parent)
    : QToolButton(parent), editor_(editor) {
    setObjectName(QStringLiteral("video.appearance.title"));
    setText(video(VideoUIKey::appearance_title));
    setIcon(symbolIcon(QStringLiteral("rectangle.inset.filled"), palette().color(QPalette::ButtonText)));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(true);
    setToolTip(video(VideoUIKey::appearance_hint));
    connect(this, &QToolButton::clicked, this, &VideoPresentationPicker::toggle);

    popover_ = new QFrame(this, Qt::Popup);
    popover_->setObjectName(QStringLiteral("video.appearance.popover"));
    popover_->setFrameShape(QFrame::StyledPanel);
    auto *column = new QVBoxLayout(popover_);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(makeLabel(video(VideoUIKey::appearance_presentation), AppFonts::emphasis(), popover_));
    auto *row = new QHBoxLayout();
    row->setSpacing(10);
    for (auto style : {VideoPresentation::original, VideoPresentation::clean, VideoPresentation::dusk}) {
        auto *card = new VideoPresentationCard(style, popover_);
        connect(card, &QAbstractButton::clicked, this, [this, style] {
            if (editor_) editor_->setPresentation(style);
        });
        cards_.push_back(card);
        row->addWidget(card, 0, Qt::AlignVCenter);
    }
    column->addLayout(row);
    column->addWidget(
        makeLabel(video(VideoUIKey::appearance_subtitle), AppFonts::caption(), popover_, {TextTone::secondary}));
    refresh();
}

void VideoPresentationPicker::toggle() {
    if (popover_->isVisible()) {
        popover_->hide();
        return;
    }
    if (!editor_ || editor_->exporting()) return;
    refresh();
    placeBelow(popover_, this);
}

void VideoPresentationPicker::refresh() {
    const bool exporting = editor_ && editor_->exporting();
    setEnabled(editor_ && !exporting);
    if (exporting) popover_->hide();
    const auto current = editor_ ? editor_->edit().presentation : VideoPresentation::original;
    for (auto *card : cards_) card->setSelected(card->style() == current);
}

// ---------------------------------------------------------------- stickers

VideoStickerTile::VideoStickerTile(const QString &title, Artwork artwork, QWidget *parent)
    : QAbstractButton(parent), artwork_(std::move(artwork)) {
    setText(title);
    setToolTip(title);
    setAccessibleName(title);
    // The 48 x 54 tile, with the column's spare width on both sides for a long title.
    setFixedSize(56, 54);
    setFont(AppFonts::body());
    setAttribute(Qt::WA_Hover);
}

void VideoStickerTile::enterEvent(QEnterEvent *event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void VideoStickerTile::leaveEvent(QEvent *event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void VideoStickerTile::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hovered_) p.fillPath(rounded(QRectF((width() - 48) / 2.0, 0, 48, 54), 7), accent(0.10));
    // One line: a long name in a smaller face down to 8 pixels, elided only beyond that.
    QFont face = font();
    for (double size = face.pixelSize() > 0 ? face.pixelSize() : QFontInfo(face).pixelSize();
         size > 8 && QFontMetrics(face).horizontalAdvance(text()) > width(); --size)
        face.setPixelSize(int(size - 1));
    const QFontMetrics metrics(face);
    const int top = (height() - 30 - 5 - QFontMetrics(font()).height()) / 2;
    const QRectF art((width() - 30) / 2.0, top, 30, 30);
    if (artwork_) artwork_(p, art);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(face);
    p.drawText(QRect(0, top + 35, width(), QFontMetrics(font()).height()), Qt::AlignCenter,
               metrics.elidedText(text(), Qt::ElideRight, width()));
}

VideoStickerPicker::VideoStickerPicker(VideoEditorModel *editor, VideoStickerLibrary *library, QWidget *parent)
    : QFrame(parent, Qt::Popup), editor_(editor), library_(library) {
    setObjectName(QStringLiteral("video.sticker.picker"));
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(344);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, WorkspaceTheme::current(ThemeColor::windowBackground));
    setPalette(pal);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto *header = new QHBoxLayout();
    header->addWidget(makeLabel(video(VideoUIKey::sticker_pickerTitle), AppFonts::emphasis(), this));
    header->addStretch(1);
    header->addWidget(
        makeLabel(video(VideoUIKey::sticker_pickerHint), AppFonts::caption(), this, {TextTone::secondary}));
    column->addLayout(header);

    // A segmented control: one checkable segment per category.
    auto *segments = new QWidget(this);
    segments->setAccessibleName(video(VideoUIKey::sticker_category));
    auto *segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    segments_ = new QButtonGroup(this);
    segments_->setExclusive(true);
    for (auto category : allVideoStickerCategories()) {
        auto *segment = new QToolButton(segments);
        segment->setText(title(category));
        segment->setCheckable(true);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        segment->setObjectName(QStringLiteral("video.sticker.segment.%1").arg(int(category)));
        segments_->addButton(segment, int(category));
        segmentRow->addWidget(segment);
    }
    connect(segments_, &QButtonGroup::idClicked, this, [this](int id) { setCategory(VideoStickerCategory(id)); });
    column->addWidget(segments);

    area_ = new QStackedWidget(this);
    area_->setFixedHeight(202);
    auto *scroll = new QScrollArea(area_);
    scroll->setObjectName(QStringLiteral("video.sticker.grid"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    grid_ = new QWidget(scroll);
    gridLayout_ = new QGridLayout(grid_);
    gridLayout_->setContentsMargins(0, 4, 0, 4);
    gridLayout_->setVerticalSpacing(8);
    // Five columns of 56 beside the scroll bar: the tiles' own margins part them.
    gridLayout_->setHorizontalSpacing(2);
    gridLayout_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    scroll->setWidget(grid_);
    area_->addWidget(scroll);
    empty_ = new QWidget(area_);
    auto *emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setSpacing(10);
    emptyColumn->addStretch(1);
    auto *symbol = new QLabel(empty_);
    symbol->setPixmap(symbolPixmap(QStringLiteral("photo.badge.plus"), 26, accent(), devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(symbol);
    auto *emptyTitle = makeLabel(video(VideoUIKey::sticker_emptyTitle), AppFonts::body(), empty_);
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyTitle);
    auto *emptyHint =
        makeLabel(video(VideoUIKey::sticker_emptyHint), AppFonts::caption(), empty_, {TextTone::secondary, true});
    emptyHint->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyHint);
    emptyColumn->addStretch(1);
    area_->addWidget(empty_);
    column->addWidget(area_);

    error_ = makeLabel({}, AppFonts::caption(), this, {TextTone::secondary, true});
    column->addWidget(error_);
    status_ = makeLabel({}, AppFonts::caption(), this, {TextTone::secondary, true});
    status_->setObjectName(QStringLiteral("video.sticker.status"));
    column->addWidget(status_);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: rgba(127,127,127,102);"));
    column->addWidget(divider);
    auto *actions = new QHBoxLayout();
    auto *import = new QToolButton(this);
    import->setObjectName(QStringLiteral("video.sticker.import"));
    import->setText(video(VideoUIKey::sticker_import));
    import->setIcon(symbolIcon(QStringLiteral("plus"), palette().color(QPalette::ButtonText)));
    import->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(import, &QToolButton::clicked, this, [this] {
        if (importImage) importImage();
    });
    auto *paste = new QToolButton(this);
    paste->setObjectName(QStringLiteral("video.sticker.paste"));
    paste->setText(video(VideoUIKey::sticker_paste));
    paste->setIcon(symbolIcon(QStringLiteral("doc.on.clipboard"), palette().color(QPalette::ButtonText)));
    paste->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(paste, &QToolButton::clicked, this, [this] {
        if (pasteImage) pasteImage();
    });
    actions->addWidget(import);
    actions->addWidget(paste);
    actions->addStretch(1);
    column->addLayout(actions);
    column->addWidget(
        makeLabel(video(VideoUIKey::sticker_formats), AppFonts::caption(), this, {TextTone::secondary, true}));

    if (library_)
        connect(library_, &VideoStickerLibrary::changed, this, [this] {
            rebuild();
            refreshLines();
        });
    if (editor_) connect(editor_, &VideoEditorModel::changed, this, &VideoStickerPicker::refreshLines);
    setCategory(VideoStickerCategory::common);
}

void VideoStickerPicker::present(QWidget *anchor) {
    category_ = VideoStickerCategory::common;
    if (auto *segment = segments_->button(int(category_))) segment->setChecked(true);
    // The rescan rebuilds the grid when the library tells it changed.
    if (library_) library_->reload();
    rebuild();
    refreshLines();
    placeBelow(this, anchor);
}

void VideoStickerPicker::setCategory(VideoStickerCategory category) {
    category_ = category;
    if (auto *segment = segments_->button(int(category))) segment->setChecked(true);
    rebuild();
}

std::vector<VideoStickerTile *> VideoStickerPicker::tiles() const {
    std::vector<VideoStickerTile *> out;
    if (showsEmptyState()) return out;
    for (int i = 0; i < gridLayout_->count(); ++i)
        if (auto *tile = qobject_cast<VideoStickerTile *>(gridLayout_->itemAt(i)->widget())) out.push_back(tile);
    return out;
}

bool VideoStickerPicker::showsEmptyState() const {
    return area_->currentWidget() == empty_;
}

void VideoStickerPicker::rebuild() {
    while (QLayoutItem *item = gridLayout_->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const bool custom = category_ == VideoStickerCategory::custom;
    if (custom && (!library_ || library_->assets().empty())) {
        area_->setCurrentWidget(empty_);
        return;
    }
    area_->setCurrentIndex(0);
    int index = 0;
    auto place = [&](VideoStickerTile *tile) {
        // Five fixed columns of 56 points, each tile centred in its column.
        auto *cell = tile;
        gridLayout_->addWidget(cell, index / 5, index % 5, Qt::AlignCenter);
        ++index;
    };
    const QColor coral = overlayColor(VideoOverlayColor::coral);
    for (auto doodle : stickers(category_)) {
        auto *tile = new VideoStickerTile(
            DoodleStickers::title(doodle),
            [doodle, coral](QPainter &p, const QRectF &r) { DoodleStickers::draw(p, doodle, r, coral); }, grid_);
        connect(tile, &QAbstractButton::clicked, this, [this, doodle] {
            if (editor_ && editor_->addOverlay(VideoOverlayKind::sticker, doodle)) hide();
        });
        place(tile);
    }
    for (auto sticker : templates(category_)) {
        auto *tile = new VideoStickerTile(
            title(sticker),
            [sticker, coral](QPainter &p, const QRectF &r) { drawVideoStickerTemplate(p, sticker, r, coral); }, grid_);
        connect(tile, &QAbstractButton::clicked, this, [this, sticker] {
            if (editor_ && editor_->addOverlay(VideoOverlayKind::sticker, DoodleSticker::star, sticker)) hide();
        });
        place(tile);
    }
    if (custom && library_) {
        for (const auto &asset : library_->assets()) {
            const QImage thumbnail = asset.thumbnail;
            auto *tile = new VideoStickerTile(
                asset.title,
                [thumbnail](QPainter &p, const QRectF &r) {
                    QPainterPath back;
                    back.addRoundedRect(r, 4, 4);
                    QColor grey(Qt::gray);
                    grey.setAlphaF(0.12f);
                    p.fillPath(back, grey);
                    if (thumbnail.isNull()) return;
                    const QSizeF fitted = QSizeF(thumbnail.size()).scaled(r.size(), Qt::KeepAspectRatio);
                    const QRectF at(r.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
                    p.setRenderHint(QPainter::SmoothPixmapTransform);
                    p.drawImage(at, thumbnail);
                },
                grid_);
            tile->setObjectName(QStringLiteral("video.sticker.user"));
            const QString url = asset.url;
            connect(tile, &QAbstractButton::clicked, this, [this, url] { insertCustomSticker(url); });
            tile->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(tile, &QWidget::customContextMenuRequested, tile, [this, tile, url](const QPoint &at) {
                QMenu menu(tile);
                menu.addAction(symbolIcon(QStringLiteral("trash"), palette().color(QPalette::WindowText)),
                               video(VideoUIKey::sticker_trash), this, [this, url] {
                                   if (library_) library_->remove(url);
                               });
                menu.exec(tile->mapToGlobal(at));
            });
            place(tile);
        }
    }
    for (int c = 0; c < 5; ++c) gridLayout_->setColumnMinimumWidth(c, 56);
}

void VideoStickerPicker::refreshLines() {
    const QString error = library_ ? library_->error() : QString();
    error_->setText(error);
    error_->setVisible(!error.isEmpty());
    const QString status = editor_ ? editor_->status() : QString();
    // At most two lines; the whole text stays in the tooltip.
    const QFontMetrics metrics(status_->font());
    QString shown = status;
    const int room = 344 - 32;
    if (metrics.boundingRect(QRect(0, 0, room, 10000), Qt::TextWordWrap, status).height() > 2 * metrics.lineSpacing()) {
        while (!shown.isEmpty() &&
               metrics.boundingRect(QRect(0, 0, room, 10000), Qt::TextWordWrap, shown + QStringLiteral("…")).height() >
                   2 * metrics.lineSpacing())
            shown.chop(1);
        shown += QStringLiteral("…");
    }
    status_->setText(shown);
    status_->setToolTip(shown == status ? QString() : status);
    status_->setVisible(!status.isEmpty());
    if (isVisible()) adjustSize();
}

void VideoStickerPicker::insertCustomSticker(const QString &url) {
    if (!editor_) return;
    if (editor_->canAddOverlay()) {
        try {
            editor_->addImageOverlay(loadOverlayImage(url));
        } catch (const std::exception &error) {
            editor_->setStatus(video(VideoUIKey::error_addImage) + L10n::describe(error));
        }
    }
    if (editor_->status().isEmpty()) hide();
}

} // namespace tessaron
