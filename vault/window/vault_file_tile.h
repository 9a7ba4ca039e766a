#pragma once

#include "vault/store/vault_record.h"

#include <QStyledItemDelegate>

namespace tessaron::vault {

// How a record is described wherever it is listed. None of these store or
// decode anything.

// Plays as video or sound in the vault's own player.
bool isPlayableMedia(const VaultRecord &record);
// The symbol name for the record's kind ("photo", "film", "waveform",
// "doc.richtext", "doc.zipper" or "doc").
QString vaultFileCategory(const VaultRecord &record);
// Kind · size, e.g. "PDF · 2.5 MiB".
QString detailLabel(const VaultRecord &record);
// The name proposed when the record leaves the vault: "/" and ":" become
// "-", and the extension is added unless the name already ends in it.
QString vaultExportFileName(const VaultRecord &record);

// Paints the browser's tiles: a record's blurred thumbnail under a "view"
// label, or its kind's symbol with its encrypted state, then its name and
// detail line; a folder with the folder symbol and its name.
class VaultFileTileDelegate : public QStyledItemDelegate {
    Q_OBJECT

  public:
    // Item data the delegate reads.
    static constexpr int kRoleSymbol = Qt::UserRole + 10;    // QString, the symbol without a thumbnail
    static constexpr int kRoleDetail = Qt::UserRole + 11;    // QString, the second line
    static constexpr int kRoleThumbnail = Qt::UserRole + 12; // QImage, when the record shows as a picture
    static constexpr int kRoleState = Qt::UserRole + 13;     // QString, "Encrypted" or its playable form
    static constexpr int kTileHeight = 128;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The height of a whole cell: the tile, the name and the detail line.
    static int cellHeight();
    // The grid's column width, set as the grid is laid out.
    void setTileWidth(int width) { width_ = width; }

  private:
    int width_ = 170;
};

} // namespace tessaron::vault
