// The RTF parser: one pass over the tokens with per-group state, routing text
// by destination into paragraphs, lists, tables, notes, fields, pictures and
// formulas.
#include <algorithm>
#include <unordered_set>

#include "tools/converter/src/formats/readers.h"
#include "tools/converter/src/formats/rtf/rtf.h"
#include "tools/converter/src/package/xml.h"
#include "tools/converter/src/shared/assets.h"
#include "tools/converter/src/shared/fields.h"
#include "tools/converter/src/shared/grid.h"
#include "tools/converter/src/shared/math/omml.h"
#include "tools/converter/src/shared/math/tex.h"
#include "tools/converter/src/shared/text.h"
#include "tools/converter/src/shared/unicode.h"

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace converter::formats::rtf {

using lexer::Token;
using model::Block;
using model::Inline;

namespace {

enum class Dest { Body, ListText, FieldInst, Bookmark, Picture, Math };
enum class OldNum { None, Bullet, Decimal };

struct GroupState {
    std::optional<std::int32_t> font, list_override;
    unsigned table_level = 1, list_level = 0;
    bool bold = false, italic = false, strike = false, code = false;
    model::Emphasis style_em;
    unsigned uc = 1;
    std::optional<std::uint8_t> heading;
    bool in_table = false, skip = false, in_note = false;
    // Inside a field nested too deeply to keep: its instruction is dropped, its result kept.
    bool field_dropped = false;
    std::optional<shared::BlockStyle> block;
    Dest dest = Dest::Body;
    OldNum old_num = OldNum::None;
};

struct CellDef {
    std::int64_t right = 0;
    bool mgf = false, mrg = false, vmgf = false, vmrg = false;
};

struct TableBuild {
    std::vector<shared::GridRow> rows;
    std::vector<CellDef> defs;
    std::vector<std::pair<std::vector<Block>, shared::CellProp>> row_cells;
    // Per row cell: whether a definition existed when it ended. Nested rows
    // declare their cells after the cells (in nesttableprops), so the row's
    // end fills the ones that had none.
    std::vector<bool> row_cell_defined;
    std::size_t next_cell = 0;
    CellDef pending;
    bool header = false;
};

struct TableState {
    std::vector<TableBuild> tables;
    std::vector<std::vector<Block>> cell_blocks;
    std::vector<shared::StyledRun> cell_runs;

    TableBuild &table_at(unsigned level) {
        ensure(level);
        return tables[level];
    }
    void ensure(unsigned level) {
        if (tables.size() <= level) tables.resize(level + 1);
        if (cell_blocks.size() <= level) cell_blocks.resize(level + 1);
        if (cell_runs.size() <= level) cell_runs.resize(level + 1);
    }
    void push_cell_paragraph(unsigned level, std::optional<shared::BlockStyle> style, std::vector<Inline> inl) {
        ensure(level);
        if (!style) {
            cell_runs[level].flush(cell_blocks[level]);
            if (model::inlines_are_empty(inl)) return;
            cell_blocks[level].push_back(model::paragraph(std::move(inl)));
        } else {
            cell_runs[level].push(*style, std::move(inl), cell_blocks[level]);
        }
    }
    bool has_pending_cell(unsigned level) {
        ensure(level);
        cell_runs[level].flush(cell_blocks[level]);
        return !cell_blocks[level].empty();
    }
    Result<std::optional<Block>> take_table(unsigned level) {
        if (tables.size() <= level || tables[level].rows.empty()) return std::optional<Block>();
        TableBuild tb = std::move(tables[level]);
        tables[level] = TableBuild{};
        return shared::build_edge_table(std::move(tb.rows));
    }
    // The deepest level holding anything: rows, cells of an open row or cell paragraphs.
    unsigned deepest_used() const {
        for (std::size_t l = tables.size(); l-- > 1;) {
            const TableBuild &tb = tables[l];
            bool blocks = l < cell_blocks.size() && !cell_blocks[l].empty();
            bool run = l < cell_runs.size() && !cell_runs[l].empty();
            if (!tb.rows.empty() || !tb.row_cells.empty() || blocks || run) return static_cast<unsigned>(l);
        }
        return 0;
    }
    Status flush_into_cell(unsigned source, unsigned target) {
        CONV_TRY(auto t, take_table(source));
        if (!t) return ok_status();
        ensure(target);
        cell_runs[target].flush(cell_blocks[target]);
        cell_blocks[target].push_back(std::move(*t));
        return ok_status();
    }
};

struct MathState {
    std::vector<std::pair<std::size_t, package::Element>> stack;
    std::size_t start_depth = 0;
};

constexpr std::size_t kMaxMathNesting = 200;
// Word nests groups a few dozen deep. Past this depth (a few MB of saved
// state) groups are read as part of the deepest kept one.
constexpr std::size_t kMaxGroupDepth = 200000;

package::Element math_elem(std::string_view name) {
    package::Element e;
    e.name = std::string(name);
    static const std::string kNs(package::ns::M);
    e.ns = &kNs;
    return e;
}

const std::unordered_set<std::string_view> &math_names() {
    static const std::unordered_set<std::string_view> names = {
        "acc",       "accPr",      "aln",        "alnScr",      "argPr",      "argSz",     "bar",         "barPr",
        "baseJc",    "begChr",     "borderBox",  "borderBoxPr", "box",        "boxPr",     "brk",         "brkBin",
        "brkBinSub", "cGp",        "cGpRule",    "chr",         "count",      "cSp",       "ctrlPr",      "d",
        "defJc",     "deg",        "degHide",    "den",         "diff",       "dispDef",   "dPr",         "e",
        "endChr",    "eqArr",      "eqArrPr",    "f",           "fName",      "fPr",       "func",        "funcPr",
        "groupChr",  "groupChrPr", "grow",       "hideBot",     "hideLeft",   "hideRight", "hideTop",     "interSp",
        "intLim",    "intraSp",    "jc",         "lim",         "limLoc",     "limLow",    "limLowPr",    "limUpp",
        "limUppPr",  "lit",        "lMargin",    "m",           "mathFont",   "mathPr",    "maxDist",     "mc",
        "mcJc",      "mcPr",       "mcs",        "mPr",         "mr",         "nary",      "naryLim",     "naryPr",
        "noBreak",   "nor",        "num",        "objDist",     "oMath",      "oMathPara", "oMathParaPr", "opEmu",
        "phant",     "phantPr",    "plcHide",    "pos",         "postSp",     "preSp",     "r",           "rad",
        "radPr",     "rMargin",    "rPr",        "rSp",         "rSpRule",    "scr",       "sepChr",      "show",
        "shp",       "smallFrac",  "sPre",       "sPrePr",      "sSub",       "sSubPr",    "sSubSup",     "sSubSupPr",
        "sSup",      "sSupPr",     "strikeBLTR", "strikeH",     "strikeTLBR", "strikeV",   "sty",         "sub",
        "subHide",   "sup",        "supHide",    "t",           "transp",     "type",      "vertJc",      "wrapIndent",
        "wrapRight", "zeroAsc",    "zeroDesc",   "zeroWid"};
    return names;
}

const std::unordered_set<std::string_view> &skipped_destinations() {
    static const std::unordered_set<std::string_view> names = {"fonttbl",    "colortbl",
                                                               "stylesheet", "info",
                                                               "object",     "header",
                                                               "footer",     "headerl",
                                                               "headerr",    "headerf",
                                                               "footerl",    "footerr",
                                                               "footerf",    "ftnsep",
                                                               "ftnsepc",    "aftnsep",
                                                               "aftnsepc",   "xmlnstbl",
                                                               "themedata",  "colorschememapping",
                                                               "datastore",  "latentstyles",
                                                               "listtable",  "listoverridetable",
                                                               "rsidtbl",    "generator",
                                                               "filetbl",    "revtbl",
                                                               "datafield",  "bkmkend",
                                                               "annotation", "atnid",
                                                               "atnauthor",  "template",
                                                               "defchp",     "defpap",
                                                               "panose",     "falt",
                                                               "objdata",    "blipuid",
                                                               "nonshppict", "wgrffmtfilter",
                                                               "pgdsctbl",   "docvar",
                                                               "sp",         "sn",
                                                               "sv",         "shpinst",
                                                               "background", "userprops",
                                                               "operator",   "author",
                                                               "title",      "subject",
                                                               "keywords",   "doccomm",
                                                               "creatim",    "revtim",
                                                               "printim"};
    return names;
}

struct FieldFrame {
    std::string instruction;
    std::size_t depth = 0, start = 0;
};
struct NoteFrame {
    std::size_t depth = 0, start = 0;
    bool endnote = false;
    // The list text of the paragraph the note sits in: a list inside the note
    // must not label that paragraph.
    std::optional<std::string> outer_list_text;
};
struct Picture {
    std::string hex;
    std::optional<std::string> binary;
    std::optional<std::pair<std::string, std::string>> media; // type, extension
    std::size_t depth = 0;
};

class Parser {
  public:
    Parser(std::string_view input, std::uint32_t cp, tables::Prelude prelude)
        : input_(input), cp_(cp), pre_(std::move(prelude)) {}

    Status run();
    Result<model::Document> finish();

  private:
    void flush_pending();
    void push_text(std::string text);
    void push_char(char32_t c);
    Status end_paragraph();
    void flush_runs();
    Status flush_top_table();
    Status end_cell(unsigned level);
    Status end_row(unsigned level);
    Status fold_deeper(unsigned level);
    void finish_picture();
    void finish_math();
    void close_math_groups(std::size_t depth);
    Status control_word(const Token &t);
    bool math_word(const Token &t);
    void unicode(std::int32_t n);
    unsigned level() const { return s_.table_level == 0 ? 1 : s_.table_level; }
    std::size_t depth() const { return stack_.size(); }

    std::string_view input_;
    std::uint32_t cp_;
    tables::Prelude pre_;
    GroupState s_;
    std::vector<GroupState> stack_;
    std::string pending_;
    std::optional<char32_t> high_surrogate_;
    unsigned fallback_ = 0;
    std::vector<Inline> inlines_;
    std::vector<Block> blocks_;
    shared::StyledRun run_;
    std::vector<shared::ListEntry> list_entries_;
    std::vector<model::Note> notes_;
    std::vector<FieldFrame> fields_;
    std::vector<NoteFrame> note_frames_;
    std::optional<std::string> list_text_;
    std::string bookmark_;
    std::optional<Picture> picture_;
    std::optional<MathState> math_;
    bool had_formula_ = false;
    TableState tables_;
    std::map<std::int64_t, std::array<std::optional<std::uint64_t>, 9>> counters_;
    shared::AssetSink sink_;
    bool unbalanced_ = false;
    std::size_t excess_groups_ = 0;
    std::optional<ConvertError> pic_error_;
};

void Parser::flush_pending() {
    if (pending_.empty()) return;
    std::uint32_t cp = cp_;
    if (s_.font)
        if (auto it = pre_.font_code_pages.find(*s_.font); it != pre_.font_code_pages.end()) cp = it->second;
    std::string text = tables::decode(pending_, cp);
    pending_.clear();
    push_text(std::move(text));
}

void Parser::push_text(std::string text) {
    if (s_.dest == Dest::Math && math_) {
        if (math_->stack.empty()) return;
        math_->stack.back().second.children.push_back(package::Node{std::move(text)});
        return;
    }
    std::string t = shared::clean_text(text);
    if (t.empty()) return;
    switch (s_.dest) {
    case Dest::Body:
        if (!s_.skip) inlines_.push_back(model::text_inline(std::move(t), s_.bold, s_.italic, s_.strike, false));
        break;
    case Dest::ListText:
        if (list_text_) *list_text_ += t;
        break;
    case Dest::FieldInst:
        if (!fields_.empty()) fields_.back().instruction += t;
        break;
    case Dest::Bookmark:
        bookmark_ += t;
        break;
    default:
        break;
    }
}

void Parser::push_char(char32_t c) {
    if (s_.dest == Dest::Body && s_.skip) return;
    if (fallback_ > 0) {
        --fallback_;
        return;
    }
    flush_pending();
    std::string u;
    shared::utf8_append(u, c);
    push_text(std::move(u));
}

void Parser::unicode(std::int32_t n) {
    flush_pending();
    fallback_ = s_.uc;
    std::int64_t v = n < 0 ? static_cast<std::int64_t>(n) + 65536 : n;
    if (v < 0) return;
    auto u = static_cast<std::uint32_t>(v);
    if (high_surrogate_) {
        char32_t hi = *high_surrogate_;
        high_surrogate_.reset();
        if ((u & 0xFC00) == 0xDC00) {
            char32_t c = 0x10000 + ((hi - 0xD800) << 10) + (u - 0xDC00);
            std::string s;
            shared::utf8_append(s, c);
            push_text(std::move(s));
            return;
        }
    }
    if ((u & 0xFC00) == 0xD800) {
        high_surrogate_ = u;
        return;
    }
    if ((u & 0xFC00) == 0xDC00 || u > 0x10FFFF) return;
    std::string s;
    shared::utf8_append(s, u);
    push_text(std::move(s));
}

void Parser::flush_runs() {
    run_.flush(blocks_);
    shared::flush_list(blocks_, list_entries_);
}

Status Parser::flush_top_table() {
    // Inner tables left open by a broken writer are kept in the outer table.
    if (tables_.deepest_used() > 1) {
        CONV_CHECK(fold_deeper(1));
        TableBuild &tb = tables_.table_at(1);
        if (tables_.has_pending_cell(1) || !tb.row_cells.empty()) CONV_CHECK(end_row(1));
    }
    CONV_TRY(auto t, tables_.take_table(1));
    if (t) {
        flush_runs();
        blocks_.push_back(std::move(*t));
    }
    return ok_status();
}

Status Parser::fold_deeper(unsigned lvl) {
    unsigned deepest = tables_.deepest_used();
    for (unsigned d = deepest; d > lvl; --d) {
        TableBuild &tb = tables_.table_at(d);
        if (tables_.has_pending_cell(d) || !tb.row_cells.empty()) CONV_CHECK(end_row(d));
        CONV_CHECK(tables_.flush_into_cell(d, d - 1));
    }
    return ok_status();
}

Status Parser::end_cell(unsigned lvl) {
    std::vector<Inline> inl = std::move(inlines_);
    inlines_.clear();
    list_text_.reset();
    // A finished inner table goes before the paragraph that follows it.
    CONV_CHECK(fold_deeper(lvl));
    tables_.push_cell_paragraph(lvl, s_.block, std::move(inl));
    tables_.ensure(lvl);
    tables_.cell_runs[lvl].flush(tables_.cell_blocks[lvl]);
    std::vector<Block> blocks = std::move(tables_.cell_blocks[lvl]);
    tables_.cell_blocks[lvl].clear();
    TableBuild &tb = tables_.table_at(lvl);
    shared::CellProp prop;
    tb.row_cell_defined.push_back(tb.next_cell < tb.defs.size());
    if (tb.next_cell < tb.defs.size()) {
        const CellDef &d = tb.defs[tb.next_cell];
        prop.right_edge = d.right;
        prop.merge_first = d.mgf;
        prop.merged = d.mrg;
        prop.vmerge_first = d.vmgf;
        prop.vmerge_continue = d.vmrg;
    }
    ++tb.next_cell;
    tb.row_cells.emplace_back(std::move(blocks), prop);
    return ok_status();
}

Status Parser::end_row(unsigned lvl) {
    if (tables_.has_pending_cell(lvl) || !model::inlines_are_empty(inlines_)) CONV_CHECK(end_cell(lvl));
    TableBuild &tb = tables_.table_at(lvl);
    for (std::size_t i = 0; i < tb.row_cells.size() && i < tb.defs.size(); ++i) {
        if (i < tb.row_cell_defined.size() && tb.row_cell_defined[i]) continue;
        const CellDef &d = tb.defs[i];
        shared::CellProp &prop = tb.row_cells[i].second;
        prop.right_edge = d.right;
        prop.merge_first = d.mgf;
        prop.merged = d.mrg;
        prop.vmerge_first = d.vmgf;
        prop.vmerge_continue = d.vmrg;
    }
    tb.row_cell_defined.clear();
    if (!tb.row_cells.empty()) {
        shared::GridRow row;
        row.cells = std::move(tb.row_cells);
        row.header = tb.header;
        tb.rows.push_back(std::move(row));
    }
    tb.row_cells.clear();
    tb.next_cell = 0;
    return ok_status();
}

Status Parser::end_paragraph() {
    std::vector<Inline> inl = std::move(inlines_);
    inlines_.clear();
    std::optional<std::string> list_text = std::move(list_text_);
    list_text_.reset();
    bool formula = had_formula_;
    had_formula_ = false;
    if (s_.in_table) {
        if (!model::inlines_are_empty(inl)) CONV_CHECK(fold_deeper(level()));
        tables_.push_cell_paragraph(level(), s_.block, std::move(inl));
        return ok_status();
    }
    CONV_CHECK(flush_top_table());
    if (s_.block) {
        shared::flush_list(blocks_, list_entries_);
        run_.push(*s_.block, std::move(inl), blocks_);
        return ok_status();
    }
    if (model::inlines_are_empty(inl)) {
        flush_runs();
        return ok_status();
    }
    bool is_item = false, numbered = false;
    shared::ListEntry entry;
    if (s_.list_override) {
        auto it = pre_.lists.find(*s_.list_override);
        if (it != pre_.lists.end()) {
            unsigned lv = std::min(s_.list_level, 8u);
            const auto &defs = it->second;
            const tables::ListLevelDef &d = defs[lv];
            if (d.kind == model::MarkerKind::Bullet && !d.no_number) {
                is_item = true;
                entry.list_key = static_cast<std::uint64_t>(static_cast<std::int64_t>(*s_.list_override));
                entry.kind = model::MarkerKind::Bullet;
                entry.level = lv;
            } else if (!d.no_number) {
                auto &ctr = counters_[*s_.list_override];
                std::uint64_t n = ctr[lv] ? (*ctr[lv] == ~0ULL ? ~0ULL : *ctr[lv] + 1) : d.start;
                ctr[lv] = n;
                for (unsigned k = lv + 1; k < 9; ++k) ctr[k].reset();
                std::vector<shared::LevelValue> values;
                for (unsigned k = 0; k < 9; ++k) {
                    shared::LevelValue v;
                    v.kind = defs[k].no_number ? std::nullopt : defs[k].kind;
                    v.value = ctr[k].value_or(defs[k].start);
                    values.push_back(v);
                }
                shared::NumberPattern pat{d.pattern, d.legal};
                is_item = numbered = true;
                entry.list_key = static_cast<std::uint64_t>(static_cast<std::int64_t>(*s_.list_override));
                entry.kind = *d.kind;
                entry.level = lv;
                entry.number = n;
                entry.label = shared::composite_label(pat, *d.kind, n, values);
            }
        } else {
            is_item = true;
            entry.list_key = static_cast<std::uint64_t>(static_cast<std::int64_t>(*s_.list_override));
            entry.kind = model::MarkerKind::Bullet;
            if (list_text) {
                std::string t(shared::trim_ws(*list_text));
                if (!t.empty()) entry.label = t;
            }
        }
    } else if (s_.old_num == OldNum::None) {
        if (list_text) {
            std::string t(shared::trim_ws(*list_text));
            if (!t.empty()) {
                is_item = true;
                entry.list_key = static_cast<std::uint64_t>(-2);
                entry.kind = model::MarkerKind::Bullet;
                entry.label = t;
            }
        }
    } else if (s_.old_num == OldNum::Decimal) {
        auto &ctr = counters_[2147483647];
        unsigned lv = std::min(s_.list_level, 8u);
        std::optional<std::uint64_t> given;
        if (list_text) {
            std::string_view lt = shared::trim_ws(*list_text);
            std::size_t k = 0;
            unsigned long long v = 0;
            bool over = false;
            while (k < lt.size() && lt[k] >= '0' && lt[k] <= '9') {
                if (v > (~0ULL - 9) / 10)
                    over = true;
                else
                    v = v * 10 + static_cast<unsigned>(lt[k] - '0');
                ++k;
            }
            if (k > 0 && !over) given = std::min<unsigned long long>(v, 4294967295ULL);
        }
        std::uint64_t n = given ? *given : (ctr[lv] ? *ctr[lv] + 1 : 1);
        ctr[lv] = n;
        for (unsigned k = lv + 1; k < 9; ++k) ctr[k].reset();
        is_item = numbered = true;
        entry.list_key = static_cast<std::uint64_t>(-1);
        entry.kind = model::MarkerKind::Decimal;
        entry.level = lv;
        entry.number = n;
    } else {
        is_item = true;
        entry.list_key = static_cast<std::uint64_t>(-1);
        entry.kind = model::MarkerKind::Bullet;
    }
    if (s_.heading) {
        flush_runs();
        model::rebase_emphasis(inl, s_.style_em);
        if (is_item && numbered) {
            std::string label = entry.label ? *entry.label : shared::marker_label(entry.kind, entry.number);
            inl.insert(inl.begin(), model::text_inline(label + " "));
        }
        Block::Heading h;
        h.inlines = std::move(inl);
        h.level = *s_.heading;
        blocks_.emplace_back(std::move(h));
        return ok_status();
    }
    if (!is_item) {
        flush_runs();
        if (formula)
            if (auto lines = shared::math::math_lines(inl)) {
                for (auto &l : *lines) blocks_.push_back(Block::Math{l});
                return ok_status();
            }
        blocks_.push_back(model::paragraph(std::move(inl)));
        return ok_status();
    }
    entry.blocks.push_back(model::paragraph(std::move(inl)));
    list_entries_.push_back(std::move(entry));
    return ok_status();
}

void Parser::finish_picture() {
    Picture p = std::move(*picture_);
    picture_.reset();
    std::string data;
    if (p.binary) {
        data = *p.binary;
    } else {
        int hi = -1;
        for (char c : p.hex) {
            int v = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (v < 0) continue;
            if (hi < 0)
                hi = v;
            else {
                data.push_back(static_cast<char>(hi * 16 + v));
                hi = -1;
            }
        }
    }
    if (!p.media || data.empty()) return;
    std::string key = "pict/" + std::to_string(sink_.assets().size()) + "." + p.media->second;
    auto id = sink_.add(p.media->first, key, data);
    if (!id.ok()) {
        pic_error_ = id.error();
        return;
    }
    inlines_.push_back(Inline::Image{"", model::ImageSource::from_asset(id.value())});
}

void Parser::close_math_groups(std::size_t d) {
    auto &st = math_->stack;
    while (st.size() > 1 && st.back().first > d) {
        package::Element e = std::move(st.back().second);
        st.pop_back();
        auto &parent = st.back().second;
        if (!e.name.empty()) {
            parent.children.push_back(package::Node{std::move(e)});
        } else {
            for (auto &c : e.children) parent.children.push_back(std::move(c));
        }
    }
}

void Parser::finish_math() {
    close_math_groups(0);
    package::Element root = std::move(math_->stack.front().second);
    math_.reset();
    const package::Element *para = nullptr;
    for (auto &c : root.children)
        if (const package::Element *e = c.element(); e && e->is(package::ns::M, "oMathPara")) {
            para = e;
            break;
        }
    auto texs = shared::math::omml::omath_para_to_tex(para ? *para : root);
    bool first = true;
    for (auto &t : texs) {
        if (t.empty()) continue;
        if (!first) inlines_.push_back(Inline::LineBreak{});
        inlines_.push_back(Inline::Math{t});
        first = false;
    }
    if (para) had_formula_ = true;
}

bool Parser::math_word(const Token &t) {
    if (t.name == "mmathPict") {
        flush_pending();
        s_.dest = Dest::Body;
        s_.skip = true;
        return true;
    }
    if (t.name.size() < 2 || t.name[0] != 'm' || !math_names().count(t.name.substr(1))) return false;
    flush_pending();
    auto &st = math_->stack;
    if (st.empty()) return true;
    auto &top = st.back().second;
    if (top.name.empty() && st.size() > 1) {
        // A group named by its first word becomes an Office Math element.
        top = math_elem(t.name.substr(1));
        return true;
    }
    package::Element e = math_elem(t.name.substr(1));
    if (t.param) e.children.push_back(package::Node{std::to_string(*t.param)});
    top.children.push_back(package::Node{std::move(e)});
    return true;
}

Status Parser::control_word(const Token &t) {
    std::string_view w = t.name;
    auto on = [&] { return !(t.param && *t.param == 0); };
    // Character formatting.
    if (w == "b" || w == "i" || w == "strike" || w == "striked" || w == "plain" || w == "f" || w == "s") {
        flush_pending();
        if (w == "b")
            s_.bold = on();
        else if (w == "i")
            s_.italic = on();
        else if (w == "strike" || w == "striked")
            s_.strike = on();
        else if (w == "plain")
            s_.bold = s_.italic = s_.strike = s_.code = false;
        else if (w == "f")
            s_.font = t.param;
        else if (t.param) {
            auto it = pre_.styles.find(*t.param);
            if (it != pre_.styles.end()) {
                s_.heading = it->second.heading;
                s_.block = it->second.block;
                if (it->second.bold) s_.bold = *it->second.bold;
                if (it->second.italic) s_.italic = *it->second.italic;
                s_.style_em = model::Emphasis{s_.bold, s_.italic, s_.strike, false};
            }
        }
        return ok_status();
    }
    if (w == "u") {
        if (s_.dest == Dest::Body && s_.skip) return ok_status();
        if (t.param)
            unicode(*t.param);
        else
            fallback_ = s_.uc;
        return ok_status();
    }
    if (w == "uc") {
        s_.uc = t.param ? static_cast<unsigned>(std::max(0, *t.param)) : 1;
        return ok_status();
    }
    if (w == "par" || w == "sect") {
        flush_pending();
        if (!s_.in_note) {
            if (!s_.skip) CONV_CHECK(end_paragraph());
        } else {
            inlines_.push_back(Inline::LineBreak{});
        }
        return ok_status();
    }
    if (w == "line" || w == "page" || w == "column" || w == "lbr") {
        flush_pending();
        if (!s_.skip) inlines_.push_back(Inline::LineBreak{});
        return ok_status();
    }
    if (w == "pard") {
        flush_pending();
        // A new paragraph starts without the list text of one that was never
        // ended; Word writes \pard inside the list text group itself.
        if (s_.dest != Dest::ListText) list_text_.reset();
        s_.in_table = false;
        s_.table_level = 1;
        s_.list_level = 0;
        s_.list_override.reset();
        s_.old_num = OldNum::None;
        s_.heading.reset();
        s_.block.reset();
        s_.style_em = {};
        return ok_status();
    }
    if (w == "outlinelevel") {
        if (t.param && *t.param >= 0 && *t.param <= 8) s_.heading = static_cast<std::uint8_t>(*t.param + 1);
        return ok_status();
    }
    if (w == "intbl") {
        s_.in_table = true;
        return ok_status();
    }
    if (w == "itap") {
        s_.table_level = t.param ? static_cast<unsigned>(std::clamp(*t.param, 0, 8)) : 1;
        // A level skipped by a broken writer (itap 3 inside a plain table)
        // is read as the next level down, so its cells still fold into the outer cell.
        if (s_.table_level > 2) s_.table_level = std::min(s_.table_level, std::max(2u, tables_.deepest_used() + 1));
        if (s_.table_level > 1) s_.in_table = true;
        return ok_status();
    }
    if (w == "ls") {
        s_.list_override = t.param;
        return ok_status();
    }
    if (w == "ilvl") {
        s_.list_level = t.param ? static_cast<unsigned>(std::clamp(*t.param, 0, 8)) : 0;
        return ok_status();
    }
    if (w == "pndec" || w == "pnlvlbody") {
        s_.old_num = OldNum::Decimal;
        return ok_status();
    }
    if (w == "pnlvlblt") {
        s_.old_num = OldNum::Bullet;
        return ok_status();
    }
    if (w == "listtext" || w == "pntext") {
        flush_pending();
        s_.dest = Dest::ListText;
        if (!list_text_) list_text_ = std::string();
        return ok_status();
    }
    static const std::pair<std::string_view, char32_t> chars[] = {
        {"tab", ' '},       {"emdash", 0x2014},    {"endash", 0x2013},    {"lquote", 0x2018},
        {"rquote", 0x2019}, {"ldblquote", 0x201C}, {"rdblquote", 0x201D}, {"bullet", 0x2022},
        {"enspace", ' '},   {"emspace", ' '},      {"qmspace", ' '}};
    for (auto &[name, c] : chars)
        if (w == name) {
            push_char(c);
            return ok_status();
        }
    if (w == "field") {
        if (s_.skip) return ok_status();
        s_.field_dropped = fields_.size() >= shared::kMaxFieldNesting;
        if (!s_.field_dropped) fields_.push_back({std::string(), depth(), inlines_.size()});
        return ok_status();
    }
    if (w == "fldinst") {
        if (!fields_.empty() && !s_.field_dropped) s_.dest = Dest::FieldInst;
        s_.skip = true;
        return ok_status();
    }
    if (w == "fldrslt") {
        s_.dest = Dest::Body;
        return ok_status();
    }
    if (w == "footnote") {
        s_.in_note = true;
        s_.dest = Dest::Body;
        s_.skip = false;
        note_frames_.push_back({depth(), inlines_.size(), false, std::move(list_text_)});
        list_text_.reset();
        return ok_status();
    }
    if (w == "ftnalt") {
        if (!note_frames_.empty()) note_frames_.back().endnote = true;
        return ok_status();
    }
    if (w == "bkmkstart") {
        s_.dest = Dest::Bookmark;
        s_.skip = false;
        return ok_status();
    }
    if (w == "pict") {
        if (!s_.skip) {
            s_.dest = Dest::Picture;
            picture_ = Picture{{}, std::nullopt, std::nullopt, depth()};
        }
        return ok_status();
    }
    if (s_.dest == Dest::Picture && picture_) {
        if (w == "pngblip")
            picture_->media = std::make_pair("image/png", "png");
        else if (w == "jpegblip")
            picture_->media = std::make_pair("image/jpeg", "jpg");
        else if (w == "emfblip")
            picture_->media = std::make_pair("image/emf", "emf");
        else if (w == "wmetafile")
            picture_->media = std::make_pair("image/wmf", "wmf");
        else if (w == "macpict" || w == "wbitmap" || w == "dibitmap")
            picture_->media.reset();
    }
    if (w == "shppict" || w == "shptxt" || w == "result" || w == "nesttableprops") {
        s_.skip = false;
        return ok_status();
    }
    if (w == "mmathPict") {
        // The picture standing in for a formula, written beside the formula too.
        flush_pending();
        s_.dest = Dest::Body;
        s_.skip = true;
        return ok_status();
    }
    if (w == "mmath") {
        if (!s_.skip) {
            flush_pending();
            s_.dest = Dest::Math;
            math_ = MathState{};
            math_->stack.emplace_back(depth(), math_elem("zone"));
            math_->start_depth = depth();
        }
        return ok_status();
    }
    // Tables.
    bool table_word = w == "trowd" || w == "trhdr" || w == "cellx" || w == "clmgf" || w == "clmrg" || w == "clvmgf" ||
                      w == "clvmrg" || w == "cell" || w == "nestcell" || w == "row" || w == "nestrow";
    if (table_word) {
        if (w == "cell" || w == "nestcell" || w == "row" || w == "nestrow") flush_pending();
        if (s_.skip || s_.in_note) return ok_status();
        TableBuild &tb = tables_.table_at(level());
        if (w == "trowd") {
            tb.defs.clear();
            tb.next_cell = 0;
            tb.header = false;
            tb.pending = {};
        } else if (w == "trhdr") {
            tb.header = true;
        } else if (w == "cellx") {
            CellDef d = tb.pending;
            d.right = t.param.value_or(0);
            tb.defs.push_back(d);
            tb.pending = {};
        } else if (w == "clmgf") {
            tb.pending.mgf = true;
        } else if (w == "clmrg") {
            tb.pending.mrg = true;
        } else if (w == "clvmgf") {
            tb.pending.vmgf = true;
        } else if (w == "clvmrg") {
            tb.pending.vmrg = true;
        } else if (w == "cell") {
            CONV_CHECK(end_cell(1));
        } else if (w == "nestcell") {
            CONV_CHECK(end_cell(std::max(2u, level())));
        } else if (w == "row") {
            CONV_CHECK(end_row(1));
        } else if (w == "nestrow") {
            CONV_CHECK(end_row(std::max(2u, level())));
        }
        return ok_status();
    }
    if (skipped_destinations().count(w)) {
        flush_pending();
        s_.skip = true;
        s_.dest = Dest::Body;
    }
    return ok_status();
}

Status Parser::run() {
    lexer::Lexer lx(input_);
    while (auto t = lx.next_token()) {
        switch (t->kind) {
        case Token::Kind::GroupStart:
            flush_pending();
            fallback_ = 0;
            if (stack_.size() >= kMaxGroupDepth) {
                ++excess_groups_; // read as part of the deepest kept group
                break;
            }
            stack_.push_back(s_);
            if (s_.dest == Dest::Math && math_) {
                if (math_->stack.size() < kMaxMathNesting) math_->stack.emplace_back(depth(), package::Element{});
            }
            break;
        case Token::Kind::GroupEnd: {
            flush_pending();
            fallback_ = 0;
            if (excess_groups_ > 0) {
                --excess_groups_;
                break;
            }
            if (stack_.empty()) {
                unbalanced_ = true;
            } else {
                s_ = stack_.back();
                stack_.pop_back();
            }
            std::size_t d = depth();
            while (!fields_.empty() && fields_.back().depth > d) {
                FieldFrame f = std::move(fields_.back());
                fields_.pop_back();
                std::size_t start = std::min(f.start, inlines_.size());
                std::vector<Inline> result(
                    std::make_move_iterator(inlines_.begin() + static_cast<std::ptrdiff_t>(start)),
                    std::make_move_iterator(inlines_.end()));
                inlines_.erase(inlines_.begin() + static_cast<std::ptrdiff_t>(start), inlines_.end());
                for (auto &i : shared::field_result(f.instruction, std::move(result))) inlines_.push_back(std::move(i));
            }
            while (!note_frames_.empty() && note_frames_.back().depth > d) {
                NoteFrame nf = std::move(note_frames_.back());
                note_frames_.pop_back();
                list_text_ = std::move(nf.outer_list_text);
                std::size_t start = std::min(nf.start, inlines_.size());
                std::vector<Inline> body(std::make_move_iterator(inlines_.begin() + static_cast<std::ptrdiff_t>(start)),
                                         std::make_move_iterator(inlines_.end()));
                inlines_.erase(inlines_.begin() + static_cast<std::ptrdiff_t>(start), inlines_.end());
                if (model::inlines_are_empty(body)) continue;
                std::string id = "rtf" + std::to_string(notes_.size());
                model::Note note;
                note.id = id;
                note.kind = nf.endnote ? model::NoteKind::Endnote : model::NoteKind::Footnote;
                note.blocks.push_back(model::paragraph(std::move(body)));
                notes_.push_back(std::move(note));
                inlines_.push_back(Inline::NoteRef{id});
            }
            if (s_.dest != Dest::Bookmark && !bookmark_.empty()) {
                std::string b(shared::trim_ws(bookmark_));
                bookmark_.clear();
                if (!b.empty()) inlines_.push_back(Inline::Anchor{b});
            }
            if (picture_ && d < picture_->depth) {
                finish_picture();
                if (pic_error_) return *pic_error_;
            }
            if (math_) {
                if (d < math_->start_depth)
                    finish_math();
                else
                    close_math_groups(d);
            }
            break;
        }
        case Token::Kind::ControlWord:
            if (s_.dest == Dest::Math && math_ && math_word(*t)) break;
            CONV_CHECK(control_word(*t));
            break;
        case Token::Kind::ControlSymbol:
            switch (t->byte) {
            case '\\':
                push_char('\\');
                break;
            case '{':
                push_char('{');
                break;
            case '}':
                push_char('}');
                break;
            case '_':
                push_char('-');
                break;
            case '~':
                push_char(0xA0);
                break;
            case '*':
                s_.skip = true;
                break;
            default:
                break;
            }
            break;
        case Token::Kind::HexByte:
        case Token::Kind::Text:
            if (s_.dest == Dest::Picture) {
                if (picture_ && depth() == picture_->depth) picture_->hex.push_back(static_cast<char>(t->byte));
            } else if (s_.dest == Dest::Body && s_.skip) {
            } else if (fallback_ > 0) {
                --fallback_;
            } else {
                pending_.push_back(static_cast<char>(t->byte));
            }
            break;
        case Token::Kind::Binary:
            if (s_.dest == Dest::Picture && picture_ && depth() == picture_->depth)
                picture_->binary = std::string(t->name);
            break;
        }
    }
    if (!stack_.empty()) unbalanced_ = true;
    flush_pending();
    if (math_) finish_math();
    return end_paragraph();
}

Result<model::Document> Parser::finish() {
    unsigned deepest = static_cast<unsigned>(tables_.tables.empty() ? 0 : tables_.tables.size() - 1);
    for (unsigned lvl = deepest; lvl >= 1; --lvl) {
        TableBuild &tb = tables_.table_at(lvl);
        if (tables_.has_pending_cell(lvl) || !tb.row_cells.empty()) CONV_CHECK(end_row(lvl));
        if (lvl >= 2) CONV_CHECK(tables_.flush_into_cell(lvl, lvl - 1));
    }
    CONV_CHECK(flush_top_table());
    flush_runs();
    model::Document doc;
    doc.blocks = std::move(blocks_);
    doc.notes = std::move(notes_);
    doc.assets = sink_.take();
    return doc;
}

} // namespace

Result<model::Document> parse(std::string_view bytes) {
    if (bytes.size() < 5 || bytes.substr(0, 5) != "{\\rtf") return ConvertError::malformed("not an RTF file");
    std::uint32_t cp = tables::document_code_page(bytes);
    Parser p(bytes, cp, tables::parse_prelude(bytes, cp));
    CONV_CHECK(p.run());
    return p.finish();
}

} // namespace converter::formats::rtf
