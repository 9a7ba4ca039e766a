// Excel 97-2003 workbooks: BIFF records of the OLE2 "Workbook" stream, with
// CONTINUE segments, Unicode and code-page strings, and checkbox controls.
#include <cstring>

#include "tools/converter/src/formats/sheet/sheet.h"
#include "tools/converter/src/package/ole.h"
#include "tools/converter/src/shared/codepage.h"
#include "tools/converter/src/shared/mc.h"
#include "tools/converter/src/shared/text.h"
#include "tools/converter/src/shared/unicode.h"
#include "tools/converter/src/shared/binary.h"

namespace converter::formats::sheet::xls {

namespace {
using shared::binary::u16;
using shared::binary::u32;

constexpr std::uint64_t kMaxRecords = 16000000;

double f64(std::string_view s, std::size_t at) {
    double v = 0;
    if (at + 8 <= s.size()) std::memcpy(&v, s.data() + at, 8);
    return v;
}

struct Record {
    std::uint16_t type = 0;
    std::string_view payload;
    std::size_t next = 0;
};

Result<std::optional<Record>> next_record(std::string_view stream, std::size_t pos, std::uint64_t &counter) {
    if (pos + 4 <= stream.size()) {
        std::size_t size = u16(stream, pos + 2);
        if (pos + 4 + size <= stream.size()) {
            if (++counter > kMaxRecords)
                return ConvertError::resource_limit("max_records", "workbook stream exceeds 16000000 records");
            return std::optional<Record>(
                Record{static_cast<std::uint16_t>(u16(stream, pos)), stream.substr(pos + 4, size), pos + 4 + size});
        }
    }
    return std::optional<Record>();
}

using Segments = std::vector<std::string_view>;

Result<std::pair<Segments, std::size_t>> continued(std::string_view stream, std::string_view payload, std::size_t pos,
                                                   std::uint64_t &counter) {
    Segments segs{payload};
    for (;;) {
        CONV_TRY(auto r, next_record(stream, pos, counter));
        if (!r) break;
        if (r->type != 0x003C) {
            --counter;
            break;
        }
        segs.push_back(r->payload);
        pos = r->next;
    }
    return std::make_pair(std::move(segs), pos);
}

struct SegmentReader {
    const Segments *segs = nullptr;
    std::size_t index = 0, pos = 0;

    bool advance() {
        while (index < segs->size() && pos >= (*segs)[index].size()) {
            ++index;
            pos = 0;
        }
        return index < segs->size();
    }
    std::string_view cur() const { return (*segs)[index]; }
    std::optional<std::uint8_t> byte() {
        if (!advance()) return std::nullopt;
        return static_cast<std::uint8_t>(cur()[pos++]);
    }
    std::optional<std::uint16_t> word() {
        if (!advance() || cur().size() - pos < 2) return std::nullopt;
        std::uint16_t v = u16(cur(), pos);
        pos += 2;
        return v;
    }
    std::optional<std::uint32_t> dword() {
        if (!advance() || cur().size() - pos < 4) return std::nullopt;
        std::uint32_t v = u32(cur(), pos);
        pos += 4;
        return v;
    }
    void skip(std::uint64_t n) {
        while (n > 0 && advance()) {
            std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, cur().size() - pos));
            pos += take;
            n -= take;
        }
    }
};

std::optional<SegmentReader> string_reader(const Segments &segs, std::size_t skip) {
    if (segs.empty() || segs[0].size() < skip) return std::nullopt;
    return SegmentReader{&segs, 0, skip};
}

