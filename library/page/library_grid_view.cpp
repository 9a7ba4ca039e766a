#include "library/page/library_grid_view.h"

#include "library/page/library_entry_model.h"
#include "library/page/library_page_style.h"
#include "appearance/theme.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "controls/edit_command.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

namespace tessaron {

namespace {
constexpr int kSpacing = 5; // around each cell: 10 points between tiles
constexpr int kMargin = 18; // the pane's side padding the arrow keys allow for
constexpr int kHeaderHeight = 36;
} // namespace

int LibraryGridView::textColumnHeight(int smallLines) {
    const QFontMetrics title(AppFonts::Points::body()), small(AppFonts::Points::caption());
    return title.height() + smallLines * (kTextSpacing + small.height());
}

int LibraryGridView::tileHeight() {
    // Padding, the thumbnail, then the title, the size and state line and the tag line.
    return 8 + 132 + 8 + textColumnHeight(2) + 8;
}

int LibraryGridView::rowHeight() {
    // A list row adds the start of the recognised text below those lines.
    return 8 + std::max(52, textColumnHeight(3)) + 8;
}

LibraryGridView::LibraryGridView(QWidget *parent) : QListView(parent) {
    setViewMode(QListView::ListMode);
    setUniformItemSizes(false);
    setSpacing(kSpacing);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setAccessibleName(L10n::image(ImageUIKey::library_accessibility));
    verticalScrollBar()->setSingleStep(24);
    setListMode(false);
}

void LibraryGridView::setEntryModel(LibraryEntryModel *model) {
    model_ = model;
    setModel(model);
}

void LibraryGridView::setListMode(bool list) {
    listMode_ = list;
    setFlow(list ? QListView::TopToBottom : QListView::LeftToRight);
    setWrapping(!list);
    updateCellSizes();
    scheduleDelayedItemsLayout();
}

void LibraryGridView::setTileWidth(double width) {
    if (!std::isfinite(width)) width = 190;
    tileWidth_ = std::clamp(width, 150.0, 260.0);
    if (updateCellSizes()) scheduleDelayedItemsLayout();
}

int LibraryGridView::columns(double gridWidth, double tileWidth) {
    const double n = std::floor((gridWidth - kMargin) / (tileWidth + 10));
    if (!std::isfinite(n) || n < 1) return 1;
    return n > 1000 ? 1000 : int(n);
}

int LibraryGridView::columns() const {
    return listMode_ ? 1 : columns(viewport()->width(), tileWidth_);
}

bool LibraryGridView::updateCellSizes() {
    const int width = viewport()->width();
    const int n = columns(width, tileWidth_);
    const int cell = std::max(60, (width - kMargin) / n - 2 * kSpacing);
    const int full = std::max(100, width - kMargin - 2 * kSpacing);
    const QSize tile(cell, tileHeight()), header(full, kHeaderHeight), row(full, rowHeight());
    const bool changed = tile != tileSize_ || header != headerSize_ || row != rowSize_;
    tileSize_ = tile;
    headerSize_ = header;
    rowSize_ = row;
    return changed;
}

bool LibraryGridView::event(QEvent *event) {
    if (event->type() == EditCommandEvent::eventType()) {
        auto *command = static_cast<EditCommandEvent *>(event);
        if (editCommandHandler && editCommandHandler(command)) command->accept();
        return true;
    }
    return QListView::event(event);
}

void LibraryGridView::resizeEvent(QResizeEvent *event) {
    const bool changed = updateCellSizes();
    QListView::resizeEvent(event);
    if (changed) scheduleDelayedItemsLayout();
}

int LibraryGridView::entryRowAt(const QPoint &pos) const {
    const QModelIndex index = indexAt(pos);
    if (!index.isValid() || !model_ || !model_->entryAt(index.row())) return -1;
    return index.row();
}

void LibraryGridView::mousePressEvent(QMouseEvent *event) {
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton) return;
    const int row = entryRowAt(event->position().toPoint());
    if (row >= 0) emit entryPressed(row, event->modifiers());
}

void LibraryGridView::mouseDoubleClickEvent(QMouseEvent *event) {
    // The second press only arms the preview; its release opens it.
    if (event->button() == Qt::LeftButton) doubleClickRow_ = entryRowAt(event->position().toPoint());
}

void LibraryGridView::mouseReleaseEvent(QMouseEvent *event) {
    const int armed = doubleClickRow_;
    doubleClickRow_ = -1;
    if (event->button() != Qt::LeftButton || armed < 0) return;
    if (entryRowAt(event->position().toPoint()) == armed) emit entryActivated(armed);
}

void LibraryGridView::mouseMoveEvent(QMouseEvent *) {
    // No rubber band and no drag: selection belongs to the page.
}

void LibraryGridView::contextMenuEvent(QContextMenuEvent *event) {
    const int row = entryRowAt(event->pos());
    if (row >= 0) emit entryContextMenu(row, event->globalPos());
}

void LibraryGridView::keyPressEvent(QKeyEvent *event) {
    if (keyHandler && keyHandler(event)) {
        event->accept();
        return;
    }
    // Scrolling keys stay the list's; the item-moving ones are the page's.
    switch (event->key()) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        QListView::keyPressEvent(event);
        return;
    default:
        event->ignore();
    }
}

void LibraryGridView::paintEvent(QPaintEvent *event) {
    QListView::paintEvent(event);
    if (!model_ || model_->rowCount() == 0) return;
    // The header of the day at the top stays pinned while its day scrolls.
    const QModelIndex top = indexAt(QPoint(kMargin, kSpacing + 1));
    int row = top.isValid() ? top.row() : -1;
    if (row < 0) {
        const QModelIndex below = indexAt(QPoint(kMargin, kSpacing + kHeaderHeight));
        row = below.isValid() ? below.row() : -1;
    }
    if (row < 0) return;
    const int section = model_->row(row).section;
    const int header = model_->headerRow(section);
    if (visualRect(model_->index(header)).top() >= 0) return; // its own header is in view
    int offset = 0;
    if (section + 1 < int(model_->result().sections.size())) {
        const QRect next = visualRect(model_->index(model_->headerRow(section + 1)));
        if (next.isValid() && next.top() < kHeaderHeight + kSpacing) offset = next.top() - kHeaderHeight - kSpacing;
    }
    QPainter p(viewport());
    const QRect band(0, offset, viewport()->width(), kHeaderHeight + kSpacing);
    p.fillRect(band, LibraryPageStyle::well());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = QRect(kSpacing, offset + kSpacing, headerSize_.width(), kHeaderHeight);
    itemDelegate()->paint(&p, option, model_->index(header));
}

} // namespace tessaron
