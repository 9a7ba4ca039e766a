// RTF header tables: document code page, font code pages, style sheet, list
// and list-override tables.
#include "tools/converter/src/formats/rtf/rtf.h"

#include <set>

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "tools/converter/src/shared/blockstyle.h"
#include "tools/converter/src/shared/codepage.h"
#include "tools/converter/src/shared/list.h"
#include "tools/converter/src/shared/unicode.h"

namespace converter::formats::rtf::tables {

using lexer::Lexer;
using lexer::Token;

std::uint32_t document_code_page(std::string_view input) {
    Lexer lx(input);
    while (auto t = lx.next_token())
        if (t->kind == Token::Kind::ControlWord && t->name == "ansicpg" && t->param) {
            int v = std::max(0, *t->param);
            if (v == 874 || v == 932 || v == 936 || v == 949 || v == 950 || (v >= 1250 && v <= 1258))
                return static_cast<std::uint32_t>(v);
            return 1252;
        }
    return 1252;
}

std::string decode(std::string_view bytes, std::uint32_t cp) {
    auto u = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 3 && u(0) == 0xEF && u(1) == 0xBB && u(2) == 0xBF) return shared::utf8_lossy(bytes.substr(3));
    if (bytes.size() >= 2 && u(0) == 0xFF && u(1) == 0xFE) return shared::codepage::decode_utf16le(bytes.substr(2));
    if (bytes.size() >= 2 && u(0) == 0xFE && u(1) == 0xFF) return shared::codepage::decode_utf16be(bytes.substr(2));
    std::string out;
    if (!shared::codepage::decode(cp, bytes, out)) out = shared::codepage::decode_1252(bytes);
    return out;
}

namespace {

std::uint32_t charset_code_page(int cs, std::uint32_t doc) {
    switch (cs) {
    case 128:
        return 932;
    case 129:
        return 949;
    case 134:
        return 936;
    case 136:
        return 950;
    case 161:
        return 1253;
    case 162:
        return 1254;
    case 163:
        return 1258;
    case 177:
        return 1255;
    case 178:
    case 179:
    case 180:
        return 1256;
    case 186:
        return 1257;
    case 204:
        return 1251;
    case 222:
        return 874;
    case 238:
        return 1250;
    default:
        return doc;
    }
}

std::optional<model::MarkerKind> nfc_kind(const std::optional<std::int32_t> &p, bool &no_number) {
    if (!p) {
        no_number = false;
        return model::MarkerKind::Decimal;
    }
    const auto kind = shared::marker_kind_for_word_nfc(*p);
    no_number = !kind;
    return kind;
}

struct RawStyle {
    std::optional<std::uint8_t> heading;
    std::optional<bool> bold, italic;
    std::optional<shared::BlockStyle> block;
    std::optional<std::int32_t> based_on;
};

struct Collector {
    std::string text, numbers;
    int which = 0; // 1 text, 2 numbers
    bool legal = false;
    void reset() { *this = Collector{}; }
};

void finish_level(ListLevelDef &def, const Collector &c, std::uint32_t cp) {
    if (def.bullet_or_none()) {
        def.pattern.clear();
        def.legal = false;
    } else {
        def.pattern = build_pattern(c.text, c.numbers, cp);
        def.legal = c.legal;
    }
}

} // namespace

std::vector<shared::NumberText> build_pattern(std::string_view L, std::string_view N, std::uint32_t cp) {
    std::vector<shared::NumberText> out;
    if (L.empty()) return out;
    std::size_t count = static_cast<unsigned char>(L[0]);
    std::size_t end = std::min(count, L.size() - 1);
    std::string pending;
    auto flush = [&] {
        if (pending.empty()) return;
        out.push_back({false, decode(pending, cp), 0});
        pending.clear();
    };
    for (std::size_t pos = 1; pos <= end; ++pos) {
        auto b = static_cast<unsigned char>(L[pos]);
        bool placeholder = false;
        if (b <= 8 && !N.empty())
            for (char x : N)
                if (static_cast<unsigned char>(x) == pos) placeholder = true;
        if (placeholder) {
            flush();
            out.push_back({true, {}, b});
        } else {
            pending.push_back(static_cast<char>(b));
        }
    }
    flush();
    return out;
}

