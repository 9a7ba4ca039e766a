// The PDF reader module: poppler's text boxes of every page, handed back word
// by word. Built as tessaron-converter-pdf.so beside the converter program.
#include "tools/converter/pdf/pdf_reader_module.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <memory>
#include <string>
#include <vector>

namespace {
void quiet(const std::string &, void *) {}
} // namespace

extern "C" __attribute__((visibility("default"))) int converter_pdf_read(const char *data, std::size_t size,
                                                                         void *context, ConverterPdfPageCount on_count,
                                                                         ConverterPdfPage on_page) {
    poppler::set_debug_error_function(quiet, nullptr);
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(data, static_cast<int>(size)));
    if (!doc) return converter_pdf_unreadable;
    if (doc->is_locked()) return converter_pdf_encrypted;
    const int pages = doc->pages();
    if (!on_count(context, pages)) return converter_pdf_ok;
    std::vector<std::string> texts;
    std::vector<ConverterPdfWord> words;
    for (int i = 0; i < pages; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) {
            on_page(context, i, nullptr, 0, 0);
            continue;
        }
        auto boxes = page->text_list(poppler::page::text_list_include_font);
        texts.clear();
        words.clear();
        texts.reserve(boxes.size());
        for (auto &box : boxes) {
            auto utf8 = box.text().to_utf8();
            texts.emplace_back(utf8.data(), utf8.size());
        }
        for (std::size_t k = 0; k < boxes.size(); ++k) {
            auto b = boxes[k].bbox();
            words.push_back(ConverterPdfWord{texts[k].data(), texts[k].size(), b.x(), b.y(), b.width(), b.height(),
                                             boxes[k].get_font_size(), boxes[k].has_space_after() ? 1 : 0});
        }
        on_page(context, i, words.data(), words.size(), 1);
    }
    return converter_pdf_ok;
}
