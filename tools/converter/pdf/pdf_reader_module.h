// The boundary between the converter and its PDF reader, which lives in a
// module of its own (tessaron-converter-pdf.so) so that poppler and the twenty
// libraries under it are loaded only when a PDF is converted.
#pragma once

#include <cstddef>

extern "C" {

struct ConverterPdfWord {
    const char *text; // UTF-8 as the reader gives it, not necessarily valid
    std::size_t text_size;
    double x, y, w, h; // top-left origin
    double font_size;
    int space_after;
};

enum ConverterPdfStatus { converter_pdf_ok = 0, converter_pdf_unreadable = 1, converter_pdf_encrypted = 2 };

// Called once with the page count; answering 0 stops before any page is read.
typedef int (*ConverterPdfPageCount)(void *context, int pages);
// Called for each page in order; `readable` is 0 when the page could not be opened.
typedef void (*ConverterPdfPage)(void *context, int index, const ConverterPdfWord *words, std::size_t count,
                                 int readable);

typedef int (*ConverterPdfRead)(const char *data, std::size_t size, void *context, ConverterPdfPageCount on_count,
                                ConverterPdfPage on_page);

// The module's one entry point, looked up by this name.
int converter_pdf_read(const char *data, std::size_t size, void *context, ConverterPdfPageCount on_count,
                       ConverterPdfPage on_page);
}
