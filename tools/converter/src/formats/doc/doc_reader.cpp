// Word 97-2003 documents: FIB, piece table and text stream, character and
// paragraph properties from the FKPs, the style sheet, list tables, notes and
// tables, assembled into blocks.
#include <algorithm>
#include <array>
#include <map>

#include "tools/converter/src/formats/readers.h"
#include "tools/converter/src/package/ole.h"
#include "tools/converter/src/shared/blockstyle.h"
#include "tools/converter/src/shared/codepage.h"
#include "tools/converter/src/shared/fields.h"
#include "tools/converter/src/shared/grid.h"
#include "tools/converter/src/shared/list.h"
#include "tools/converter/src/shared/mc.h"
#include "tools/converter/src/shared/officeart/officeart.h"
#include "tools/converter/src/shared/assets.h"
#include "tools/converter/src/shared/text.h"
#include "tools/converter/src/shared/unicode.h"
#include "tools/converter/src/shared/binary.h"

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace converter::formats::doc {

using model::Block;
using model::Inline;

namespace {
using shared::binary::u16;
using shared::binary::u32;
using shared::binary::u8;

bool in_range(std::string_view s, std::uint64_t off, std::uint64_t len) {
    return off <= s.size() && len <= s.size() - off;
}

struct TextStream {
    std::vector<char32_t> text;
    std::vector<std::uint32_t> fc, cp, piece;
    std::size_t index_of_cp(std::uint32_t x) const {
        return static_cast<std::size_t>(std::lower_bound(cp.begin(), cp.end(), x) - cp.begin());
    }
};

struct Piece {
    std::optional<std::size_t> grpprl;
    std::uint32_t cp_start = 0, cp_end = 0, fc = 0;
    bool compressed = false;
};

std::uint32_t code_page_for(std::uint32_t lid) {
    std::uint32_t p = lid & 0x3FF;
    switch (p) {
    case 0x01:
    case 0x20:
    case 0x29:
        return 1256;
    case 0x02:
    case 0x19:
    case 0x22:
    case 0x23:
        return 1251;
    case 0x04:
        return (lid == 0x0404 || lid == 0x0C04 || lid == 0x1404 || lid == 0x7C04) ? 950 : 936;
    case 0x05:
    case 0x0E:
    case 0x15:
    case 0x18:
    case 0x1A:
    case 0x1B:
    case 0x24:
        return 1250;
    case 0x08:
        return 1253;
    case 0x0D:
        return 1255;
    case 0x11:
        return 932;
    case 0x12:
        return 949;
    case 0x1E:
        return 874;
    case 0x1F:
    case 0x2C:
        return 1254;
    case 0x25:
    case 0x26:
    case 0x27:
        return 1257;
    case 0x2A:
        return 1258;
    default:
        return 1252;
    }
}

bool is_lead(std::uint32_t cp, unsigned char b) {
    if (cp == 932) return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    if (cp == 936 || cp == 950 || cp == 949) return b >= 0x81 && b <= 0xFE;
    return false;
}

// Property modifiers: operand size from the opcode's spra field.
template <class F> void each_sprm(std::string_view g, F &&f) {
    std::size_t pos = 0;
    while (pos + 2 <= g.size()) {
        std::uint32_t op = u16(g, pos);
        std::size_t at = pos + 2, len = 0;
        switch (op >> 13) {
        case 0:
        case 1:
            len = 1;
            break;
        case 2:
        case 4:
        case 5:
            len = 2;
            break;
        case 3:
            len = 4;
            break;
        case 7:
            len = 3;
            break;
        case 6:
            if (op == 0xD608)
                len = at + 2 <= g.size() ? u16(g, at) + 1 : 0;
            else
                len = at < g.size() ? u8(g, at) + 1 : 0;
            break;
        }
        if (at + len > g.size()) return;
        f(op, g.substr(at, len));
        pos = at + len;
    }
}

struct Chp {
    std::optional<bool> bold, italic, strike;
    bool special = false, vanish = false;
    std::optional<std::uint32_t> pic_location;
};
struct Tap {
    std::vector<std::int64_t> bounds;
    std::vector<shared::CellProp> cells;
    bool header = false;
};

struct Pap {
    std::uint32_t istd = 0;
    bool in_table = false, ttp = false, inner_cell = false, inner_ttp = false;
    std::optional<Tap> tap;
    std::uint32_t itap = 0;
    std::optional<std::uint32_t> outline;
    std::uint32_t ilvl = 0;
    std::int32_t ilfo = 0;
};

std::optional<bool> toggle(std::string_view v, std::optional<bool> style) {
    std::uint32_t b = u8(v, 0);
    if (b == 0) return false;
    if (b == 1) return true;
    if (b == 0x80) return style.value_or(false);
    if (b == 0x81) return !style.value_or(false);
    return std::nullopt;
}

void apply_chp(Chp &c, std::string_view g, const Chp &style) {
    each_sprm(g, [&](std::uint32_t op, std::string_view v) {
        if (op == 0x0835)
            c.bold = toggle(v, style.bold);
        else if (op == 0x0836)
            c.italic = toggle(v, style.italic);
        else if (op == 0x0837)
            c.strike = toggle(v, style.strike);
        else if (op == 0x0855)
            c.special = u8(v, 0) != 0;
        else if (op == 0x083C)
            c.vanish = u8(v, 0) != 0;
        else if (op == 0x6A03 && v.size() == 4)
            c.pic_location = u32(v, 0);
    });
}

void apply_pap(Pap &p, std::string_view g, std::string_view data = {}) {
    each_sprm(g, [&](std::uint32_t op, std::string_view v) {
        if (op == 0x6646) {
            // Huge paragraph properties kept in the Data stream.
            std::uint32_t o = u32(v, 0);
            if (!data.empty() && v.size() >= 4 && in_range(data, o, 2)) {
                std::uint32_t cb = u16(data, o);
                if (in_range(data, o + 2, cb)) apply_pap(p, data.substr(o + 2, cb));
            }
            return;
        }
        if (op == 0x2416)
            p.in_table = u8(v, 0) != 0;
        else if (op == 0x2417)
            p.ttp = u8(v, 0) != 0;
        else if (op == 0x244B)
            p.inner_cell = u8(v, 0) != 0;
        else if (op == 0x244C)
            p.inner_ttp = u8(v, 0) != 0;
        else if (op == 0x6649)
            p.itap = u32(v, 0);
        else if (op == 0x664A)
            p.itap =
                static_cast<std::uint32_t>(static_cast<std::int64_t>(p.itap) + static_cast<std::int32_t>(u32(v, 0)));
        else if (op == 0x3404) {
            if (p.tap)
                p.tap->header = u8(v, 0) != 0;
            else if (u8(v, 0) != 0)
                p.tap = Tap{{}, {}, true};
        } else if (op == 0xD608) {
            if (v.size() < 3 || u8(v, 2) >= 64) return;
            std::uint32_t n = u8(v, 2);
            if (3 + 2 * (n + 1) > v.size()) return;
            Tap t;
            for (std::uint32_t k = 0; k <= n; ++k) t.bounds.push_back(static_cast<std::int16_t>(u16(v, 3 + 2 * k)));
            t.cells.resize(n);
            for (std::uint32_t k = 0; k < n; ++k) {
                std::size_t at = 5 + 2 * n + 20 * k;
                if (at + 2 > v.size()) break;
                std::uint32_t rgf = u16(v, at), h = rgf & 3, vm = (rgf >> 5) & 3;
                t.cells[k].merged = h >= 2;
                t.cells[k].merge_first = h == 1;
                t.cells[k].vmerge_first = vm == 3;
                t.cells[k].vmerge_continue = vm == 1;
            }
            t.header = p.tap ? p.tap->header : false;
            p.tap = std::move(t);
        } else if (op == 0xD62B) {
            if (v.size() >= 3 && p.tap && u8(v, 1) < p.tap->cells.size()) {
                auto &c = p.tap->cells[u8(v, 1)];
                c.vmerge_continue = u8(v, 2) == 1;
                c.vmerge_first = u8(v, 2) == 3;
            }
        } else if (op == 0x2640)
            p.outline = u8(v, 0);
        else if (op == 0x260A)
            p.ilvl = u8(v, 0);
        else if (op == 0x460B)
            p.ilfo = static_cast<std::int16_t>(u16(v, 0));
        else if (op == 0x4600)
            p.istd = u16(v, 0);
    });
}

struct Style {
    std::uint32_t sti = 0x0FFE, base = 0x0FFF;
    std::string name;
    std::string papx, chpx; // grpprls
    bool para = true;
};

std::vector<Style> read_stsh(std::string_view t, std::uint32_t fc, std::uint32_t lcb) {
    std::vector<Style> out;
    if (lcb < 2 || !in_range(t, fc, lcb)) return out;
    std::string_view s = t.substr(fc, lcb);
    std::uint32_t cb_stshi = u16(s, 0);
    std::string_view stshi = s.substr(2, std::min<std::size_t>(cb_stshi, s.size() - 2));
    std::uint32_t cstd = u16(stshi, 0), cb_base = u16(stshi, 2);
    std::size_t pos = 2 + cb_stshi;
    for (std::uint32_t i = 0; i < cstd && i < 4096; ++i) {
        if (pos + 2 > s.size()) break;
        std::uint32_t cb = u16(s, pos);
        pos += 2;
        Style st;
        if (cb == 0 || pos + cb > s.size()) {
            pos += cb;
            out.push_back(st);
            continue;
        }
        std::string_view std_ = s.substr(pos, cb);
        pos += cb;
        st.sti = u16(std_, 0) & 0x0FFF;
        std::uint32_t w2 = u16(std_, 2);
        std::uint32_t stk = w2 & 0xF;
        st.base = w2 >> 4;
        st.para = stk == 1;
        std::uint32_t cupx = u16(std_, 4) & 0xF;
        std::size_t np = cb_base;
        if (np + 2 <= std_.size()) {
            std::uint32_t cch = u16(std_, np);
            std::u16string units;
            for (std::uint32_t k = 0; k < cch && np + 2 + 2 * k + 2 <= std_.size(); ++k)
                units.push_back(static_cast<char16_t>(u16(std_, np + 2 + 2 * k)));
            st.name = shared::codepage::from_utf16(units);
            std::size_t up = np + 2 + 2 * (cch + 1);
            for (std::uint32_t k = 0; k < cupx; ++k) {
                if (up % 2) ++up;
                if (up + 2 > std_.size()) break;
                std::uint32_t cbu = u16(std_, up);
                std::string_view upx =
                    std_.substr(std::min(up + 2, std_.size()),
                                std::min<std::size_t>(cbu, std_.size() - std::min(up + 2, std_.size())));
                if (st.para && k == 0)
                    st.papx = std::string(upx.substr(std::min<std::size_t>(2, upx.size())));
                else if ((st.para && k == 1) || (stk == 2 && k == 0))
                    st.chpx = std::string(upx);
                up += 2 + cbu;
            }
        }
        out.push_back(std::move(st));
    }
    return out;
}

struct Level {
    std::optional<model::MarkerKind> kind; // none: no number
    std::uint64_t start = 1;
    std::vector<shared::NumberText> pattern;
    bool legal = false;
};
using ListDef = std::array<Level, 9>;

model::MarkerKind nfc_kind(std::uint32_t nfc, bool &none) {
    const auto kind = shared::marker_kind_for_word_nfc(nfc);
    none = !kind;
    return kind.value_or(model::MarkerKind::Bullet);
}

// One LVL at `pos` of `s`: the level and the offset after it, or none when it does not fit.
std::optional<std::pair<Level, std::size_t>> parse_lvl(std::string_view s, std::size_t pos) {
    if (pos > s.size() || s.size() - pos < 28) return std::nullopt;
    std::string_view lvlf = s.substr(pos, 28);
    Level lv;
    lv.start = u32(lvlf, 0);
    bool none = false;
    lv.kind = nfc_kind(u8(lvlf, 4), none);
    if (none) lv.kind.reset();
    lv.legal = (u8(lvlf, 5) & 0x04) != 0;
    std::string_view nums = lvlf.substr(6, 9);
    std::uint32_t cb_chpx = u8(lvlf, 24), cb_papx = u8(lvlf, 25);
    pos += 28 + cb_papx + cb_chpx;
    if (pos > s.size() || s.size() - pos < 2) return std::nullopt;
    std::uint32_t cch = u16(s, pos);
    pos += 2;
    if ((s.size() - pos) / 2 < cch) return std::nullopt;
    std::u16string xst;
    for (std::uint32_t c = 0; c < cch; ++c, pos += 2) xst.push_back(static_cast<char16_t>(u16(s, pos)));
    if (lv.kind && *lv.kind != model::MarkerKind::Bullet) {
        std::u16string lit;
        auto flush = [&] {
            if (!lit.empty()) lv.pattern.push_back({false, shared::codepage::from_utf16(lit), 0});
            lit.clear();
        };
        for (std::size_t c = 0; c < xst.size(); ++c) {
            bool ph = xst[c] <= 8 && std::find(nums.begin(), nums.end(), static_cast<char>(c + 1)) != nums.end();
            if (ph) {
                flush();
                lv.pattern.push_back({true, {}, static_cast<std::uint8_t>(xst[c])});
            } else {
                lit.push_back(xst[c]);
            }
        }
        flush();
    }
    return std::make_pair(std::move(lv), pos);
}

// The nine levels of every list override (index ilfo - 1), definitions joined with the overrides.
void read_lists(std::string_view t, std::uint32_t fc_lst, std::uint32_t lcb_lst, std::uint32_t fc_lfo,
                std::uint32_t lcb_lfo, std::vector<ListDef> &lfos, std::vector<std::int32_t> &lfo_lists) {
    std::map<std::int32_t, ListDef> lists;
    if (lcb_lst < 2 || !in_range(t, fc_lst, lcb_lst)) return;
    {
        std::string_view s = t.substr(fc_lst); // LVLs follow the PlfLst directly
        std::uint32_t clst = u16(s, 0);
        std::size_t pos = 2;
        std::vector<std::pair<std::int32_t, bool>> lstfs;
        for (std::uint32_t i = 0; i < clst && pos + 28 <= s.size(); ++i, pos += 28)
            lstfs.emplace_back(static_cast<std::int32_t>(u32(s, pos)), (u8(s, pos + 26) & 1) != 0);
        for (auto &[lsid, simple] : lstfs) {
            ListDef def{};
            int n = simple ? 1 : 9;
            bool ok = true;
            for (int k = 0; k < n; ++k) {
                auto lvl = parse_lvl(s, pos);
                if (!lvl) {
                    ok = false;
                    break;
                }
                def[static_cast<std::size_t>(k)] = std::move(lvl->first);
                pos = lvl->second;
            }
            if (!ok) break;
            lists[lsid] = def;
        }
    }
    if (lcb_lfo < 4 || !in_range(t, fc_lfo, lcb_lfo)) return;
    std::string_view s = t.substr(fc_lfo, lcb_lfo);
    std::uint32_t n = u32(s, 0);
    std::vector<std::pair<std::int32_t, std::uint32_t>> lfo; // lsid, clfolvl
    for (std::uint32_t i = 0; i < n && 4 + 16 * (static_cast<std::size_t>(i) + 1) <= s.size(); ++i)
        lfo.emplace_back(static_cast<std::int32_t>(u32(s, 4 + 16 * i)), u8(s, 4 + 16 * i + 12));
    std::size_t pos = 4 + 16 * lfo.size();
    bool readable = true;
    for (auto &[lsid, count] : lfo) {
        ListDef def{};
        if (auto it = lists.find(lsid); it != lists.end()) def = it->second;
        if (readable && count > 0) {
            if (s.size() - std::min(pos, s.size()) < 4)
                readable = false;
            else
                pos += 4;
            for (std::uint32_t k = 0; readable && k < count; ++k) {
                if (s.size() - std::min(pos, s.size()) < 8) {
                    readable = false;
                    break;
                }
                std::uint32_t start = u32(s, pos), flags = u8(s, pos + 4), ilvl = flags & 0xF;
                bool f_start = flags & 0x10, f_format = flags & 0x20;
                pos += 8;
                if (!f_format) {
                    if (f_start && ilvl < 9) def[ilvl].start = start;
                    continue;
                }
                auto lvl = parse_lvl(s, pos);
                if (!lvl) {
                    readable = false;
                    break;
                }
                pos = lvl->second;
                if (ilvl < 9) def[ilvl] = std::move(lvl->first);
            }
        }
        lfos.push_back(std::move(def));
        lfo_lists.push_back(lsid);
    }
}

struct Run {
    std::uint32_t fc_start, fc_end;
    std::string grpprl;
};

// Runs from the bin tables of character or paragraph FKPs.
std::vector<Run> read_fkps(std::string_view word, std::string_view table, std::uint32_t fc, std::uint32_t lcb,
                           bool para, std::vector<std::uint32_t> *istds) {
    std::vector<Run> out;
    if (lcb < 8 || !in_range(table, fc, lcb)) return out;
    std::string_view plc = table.substr(fc, lcb);
    std::size_t n = (lcb - 4) / 8;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t pn = u32(plc, 4 * (n + 1) + 4 * i) & 0x3FFFFF;
        std::uint64_t off = static_cast<std::uint64_t>(pn) * 512;
        if (!in_range(word, off, 512)) continue;
        std::string_view page = word.substr(static_cast<std::size_t>(off), 512);
        std::uint32_t crun = u8(page, 511);
        if (crun == 0 || 4 * (crun + 1) > 511) continue;
        for (std::uint32_t k = 0; k < crun; ++k) {
            Run r{u32(page, 4 * k), u32(page, 4 * (k + 1)), {}};
            if (para) {
                std::size_t bx = 4 * (crun + 1) + 13 * k;
                std::uint32_t b = u8(page, bx) * 2;
                std::uint32_t istd = 0;
                if (b && b < 511) {
                    std::uint32_t cb = u8(page, b);
                    std::size_t start = b + 1, size;
                    if (cb == 0) {
                        size = 2 * u8(page, b + 1);
                        start = b + 2;
                    } else {
                        size = 2 * cb - 1;
                    }
                    if (start + size <= 511 && size >= 2) {
                        istd = u16(page, start);
                        r.grpprl = std::string(page.substr(start + 2, size - 2));
                    }
                }
                if (istds) istds->push_back(istd);
            } else {
                std::uint32_t b = u8(page, 4 * (crun + 1) + k) * 2;
                if (b && b < 511) {
                    std::uint32_t cb = u8(page, b);
                    if (b + 1 + cb <= 511) r.grpprl = std::string(page.substr(b + 1, cb));
                }
            }
            out.push_back(std::move(r));
        }
    }
    return out;
}

template <class T> const T *find_run(const std::vector<T> &runs, std::uint32_t fc) {
    // Runs are in file order; binary search by start.
    auto it =
        std::upper_bound(runs.begin(), runs.end(), fc, [](std::uint32_t v, const T &r) { return v < r.fc_start; });
    if (it == runs.begin()) return nullptr;
    --it;
    return fc < it->fc_end ? &*it : nullptr;
}

struct Reader {
    std::string_view word, table, data;
    shared::AssetSink sink;
    std::optional<ConvertError> error;
    TextStream ts;
    std::vector<std::string> grpprls;
    std::vector<Piece> pieces;
    std::vector<Style> styles;
    std::vector<Run> chpx, papx;
    std::vector<std::uint32_t> papx_istd;
    std::vector<ListDef> lfos;
    std::vector<std::int32_t> lfo_lists; // the list id of each override; overrides of one list count together
    std::map<std::int32_t, std::array<std::optional<std::uint64_t>, 9>> counters;
    std::vector<model::Note> notes;
    std::map<std::uint32_t, std::pair<std::string, bool>> note_refs; // cp -> id, endnote

    Chp style_chp(std::uint32_t istd, int depth = 0) const {
        Chp c;
        if (istd >= styles.size() || depth > 16) return c;
        const Style &s = styles[istd];
        if (s.base != 0x0FFF) c = style_chp(s.base, depth + 1);
        Chp base = c;
        apply_chp(c, s.chpx, base);
        return c;
    }
    Pap style_pap(std::uint32_t istd, int depth = 0) const {
        Pap p;
        if (istd >= styles.size() || depth > 16) return p;
        const Style &s = styles[istd];
        if (s.base != 0x0FFF) p = style_pap(s.base, depth + 1);
        apply_pap(p, s.papx);
        return p;
    }
    std::optional<std::uint8_t> heading_of(std::uint32_t istd, const Pap &pap) const {
        if (istd < styles.size()) {
            std::uint32_t sti = styles[istd].sti;
            if (sti >= 1 && sti <= 9) return static_cast<std::uint8_t>(sti);
            std::string low = shared::ascii_lower(styles[istd].name);
            if (low.size() == 9 && low.substr(0, 8) == "heading " && low[8] >= '1' && low[8] <= '9')
                return static_cast<std::uint8_t>(low[8] - '0');
        }
        if (pap.outline && *pap.outline < 9) return static_cast<std::uint8_t>(*pap.outline + 1);
        return std::nullopt;
    }

    // Paragraph properties at a stream index.
    Pap pap_at(std::size_t idx) const {
        std::uint32_t fc = ts.fc[idx];
        const Run *r = find_run(papx, fc);
        std::uint32_t istd = 0;
        if (r) istd = papx_istd[static_cast<std::size_t>(r - papx.data())];
        Pap p = style_pap(istd);
        p.istd = istd;
        if (r) apply_pap(p, r->grpprl, data);
        std::uint32_t pc = ts.piece[idx];
        if (pc < pieces.size() && pieces[pc].grpprl && *pieces[pc].grpprl < grpprls.size())
            apply_pap(p, grpprls[*pieces[pc].grpprl], data);
        if (p.itap > 0) p.in_table = true;
        return p;
    }
    Chp chp_at(std::size_t idx, const Chp &style) const {
        Chp c = style;
        if (const Run *r = find_run(chpx, ts.fc[idx])) apply_chp(c, r->grpprl, style);
        std::uint32_t pc = ts.piece[idx];
        if (pc < pieces.size() && pieces[pc].grpprl && *pieces[pc].grpprl < grpprls.size())
            apply_chp(c, grpprls[*pieces[pc].grpprl], style);
        return c;
    }

    // A picture of the Data stream: its PICF, then the first OfficeArt blip.
    std::optional<Inline> picture(std::uint32_t offset) {
        if (!in_range(data, offset, 6)) return std::nullopt;
        std::uint32_t lcb = u32(data, offset), cb_header = u16(data, offset + 4);
        if (!in_range(data, offset, lcb)) return std::nullopt;
        std::uint32_t skip = std::min(lcb, cb_header);
        auto pic = shared::officeart::first_blip(data.substr(offset + skip, lcb - skip), 134217728);
        if (!pic) return std::nullopt;
        auto id = sink.add(pic->media_type, "data/pic" + std::to_string(offset) + "." + pic->extension, pic->bytes);
        if (!id.ok()) {
            if (!error) error = id.error();
            return std::nullopt;
        }
        return Inline(Inline::Image{"", model::ImageSource::from_asset(id.value())});
    }

    // Inlines of [a, b) without the paragraph mark; fields resolved.
    std::vector<Inline> inlines(std::size_t a, std::size_t b, const Chp &style) {
        struct Frame {
            std::string instr;
            std::vector<Inline> saved;
            bool sep = false;
        };
        std::vector<Frame> fields;
        // Fields nested deeper than kMaxFieldNesting keep only their result text:
        // true while such a field is still in its instruction.
        std::vector<bool> dropped;
        std::size_t dropped_instr = 0;
        std::vector<Inline> out;
        std::string buf;
        Chp cur;
        auto flush = [&] {
            if (buf.empty()) return;
            std::string t = shared::clean_text(buf);
            buf.clear();
            if (!t.empty())
                out.push_back(model::text_inline(t, cur.bold.value_or(false), cur.italic.value_or(false),
                                                 cur.strike.value_or(false)));
        };
        for (std::size_t i = a; i < b; ++i) {
            char32_t c = ts.text[i];
            Chp chp = chp_at(i, style);
            if (chp.vanish && c != 0x13 && c != 0x14 && c != 0x15) continue;
            if (c == 0x13 && (fields.size() >= shared::kMaxFieldNesting || !dropped.empty())) {
                flush();
                dropped.push_back(true);
                ++dropped_instr;
                continue;
            }
            if ((c == 0x14 || c == 0x15) && !dropped.empty()) {
                flush();
                if (dropped.back()) --dropped_instr;
                if (c == 0x14)
                    dropped.back() = false;
                else
                    dropped.pop_back();
                continue;
            }
            if (dropped_instr > 0) continue;
            if (c == 0x13) {
                flush();
                fields.push_back(Frame{{}, std::move(out), false});
                out.clear();
                continue;
            }
            if (c == 0x14 && !fields.empty()) {
                flush();
                fields.back().instr = model::inlines_to_plain_text(out);
                out.clear();
                fields.back().sep = true;
                continue;
            }
            if (c == 0x15 && !fields.empty()) {
                flush();
                Frame f = std::move(fields.back());
                fields.pop_back();
                std::vector<Inline> result;
                if (f.sep)
                    result = std::move(out);
                else
                    f.instr = model::inlines_to_plain_text(out);
                out = std::move(f.saved);
                for (auto &x : shared::field_result(f.instr, std::move(result))) out.push_back(std::move(x));
                continue;
            }
            if (chp.special && (c == 0x02 || c == 0x01 || c == 0x08)) {
                flush();
                if (c == 0x02) {
                    auto it = note_refs.find(ts.cp[i]);
                    if (it != note_refs.end()) out.push_back(Inline::NoteRef{it->second.first});
                } else if (c == 0x01 && chp.pic_location) {
                    if (auto img = picture(*chp.pic_location)) out.push_back(std::move(*img));
                }
                continue;
            }
            if (c == 0x0B) {
                flush();
                out.push_back(Inline::LineBreak{});
                continue;
            }
            if (c == 0x09) c = ' ';
            if (c == 0x1E) c = '-';
            if (c == 0x1F) continue;
            if (c < 0x20 || c == 0x07) continue;
            if (chp.bold != cur.bold || chp.italic != cur.italic || chp.strike != cur.strike) {
                flush();
                cur = chp;
            }
            shared::utf8_append(buf, c);
        }
        flush();
        while (!fields.empty()) {
            Frame f = std::move(fields.back());
            fields.pop_back();
            std::vector<Inline> merged = std::move(f.saved);
            for (auto &x : out) merged.push_back(std::move(x));
            out = std::move(merged);
        }
        return out;
    }

    // Blocks of the stream range [a, b) (a story).
    Result<std::vector<Block>> assemble(std::size_t a, std::size_t b) {
        std::vector<Block> blocks;
        shared::StyledRun run;
        std::vector<shared::ListEntry> pending;
        struct DocRow {
            std::vector<std::vector<Block>> cells;
            std::optional<Tap> tap;
        };
        std::vector<DocRow> rows;
        std::vector<std::vector<Block>> row;
        std::vector<Block> cell_blocks;
        shared::StyledRun cell_run;
        auto flush_all = [&] {
            run.flush(blocks);
            shared::flush_list(blocks, pending);
        };
        auto flush_table = [&]() -> Status {
            cell_run.flush(cell_blocks);
            if (!cell_blocks.empty()) row.push_back(std::move(cell_blocks));
            cell_blocks.clear();
            if (!row.empty()) rows.push_back(DocRow{std::move(row), std::nullopt});
            row.clear();
            if (rows.empty()) return ok_status();
            std::vector<shared::GridRow> grid;
            for (auto &r : rows) {
                shared::GridRow g;
                for (std::size_t k = 0; k < r.cells.size(); ++k) {
                    shared::CellProp prop;
                    if (r.tap && k < r.tap->cells.size()) prop = r.tap->cells[k];
                    prop.right_edge = (r.tap && k + 1 < r.tap->bounds.size()) ? r.tap->bounds[k + 1]
                                                                              : 1000 * static_cast<std::int64_t>(k + 1);
                    g.cells.emplace_back(std::move(r.cells[k]), prop);
                }
                g.header = r.tap && r.tap->header;
                grid.push_back(std::move(g));
            }
            rows.clear();
            CONV_TRY(auto t, shared::build_edge_table(std::move(grid)));
            if (t) blocks.push_back(std::move(*t));
            return ok_status();
        };
        auto emit_cell_paragraph = [&](std::uint32_t istd, std::vector<Inline> inl) {
            std::string sname = istd < styles.size() ? styles[istd].name : std::string();
            if (auto role = shared::from_style_name(sname)) {
                cell_run.push(*role, std::move(inl), cell_blocks);
                return;
            }
            cell_run.flush(cell_blocks);
            if (model::inlines_are_empty(inl)) return;
            cell_blocks.push_back(model::paragraph(std::move(inl)));
        };
        std::size_t start = a;
        for (std::size_t i = a; i < b; ++i) {
            char32_t c = ts.text[i];
            bool para_end = c == 0x0D || c == 0x07 || c == 0x0C;
            if (!para_end && i + 1 != b) continue;
            std::size_t end = para_end ? i : i + 1;
            Pap pap = pap_at(i);
            Chp sc = style_chp(pap.istd);
            std::vector<Inline> inl = inlines(start, end, sc);
            start = i + 1;
            if (c == 0x07 || pap.in_table) {
                flush_all();
                if ((pap.itap > 1) || pap.inner_cell || pap.inner_ttp || c != 0x07) {
                    emit_cell_paragraph(pap.istd, std::move(inl));
                } else if (pap.ttp) {
                    cell_run.flush(cell_blocks);
                    if (!row.empty()) rows.push_back(DocRow{std::move(row), pap.tap});
                    row.clear();
                } else {
                    emit_cell_paragraph(pap.istd, std::move(inl));
                    cell_run.flush(cell_blocks);
                    row.push_back(std::move(cell_blocks));
                    cell_blocks.clear();
                }
                continue;
            }
            CONV_CHECK(flush_table());
            std::string sname = pap.istd < styles.size() ? styles[pap.istd].name : std::string();
            auto role = shared::from_style_name(sname);
            if (role) {
                shared::flush_list(blocks, pending);
                run.push(*role, std::move(inl), blocks);
                continue;
            }
            if (model::inlines_are_empty(inl)) {
                if (c == 0x0C) continue;
                flush_all();
                continue;
            }
            auto heading = heading_of(pap.istd, pap);
            std::optional<shared::ListEntry> entry;
            if (pap.ilfo > 0 && static_cast<std::size_t>(pap.ilfo) > lfos.size()) {
                // An override the tables do not know: a bullet list of its own.
                shared::ListEntry e;
                e.list_key = static_cast<std::uint64_t>(pap.ilfo);
                e.level = std::min<std::uint32_t>(pap.ilvl, 8);
                e.kind = model::MarkerKind::Bullet;
                entry = std::move(e);
            } else if (pap.ilfo > 0) {
                const ListDef &def = lfos[static_cast<std::size_t>(pap.ilfo - 1)];
                std::uint32_t lv = std::min<std::uint32_t>(pap.ilvl, 8);
                shared::ListEntry e;
                e.list_key = static_cast<std::uint64_t>(pap.ilfo);
                e.level = lv;
                if (def[lv].kind && *def[lv].kind != model::MarkerKind::Bullet) {
                    std::size_t o = static_cast<std::size_t>(pap.ilfo - 1);
                    auto &ctr = counters[o < lfo_lists.size() ? lfo_lists[o] : pap.ilfo];
                    std::uint64_t n = ctr[lv] ? *ctr[lv] + 1 : def[lv].start;
                    ctr[lv] = n;
                    for (unsigned k = lv + 1; k < 9; ++k) ctr[k].reset();
                    std::vector<shared::LevelValue> values;
                    for (unsigned k = 0; k < 9; ++k) values.push_back({def[k].kind, ctr[k].value_or(def[k].start)});
                    e.kind = *def[lv].kind;
                    e.number = n;
                    e.label = shared::composite_label(shared::NumberPattern{def[lv].pattern, def[lv].legal}, e.kind, n,
                                                      values);
                    entry = std::move(e);
                } else if (def[lv].kind) {
                    e.kind = model::MarkerKind::Bullet;
                    entry = std::move(e);
                }
            }
            if (heading) {
                flush_all();
                model::rebase_emphasis(inl, model::Emphasis{sc.bold.value_or(false), sc.italic.value_or(false),
                                                            sc.strike.value_or(false), false});
                if (entry && entry->kind != model::MarkerKind::Bullet)
                    inl.insert(
                        inl.begin(),
                        model::text_inline(
                            (entry->label ? *entry->label : shared::marker_label(entry->kind, entry->number)) + " "));
                Block::Heading h;
                h.level = *heading;
                h.inlines = std::move(inl);
                blocks.emplace_back(std::move(h));
                continue;
            }
            if (entry) {
                entry->blocks.push_back(model::paragraph(std::move(inl)));
                run.flush(blocks);
                pending.push_back(std::move(*entry));
                continue;
            }
            flush_all();
            blocks.push_back(model::paragraph(std::move(inl)));
        }
        CONV_CHECK(flush_table());
        flush_all();
        return blocks;
    }
};

} // namespace

