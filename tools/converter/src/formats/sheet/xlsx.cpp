// SpreadsheetML workbooks (xlsx, xlsm) and the workbook entry that picks the
// reader by content.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "tools/converter/src/formats/readers.h"
#include "tools/converter/src/formats/sheet/sheet.h"
#include "tools/converter/src/package/archive.h"
#include "tools/converter/src/package/relationships.h"
#include "tools/converter/src/package/xml.h"
#include "tools/converter/src/shared/text.h"
#include "tools/converter/src/shared/unicode.h"

namespace converter::formats::sheet {

using package::Element;

namespace xlsx {

namespace {

constexpr std::string_view kMain = package::ns::SML;
constexpr std::string_view kRel = package::ns::R;

bool truthy(const std::string *v) {
    if (!v) return false;
    auto t = shared::trim_ws(*v);
    return t == "1" || t == "true";
}

std::optional<std::uint32_t> read_u32(const std::string *v) {
    unsigned long long n = 0;
    if (!v || !shared::parse_unsigned(*v, n) || n > 0xFFFFFFFFULL) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

std::string rich_text(const Element &e) {
    std::string out;
    for (const Element *c : e.child_elements()) {
        if (c->is(kMain, "t"))
            out += c->text();
        else if (c->is(kMain, "r"))
            if (const Element *t = c->find(kMain, "t")) out += t->text();
    }
    return out;
}

std::optional<double> parse_double(std::string_view s) {
    if (s.empty()) return std::nullopt;
    // Numbers written in lower case need no lower-casing.
    bool plain = true;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == '+' || c == '-')) {
            plain = false;
            break;
        }
    std::string low = plain ? std::string() : shared::ascii_lower(s);
    std::string_view body = plain ? s : std::string_view(low);
    bool neg = false;
    if (body[0] == '+' || body[0] == '-') {
        neg = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body == "inf" || body == "infinity") return neg ? -HUGE_VAL : HUGE_VAL;
    if (body == "nan") return std::nan("");
    if (body.empty()) return std::nullopt;
    for (char c : body)
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == '+' || c == '-')) return std::nullopt;
    double v = 0;
    auto r = std::from_chars(body.data(), body.data() + body.size(), v);
    if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) return std::nullopt;
    if (r.ptr != body.data() + body.size()) return std::nullopt;
    if (r.ec == std::errc::result_out_of_range) v = std::strtod(std::string(body).c_str(), nullptr);
    return neg ? -v : v;
}

Styles read_styles(const Element *root) {
    Styles styles;
    if (!root) return styles;
    std::map<std::uint32_t, std::string> custom;
    for (const package::Node *n : root->descendant_nodes()) {
        const Element *e = n->element();
        if (!e || !e->is(kMain, "numFmts")) continue;
        for (const Element *f : e->children_named(kMain, "numFmt")) {
            auto id = read_u32(f->attr_unqualified("numFmtId"));
            const std::string *code = f->attr_unqualified("formatCode");
            if (id && code) custom[*id] = *code;
        }
    }
    const Element *xfs = root->first_descendant(kMain, "cellXfs");
    if (!xfs) return styles;
    std::map<std::uint32_t, std::shared_ptr<const numfmt::NumberFormat>> resolved;
    for (const Element *xf : xfs->children_named(kMain, "xf")) {
        std::uint32_t id = read_u32(xf->attr_unqualified("numFmtId")).value_or(0);
        auto it = resolved.find(id);
        if (it == resolved.end()) it = resolved.emplace(id, resolve_format(id, custom)).first;
        styles.cell_formats.push_back(CellFormat{it->second});
    }
    return styles;
}

struct Workbook {
    bool date1904 = false;
    std::vector<std::string> strings;
    Styles styles;
};