std::optional<std::string> read_biff8_string(SegmentReader &r, bool wide_count, bool rich) {
    std::optional<std::uint16_t> n16;
    if (wide_count)
        n16 = r.word();
    else if (auto b = r.byte())
        n16 = *b;
    if (!n16) return std::nullopt;
    auto flags = r.byte();
    if (!flags) return std::nullopt;
    std::uint16_t runs = 0;
    std::uint32_t ext = 0;
    if (rich) {
        if (*flags & 0x08) {
            auto v = r.word();
            if (!v) return std::nullopt;
            runs = *v;
        }
        if (*flags & 0x04) {
            auto v = r.dword();
            if (!v) return std::nullopt;
            ext = *v;
        }
    }
    bool wide = *flags & 1;
    std::u16string units;
    std::size_t missing = *n16;
    units.reserve(missing);
    bool first = true;
    while (missing > 0) {
        if (!first) {
            if (!r.advance()) return std::nullopt;
            auto f = r.byte();
            if (!f) return std::nullopt;
            wide = *f & 1;
        }
        first = false;
        if (!r.advance()) return std::nullopt;
        std::string_view seg = r.cur();
        std::size_t avail = seg.size() - r.pos;
        std::size_t width = wide ? 2 : 1;
        std::size_t whole = avail / width;
        if (whole == 0) return std::nullopt;
        std::size_t take = std::min(whole, missing);
        for (std::size_t k = 0; k < take; ++k) {
            if (wide)
                units.push_back(static_cast<char16_t>(u16(seg, r.pos + 2 * k)));
            else
                units.push_back(static_cast<char16_t>(static_cast<unsigned char>(seg[r.pos + k])));
        }
        r.pos += take * width;
        missing -= take;
        if (missing > 0 && r.pos < seg.size()) return std::nullopt; // a 16-bit character split across segments
    }
    r.skip(static_cast<std::uint64_t>(runs) * 4 + ext);
    return shared::codepage::from_utf16(units);
}

struct Globals {
    std::vector<std::string> shared_strings;
    Styles styles;
    struct BoundSheet {
        std::string name;
        std::uint32_t offset = 0;
        bool visible = true;
    };
    std::vector<BoundSheet> sheets;
    std::uint32_t code_page = 1252;
    bool biff8 = false, date1904 = false;

    std::optional<std::string> read_string(SegmentReader &r, bool wide_count) const {
        if (biff8) return read_biff8_string(r, wide_count, false);
        std::optional<std::uint16_t> n;
        if (wide_count)
            n = r.word();
        else if (auto b = r.byte())
            n = *b;
        if (!n) return std::nullopt;
        std::string bytes;
        for (std::size_t k = 0; k < *n; ++k) {
            auto b = r.byte();
            if (!b) return std::nullopt;
            bytes.push_back(static_cast<char>(*b));
        }
        std::string out;
        if (!shared::codepage::decode(code_page, bytes, out)) out = shared::codepage::decode_1252(bytes);
        return out;
    }
};

std::uint32_t code_page_of(std::uint16_t v) {
    switch (v) {
    case 874:
    case 932:
    case 936:
    case 949:
    case 950:
    case 1250:
    case 1251:
    case 1252:
    case 1253:
    case 1254:
    case 1255:
    case 1256:
    case 1257:
    case 1258:
        return v;
    default:
        return 1252;
    }
}

void put(SheetContent &sc, std::uint32_t row, std::uint32_t col, std::string text) {
    if (!text.empty()) sc.cells[{row, col}] = std::move(text);
}

std::optional<double> rk(std::uint32_t r) {
    double v;
    if (r & 2) {
        v = static_cast<double>(static_cast<std::int32_t>(r) >> 2);
    } else {
        std::uint64_t bits = static_cast<std::uint64_t>(r & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, 8);
    }
    if (r & 1) v /= 100;
    return v;
}

const char *error_literal(std::uint8_t code) {
    switch (code) {
    case 0x00:
        return "#NULL!";
    case 0x07:
        return "#DIV/0!";
    case 0x0F:
        return "#VALUE!";
    case 0x17:
        return "#REF!";
    case 0x1D:
        return "#NAME?";
    case 0x24:
        return "#NUM!";
    case 0x2A:
        return "#N/A";
    case 0x2B:
        return "#GETTING_DATA";
    default:
        return nullptr;
    }
}

