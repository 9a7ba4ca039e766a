#include "tools/converter/pdf/pdf_extractor.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "tools/converter/pdf/pdf_reader_module.h"
#include "tools/converter/src/render/markdown/markdown.h"
#include "tools/converter/src/shared/unicode.h"

namespace converter::pdf {

const char *extractor_name() {
    return "tessaron-pdf";
}
const char *extractor_version() {
    return "1.0";
}

namespace {

struct Line {
    std::vector<const Word *> words;
    double x = 0, y = 0, right = 0, bottom = 0;
    double size = 0;
    std::string text() const {
        std::string out;
        for (std::size_t i = 0; i < words.size(); ++i) {
            out += words[i]->text;
            if (i + 1 < words.size() &&
                (words[i]->space_after || words[i + 1]->x > words[i]->x + words[i]->w + words[i]->h * 0.25))
                out += ' ';
        }
        return out;
    }
};

bool is_bullet(std::string_view t) {
    static const char *bullets[] = {"\xE2\x80\xA2",
                                    "\xE2\x97\xA6",
                                    "\xE2\x96\xAA",
                                    "\xE2\x96\xA0",
                                    "\xE2\x80\x93",
                                    "\xEF\x82\xB7",
                                    "\xE2\x97\x8F",
                                    "-",
                                    "*",
                                    "\xC2\xB7"};
    for (const char *b : bullets)
        if (t == b) return true;
    // Symbol-font bullets land in the private use area.
    std::size_t pos = 0;
    char32_t c = t.empty() ? 0 : shared::utf8_next(t, pos);
    return pos == t.size() && c >= 0xE000 && c <= 0xF8FF;
}

bool numbered_marker(std::string_view t) {
    if (t.size() < 2) return false;
    char last = t.back();
    if (last != '.' && last != ')') return false;
    for (std::size_t i = 0; i + 1 < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9') return false;
    return t.size() <= 4;
}

// Page text is literal: escaped as the writer escapes the text of other formats.
std::string escape_md(std::string_view s, bool line_start,
                      render::markdown::InlineMode mode = render::markdown::InlineMode::Normal) {
    render::markdown::EscapeCtx ctx;
    ctx.line_start = line_start;
    return render::markdown::escape_text(s, mode, ctx);
}

} // namespace

PageLayout layout_page(const std::vector<Word> &words, double body_size) {
    PageLayout pl;
    // Lines: words whose vertical centres share a band, read left to right;
    // bands top to bottom.
    std::vector<const Word *> sorted;
    for (const Word &w : words)
        if (!shared::is_blank(w.text)) sorted.push_back(&w);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Word *a, const Word *b) { return a->y + a->h / 2 < b->y + b->h / 2; });
    std::vector<Line> lines;
    for (const Word *w : sorted) {
        double mid = w->y + w->h / 2;
        if (!lines.empty()) {
            Line &l = lines.back();
            double lmid = (l.y + l.bottom) / 2, half = std::max(1.0, (l.bottom - l.y) / 2);
            if (std::abs(mid - lmid) < half) {
                l.words.push_back(w);
                l.y = std::min(l.y, w->y);
                l.bottom = std::max(l.bottom, w->y + w->h);
                l.size = std::max(l.size, w->font_size);
                continue;
            }
        }
        Line l;
        l.words.push_back(w);
        l.y = w->y, l.bottom = w->y + w->h, l.size = w->font_size;
        lines.push_back(l);
    }
    for (Line &l : lines) {
        std::stable_sort(l.words.begin(), l.words.end(), [](const Word *a, const Word *b) { return a->x < b->x; });
        l.x = l.words.front()->x;
        l.right = l.words.back()->x + l.words.back()->w;
    }
    // Lines with a wide horizontal gap between words suggest columns.
    std::size_t side_by_side = 0;
    for (const Line &l : lines)
        for (std::size_t i = 1; i < l.words.size(); ++i)
            if (l.words[i]->x > l.words[i - 1]->x + l.words[i - 1]->w + 40) {
                ++side_by_side;
                break;
            }
    pl.multi_column = lines.size() >= 6 && side_by_side * 5 >= lines.size();