// The text a cell shows, from its type, style and raw value.
std::string cell_text(const Workbook &wb, std::size_t style, std::string_view type, const std::string &v,
                      const std::string *inline_text) {
    const CellFormat &fmt = wb.styles.at(style);
    if (type == "inlineStr") return format_as_text(fmt, inline_text ? shared::clean_text(*inline_text) : std::string());
    if (type == "str") return format_as_text(fmt, shared::clean_text(v));
    if (type == "d" || type == "e") return shared::clean_text(v);
    if (type == "b") {
        auto tv = shared::trim_ws(v);
        return (tv == "1" || tv == "true") ? "TRUE" : (tv == "0" || tv == "false") ? "FALSE" : "";
    }
    if (type == "s") {
        unsigned long long idx = 0;
        if (shared::parse_unsigned(shared::trim_ws(v), idx) && idx < wb.strings.size())
            return format_as_text(fmt, wb.strings[idx]);
        return {};
    }
    auto tv = shared::trim_ws(v);
    if (!tv.empty())
        if (auto d = parse_double(tv)) return render_number(fmt, wb.date1904, *d);
    return {};
}

// Reads a worksheet part in one pass over its XML, without an element tree:
// a sheet of 100,000 cells would otherwise hold a million nodes.
class SheetReader final : public package::XmlSink {
  public:
    SheetReader(const Workbook &wb, SheetRows &out) : wb_(wb), out_(out) {}
    bool is_worksheet() const { return worksheet_; }

    Status start(const Element &e) override {
        Frame parent = frames_.empty() ? Frame{} : frames_.back();
        Frame f;
        f.collect = parent.collect; // Element text: every descendant's
        if (frames_.empty()) {
            worksheet_ = is_main(e, "worksheet");
            if (worksheet_) main_ns_ = e.ns;
            f.kind = worksheet_ ? Kind::Worksheet : Kind::Other;
        } else if (!worksheet_) {
            f.kind = Kind::Other;
        } else {
            f.kind = child_kind(parent.kind, e);
            enter(f, e);
        }
        frames_.push_back(f);
        return ok_status();
    }
    Status end(const Element &) override {
        Frame f = frames_.back();
        frames_.pop_back();
        if (f.kind == Kind::Cell) finish_cell();
        if (f.kind == Kind::CellIs) in_is_ = false;
        if (f.kind == Kind::RunText) run_t_seen_ = true;
        return ok_status();
    }
    Status text(std::string_view t) override {
        if (!frames_.empty() && frames_.back().collect) frames_.back().collect->append(t);
        return ok_status();
    }

  private:
    enum class Kind {
        Other,
        Worksheet,
        Cols,
        Col,
        SheetData,
        Row,
        Cell,
        CellValue,
        CellIs,
        IsText,
        IsRun,
        RunText,
        MergeCells
    };
    struct Frame {
        Kind kind = Kind::Other;
        std::string *collect = nullptr;
    };

    // The namespace string of the worksheet element is shared by its
    // descendants written with the same prefix: compared by address first.
    bool is_main(const Element &e, std::string_view local) const {
        return e.ns && e.name == local && (e.ns == main_ns_ || *e.ns == kMain);
    }

    Kind child_kind(Kind parent, const Element &e) {
        switch (parent) {
        case Kind::Worksheet:
            if (is_main(e, "cols")) return Kind::Cols;
            if (is_main(e, "sheetData")) return Kind::SheetData;
            if (is_main(e, "mergeCells")) return Kind::MergeCells;
            return Kind::Other;
        case Kind::Cols:
            return is_main(e, "col") ? Kind::Col : Kind::Other;
        case Kind::SheetData:
            return is_main(e, "row") ? Kind::Row : Kind::Other;
        case Kind::Row:
            return is_main(e, "c") && !skip_row_ ? Kind::Cell : Kind::Other;
        case Kind::Cell:
            // The first <v> and the first <is> of a cell count, as a lookup by name finds them.
            if (is_main(e, "v") && !v_seen_) return Kind::CellValue;
            if (is_main(e, "is") && !is_seen_) return Kind::CellIs;
            return Kind::Other;
        case Kind::CellIs:
            if (is_main(e, "t")) return Kind::IsText;
            if (is_main(e, "r")) return Kind::IsRun;
            return Kind::Other;
        case Kind::IsRun:
            return is_main(e, "t") && !run_t_seen_ ? Kind::RunText : Kind::Other;
        default:
            return Kind::Other;
        }
    }