// Drawing-object checkboxes of one worksheet.
struct CheckboxState {
    struct Anchor {
        std::uint16_t row = 0, col = 0;
        bool hidden = false;
    };
    std::optional<Anchor> anchor;
    std::optional<Pos> label_target;
};

std::optional<CheckboxState::Anchor> last_shape(std::string_view d) {
    std::optional<CheckboxState::Anchor> anchor;
    bool hidden = false;
    std::size_t pos = 0;
    while (d.size() - pos >= 8) {
        std::uint16_t verinst = u16(d, pos), type = u16(d, pos + 2);
        std::uint32_t len = u32(d, pos + 4);
        if (len > d.size() - pos - 8) break;
        if ((verinst & 0xF) == 0xF) {
            if (type == 0xF004) {
                hidden = false;
                anchor.reset();
            }
            pos += 8;
            continue;
        }
        std::string_view data = d.substr(pos + 8, len);
        if (type == 0xF00B) {
            std::size_t n = verinst >> 4;
            for (std::size_t k = 0; k < n && (k + 1) * 6 <= data.size(); ++k) {
                std::uint16_t id = u16(data, k * 6);
                std::uint32_t val = u32(data, k * 6 + 2);
                if ((id & 0x3FFF) == 0x03BF && (val & (1u << 17))) hidden = (val & 2) != 0;
            }
        } else if (type == 0xF010 && len >= 8) {
            anchor = CheckboxState::Anchor{static_cast<std::uint16_t>(u16(data, 6)),
                                           static_cast<std::uint16_t>(u16(data, 2)), false};
        }
        pos += 8 + len;
    }
    if (anchor) anchor->hidden = hidden;
    return anchor;
}

// 0 not a checkbox, 1 unchecked, 2 checked.
int obj_checkbox(std::string_view p) {
    std::optional<bool> is_cb;
    std::optional<std::uint16_t> state;
    std::size_t pos = 0;
    while (p.size() - pos >= 4) {
        std::uint16_t ft = u16(p, pos), cb = u16(p, pos + 2);
        if (ft == 0) break;
        if (cb > p.size() - pos - 4) return 0;
        std::string_view data = p.substr(pos + 4, cb);
        if (ft == 0x15)
            is_cb = data.size() >= 2 && u16(data, 0) == 0x0B;
        else if (ft == 0x12)
            state = data.size() >= 2 ? std::optional<std::uint16_t>(u16(data, 0)) : std::nullopt;
        pos += 4 + cb;
    }
    if (is_cb && *is_cb && state && *state <= 1) return *state == 1 ? 2 : 1;
    return 0;
}

std::optional<std::string> txo_text(const Segments &segs) {
    if (segs[0].size() < 12) return std::nullopt;
    std::size_t count = u16(segs[0], 10);
    if (count == 0 || segs.size() < 2) return std::string();
    std::u16string units;
    for (std::size_t k = 1; k < segs.size() && units.size() < count; ++k) {
        std::string_view s = segs[k];
        if (s.empty()) return std::nullopt;
        bool wide = static_cast<unsigned char>(s[0]) & 1;
        std::size_t n = wide ? (s.size() - 1) / 2 : s.size() - 1;
        for (std::size_t i = 0; i < n && units.size() < count; ++i)
            units.push_back(wide ? static_cast<char16_t>(u16(s, 1 + 2 * i))
                                 : static_cast<char16_t>(static_cast<unsigned char>(s[1 + i])));
    }
    return shared::codepage::from_utf16(units);
}

