#include "tools/converter/src/shared/drawingml/drawingml.h"

#include "tools/converter/src/shared/grid.h"
#include "tools/converter/src/shared/text.h"
#include "tools/converter/src/shared/unicode.h"

namespace converter::shared::drawingml {

using model::Block;
using package::Element;
namespace ns = package::ns;

std::string drawing_text(const Element &element) {
    std::vector<std::string> kept;
    for (const Element *p : element.descendants(ns::A, "p")) {
        std::string t = p->text();
        if (!is_blank(t)) kept.push_back(std::move(t));
    }
    if (kept.empty()) return element.text();
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out += ' ';
        out += kept[i];
    }
    return out;
}

namespace {
model::Cell text_cell(std::string text) {
    model::Cell c;
    c.blocks.push_back(model::paragraph({model::text_inline(std::move(text))}));
    return c;
}

std::vector<std::string> values_of(const Element *e) {
    std::vector<std::string> out;
    if (!e) return out;
    for (const Element *v : e->descendants(ns::C, "v")) out.push_back(clean_text(v->text()));
    return out;
}
} // namespace

std::vector<Block> chart_blocks(const Element &root) {
    std::vector<Block> out;
    if (const Element *title = root.first_descendant(ns::C, "title")) {
        std::string t = clean_text(drawing_text(*title));
        if (!is_blank(t)) out.push_back(model::paragraph({model::text_inline(t, true)}));
    }
    struct Series {
        std::string name;
        std::vector<std::string> values;
    };
    std::vector<Series> series;
    std::vector<std::string> categories;
    bool have_categories = false;
    for (const Element *ser : root.descendants(ns::C, "ser")) {
        Series s;
        if (const Element *tx = ser->find(ns::C, "tx"))
            if (const Element *v = tx->first_descendant(ns::C, "v")) s.name = clean_text(v->text());
        auto cats = values_of(ser->find(ns::C, "cat"));
        if (!have_categories && !cats.empty()) {
            categories = std::move(cats);
            have_categories = true;
        }
        s.values = values_of(ser->find(ns::C, "val"));
        series.push_back(std::move(s));
    }
    if (series.empty() || categories.empty()) return out;
    std::vector<std::vector<model::Cell>> rows;
    std::string axis_title;
    if (const Element *ax = root.first_descendant(ns::C, "catAx"))
        if (const Element *t = ax->find(ns::C, "title")) axis_title = clean_text(drawing_text(*t));
    std::vector<model::Cell> header;
    header.push_back(text_cell(axis_title));
    for (const auto &s : series) header.push_back(text_cell(s.name));
    rows.push_back(std::move(header));
    for (std::size_t i = 0; i < categories.size(); ++i) {
        std::vector<model::Cell> row;
        row.push_back(text_cell(categories[i]));
        for (const auto &s : series) row.push_back(text_cell(i < s.values.size() ? s.values[i] : std::string()));
        rows.push_back(std::move(row));
    }
    out.push_back(Block(table_from_rows(std::move(rows), 1)));
    return out;
}

std::vector<Block> diagram_blocks(const Element &root) {
    model::List list;
    list.kind = model::MarkerKind::Bullet;
    list.start = 1;
    for (const Element *pt : root.descendants(ns::DGM, "pt")) {
        const Element *t = pt->find(ns::DGM, "t");
        if (!t) continue;
        std::string text = clean_text(t->text());
        if (is_blank(text)) continue;
        model::ListItem item;
        item.blocks.push_back(model::paragraph({model::text_inline(std::move(text))}));
        list.items.push_back(std::move(item));
    }
    std::vector<Block> out;
    if (!list.items.empty()) out.push_back(Block(std::move(list)));
    return out;
}

} // namespace converter::shared::drawingml