    void enter(Frame &f, const Element &e) {
        switch (f.kind) {
        case Kind::Col: {
            if (!truthy(e.attr_unqualified("hidden"))) break;
            auto mn = read_u32(e.attr_unqualified("min")), mx = read_u32(e.attr_unqualified("max"));
            if (!mn || !mx || *mn == 0 || *mx == 0 || *mx < *mn) break;
            out_.hidden_columns.push_back({*mn - 1, std::min<std::uint32_t>(*mx - 1, kMaxCol)});
            break;
        }
        case Kind::Row: {
            std::uint32_t ri = row_counter_;
            auto r = read_u32(e.attr_unqualified("r"));
            if (r && *r > 0) ri = *r - 1;
            skip_row_ = ri > kMaxRow;
            col_counter_ = 0;
            if (skip_row_) break;
            row_ = ri;
            row_counter_ = ri + 1;
            if (truthy(e.attr_unqualified("hidden"))) out_.hidden_rows.push_back(ri);
            break;
        }
        case Kind::Cell: {
            cell_ok_ = true;
            pos_ = {row_, col_counter_};
            if (const std::string *ref = e.attr_unqualified("r")) {
                auto p = parse_ref(*ref);
                if (!p) {
                    cell_ok_ = false;
                    break;
                }
                pos_ = *p;
            }
            col_counter_ = pos_.second + 1;
            style_ = 0;
            unsigned long long sv = 0;
            if (const std::string *st = e.attr_unqualified("s"); st && shared::parse_unsigned(*st, sv))
                style_ = static_cast<std::size_t>(sv);
            const std::string *tp = e.attr_unqualified("t");
            type_ = tp ? *tp : "n";
            value_.clear();
            rich_.clear();
            v_seen_ = is_seen_ = false;
            break;
        }
        case Kind::CellValue:
            v_seen_ = true;
            f.collect = &value_;
            break;
        case Kind::CellIs:
            is_seen_ = true;
            in_is_ = true;
            break;
        case Kind::IsText:
            f.collect = &rich_;
            break;
        case Kind::IsRun:
            run_t_seen_ = false;
            break;
        case Kind::RunText:
            f.collect = &rich_;
            break;
        case Kind::Other:
            break;
        default:
            break;
        }
        if (frames_.back().kind == Kind::MergeCells && is_main(e, "mergeCell")) merge(e);
    }

    void finish_cell() {
        if (!cell_ok_ || pos_.first > kMaxRow || pos_.second > kMaxCol) return;
        std::string text = cell_text(wb_, style_, type_, value_, is_seen_ ? &rich_ : nullptr);
        if (!text.empty()) out_.cells.push_back({pos_.first, pos_.second, std::move(text)});
    }

    void merge(const Element &m) {
        const std::string *ref = m.attr_unqualified("ref");
        if (!ref) return;
        std::string_view rv = *ref;
        auto colon = rv.find(':');
        std::string_view a = shared::trim_ws(rv.substr(0, colon));
        std::string_view b = colon == std::string_view::npos ? a : shared::trim_ws(rv.substr(colon + 1));
        auto pa = parse_ref(a), pb = parse_ref(b);
        if (!pa || !pb || *pa == *pb) return;
        out_.merges.push_back({std::min(pa->first, pb->first), std::min(pa->second, pb->second),
                               std::max(pa->first, pb->first), std::max(pa->second, pb->second)});
    }

    const Workbook &wb_;
    SheetRows &out_;
    std::vector<Frame> frames_;
    bool worksheet_ = false;
    const std::string *main_ns_ = nullptr;
    std::uint32_t row_counter_ = 0, row_ = 0, col_counter_ = 0;
    bool skip_row_ = false;
    // The cell being read.
    bool cell_ok_ = false, v_seen_ = false, is_seen_ = false, in_is_ = false, run_t_seen_ = false;
    Pos pos_{0, 0};
    std::size_t style_ = 0;
    std::string type_, value_, rich_;
};

