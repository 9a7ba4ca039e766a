#pragma once

// Every saved card as one "<UUID>.json" file in one private folder, with a
// change notification after each save and delete. Synchronous, stateless
// besides its folder, usable from any thread.

#include "cards/document/capture_card_document.h"

#include <QStringList>

namespace tessaron {

struct CaptureCardStore {
    QString directory;

    // "cards" beside the chat folder: "Corvane/cards".
    static QString defaultDirectory();

    // Throws CaptureCardError (invalid, storageLimit) or the file error.
    void saveCardDocument(const CaptureCardDocument &document) const;
    // Throws CaptureCardError::invalid for an entry that is no card file of
    // that id, or the file and JSON errors.
    CaptureCardDocument loadCardDocument(const QUuid &id) const;
    // The card files, newest first; empty when the folder does not exist.
    QStringList listCardDocuments() const;
    void deleteCardDocument(const QUuid &id) const;

    QString pathFor(const QUuid &id) const;
};

} // namespace tessaron
