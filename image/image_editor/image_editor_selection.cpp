#include "image/image_editor/image_editor_selection.h"

#include "image/image_editor/image_editor_model.h"

#include <algorithm>

namespace tessaron {

ImageEditorSelection::ImageEditorSelection(ImageEditorModel &model) : model_(model) {
    selectedID_ = model_.document().pieces.front().id;
    selectedIDs_ = {selectedID_};
}

const ImagePiece &ImageEditorSelection::selectedPiece() const {
    const auto &pieces = model_.document().pieces;
    for (const ImagePiece &p : pieces)
        if (p.id == selectedID_) return p;
    return pieces.front();
}

int ImageEditorSelection::selectedIndex() const {
    const auto &pieces = model_.document().pieces;
    for (size_t i = 0; i < pieces.size(); ++i)
        if (pieces[i].id == selectedID_) return int(i);
    return 0;
}

void ImageEditorSelection::assign(const QUuid &primary, std::set<QUuid> group) {
    selectedID_ = primary;
    selectedIDs_ = std::move(group);
}

void ImageEditorSelection::normalize() {
    const auto &pieces = model_.document().pieces;
    std::set<QUuid> ids;
    for (const ImagePiece &p : pieces) ids.insert(p.id);
    std::set<QUuid> kept;
    for (const QUuid &id : selectedIDs_)
        if (ids.count(id)) kept.insert(id);
    selectedIDs_ = kept;
    if (!ids.count(selectedID_)) selectedID_ = pieces.front().id;
    if (selectedIDs_.empty()) selectedIDs_ = {selectedID_};
    if (!selectedIDs_.count(selectedID_))
        for (const ImagePiece &p : pieces)
            if (selectedIDs_.count(p.id)) {
                selectedID_ = p.id;
                break;
            }
    emit changed();
}

void ImageEditorSelection::select(const QUuid &pieceID) {
    model_.commitCanvasText();
    bool found = false;
    for (const ImagePiece &p : model_.document().pieces) found = found || p.id == pieceID;
    if (!found || (pieceID == selectedID_ && selectedIDs_ == std::set<QUuid>{pieceID})) return;
    selectedIDs_ = {pieceID};
    if (pieceID != selectedID_) model_.makePrimary(pieceID);
    emit changed();
}

void ImageEditorSelection::selectPiece(const QUuid &id, bool toggle, bool preserveGroup) {
    const auto &pieces = model_.document().pieces;
    if (std::none_of(pieces.begin(), pieces.end(), [&](const ImagePiece &p) { return p.id == id; })) return;
    if (toggle) {
        if (selectedIDs_.count(id) && selectedIDs_.size() > 1) {
            selectedIDs_.erase(id);
            if (id == selectedID_) {
                for (const ImagePiece &p : pieces)
                    if (selectedIDs_.count(p.id)) {
                        model_.makePrimary(p.id);
                        break;
                    }
            }
            emit changed();
            return;
        }
        selectedIDs_.insert(id);
    } else if (!(preserveGroup && selectedIDs_.count(id))) {
        selectedIDs_ = {id};
    }
    if (selectedID_ != id) model_.makePrimary(id);
    emit changed();
}

void ImageEditorSelection::selectPieces(const std::set<QUuid> &ids) {
    const auto &pieces = model_.document().pieces;
    std::set<QUuid> valid;
    for (const ImagePiece &p : pieces)
        if (ids.count(p.id)) valid.insert(p.id);
    if (valid.empty()) return;
    for (const ImagePiece &p : pieces)
        if (valid.count(p.id)) {
            selectPiece(p.id, false, false);
            break;
        }
    selectedIDs_ = valid;
    emit changed();
}

} // namespace tessaron