Result<bool> read_sheet(package::Package &pkg, const Workbook &wb, const std::string &part, bool read_once,
                        SheetRows &rows) {
    CONV_TRY(auto bytes, pkg.optional_part(part));
    if (!bytes) return false;
    if (read_once) pkg.forget(part); // freed after this pass, before the table is built
    // Room for the cells a part of this size usually holds (a cell takes 20
    // bytes of XML at least), so the list is not copied as it grows.
    rows.cells.reserve(std::min<std::size_t>((*bytes)->size() / 24, 1000000));
    SheetReader reader(wb, rows);
    // The bytes go with this call, so a forgotten part is freed right after it.
    auto st = [&reader](package::SharedBytes xml) {
        return package::parse_xml_stream(*xml, reader);
    }(std::move(*bytes));
    if (!st.ok()) {
        if (st.error().kind() == ConvertError::Kind::ResourceLimit) return std::move(st.error());
        rows = SheetRows{}; // a corrupt part is skipped like one that is missing
        return false;
    }
    if (!reader.is_worksheet()) return false;
    CONV_TRY(auto boxes, controls::read_vml_checkboxes(pkg, part));
    rows.checkboxes = std::move(boxes);
    return true;
}

} // namespace

std::optional<Pos> parse_ref(std::string_view text) {
    std::size_t d = 0;
    while (d < text.size() && !(text[d] >= '0' && text[d] <= '9')) ++d;
    if (d == text.size() || d == 0) return std::nullopt;
    std::uint64_t col = 0;
    for (std::size_t k = 0; k < d; ++k) {
        char c = text[k];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c < 'A' || c > 'Z') return std::nullopt;
        col = col * 26 + static_cast<std::uint64_t>(c - 'A' + 1);
        if (col > 16384) return std::nullopt;
    }
    std::uint64_t row = 0;
    for (std::size_t k = d; k < text.size(); ++k) {
        char c = text[k];
        if (c < '0' || c > '9') return std::nullopt;
        row = row * 10 + static_cast<std::uint64_t>(c - '0');
        if (row > 1048576) return std::nullopt;
    }
    if (row < 1) return std::nullopt;
    return Pos{static_cast<std::uint32_t>(row - 1), static_cast<std::uint32_t>(col - 1)};
}

std::string sibling_part_name(const package::Relationships &rels, std::string_view base, std::string_view type,
                              std::string_view default_name) {
    if (auto rel = rels.first_of_type(type)) {
        auto t = package::path::resolve(base, rel->second.target);
        if (t.ok()) return t->path;
    }
    auto slash = base.rfind('/');
    if (slash == std::string_view::npos) return std::string(default_name);
    return std::string(base.substr(0, slash)) + "/" + std::string(default_name);
}

