#include "library/page/library_tile_delegate.h"

#include "library/page/library_entry_model.h"
#include "library/page/library_grid_view.h"
#include "library/page/library_page_style.h"
#include "appearance/theme.h"
#include "library/page/library_thumbnail_loader.h"
#include "localization/count_text.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tessaron {

LibraryTileDelegate::LibraryTileDelegate(LibraryGridView *view, LibraryEntryModel *model,
                                         LibraryThumbnailLoader *thumbnails, QObject *parent)
    : QStyledItemDelegate(parent), view_(view), model_(model), thumbnails_(thumbnails) {}

QSize LibraryTileDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const {
    if (model_->row(index.row()).kind == LibraryEntryModel::RowKind::header) return view_->headerSize();
    return view_->listMode() ? view_->rowSize() : view_->tileSize();
}

QString LibraryTileDelegate::stateText(const LibraryEntry &entry, bool writeFailed) {
    if (writeFailed) return L10n::image(ImageUIKey::ocr_saveFailed);
    if (const auto status = entry.statusText()) return *status;
    if (!entry.ocr.isEmpty()) return L10n::image(ImageUIKey::library_recognized);
    return L10n::image(ImageUIKey::filter_unread);
}

void LibraryTileDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (model_->row(index.row()).kind == LibraryEntryModel::RowKind::header)
        paintHeader(p, option.rect, index.row());
    else if (const LibraryEntry *entry = model_->entryAt(index.row()))
        paintTile(p, option.rect, *entry, view_->listMode());
    p->restore();
}

const QPixmap &LibraryTileDelegate::cached(const QString &key, const QSize &size, qreal ratio,
                                           const std::function<void(QPainter *)> &draw) const {
    const QString full = key + QStringLiteral(" @%1").arg(ratio);
    auto found = pieces_.constFind(full);
    if (found != pieces_.cend()) return *found;
    if (pieces_.size() > 32) pieces_.clear(); // sizes and colours of the past
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    {
        QPainter q(&pixmap);
        q.setRenderHint(QPainter::Antialiasing);
        draw(&q);
    }
    return *pieces_.insert(full, pixmap);
}

void LibraryTileDelegate::paintHeader(QPainter *p, const QRect &rect, int row) const {
    const LibraryDaySection *section = model_->sectionAt(row);
    if (!section) return;
    const QColor text = QApplication::palette().color(QPalette::WindowText);
    const QRect inner = rect.adjusted(4, 0, -4, 0);
    p->setFont(AppFonts::Points::heading());
    p->setPen(text);
    p->drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, LibraryEntryModel::dayTitle(section->day));
    p->setFont(AppFonts::Points::caption());
    p->setPen(LibraryPageStyle::secondaryText());
    p->drawText(inner, Qt::AlignRight | Qt::AlignVCenter, L10n::count(ImageUIKey::library_imageCount, section->count));
}

void paintPhotoGlyph(QPainter *p, const QRectF &area, const QColor &color) {
    const double side = std::min(28.0, std::min(area.width(), area.height()) * 0.5);
    const QRectF frame(area.center().x() - side / 2, area.center().y() - side * 0.4, side, side * 0.8);
    p->save();
    QPen pen(color, 1.5);
    p->setPen(pen);
    p->setBrush(Qt::NoBrush);
    p->drawRoundedRect(frame, 3, 3);
    QPainterPath hills;
    hills.moveTo(frame.left() + 3, frame.bottom() - 3);
    hills.lineTo(frame.left() + side * 0.38, frame.top() + side * 0.38);
    hills.lineTo(frame.left() + side * 0.6, frame.bottom() - side * 0.25);
    hills.lineTo(frame.left() + side * 0.75, frame.top() + side * 0.48);
    hills.lineTo(frame.right() - 3, frame.bottom() - 3);
    p->drawPath(hills);
    p->drawEllipse(QPointF(frame.right() - side * 0.25, frame.top() + side * 0.22), side * 0.07, side * 0.07);
    p->restore();
}

