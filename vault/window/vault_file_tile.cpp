#include "vault/window/vault_file_tile.h"

#include "localization/generated/vault_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QApplication>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>

namespace tessaron::vault {

namespace {

// The type the extension names, or none: a record without a file, or an
// extension no type claims, fails every test.
QMimeType typeOf(const VaultRecord &record) {
    if (!record.file || record.file->fileExtension.isEmpty()) return {};
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + record.file->fileExtension,
                                                           QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return {};
    return type;
}

bool conformsTo(const QMimeType &type, QLatin1StringView group) {
    if (!type.isValid()) return false;
    if (type.name().startsWith(group)) return true;
    for (const QString &parent : type.allAncestors())
        if (parent.startsWith(group)) return true;
    return false;
}

// Archives by their own types: office documents inherit zip in the shared
// database yet are documents to a user.
bool isArchive(const QMimeType &type) {
    static const QStringList archives{
        QStringLiteral("application/zip"),
        QStringLiteral("application/x-tar"),
        QStringLiteral("application/gzip"),
        QStringLiteral("application/x-compressed-tar"),
        QStringLiteral("application/x-bzip2"),
        QStringLiteral("application/x-bzip2-compressed-tar"),
        QStringLiteral("application/x-xz"),
        QStringLiteral("application/x-xz-compressed-tar"),
        QStringLiteral("application/x-7z-compressed"),
        QStringLiteral("application/vnd.rar"),
        QStringLiteral("application/x-rar"),
        QStringLiteral("application/zstd"),
        QStringLiteral("application/x-zstd-compressed-tar"),
        QStringLiteral("application/x-lzma"),
        QStringLiteral("application/x-cpio"),
        QStringLiteral("application/x-apple-diskimage"),
    };
    if (!type.isValid()) return false;
    for (const QString &name : archives)
        if (type.name() == name || type.aliases().contains(name)) return true;
    return false;
}

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

} // namespace

bool isPlayableMedia(const VaultRecord &record) {
    if (record.isImage()) return false;
    const QMimeType type = typeOf(record);
    return conformsTo(type, QLatin1StringView("video/")) || conformsTo(type, QLatin1StringView("audio/"));
}

QString vaultFileCategory(const VaultRecord &record) {
    if (record.isImage()) return QStringLiteral("photo");
    const QMimeType type = typeOf(record);
    if (conformsTo(type, QLatin1StringView("image/"))) return QStringLiteral("photo");
    if (conformsTo(type, QLatin1StringView("video/"))) return QStringLiteral("film");
    if (conformsTo(type, QLatin1StringView("audio/"))) return QStringLiteral("waveform");
    if (type.isValid() && type.inherits(QStringLiteral("application/pdf"))) return QStringLiteral("doc.richtext");
    if (isArchive(type)) return QStringLiteral("doc.zipper");
    return QStringLiteral("doc");
}

QString detailLabel(const VaultRecord &record) {
    QString kind;
    if (record.isImage())
        kind = QStringLiteral("PNG");
    else if (!record.file->fileExtension.isEmpty())
        kind = record.file->fileExtension.toUpper();
    else
        kind = L10n::vault(VaultUIKey::file_generic);
    return kind + QStringLiteral(" \u00B7 ") + L10n::bytes(record.byteCount, ByteCountStyle::binary);
}

QString vaultExportFileName(const VaultRecord &record) {
    QString cleaned = record.name;
    cleaned.replace(u'/', u'-').replace(u':', u'-');
    const QString extension = record.isImage() ? QStringLiteral("png") : record.file->fileExtension;
    if (extension.isEmpty()) return cleaned;
    if (cleaned.toLower().endsWith(u'.' + extension)) return cleaned;
    return cleaned + u'.' + extension;
}

int VaultFileTileDelegate::cellHeight() {
    const QFontMetrics name(AppFonts::Points::body()), detail(AppFonts::Points::caption());
    return kTileHeight + 9 + name.height() + 4 + detail.height() + 6;
}

QSize VaultFileTileDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const {
    return {width_, cellHeight()};
}

void VaultFileTileDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QPalette &palette = option.palette;
    const QColor ink = palette.color(QPalette::Text);
    const QColor secondary = palette.color(QPalette::PlaceholderText);
    const QRect cell = option.rect.adjusted(0, 2, 0, -2);
    const QRectF tile(cell.left(), cell.top(), cell.width(), kTileHeight);