Result<model::Document> parse(std::string_view bytes) {
    std::string why;
    auto cf = package::CompoundFile::open(bytes, &why);
    if (!cf) return ConvertError::malformed("not an OLE2 compound file: " + why);
    CONV_TRY(std::string word, shared::read_ole_stream(*cf, "WordDocument"));
    if (word.size() < 2 || u16(word, 0) != 0xA5EC)
        return ConvertError::malformed_part("WordDocument", "invalid FIB magic");
    std::uint32_t flags = u16(word, 10);
    if (word.size() >= 12 && (flags & 0x0100)) return ConvertError::encrypted();
    std::string table;
    {
        const char *first = (flags & 0x0200) ? "1Table" : "0Table";
        const char *second = (flags & 0x0200) ? "0Table" : "1Table";
        auto t = shared::read_ole_stream(*cf, first);
        if (t.ok())
            table = std::move(t.value());
        else if (auto t2 = shared::read_ole_stream(*cf, second); t2.ok())
            table = std::move(t2.value());
    }
    Reader r;
    r.word = word;
    r.table = table;
    std::string data_stream;
    if (auto d = shared::read_ole_stream(*cf, "Data"); d.ok()) data_stream = std::move(d.value());
    r.data = data_stream;
    std::uint32_t fc_clx = u32(word, 418), lcb_clx = u32(word, 422);
    if (word.size() >= 426 && lcb_clx != 0) {
        if (!in_range(table, fc_clx, lcb_clx)) return ConvertError::malformed("Clx out of bounds");
        std::string_view clx = std::string_view(table).substr(fc_clx, lcb_clx);
        std::size_t pos = 0;
        for (;;) {
            if (pos >= clx.size()) return ConvertError::malformed("malformed Clx");
            std::uint32_t type = u8(clx, pos);
            if (type == 1) {
                if (clx.size() - pos < 3) return ConvertError::malformed("bad Prc");
                std::uint32_t cb = u16(clx, pos + 1);
                if (pos + 3 + cb > clx.size()) return ConvertError::malformed("malformed Clx");
                r.grpprls.emplace_back(clx.substr(pos + 3, cb));
                pos += 3 + cb;
            } else if (type == 2) {
                if (clx.size() - pos < 5) return ConvertError::malformed("bad Pcdt");
                std::uint32_t lcb = u32(clx, pos + 1);
                if (lcb > clx.size() - pos - 5) return ConvertError::malformed("PlcPcd out of bounds");
                if (lcb < 16) return ConvertError::malformed("empty piece table");
                std::string_view plc = clx.substr(pos + 5, lcb);
                std::size_t n = (lcb - 4) / 12;
                for (std::size_t i = 0; i < n; ++i) {
                    Piece p;
                    p.cp_start = u32(plc, 4 * i);
                    p.cp_end = u32(plc, 4 * (i + 1));
                    std::size_t d = 4 * (n + 1) + 8 * i;
                    std::uint32_t fc = u32(plc, d + 2), prm = u16(plc, d + 6);
                    p.compressed = (fc & 0x40000000u) != 0;
                    p.fc = p.compressed ? (fc & 0x3FFFFFFFu) / 2 : (fc & 0x3FFFFFFFu);
                    if (prm & 1) {
                        std::size_t ig = prm >> 1;
                        if (ig < r.grpprls.size()) p.grpprl = ig;
                    } else if (prm != 0) {
                        std::uint32_t isprm = (prm >> 1) & 0x7F, val = prm >> 8;
                        std::uint32_t op = 0;
                        switch (isprm) {
                        case 12:
                            op = 0x260A;
                            break;
                        case 24:
                            op = 0x2416;
                            break;
                        case 25:
                            op = 0x2417;
                            break;
                        case 85:
                            op = 0x0835;
                            break;
                        case 86:
                            op = 0x0836;
                            break;
                        case 87:
                            op = 0x0837;
                            break;
                        case 120:
                            op = 0x2640;
                            break;
                        default:
                            break;
                        }
                        if (op) {
                            std::string g{static_cast<char>(op & 0xFF), static_cast<char>(op >> 8),
                                          static_cast<char>(val)};
                            r.grpprls.push_back(g);
                            p.grpprl = r.grpprls.size() - 1;
                        }
                    }
                    r.pieces.push_back(p);
                }
                break;
            } else {
                return ConvertError::malformed("malformed Clx");
            }
        }
    } else {
        std::uint32_t fc_min = u32(word, 24), fc_mac = u32(word, 28);
        if (fc_mac > fc_min) r.pieces.push_back(Piece{std::nullopt, 0, fc_mac - fc_min, fc_min, true});
    }
    std::uint32_t lid = u16(word, 6);
    if ((flags & 0x4000) && u16(word, 60) != 0) lid = u16(word, 60);
    std::uint32_t cp = code_page_for(lid);
    std::uint64_t ccp_text = u32(word, 76), ccp_ftn = u32(word, 80), ccp_hdd = u32(word, 84), ccp_mcr = u32(word, 88),
                  ccp_atn = u32(word, 92), ccp_edn = u32(word, 96);
    std::uint64_t total = ccp_text + ccp_ftn + ccp_hdd + ccp_mcr + ccp_atn + ccp_edn, done = 0;
    TextStream &ts = r.ts;
    for (std::size_t pi = 0; pi < r.pieces.size() && done < total; ++pi) {
        const Piece &p = r.pieces[pi];
        std::uint64_t span = p.cp_end > p.cp_start ? p.cp_end - p.cp_start : 0;
        std::uint64_t take = std::min(total - done, span);
        if (p.compressed) {
            if (!in_range(word, p.fc, take)) continue;
            std::string_view b = std::string_view(word).substr(p.fc, static_cast<std::size_t>(take));
            for (std::size_t k = 0; k < b.size();) {
                std::size_t n = (is_lead(cp, static_cast<unsigned char>(b[k])) && k + 1 < b.size()) ? 2 : 1;
                std::string dec;
                if (cp == 1252)
                    dec = shared::codepage::decode_1252(b.substr(k, n));
                else if (!shared::codepage::decode(cp, b.substr(k, n), dec))
                    dec = shared::codepage::decode_1252(b.substr(k, n));
                std::size_t q = 0;
                while (q < dec.size()) {
                    ts.text.push_back(shared::utf8_next(dec, q));
                    ts.fc.push_back(static_cast<std::uint32_t>(p.fc + k));
                    ts.cp.push_back(static_cast<std::uint32_t>(done));
                    ts.piece.push_back(static_cast<std::uint32_t>(pi));
                }
                done += n;
                k += n;
            }
        } else {
            if (!in_range(word, p.fc, 2 * take)) continue;
            for (std::uint64_t k = 0; k < take;) {
                std::uint32_t unit = u16(word, static_cast<std::size_t>(p.fc + 2 * k));
                char32_t ch = unit;
                std::uint64_t used = 1;
                if (unit >= 0xD800 && unit <= 0xDBFF && k + 1 < take) {
                    std::uint32_t lo = u16(word, static_cast<std::size_t>(p.fc + 2 * k + 2));
                    if (lo >= 0xDC00 && lo <= 0xDFFF) {
                        ch = 0x10000 + ((unit - 0xD800) << 10) + (lo - 0xDC00);
                        used = 2;
                    } else {
                        ch = 0xFFFD;
                    }
                } else if (unit >= 0xD800 && unit <= 0xDFFF) {
                    ch = 0xFFFD;
                }
                ts.text.push_back(ch);
                ts.fc.push_back(static_cast<std::uint32_t>(p.fc + 2 * k));
                ts.cp.push_back(static_cast<std::uint32_t>(done));
                ts.piece.push_back(static_cast<std::uint32_t>(pi));
                done += used;
                k += used;
            }
        }
    }
    r.styles = read_stsh(table, u32(word, 162), u32(word, 166));
    r.chpx = read_fkps(word, table, u32(word, 250), u32(word, 254), false, nullptr);
    r.papx = read_fkps(word, table, u32(word, 258), u32(word, 262), true, &r.papx_istd);
    {
        // Keep runs sorted by start for lookup, with their style indexes alongside.
        std::vector<std::size_t> order(r.papx.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t x, std::size_t y) { return r.papx[x].fc_start < r.papx[y].fc_start; });
        std::vector<Run> sorted;
        std::vector<std::uint32_t> istd;
        for (auto k : order) {
            sorted.push_back(r.papx[k]);
            istd.push_back(r.papx_istd[k]);
        }
        r.papx = std::move(sorted);
        r.papx_istd = std::move(istd);
        std::stable_sort(r.chpx.begin(), r.chpx.end(),
                         [](const Run &x, const Run &y) { return x.fc_start < y.fc_start; });
    }
    read_lists(table, u32(word, 738), u32(word, 742), u32(word, 746), u32(word, 750), r.lfos, r.lfo_lists);

    // Notes: references in the main text and their texts in the note stories.
    auto read_notes = [&](std::uint32_t fc_ref, std::uint32_t lcb_ref, std::uint32_t fc_txt, std::uint32_t lcb_txt,
                          std::uint64_t story_start, bool endnote) -> Status {
        if (lcb_ref < 4 || !in_range(table, fc_ref, lcb_ref) || !in_range(table, fc_txt, lcb_txt)) return ok_status();
        std::string_view refs = std::string_view(table).substr(fc_ref, lcb_ref);
        std::string_view txts = std::string_view(table).substr(fc_txt, lcb_txt);
        std::size_t n = (lcb_ref - 4) / 6;
        std::size_t nt = lcb_txt >= 4 ? lcb_txt / 4 : 0;
        for (std::size_t k = 0; k < n; ++k) {
            std::uint32_t ref_cp = u32(refs, 4 * k);
            std::string id = std::string(endnote ? "edn" : "ftn") + std::to_string(k + 1);
            r.note_refs[ref_cp] = {id, endnote};
            if (k + 1 >= nt) continue;
            std::uint64_t a = story_start + u32(txts, 4 * k), b = story_start + u32(txts, 4 * (k + 1));
            std::size_t ia = ts.index_of_cp(static_cast<std::uint32_t>(std::min<std::uint64_t>(a, 0xFFFFFFFFu)));
            std::size_t ib = ts.index_of_cp(static_cast<std::uint32_t>(std::min<std::uint64_t>(b, 0xFFFFFFFFu)));
            if (ib <= ia) continue;
            CONV_TRY(auto body, r.assemble(ia, ib));
            r.notes.push_back(
                model::Note{id, std::move(body), endnote ? model::NoteKind::Endnote : model::NoteKind::Footnote});
        }
        return ok_status();
    };
    CONV_CHECK(read_notes(u32(word, 170), u32(word, 174), u32(word, 178), u32(word, 182), ccp_text, false));
    CONV_CHECK(read_notes(u32(word, 522), u32(word, 526), u32(word, 530), u32(word, 534),
                          ccp_text + ccp_ftn + ccp_hdd + ccp_mcr + ccp_atn, true));
    // Note bodies were assembled first; lists in them must not advance the main text's numbering.
    r.counters.clear();
    std::size_t main_end = ts.index_of_cp(static_cast<std::uint32_t>(std::min<std::uint64_t>(ccp_text, 0xFFFFFFFFu)));
    model::Document doc;
    CONV_TRY(auto blocks, r.assemble(0, main_end));
    if (r.error) return *r.error;
    doc.blocks = std::move(blocks);
    doc.assets = r.sink.take();
    // Notes whose reference never appeared in the main text are dropped with it.
    for (auto &n : r.notes)
        if (!n.blocks.empty()) doc.notes.push_back(std::move(n));
    return doc;
}

} // namespace converter::formats::doc