void LibraryTileDelegate::paintThumbnail(QPainter *p, const QRectF &area, const LibraryEntry &entry) const {
    const QImage image = thumbnails_->thumbnail(entry);
    const QColor well = LibraryPageStyle::well();
    QColor glyph = QApplication::palette().color(QPalette::WindowText);
    glyph.setAlphaF(0.3f);
    const QSizeF offset(area.left() - std::floor(area.left()), area.top() - std::floor(area.top()));
    const QRectF local(QPointF(offset.width(), offset.height()), area.size());
    const QSize extent(int(std::ceil(local.right())), int(std::ceil(local.bottom())));
    const bool empty = image.isNull();
    const QString key = QStringLiteral("well %1 %2 %3 %4 %5 %6")
                            .arg(local.x())
                            .arg(local.y())
                            .arg(area.width())
                            .arg(area.height())
                            .arg(well.name(QColor::HexArgb), empty ? glyph.name(QColor::HexArgb) : QString());
    p->drawPixmap(QPointF(std::floor(area.left()), std::floor(area.top())),
                  cached(key, extent, p->device()->devicePixelRatioF(), [&](QPainter *q) {
                      QPainterPath path;
                      path.addRoundedRect(local, 5, 5);
                      q->fillPath(path, well);
                      if (empty) paintPhotoGlyph(q, local, glyph);
                  }));
    if (!empty) {
        QPainterPath clip;
        clip.addRoundedRect(area, 5, 5);
        const QSizeF fitted = QSizeF(image.size()).scaled(area.size(), Qt::KeepAspectRatio);
        const QRectF target(area.center().x() - fitted.width() / 2, area.center().y() - fitted.height() / 2,
                            fitted.width(), fitted.height());
        p->save();
        p->setClipPath(clip);
        p->setRenderHint(QPainter::SmoothPixmapTransform);
        p->drawImage(target, image);
        p->restore();
    }
    // Badge: long image first, then the favourite star.
    const bool longImage = entry.width * 2 < entry.height;
    if (!longImage && !entry.isFavorite()) return;
    const QColor ink = QApplication::palette().color(QPalette::WindowText);
    QString badge;
    if (longImage) badge = L10n::image(ImageUIKey::library_longImage);
    p->setFont(AppFonts::Points::caption());
    const QFontMetrics fm(p->font());
    const int starSide = fm.height() - 2;
    const QIcon star = entry.isFavorite() ? LibraryPageStyle::symbol(QStringLiteral("star.fill"), ink) : QIcon();
    if (entry.isFavorite() && star.isNull())
        badge += (badge.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("★");
    const int textWidth = badge.isEmpty() ? 0 : fm.horizontalAdvance(badge);
    const int starWidth = star.isNull() ? 0 : starSide + (textWidth > 0 ? 4 : 0);
    const QRectF box(area.right() - 4 - textWidth - starWidth - 8, area.top() + 4, textWidth + starWidth + 8,
                     fm.height() + 4);
    QPainterPath path;
    path.addRoundedRect(box, 4, 4);
    QColor material = LibraryPageStyle::surface();
    material.setAlphaF(0.85f);
    p->fillPath(path, material);
    p->setPen(ink);
    const QRectF inner = box.adjusted(4, 0, -4, 0);
    if (textWidth > 0)
        p->drawText(QRectF(inner.left(), inner.top(), textWidth, inner.height()), Qt::AlignCenter, badge);
    if (!star.isNull())
        star.paint(p, QRect(int(inner.right()) - starSide, int(inner.center().y()) - starSide / 2, starSide, starSide));
}

void LibraryTileDelegate::paintTile(QPainter *p, const QRect &rect, const LibraryEntry &entry, bool compact) const {
    const bool selected = isSelected && isSelected(entry.id);
    const bool writeFailed = hasFailedWrite && hasFailedWrite(entry.id);
    const QColor surface = LibraryPageStyle::surface();
    QColor border = QApplication::palette().color(QPalette::WindowText);
    border.setAlphaF(0.06f);
    const QPen pen = selected ? QPen(LibraryPageStyle::accent(), 1.5) : QPen(border, 0.5);
    const QString key = QStringLiteral("card %1 %2 %3 %4 %5")
                            .arg(rect.width())
                            .arg(rect.height())
                            .arg(surface.name(QColor::HexArgb), pen.color().name(QColor::HexArgb))
                            .arg(pen.widthF());
    p->drawPixmap(rect.topLeft(), cached(key, rect.size(), p->device()->devicePixelRatioF(), [&](QPainter *q) {
                      QPainterPath frame;
                      frame.addRoundedRect(QRectF(QPointF(0, 0), rect.size()).adjusted(0.75, 0.75, -0.75, -0.75), 8, 8);
                      q->fillPath(frame, surface);
                      q->setPen(pen);
                      q->setBrush(Qt::NoBrush);
                      q->drawPath(frame);
                  }));

    const QRectF content = QRectF(rect).adjusted(8, 8, -8, -8);
    QRectF thumb, texts;
    if (compact) {
        thumb = QRectF(content.left(), content.center().y() - 26, 80, 52);
        texts = QRectF(thumb.right() + 12, content.top(), content.right() - thumb.right() - 12, content.height());
    } else {
        thumb = QRectF(content.left(), content.top(), content.width(), 132);
        texts = QRectF(content.left(), thumb.bottom() + 8, content.width(), content.bottom() - thumb.bottom() - 8);
    }
    paintThumbnail(p, thumb, entry);

    QStringList lines;
    QList<QFont> fonts;
    lines << entry.displayTitle();
    fonts << AppFonts::Points::body();
    lines << QStringLiteral("%1 × %2 · %3").arg(entry.width).arg(entry.height).arg(stateText(entry, writeFailed));
    fonts << AppFonts::Points::caption();
    if (!writeFailed && entry.tagProcessing && *entry.tagProcessing != LibraryTagStatus::complete)
        if (const auto tags = entry.tagStatusText()) {
            lines << *tags;
            fonts << AppFonts::Points::caption();
        }
    if (compact && !entry.ocr.isEmpty()) {
        lines << entry.ocr.left(400).simplified();
        fonts << AppFonts::Points::caption();
    }
    const QColor primary = QApplication::palette().color(QPalette::WindowText);
    double height = -LibraryGridView::kTextSpacing;
    for (const QFont &font : fonts) height += QFontMetrics(font).height() + LibraryGridView::kTextSpacing;
    // A list row centres its lines beside the thumbnail; a card starts them under it.
    double y = compact ? texts.top() + std::max(0.0, (texts.height() - height) / 2) : texts.top();
    for (int i = 0; i < lines.size(); ++i) {
        p->setFont(fonts[i]);
        const QFontMetrics fm(fonts[i]);
        if (y + fm.height() > texts.bottom() + 0.5) break;
        p->setPen(i == 0 ? primary : LibraryPageStyle::secondaryText());
        p->drawText(QRectF(texts.left(), y, texts.width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    fm.elidedText(lines[i], Qt::ElideRight, int(texts.width())));
        y += fm.height() + LibraryGridView::kTextSpacing;
    }
}

} // namespace tessaron
