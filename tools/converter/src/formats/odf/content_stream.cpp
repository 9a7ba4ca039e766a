// content.xml in one streaming pass: the element tree of everything the
// readers look up (styles, the body, forms), with the rows of the
// spreadsheet's sheets kept compact instead of as elements.
#include <cstring>
#include <unordered_map>

#include "tools/converter/src/formats/odf/odf.h"
#include "tools/converter/src/shared/text.h"
#include "tools/converter/src/shared/unicode.h"

namespace converter::formats::odf::stream {

namespace {

class ContentSink final : public package::XmlSink {
  public:
    ContentSink() : pool_(std::make_shared<std::vector<std::unique_ptr<std::string>>>()) {}

    Content take() && {
        out_.root.ns_pool = pool_;
        return std::move(out_);
    }

    Status start(const Element &e) override {
        Frame parent = frames_.empty() ? Frame{Mode::Tree, &out_.root} : frames_.back();
        Frame f;
        switch (parent.mode) {
        case Mode::Tree:
            f = {Mode::Tree, &append(*parent.element, e)};
            // The body a reader looks at: the first office:body of the first
            // office:document-content, and its first office:spreadsheet.
            if (frames_.empty() && !seen_document_ && e.is(ns::OFFICE, "document-content")) {
                seen_document_ = true;
                f.place = Place::Document;
            } else if (parent.place == Place::Document && !seen_body_ && e.is(ns::OFFICE, "body")) {
                seen_body_ = true;
                f.place = Place::Body;
            } else if (parent.place == Place::Body && !out_.spreadsheet && e.is(ns::OFFICE, "spreadsheet")) {
                out_.spreadsheet = true;
                f.mode = Mode::Spreadsheet;
            }
            break;
        case Mode::Spreadsheet:
            if (e.is(ns::TABLE, "table")) {
                out_.sheets.emplace_back();
                copy_head(out_.sheets.back().table, e);
                f = {Mode::Sheet, &out_.sheets.back().table};
            } else {
                f.mode = Mode::Skip;
            }
            break;
        case Mode::Sheet:
            if (e.is(ns::OFFICE, "forms")) {
                f = {Mode::Tree, &append(*parent.element, e)};
                break;
            }
            [[fallthrough]];
        case Mode::Group:
            f = rows_child(parent, e);
            break;
        case Mode::Row:
            f = row_child(e);
            break;
        case Mode::Cell:
            f = cell_child(e);
            break;
        case Mode::Paragraph:
            // An element inside the paragraph: the cell needs the general reader.
            materialize();
            f = {Mode::Tree, &append(*frames_.back().element, e)};
            break;
        case Mode::Skip:
            f.mode = Mode::Skip;
            break;
        }
        frames_.push_back(f);
        return ok_status();
    }

    Status end(const Element &) override {
        Frame f = frames_.back();
        frames_.pop_back();
        if (f.mode == Mode::Group) out_.sheets.back().steps.push_back({Step::Kind::Leave});
        if (f.mode == Mode::Row) {
            // Kept until the sheet is placed: no spare room per row, and no
            // cells at all for a row without content.
            Row &row = out_.sheets.back().rows.back();
            if (!row.content)
                std::vector<Cell>().swap(row.cells);
            else
                row.cells.shrink_to_fit();
        }
        if (f.mode == Mode::Paragraph) paragraph_done_ = true;
        if (f.mode == Mode::Cell || (f.mode == Mode::Tree && f.place == Place::Cell)) finish_cell(f.mode == Mode::Tree);
        return ok_status();
    }

    Status text(std::string_view t) override {
        if (frames_.empty()) {
            append_text(out_.root, t);
            return ok_status();
        }
        Frame &f = frames_.back();
        switch (f.mode) {
        case Mode::Tree:
            append_text(*f.element, t);
            break;
        case Mode::Cell:
            has_children_ = true;
            materialize();
            append_text(*frames_.back().element, t);
            break;
        case Mode::Paragraph:
            paragraph_has_text_ = true;
            paragraph_text_.append(t);
            break;
        default:
            break;
        }
        return ok_status();
    }

  private:
    enum class Mode : std::uint8_t { Tree, Spreadsheet, Sheet, Group, Row, Cell, Paragraph, Skip };
    enum class Place : std::uint8_t { Other, Document, Body, Cell };
    struct Frame {
        Mode mode = Mode::Skip;
        Element *element = nullptr;
        Place place = Place::Other;
    };

    const std::string *intern(const std::string *ns) {
        if (!ns) return nullptr;
        auto it = interned_.find(ns);
        if (it != interned_.end()) return it->second;
        pool_->push_back(std::make_unique<std::string>(*ns));
        return interned_.emplace(ns, pool_->back().get()).first->second;
    }
    void copy_head(Element &to, const Element &from) {
        to.name = from.name;
        to.ns = intern(from.ns);
        to.attrs.resize(from.attrs.size());
        for (std::size_t i = 0; i < from.attrs.size(); ++i) {
            to.attrs[i].name = from.attrs[i].name;
            to.attrs[i].value = from.attrs[i].value;
            to.attrs[i].ns = intern(from.attrs[i].ns);
        }
    }
    Element &append(Element &parent, const Element &e) {
        parent.children.push_back(package::Node{Element{}});
        Element &child = std::get<Element>(parent.children.back().v);
        copy_head(child, e);
        return child;
    }
    // Adjacent pieces make one text node, as in a parsed tree.
    static void append_text(Element &parent, std::string_view t) {
        if (!parent.children.empty())
            if (auto *last = std::get_if<std::string>(&parent.children.back().v)) {
                last->append(t);
                return;
            }
        parent.children.push_back(package::Node{std::string(t)});
    }

