#pragma once

// PDF documents (imported documents' pages, the studio's printed pages)
// without Qt's PDF library in the program: the documents live in
// lib/tessaron/libtessaron-pdf.so (modules.h), loaded with the first one.

#include "core/on_demand_libraries.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace tessaron::platform {

class PdfDocument {
  public:
    enum class Status {
        ready,
        locked,     // encrypted, and no password given
        unreadable, // not a PDF, damaged, or of a kind not read
    };
    virtual ~PdfDocument() = default;

    // Reads `bytes` (kept by the document), waiting in an event loop of its
    // own while the document says it is loading: a thread of its own, or a
    // program of its own.
    virtual Status read(const QByteArray &bytes) = 0;
    // The same without waiting: `settled` runs once the document is read,
    // at once or from the event loop, never after the document is gone.
    virtual void read(const QByteArray &bytes, std::function<void(Status)> settled) = 0;
    virtual void close() = 0;

    virtual int pageCount() const = 0;
    virtual QSizeF pagePointSize(int page) const = 0;
    // The page drawn at `pixels`; null when it cannot be.
    virtual QImage render(int page, const QSize &pixels) = 0;
    virtual QString pageText(int page) = 0;
    // A view of the pages one under another, each as wide as the view,
    // without margins or gaps between them; made on the first call as a
    // child of `parent`, it belongs to its parent.
    virtual QWidget *pagesView(QWidget *parent) = 0;
};

// A fresh document; nothing and `failure` set when the module or the
// libraries it needs cannot be loaded. Any thread; the module loads once and
// every later call answers the same.
std::unique_ptr<PdfDocument> newPdfDocument(std::optional<LibraryLoadFailure> *failure = nullptr);

} // namespace tessaron::platform

// The module's entry point, looked up by newPdfDocument().
extern "C" {
using TessaronPdfDocumentEntry = tessaron::platform::PdfDocument *(*)();
}