    QPainterPath shape;
    shape.addRoundedRect(tile, 9, 9);
    painter->fillPath(shape, withAlpha(ink, 0.035));
    const bool selected = option.state & QStyle::State_Selected;
    const bool hovered = option.state & QStyle::State_MouseOver;
    if (selected || hovered || (option.state & QStyle::State_HasFocus)) {
        painter->setPen(QPen(withAlpha(palette.color(QPalette::Highlight), selected ? 1.0 : 0.5), selected ? 2 : 1));
        painter->drawPath(shape);
    }

    const QImage thumbnail = index.data(kRoleThumbnail).value<QImage>();
    const double dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    if (!thumbnail.isNull()) {
        painter->save();
        painter->setClipPath(shape);
        const QRectF room = tile.adjusted(9, 9, -9, -9);
        QSizeF size = QSizeF(thumbnail.size()).scaled(room.size(), Qt::KeepAspectRatio);
        const QRectF target(room.center().x() - size.width() / 2, room.center().y() - size.height() / 2, size.width(),
                            size.height());
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(target, thumbnail);
        painter->restore();

        // The "view" capsule over the blurred picture.
        painter->setFont(AppFonts::Points::body());
        const QFontMetrics metrics = painter->fontMetrics();
        const QString label = L10n::vault(VaultUIKey::file_view);
        const int symbol = metrics.height();
        const int width = symbol + 5 + metrics.horizontalAdvance(label) + 2 + 20;
        const int height = metrics.height() + 10;
        const QRectF capsule(tile.center().x() - width / 2.0, tile.center().y() - height / 2.0, width, height);
        QPainterPath pill;
        pill.addRoundedRect(capsule, height / 2.0, height / 2.0);
        painter->fillPath(pill, withAlpha(palette.color(QPalette::Window), 0.82));
        painter->drawPixmap(QPointF(capsule.left() + 10, capsule.top() + 5),
                            symbolPixmap(QStringLiteral("eye.slash"), symbol, ink, dpr));
        painter->setPen(ink);
        painter->drawText(QRectF(capsule.left() + 10 + symbol + 5, capsule.top(), metrics.horizontalAdvance(label) + 2,
                                 capsule.height()),
                          Qt::AlignVCenter | Qt::AlignLeft, label);
    } else {
        // The kind's symbol and whether it plays here; a longer state wraps
        // onto a second line rather than losing its end.
        const int symbolSize = 34;
        painter->setFont(AppFonts::Points::caption());
        const QFontMetrics metrics = painter->fontMetrics();
        const QString state = index.data(kRoleState).toString();
        const int lock = metrics.height();
        const int room = int(tile.width()) - 20 - lock - 4;
        const QRect measured =
            metrics.boundingRect(QRect(0, 0, room, 4 * metrics.lineSpacing()), Qt::TextWordWrap, state);
        const int textWidth = std::min(room, measured.width() + 2);
        const int textHeight = std::min(measured.height(), 2 * metrics.lineSpacing());
        const int column = symbolSize + (state.isEmpty() ? 0 : 12 + textHeight);
        const double top = tile.center().y() - column / 2.0;
        painter->drawPixmap(QPointF(tile.center().x() - symbolSize / 2.0, top),
                            symbolPixmap(index.data(kRoleSymbol).toString(), symbolSize, secondary, dpr));
        if (!state.isEmpty()) {
            const double line = top + symbolSize + 12;
            const double left = tile.center().x() - (lock + 4 + textWidth) / 2.0;
            painter->drawPixmap(QPointF(left, line), symbolPixmap(QStringLiteral("lock.fill"), lock, secondary, dpr));
            painter->setPen(secondary);
            painter->drawText(QRectF(left + lock + 4, line, textWidth, textHeight), Qt::TextWordWrap | Qt::AlignLeft,
                              state);
        }
    }

    // Name, one line, and the detail line under the tile.
    painter->setFont(AppFonts::Points::body());
    const QFontMetrics nameMetrics = painter->fontMetrics();
    const QRect nameRect(cell.left() + 2, int(tile.bottom()) + 9, cell.width() - 4, nameMetrics.height());
    painter->setPen(ink);
    painter->drawText(
        nameRect, Qt::AlignLeft | Qt::AlignVCenter,
        nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, nameRect.width()));
    const QString detail = index.data(kRoleDetail).toString();
    if (!detail.isEmpty()) {
        painter->setFont(AppFonts::Points::caption());
        const QFontMetrics detailMetrics = painter->fontMetrics();
        const QRect detailRect(nameRect.left(), nameRect.bottom() + 4, nameRect.width(), detailMetrics.height());
        painter->setPen(secondary);
        painter->drawText(detailRect, Qt::AlignLeft | Qt::AlignVCenter,
                          detailMetrics.elidedText(detail, Qt::ElideRight, detailRect.width()));
    }
    painter->restore();
}

} // namespace tessaron::vault
