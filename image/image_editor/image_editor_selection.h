#pragma once

// The selection of one image editor's document: the primary piece (the one
// the annotation canvas shows and the inspector edits) and the selected
// group it belongs to. Choosing another primary piece ends the canvas's text
// editing and has the editor model load it into the canvas.

#include "image/document/image_document.h"

#include <QObject>
#include <QUuid>

#include <set>

namespace tessaron {

class ImageEditorModel;

class ImageEditorSelection : public QObject {
    Q_OBJECT
  public:
    explicit ImageEditorSelection(ImageEditorModel &model);

    QUuid selectedID() const { return selectedID_; }
    const std::set<QUuid> &selectedIDs() const { return selectedIDs_; }
    // The primary piece (the first piece when its id is gone) and its place.
    const ImagePiece &selectedPiece() const;
    int selectedIndex() const;

    // The piece alone.
    void select(const QUuid &pieceID);
    // By the filmstrip and board: `toggle` adds or drops the piece (the last
    // one stays); `preserveGroup` keeps a group the piece is in.
    void selectPiece(const QUuid &id, bool toggle, bool preserveGroup);
    // The document's pieces among `ids`, the first of them primary.
    void selectPieces(const std::set<QUuid> &ids);

    // After the document changed: ids of pieces that went are dropped, the
    // group is never empty and holds the primary piece. Announces the result.
    void normalize();
    // Set by the model's own edits, without announcing (removal picks the next piece).
    void assign(const QUuid &primary, std::set<QUuid> group);

  signals:
    void changed();

  private:
    ImageEditorModel &model_;
    QUuid selectedID_;
    std::set<QUuid> selectedIDs_;
};

} // namespace tessaron