Prelude parse_prelude(std::string_view input, std::uint32_t doc_cp) {
    Prelude pre;
    for (auto [a, b] : lexer::destination_groups(input, "fonttbl")) {
        Lexer lx(input.substr(a, b - a));
        std::optional<std::int32_t> font;
        while (auto t = lx.next_token()) {
            if (t->kind != Token::Kind::ControlWord) continue;
            if (t->name == "f")
                font = t->param;
            else if (t->name == "fcharset" && t->param && font)
                pre.font_code_pages[*font] = charset_code_page(*t->param, doc_cp);
        }
    }
    std::map<std::int32_t, RawStyle> raw;
    for (auto [a, b] : lexer::destination_groups(input, "stylesheet")) {
        Lexer lx(input.substr(a, b - a));
        int depth = 0;
        std::optional<std::int32_t> num;
        RawStyle cur;
        std::string name;
        while (auto t = lx.next_token()) {
            switch (t->kind) {
            case Token::Kind::GroupStart:
                ++depth;
                break;
            case Token::Kind::ControlWord:
                if (t->name == "s") {
                    num = t->param.value_or(0);
                    cur = RawStyle{};
                    name.clear();
                } else if (num) {
                    if (t->name == "b")
                        cur.bold = !(t->param && *t->param == 0);
                    else if (t->name == "i")
                        cur.italic = !(t->param && *t->param == 0);
                    else if (t->name == "sbasedon")
                        cur.based_on = (t->param && *t->param != 222) ? t->param : std::nullopt;
                    else if (t->name == "outlinelevel" && t->param && *t->param >= 0 && *t->param <= 8)
                        cur.heading = static_cast<std::uint8_t>(*t->param + 1);
                }
                break;
            case Token::Kind::Text:
            case Token::Kind::HexByte:
                if (depth == 1 && num) name.push_back(static_cast<char>(t->byte));
                break;
            case Token::Kind::GroupEnd:
                if (depth == 1 && num) {
                    std::string n = decode(name, doc_cp);
                    while (!n.empty() && n.back() == ';') n.pop_back();
                    cur.block = shared::from_style_name(n);
                    raw[*num] = cur;
                    num.reset();
                }
                name.clear();
                if (depth > 0) --depth;
                break;
            default:
                break;
            }
        }
    }
    for (auto &[n, s] : raw) {
        ResolvedStyle r;
        std::set<std::int32_t> seen{n};
        const RawStyle *cur = &s;
        for (;;) {
            if (!r.heading && cur->heading) r.heading = cur->heading;
            if (!r.bold && cur->bold) r.bold = cur->bold;
            if (!r.italic && cur->italic) r.italic = cur->italic;
            if (!r.block && cur->block) r.block = cur->block;
            if (!cur->based_on) break;
            auto it = raw.find(*cur->based_on);
            if (it == raw.end() || !seen.insert(it->first).second) break;
            cur = &it->second;
        }
        pre.styles[n] = r;
    }
    std::map<std::int32_t, std::array<ListLevelDef, 9>> lists;
    for (auto [a, b] : lexer::destination_groups(input, "listtable")) {
        Lexer lx(input.substr(a, b - a));
        int depth = 0, list_depth = 0;
        bool in_list = false, in_level = false;
        std::optional<std::int32_t> id;
        std::array<ListLevelDef, 9> defs{};
        std::size_t index = 0;
        Collector col;
        while (auto t = lx.next_token()) {
            if (t->kind == Token::Kind::GroupStart) {
                ++depth;
            } else if (t->kind == Token::Kind::ControlWord) {
                auto nm = t->name;
                if (nm == "list") {
                    defs = {};
                    id.reset();
                    in_list = true;
                    list_depth = depth;
                    index = 0;
                } else if (nm == "listid") {
                    if (in_list) id = t->param;
                } else if (nm == "listlevel") {
                    col.reset();
                    in_level = true;
                } else if (in_level) {
                    if ((nm == "levelnfc" || nm == "levelnfcn") && index < 9) {
                        bool none = false;
                        defs[index].kind = nfc_kind(t->param, none);
                        defs[index].no_number = none;
                    } else if (nm == "levelstartat" && index < 9 && t->param) {
                        defs[index].start = static_cast<std::uint64_t>(std::max(0, *t->param));
                    } else if (nm == "leveltext") {
                        col.which = 1;
                    } else if (nm == "levelnumbers") {
                        col.which = 2;
                    } else if (nm == "levellegal") {
                        col.legal = !(t->param && *t->param == 0);
                    }
                }
            } else if (t->kind == Token::Kind::Text || t->kind == Token::Kind::HexByte) {
                if (col.which == 1)
                    col.text.push_back(static_cast<char>(t->byte));
                else if (col.which == 2)
                    col.numbers.push_back(static_cast<char>(t->byte));
            } else if (t->kind == Token::Kind::GroupEnd) {
                col.which = 0;
                if (in_level && in_list && depth == list_depth + 1) {
                    if (index < 9) finish_level(defs[index], col, doc_cp);
                    col.reset();
                    in_level = false;
                    ++index;
                }
                if (in_list && depth == list_depth) {
                    if (id) lists[*id] = defs;
                    defs = {};
                    in_list = false;
                    id.reset();
                    index = 0;
                }
                if (depth > 0) --depth;
            }
        }
    }
    for (auto [a, b] : lexer::destination_groups(input, "listoverridetable")) {
        Lexer lx(input.substr(a, b - a));
        int depth = 0, ov_depth = 0, lfo_depth = 0;
        bool in_ov = false, in_lfo = false;
        std::optional<std::int32_t> ls, lid;
        std::size_t index = 0;
        struct Rec {
            std::optional<model::MarkerKind> kind;
            bool kind_set = false, no_number = false;
            std::optional<std::uint64_t> start;
            std::optional<Collector> text;
        };
        std::array<Rec, 9> recs{};
        Collector col;
        auto finish = [&] {
            if (ls && lid) {
                std::array<ListLevelDef, 9> defs{};
                if (auto it = lists.find(*lid); it != lists.end()) defs = it->second;
                for (std::size_t k = 0; k < 9; ++k) {
                    if (recs[k].kind_set) {
                        defs[k].kind = recs[k].kind;
                        defs[k].no_number = recs[k].no_number;
                    }
                    if (recs[k].start) defs[k].start = *recs[k].start;
                    if (recs[k].text && !defs[k].bullet_or_none()) {
                        defs[k].pattern = build_pattern(recs[k].text->text, recs[k].text->numbers, doc_cp);
                        defs[k].legal = recs[k].text->legal;
                    }
                }
                pre.lists[*ls] = defs;
            }
            ls.reset();
            lid.reset();
            recs = {};
        };
        while (auto t = lx.next_token()) {
            if (t->kind == Token::Kind::GroupStart) {
                ++depth;
            } else if (t->kind == Token::Kind::ControlWord) {
                auto nm = t->name;
                if (nm == "listoverride") {
                    finish();
                    in_ov = true;
                    ov_depth = depth;
                    index = 0;
                } else if (nm == "ls") {
                    if (in_ov) ls = t->param;
                } else if (nm == "listid") {
                    if (in_ov) lid = t->param;
                } else if (nm == "lfolevel") {
                    col.reset();
                    in_lfo = true;
                    lfo_depth = depth;
                } else if (in_lfo) {
                    if ((nm == "levelnfc" || nm == "levelnfcn") && index < 9) {
                        bool none = false;
                        recs[index].kind = nfc_kind(t->param, none);
                        recs[index].no_number = none;
                        recs[index].kind_set = true;
                    } else if (nm == "levelstartat" && index < 9 && t->param) {
                        recs[index].start = static_cast<std::uint64_t>(std::max(0, *t->param));
                    } else if (nm == "leveltext") {
                        col.which = 1;
                    } else if (nm == "levelnumbers") {
                        col.which = 2;
                    } else if (nm == "levellegal") {
                        col.legal = !(t->param && *t->param == 0);
                    }
                }
            } else if (t->kind == Token::Kind::Text || t->kind == Token::Kind::HexByte) {
                if (col.which == 1)
                    col.text.push_back(static_cast<char>(t->byte));
                else if (col.which == 2)
                    col.numbers.push_back(static_cast<char>(t->byte));
            } else if (t->kind == Token::Kind::GroupEnd) {
                col.which = 0;
                if (in_lfo && depth == lfo_depth) {
                    if (index < 9 && !col.text.empty()) recs[index].text = col;
                    col.reset();
                    ++index;
                    in_lfo = false;
                }
                if (in_ov && depth == ov_depth) {
                    finish();
                    in_ov = false;
                    index = 0;
                }
                if (depth > 0) --depth;
            }
        }
        finish();
    }
    return pre;
}

} // namespace converter::formats::rtf::tables
