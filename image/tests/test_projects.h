#pragma once

// A project store in a folder of the test program's own, for editor models
// whose saves no test reads back; removed when the program ends.

#include "image/document/image_document_store.h"

#include <QTemporaryDir>

namespace tessaron::testing {

inline ImageDocumentStore &testProjects() {
    static QTemporaryDir folder;
    // Kept to the end: saves may still be queued when the tests finish.
    static ImageDocumentStore *store = new ImageDocumentStore(folder.path() + QStringLiteral("/projects"));
    return *store;
}

} // namespace tessaron::testing