    std::vector<std::string> blocks;
    std::string para;
    bool in_list = false;
    bool list_bullets = false;
    auto flush_para = [&] {
        if (!para.empty()) blocks.push_back(escape_md(para, true));
        para.clear();
    };
    const Line *prev = nullptr;
    for (const Line &l : lines) {
        std::string text = l.text();
        double h = std::max(1.0, l.bottom - l.y);
        bool gap = prev && (l.y - prev->bottom > h * 0.8 || std::abs(l.size - prev->size) > 0.5);
        std::string first = l.words.front()->text;
        bool bullet = is_bullet(first) && l.words.size() > 1;
        bool numbered = numbered_marker(first) && l.words.size() > 1;
        if (body_size > 0 && l.size >= body_size * 1.15 && text.size() < 200) {
            flush_para();
            in_list = false;
            double r = l.size / body_size;
            int level = r >= 1.8 ? 1 : (r >= 1.4 ? 2 : 3);
            if (!blocks.empty() && prev && prev->size == l.size && !gap &&
                blocks.back().rfind(std::string(static_cast<std::size_t>(level), '#') + " ", 0) == 0) {
                blocks.back() += " " + escape_md(text, false, render::markdown::InlineMode::Heading);
            } else {
                blocks.push_back(std::string(static_cast<std::size_t>(level), '#') + " " +
                                 escape_md(text, false, render::markdown::InlineMode::Heading));
            }
        } else if (bullet || numbered) {
            flush_para();
            std::string rest;
            for (std::size_t i = 1; i < l.words.size(); ++i) {
                rest += l.words[i]->text;
                if (i + 1 < l.words.size() && l.words[i]->space_after) rest += ' ';
            }
            std::string item = (bullet ? "- " : first.substr(0, first.size() - 1) + ". ") + escape_md(rest, true);
            if (in_list && !blocks.empty() && list_bullets == bullet && !gap)
                blocks.back() += "\n" + item;
            else
                blocks.push_back(item);
            in_list = true;
            list_bullets = bullet;
        } else if (in_list && !gap && prev && l.x > prev->x + 2) {
            blocks.back() += " " + escape_md(text, false); // continuation of a list item
        } else {
            in_list = false;
            if (gap) flush_para();
            if (para.empty())
                para = text;
            else if (para.back() == '-' && para.size() > 1 && para[para.size() - 2] != ' ') {
                // A word broken at the line end: a syllable break between
                // lower-case letters loses its hyphen; a hyphen that belongs
                // to the word (a code such as OMEGA-4412) stays.
                const bool syllable = para[para.size() - 2] >= 'a' && para[para.size() - 2] <= 'z' && !text.empty() &&
                                      text.front() >= 'a' && text.front() <= 'z';
                if (syllable) para.pop_back();
                para += text;
            } else {
                para += " " + text;
            }
        }
        prev = &l;
    }
    flush_para();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i) pl.markdown += "\n\n";
        pl.markdown += blocks[i];
    }
    return pl;
}

namespace {

// The reader module sits beside the program; a fixed place, never a search path.
ConverterPdfRead load_reader(std::string &error) {
    static ConverterPdfRead reader = nullptr;
    static std::string failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        std::string self(4096, '\0');
        ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
        std::string dir = n > 0 ? self.substr(0, static_cast<std::size_t>(n)) : std::string();
        dir = dir.substr(0, dir.find_last_of('/') + 1);
        std::string path = dir + "tessaron-converter-pdf.so";
        if (void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
            reader = reinterpret_cast<ConverterPdfRead>(dlsym(module, "converter_pdf_read"));
        if (!reader) failure = "pdf: input/output failure: the PDF reader module could not be loaded";
    }
    error = failure;
    return reader;
}

struct Collect {
    Result *result;
    std::size_t columns = 0;
    int pages = 0;
};

int on_count(void *context, int pages) {
    auto *c = static_cast<Collect *>(context);
    c->pages = pages;
    if (pages > 500) {
        c->result->pages.resize(501); // over the page limit; the caller reports it
        return 0;
    }
    return pages > 0;
}

void on_page(void *context, int index, const ConverterPdfWord *boxes, std::size_t count, int readable) {
    auto *c = static_cast<Collect *>(context);
    Page p;
    p.index = static_cast<std::size_t>(index);
    if (!readable) {
        p.needs_ocr = true;
        c->result->pages.push_back(std::move(p));
        return;
    }
    std::vector<Word> words;
    words.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const ConverterPdfWord &b = boxes[k];
        Word w;
        w.text = shared::utf8_lossy(std::string_view(b.text, b.text_size));
        w.x = b.x, w.y = b.y, w.w = b.w, w.h = b.h;
        w.font_size = b.font_size;
        w.space_after = b.space_after != 0;
        words.push_back(std::move(w));
    }
    // Body size: the font size that carries the most characters.
    std::map<long, std::size_t> by_size;
    for (const Word &w : words) by_size[std::lround(w.font_size * 10)] += w.text.size();
    double body = 0;
    std::size_t best = 0;
    for (const auto &kv : by_size)
        if (kv.second > best) best = kv.second, body = static_cast<double>(kv.first) / 10.0;
    PageLayout pl = layout_page(words, body);
    if (pl.multi_column) ++c->columns;
    p.markdown = std::move(pl.markdown);
    p.needs_ocr = shared::is_blank(p.markdown);
    c->result->pages.push_back(std::move(p));
}

} // namespace

Result extract(std::string_view bytes) {
    Result r;
    if (bytes.find("%PDF-") == std::string_view::npos || bytes.find("%PDF-") > 1024) {
        r.error = "pdf: input is not a PDF document";
        return r;
    }
    if (bytes.size() > 0x7FFFFFFF) {
        r.error = "pdf: input/output failure: document too large";
        return r;
    }
    ConverterPdfRead read = load_reader(r.error);
    if (!read) return r;
    Collect collect{&r};
    int status = read(bytes.data(), bytes.size(), &collect, on_count, on_page);
    if (status == converter_pdf_unreadable) {
        r.error = "pdf: parse failure: the document could not be read";
        return r;
    }
    if (status == converter_pdf_encrypted) {
        r.error = "pdf: document is encrypted";
        return r;
    }
    if (collect.pages > 500 || collect.pages <= 0) return r;
    r.complex_layout = collect.columns > 0 && collect.columns * 4 >= static_cast<std::size_t>(collect.pages);
    return r;
}

} // namespace converter::pdf