    Frame rows_child(const Frame &parent, const Element &e) {
        Sheet &sheet = out_.sheets.back();
        if (e.is(ns::TABLE, "table-row")) {
            sheet.steps.push_back({Step::Kind::Row});
            sheet.rows.emplace_back();
            sheet.rows.back().repeat = table::count_attr(e, "number-rows-repeated");
            return {Mode::Row, nullptr};
        }
        bool header = e.is(ns::TABLE, "table-header-rows");
        if (header || e.is(ns::TABLE, "table-rows") || e.is(ns::TABLE, "table-row-group")) {
            sheet.steps.push_back({Step::Kind::Enter, header, parent.mode == Mode::Sheet});
            return {Mode::Group, nullptr};
        }
        return {Mode::Skip, nullptr};
    }

    Frame row_child(const Element &e) {
        Row &row = out_.sheets.back().rows.back();
        bool covered = e.is(ns::TABLE, "covered-table-cell");
        if (!covered && !e.is(ns::TABLE, "table-cell")) return {Mode::Skip, nullptr};
        row.cells.emplace_back();
        Cell &c = row.cells.back();
        c.repeat = table::count_attr(e, "number-columns-repeated");
        if (covered) {
            c.covered = true;
            row.content = true;
            return {Mode::Skip, nullptr};
        }
        copy_head(cell_, e);
        cell_.children.clear();
        spanned_ = e.attr(ns::TABLE, "number-columns-spanned") || e.attr(ns::TABLE, "number-rows-spanned");
        typed_ = e.attr(ns::OFFICE, "value-type") != nullptr;
        has_children_ = paragraph_seen_ = paragraph_done_ = paragraph_has_text_ = false;
        paragraph_text_.clear();
        return {Mode::Cell, &cell_};
    }

    Frame cell_child(const Element &e) {
        has_children_ = true;
        if (!paragraph_seen_ && e.is(ns::TEXT, "p") && e.attrs.empty()) {
            paragraph_seen_ = true;
            paragraph_ns_ = intern(e.ns);
            paragraph_name_ = e.name;
            return {Mode::Paragraph, nullptr};
        }
        materialize();
        return {Mode::Tree, &append(*frames_.back().element, e)};
    }

    // The cell leaves the fast form: it becomes an element of its own, with
    // what was read so far, and its frames continue as a tree.
    void materialize() {
        auto cell = std::make_unique<Element>(cell_);
        if (paragraph_seen_) {
            Element p;
            p.name = paragraph_name_;
            p.ns = paragraph_ns_;
            if (paragraph_has_text_) p.children.push_back(package::Node{paragraph_text_});
            cell->children.push_back(package::Node{std::move(p)});
        }
        Element *open_paragraph = nullptr;
        if (paragraph_seen_ && !paragraph_done_) open_paragraph = &std::get<Element>(cell->children.back().v);
        Cell &c = out_.sheets.back().rows.back().cells.back();
        c.element = std::move(cell);
        // Rewrite the open frames: the cell's, and the paragraph's when it is open.
        for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
            if (it->mode == Mode::Paragraph) {
                *it = {Mode::Tree, open_paragraph};
            } else if (it->mode == Mode::Cell) {
                *it = {Mode::Tree, c.element.get(), Place::Cell};
                break;
            }
        }
    }

    void finish_cell(bool tree) {
        Row &row = out_.sheets.back().rows.back();
        Cell &c = row.cells.back();
        const Element &head = tree ? *c.element : cell_;
        if (spanned_ || typed_ || has_children_) row.content = true;
        c.col_span = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(table::count_attr(head, "number-columns-spanned"), 0xFFFFFFFFULL));
        c.row_span = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(table::count_attr(head, "number-rows-spanned"), 0xFFFFFFFFULL));
        if (tree) return;
        c.paragraph = paragraph_seen_;
        if (paragraph_has_text_) {
            std::string s = shared::collapse_ws(shared::clean_text(paragraph_text_));
            if (!shared::is_blank(s)) {
                c.from_paragraph = true;
                c.text = std::move(s);
                return;
            }
        }
        c.text = table::value_text(cell_);
    }

    Content out_;
    std::shared_ptr<std::vector<std::unique_ptr<std::string>>> pool_;
    std::unordered_map<const std::string *, const std::string *> interned_;
    std::vector<Frame> frames_;
    bool seen_document_ = false, seen_body_ = false;
    // The cell being read in the fast form.
    Element cell_;
    bool spanned_ = false, typed_ = false, has_children_ = false;
    bool paragraph_seen_ = false, paragraph_done_ = false, paragraph_has_text_ = false;
    const std::string *paragraph_ns_ = nullptr;
    std::string paragraph_name_, paragraph_text_;
};

} // namespace

bool may_hold_spreadsheet(std::string_view xml) {
    constexpr std::string_view name = "spreadsheet";
    for (std::size_t at = xml.find(name); at != std::string_view::npos; at = xml.find(name, at + 1)) {
        if (at == 0 || at + name.size() >= xml.size()) continue;
        char before = xml[at - 1], after = xml[at + name.size()];
        if ((before == ':' || before == '<') &&
            (after == '>' || after == '/' || after == ' ' || after == '\t' || after == '\n' || after == '\r'))
            return true;
    }
    return false;
}

Result<Content> read_content(std::string_view xml) {
    ContentSink sink;
    CONV_CHECK(package::parse_xml_stream(xml, sink));
    return std::move(sink).take();
}

} // namespace converter::formats::odf::stream
