#include "tools/converter/src/formats/format.h"
#include "tools/converter/src/formats/readers.h"

namespace converter::formats {

Reader reader_for(Format format) {
    switch (format) {
#ifdef CONVERTER_HAS_DOCX
    case Format::Docx:
        return &docx::parse;
#endif
#ifdef CONVERTER_HAS_PPTX
    case Format::Pptx:
        return &pptx::parse;
#endif
#ifdef CONVERTER_HAS_SHEET
    case Format::Sheet:
        return &sheet::parse;
#endif
#ifdef CONVERTER_HAS_CSV
    case Format::Csv:
        return &csv::parse;
#endif
#ifdef CONVERTER_HAS_ODF
    case Format::Odt:
    case Format::Ods:
    case Format::Odp:
        return &odf::parse;
#endif
#ifdef CONVERTER_HAS_EPUB
    case Format::Epub:
        return &epub::parse;
#endif
#ifdef CONVERTER_HAS_RTF
    case Format::Rtf:
        return &rtf::parse;
#endif
#ifdef CONVERTER_HAS_DOC
    case Format::Doc:
        return &doc::parse;
#endif
#ifdef CONVERTER_HAS_PPT
    case Format::Ppt:
        return &ppt::parse;
#endif
    default:
        return nullptr;
    }
}

} // namespace converter::formats
