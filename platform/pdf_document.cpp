#include "platform/pdf_document.h"

#include "platform/modules.h"

namespace tessaron::platform {

namespace {

struct Loaded {
    TessaronPdfDocumentEntry entry = nullptr;
    std::optional<LibraryLoadFailure> failure;
};

Loaded load() {
    Loaded result;
    if (void *entry = loadModuleEntry("libtessaron-pdf.so", "tessaron_pdf_document", result.failure))
        result.entry = reinterpret_cast<TessaronPdfDocumentEntry>(entry);
    return result;
}

} // namespace

std::unique_ptr<PdfDocument> newPdfDocument(std::optional<LibraryLoadFailure> *failure) {
    static const Loaded loaded = load();
    if (failure) *failure = loaded.failure;
    if (!loaded.entry) return nullptr;
    return std::unique_ptr<PdfDocument>(loaded.entry());
}

} // namespace tessaron::platform