Result<bool> read_sheet(std::string_view stream, const Globals &g, const Globals::BoundSheet &bs,
                        std::uint64_t &counter, SheetContent &sc) {
    std::size_t pos = bs.offset;
    if (pos + 4 > stream.size()) return false;
    std::size_t size = u16(stream, pos + 2);
    if (pos + 4 + size > stream.size() || u16(stream, pos) != 0x0809 || size < 4 || u16(stream, pos + 6) != 0x0010)
        return false;
    pos += 4 + size;
    int depth = 1;
    std::optional<std::tuple<std::uint32_t, std::uint32_t, std::uint16_t>> pending_formula;
    CheckboxState cbs;
    for (;;) {
        CONV_TRY(auto rec, next_record(stream, pos, counter));
        if (!rec) break;
        std::string_view p = rec->payload;
        pos = rec->next;
        if (rec->type == 0x0809) {
            ++depth;
            continue;
        }
        if (rec->type == 0x000A) {
            if (depth == 1) break;
            --depth;
            continue;
        }
        if (depth > 1) continue;
        auto fmt = [&](std::uint16_t xf) -> const CellFormat & { return g.styles.at(xf); };
        switch (rec->type) {
        case 0x0203: // Number
            if (p.size() >= 14 && u16(p, 2) < 256)
                put(sc, u16(p, 0), u16(p, 2), xlsx::render_number(fmt(u16(p, 4)), g.date1904, f64(p, 6)));
            break;
        case 0x027E: // RK
            if (p.size() >= 10 && u16(p, 2) < 256)
                put(sc, u16(p, 0), u16(p, 2), xlsx::render_number(fmt(u16(p, 4)), g.date1904, *rk(u32(p, 6))));
            break;
        case 0x00BD: { // MulRk
            if (p.size() < 4) break;
            std::uint32_t row = u16(p, 0), c = u16(p, 2);
            if (c >= 256) break;
            std::size_t n = p.size() >= 6 ? (p.size() - 6) / 6 : 0;
            n = std::min<std::size_t>(n, 256 - c);
            for (std::size_t i = 0; i < n; ++i)
                put(sc, row, static_cast<std::uint32_t>(c + i),
                    xlsx::render_number(fmt(u16(p, 4 + 6 * i)), g.date1904, *rk(u32(p, 6 + 6 * i))));
            break;
        }
        case 0x0204:
        case 0x00D6: { // Label, RString
            if (p.size() < 6 || u16(p, 2) >= 256) break;
            CONV_TRY(auto seg, continued(stream, p, pos, counter));
            pos = seg.second;
            auto r = string_reader(seg.first, 6);
            if (!r) break;
            auto s = g.read_string(*r, true);
            if (s) put(sc, u16(p, 0), u16(p, 2), xlsx::format_as_text(fmt(u16(p, 4)), shared::clean_text(*s)));
            break;
        }
        case 0x00FD: { // LabelSst
            if (p.size() < 10 || u16(p, 2) >= 256) break;
            std::uint32_t idx = u32(p, 6);
            if (idx < g.shared_strings.size())
                put(sc, u16(p, 0), u16(p, 2), xlsx::format_as_text(fmt(u16(p, 4)), g.shared_strings[idx]));
            break;
        }
        case 0x0205: { // BoolErr
            if (p.size() < 8 || u16(p, 2) >= 256) break;
            auto v = static_cast<std::uint8_t>(p[6]), kind = static_cast<std::uint8_t>(p[7]);
            if (kind == 1) {
                if (const char *e = error_literal(v)) put(sc, u16(p, 0), u16(p, 2), e);
            } else if (kind == 0) {
                put(sc, u16(p, 0), u16(p, 2), v == 0 ? "FALSE" : "TRUE");
            }
            break;
        }
        case 0x0006: { // Formula
            if (p.size() < 14 || u16(p, 2) >= 256) break;
            std::uint32_t row = u16(p, 0), col = u16(p, 2);
            if (static_cast<unsigned char>(p[12]) == 0xFF && static_cast<unsigned char>(p[13]) == 0xFF) {
                auto kind = static_cast<std::uint8_t>(p[6]);
                if (kind == 0)
                    pending_formula = std::make_tuple(row, col, u16(p, 4));
                else if (kind == 1)
                    put(sc, row, col, p[8] == 0 ? "FALSE" : "TRUE");
                else if (kind == 2) {
                    if (const char *e = error_literal(static_cast<std::uint8_t>(p[8]))) put(sc, row, col, e);
                }
            } else {
                put(sc, row, col, xlsx::render_number(fmt(u16(p, 4)), g.date1904, f64(p, 6)));
            }
            break;
        }
        case 0x0207: { // String
            CONV_TRY(auto seg, continued(stream, p, pos, counter));
            pos = seg.second;
            if (pending_formula) {
                auto [row, col, xf] = *pending_formula;
                if (auto r = string_reader(seg.first, 0))
                    if (auto s = g.read_string(*r, true))
                        put(sc, row, col, xlsx::format_as_text(fmt(xf), shared::clean_text(*s)));
            }
            pending_formula.reset();
            break;
        }
        case 0x0208: // Row
            if (p.size() >= 13 && (static_cast<unsigned char>(p[12]) & 0x20)) sc.hidden_rows.insert(u16(p, 0));
            break;
        case 0x007D: // ColInfo
            if (p.size() >= 10 && u16(p, 0) <= u16(p, 2) && (u16(p, 8) & 1))
                sc.hidden_columns.push_back({u16(p, 0), std::min<std::uint32_t>(u16(p, 2), 255)});
            break;
        case 0x00E5: { // MergeCells
            std::size_t count = p.size() >= 2 ? u16(p, 0) : 0;
            count = std::min(count, p.size() >= 2 ? (p.size() - 2) / 8 : 0);
            for (std::size_t k = 0; k < count; ++k) {
                std::size_t o = 2 + 8 * k;
                std::uint32_t r0 = u16(p, o), r1 = u16(p, o + 2), c0 = u16(p, o + 4), c1 = u16(p, o + 6);
                if (r0 > r1) std::swap(r0, r1);
                if (c0 > c1) std::swap(c0, c1);
                if (c0 > 255 || (r0 == r1 && c0 == c1)) continue;
                sc.merges.push_back({r0, c0, r1, std::min<std::uint32_t>(c1, 255)});
            }
            break;
        }
        case 0x00EC: { // MsoDrawing
            if (!g.biff8) break;
            CONV_TRY(auto seg, continued(stream, p, pos, counter));
            pos = seg.second;
            std::string joined;
            std::string_view data = seg.first[0];
            if (seg.first.size() > 1) {
                for (auto s : seg.first) joined.append(s);
                data = joined;
            }
            cbs.anchor = last_shape(data);
            break;
        }
        case 0x005D: { // Obj
            if (!g.biff8) break;
            cbs.label_target.reset();
            int r = obj_checkbox(p);
            if (r == 0) break;
            auto a = cbs.anchor;
            cbs.anchor.reset();
            if (!a || a->hidden || a->col >= 256) break;
            Pos at{a->row, a->col};
            sc.checkboxes[at].push_back(Checkbox{"", r == 2});
            cbs.label_target = at;
            break;
        }
        case 0x01B6: { // TxO
            CONV_TRY(auto seg, continued(stream, p, pos, counter));
            pos = seg.second;
            if (cbs.label_target)
                if (auto t = txo_text(seg.first)) {
                    auto &list = sc.checkboxes[*cbs.label_target];
                    if (!list.empty()) list.back().label = shared::clean_text(*t);
                }
            cbs.label_target.reset();
            break;
        }
        default:
            break;
        }
    }
    return true;
}

} // namespace