Result<model::Document> parse(package::Package &pkg, const std::string &workbook_part) {
    CONV_TRY(auto doc, pkg.required_xml_part(workbook_part));
    const Element *root = doc.first_element();
    if (!root || !root->is(kMain, "workbook")) return ConvertError::malformed("main part is not a workbook");
    CONV_TRY(auto rels, package::read_rels(pkg, package::rels_part_for(workbook_part)));
    Workbook wb;
    if (const Element *pr = root->first_descendant(kMain, "workbookPr")) {
        const std::string *d = pr->attr_unqualified("date1904");
        if (d) {
            auto t = shared::trim_ws(*d);
            wb.date1904 = t == "true" || t == "1";
        }
    }
    std::string ss =
        sibling_part_name(rels, workbook_part, package::ns::rel_type("sharedStrings"), "sharedStrings.xml");
    CONV_TRY(auto sst, pkg.optional_xml_part(ss));
    if (sst)
        if (const Element *s = sst->first_element(); s && s->is(kMain, "sst"))
            for (const Element *si : s->children_named(kMain, "si"))
                wb.strings.push_back(shared::clean_text(rich_text(*si)));
    std::string st = sibling_part_name(rels, workbook_part, package::ns::rel_type("styles"), "styles.xml");
    CONV_TRY(auto sty, pkg.optional_xml_part(st));
    if (sty) wb.styles = read_styles(sty->first_element());

    std::vector<std::pair<std::string, std::string>> sheets;
    if (const Element *list = root->first_descendant(kMain, "sheets"))
        for (const Element *s : list->children_named(kMain, "sheet")) {
            const std::string *state = s->attr_unqualified("state");
            if (state && (*state == "hidden" || *state == "veryHidden")) continue;
            const std::string *nm = s->attr_unqualified("name");
            std::string name = nm ? *nm : std::string();
            const std::string *id = s->attr_qualified(kRel, "id");
            if (!id) continue;
            auto target = rels.internal_target(*id);
            if (!target) continue;
            auto resolved = package::path::resolve(workbook_part, *target);
            if (!resolved.ok()) continue;
            sheets.emplace_back(name, resolved->path);
        }
    model::Document out;
    std::uint64_t budget = 0;
    std::size_t failed = 0;
    for (auto &[name, part] : sheets) {
        SheetRows sc;
        const bool once =
            std::count_if(sheets.begin(), sheets.end(), [&](const auto &s) { return s.second == part; }) == 1;
        CONV_TRY(bool ok, read_sheet(pkg, wb, part, once, sc));
        if (!ok) {
            ++failed;
            continue;
        }
        CONV_CHECK(append_sheet(out.blocks, name, sheets.size() >= 2, std::move(sc), budget));
    }
    if (!sheets.empty() && failed == sheets.size())
        return ConvertError::malformed("no sheet in the workbook could be read");
    return out;
}

} // namespace xlsx

Result<model::Document> parse(std::string_view bytes) {
    static constexpr unsigned char sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (bytes.size() >= 8 && std::equal(sig, sig + 8, reinterpret_cast<const unsigned char *>(bytes.data()))) {
        auto probe = package::probe_ole(bytes);
        if (probe && probe->kind() == ConvertError::Kind::Encrypted) return *probe;
        return xls::parse(bytes);
    }
    const auto not_workbook = [] { return ConvertError::malformed("not a readable workbook container"); };
    auto opened = package::Package::open(bytes);
    if (!opened.ok()) {
        if (opened.error().kind() == ConvertError::Kind::Malformed) return not_workbook();
        return opened.error();
    }
    package::Package &pkg = opened.value();
    CONV_TRY(auto rels, package::read_rels(pkg, "_rels/.rels"));
    std::string part;
    if (auto rel = rels.first_of_type(package::ns::rel_type("officeDocument"))) {
        auto t = package::path::resolve("", rel->second.target);
        if (t.ok()) part = t->path;
    }
    if (part.empty()) {
        if (pkg.has_part("xl/workbook.xml"))
            part = "xl/workbook.xml";
        else if (pkg.has_part("xl/workbook.bin"))
            part = "xl/workbook.bin";
        else
            return not_workbook();
    }
    CONV_TRY(auto data, pkg.part(part));
    if (!data) return not_workbook();
    std::string_view b = **data;
    if (b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xEF && static_cast<unsigned char>(b[1]) == 0xBB &&
        static_cast<unsigned char>(b[2]) == 0xBF)
        b.remove_prefix(3);
    if (b.empty()) return not_workbook();
    std::size_t k = 0;
    while (k < b.size() && (b[k] == 0x09 || b[k] == 0x0A || b[k] == 0x0D || b[k] == 0x20)) ++k;
    if (k < b.size()) {
        auto c = static_cast<unsigned char>(b[k]);
        if (c == '<' || c == 0xFE || c == 0xFF) return xlsx::parse(pkg, part);
    }
    return xlsb::parse(pkg, part);
}

} // namespace converter::formats::sheet