Result<model::Document> parse(std::string_view bytes) {
    std::string why;
    auto cf = package::CompoundFile::open(bytes, &why);
    if (!cf) return ConvertError::malformed("not an OLE2 compound file: " + why);
    std::optional<std::string> name;
    for (auto &e : cf->root_entries())
        if (shared::iequals_ascii(e, "Workbook") || shared::iequals_ascii(e, "Book")) {
            if (cf->has_stream(e)) {
                name = e;
                break;
            }
        }
    if (!name) return ConvertError::missing_part("Workbook");
    CONV_TRY(std::string stream, shared::read_ole_stream(*cf, *name));
    if (stream.size() < 4 || 4 + static_cast<std::size_t>(u16(stream, 2)) > stream.size())
        return ConvertError::malformed("empty workbook stream");
    if (u16(stream, 0) != 0x0809) return ConvertError::malformed("workbook stream does not start with a BOF record");
    std::uint64_t counter = 0;
    Globals g;
    CONV_TRY(auto first, next_record(stream, 0, counter));
    g.biff8 = first->payload.size() >= 2 && u16(first->payload, 0) == 0x0600;
    std::map<std::uint32_t, std::string> custom;
    std::vector<std::uint16_t> xfs;
    std::size_t pos = first->next;
    int depth = 1;
    for (;;) {
        CONV_TRY(auto rec, next_record(stream, pos, counter));
        if (!rec) break;
        std::string_view p = rec->payload;
        pos = rec->next;
        if (rec->type == 0x0809) {
            ++depth;
            continue;
        }
        if (rec->type == 0x000A) {
            if (depth == 1) break;
            --depth;
            continue;
        }
        if (depth > 1) continue;
        switch (rec->type) {
        case 0x041E: {
            if (p.size() < 2) break;
            Segments segs{p.substr(2)};
            SegmentReader r{&segs, 0, 0};
            if (auto code = g.read_string(r, g.biff8)) custom[u16(p, 0)] = *code;
            break;
        }
        case 0x0085: {
            if (p.size() <= 5 || static_cast<unsigned char>(p[5]) == 6) break;
            Globals::BoundSheet bs;
            bs.offset = u32(p, 0);
            bs.visible = (static_cast<unsigned char>(p[4]) & 3) == 0;
            Segments segs{p.substr(6)};
            SegmentReader r{&segs, 0, 0};
            auto nm = g.read_string(r, false);
            if (!nm) break;
            bs.name = shared::clean_text(*nm);
            g.sheets.push_back(std::move(bs));
            break;
        }
        case 0x00E0:
            if (p.size() >= 4 && xfs.size() < 65536) xfs.push_back(u16(p, 2));
            break;
        case 0x00FC: {
            if (!g.biff8) break;
            CONV_TRY(auto seg, continued(stream, p, pos, counter));
            pos = seg.second;
            if (seg.first[0].size() < 4) break;
            SegmentReader r{&seg.first, 0, 4};
            auto count = r.dword();
            if (!count) break;
            for (std::uint32_t k = 0; k < *count; ++k) {
                auto s = read_biff8_string(r, true, true);
                if (!s) break;
                g.shared_strings.push_back(shared::clean_text(*s));
            }
            break;
        }
        case 0x0022:
            g.date1904 = p.size() >= 2 && u16(p, 0) == 1;
            break;
        case 0x0042:
            if (p.size() >= 2) g.code_page = code_page_of(u16(p, 0));
            break;
        case 0x002F:
            return ConvertError::encrypted();
        default:
            break;
        }
    }
    std::map<std::uint32_t, std::shared_ptr<const numfmt::NumberFormat>> resolved;
    for (std::uint16_t id : xfs) {
        auto it = resolved.find(id);
        if (it == resolved.end()) it = resolved.emplace(id, xlsx::resolve_format(id, custom)).first;
        g.styles.cell_formats.push_back(CellFormat{it->second});
    }
    std::vector<const Globals::BoundSheet *> visible;
    for (auto &s : g.sheets)
        if (s.visible) visible.push_back(&s);
    model::Document doc;
    std::uint64_t budget = 0;
    std::size_t failed = 0;
    for (auto *bs : visible) {
        SheetContent sc;
        CONV_TRY(bool ok, read_sheet(stream, g, *bs, counter, sc));
        if (!ok) {
            ++failed;
            continue;
        }
        CONV_CHECK(append_sheet(doc.blocks, bs->name, visible.size() >= 2, std::move(sc), budget));
    }
    if (!visible.empty() && failed == visible.size())
        return ConvertError::malformed("no sheet in the workbook could be read");
    return doc;
}

} // namespace converter::formats::sheet::xls
