// Binary workbooks (xlsb): the package of a SpreadsheetML workbook whose
// parts are variable-length binary records.
#include <cstring>

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "tools/converter/src/formats/sheet/sheet.h"
#include "tools/converter/src/package/archive.h"
#include "tools/converter/src/package/relationships.h"
#include "tools/converter/src/shared/codepage.h"
#include "tools/converter/src/shared/text.h"
#include "tools/converter/src/shared/binary.h"

namespace converter::formats::sheet::xlsb {

namespace {
using shared::binary::u16;
using shared::binary::u32;

constexpr std::uint64_t kMaxRecords = 16000000;

ConvertError truncated() {
    return ConvertError::malformed("truncated record payload");
}

struct Record {
    std::uint32_t type = 0;
    std::string_view payload;
};

struct Records {
    std::string_view data;
    std::size_t pos = 0;
    std::uint64_t count = 0;

    Result<std::optional<Record>> next() {
        if (pos >= data.size()) return std::optional<Record>();
        if (++count > kMaxRecords)
            return ConvertError::resource_limit("max_records", "record stream exceeds the record budget");
        auto byte = [&]() -> std::optional<std::uint8_t> {
            if (pos >= data.size()) return std::nullopt;
            return static_cast<std::uint8_t>(data[pos++]);
        };
        auto b0 = byte();
        std::uint32_t type = *b0;
        if (type & 0x80) {
            auto b1 = byte();
            if (!b1) return ConvertError::malformed("truncated record header");
            type = (type & 0x7F) + ((*b1 & 0x7Fu) << 7);
        }
        std::uint64_t size = 0;
        for (int k = 0;; ++k) {
            auto b = byte();
            if (!b) return ConvertError::malformed("truncated record header");
            size |= static_cast<std::uint64_t>(*b & 0x7F) << (7 * k);
            if (!(*b & 0x80)) break;
            if (k == 3) return ConvertError::malformed("record size runs past four bytes");
        }
        if (size > data.size() - pos) return ConvertError::malformed("record payload runs past the part");
        Record r{type, data.substr(pos, static_cast<std::size_t>(size))};
        pos += static_cast<std::size_t>(size);
        return std::optional<Record>(r);
    }
};

struct Fields {
    std::string_view data;
    std::size_t pos = 0;
    Result<std::uint32_t> u32() {
        if (data.size() - pos < 4) return truncated();
        std::uint32_t v = 0;
        for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(data[pos + static_cast<std::size_t>(k)]);
        pos += 4;
        return v;
    }
    Result<std::string> wide_string() {
        CONV_TRY(std::uint32_t n, u32());
        if ((data.size() - pos) / 2 < n) return truncated();
        std::u16string u;
        u.reserve(n);
        for (std::uint32_t k = 0; k < n; ++k)
            u.push_back(static_cast<char16_t>(static_cast<unsigned char>(data[pos + 2 * k]) |
                                              (static_cast<unsigned char>(data[pos + 2 * k + 1]) << 8)));
        pos += 2 * static_cast<std::size_t>(n);
        return shared::codepage::from_utf16(u);
    }
};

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

double rk_value(std::uint32_t r) {
    double v;
    if (r & 2) {
        v = static_cast<double>(static_cast<std::int32_t>(r) >> 2);
    } else {
        std::uint64_t bits = static_cast<std::uint64_t>(r & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, 8);
    }
    return (r & 1) ? v / 100 : v;
}

Result<std::vector<std::string>> read_strings(std::string_view data) {
    Records rs{data};
    std::vector<std::string> out;
    for (;;) {
        CONV_TRY(auto r, rs.next());
        if (!r) break;
        if (r->type != 0x13) continue;
        if (r->payload.empty()) return truncated();
        Fields f{r->payload, 1};
        CONV_TRY(std::string s, f.wide_string());
        out.push_back(shared::clean_text(s));
    }
    return out;
}

Result<std::vector<CellFormat>> read_styles(std::string_view data) {
    Records rs{data};
    std::map<std::uint32_t, std::string> custom;
    std::vector<std::uint32_t> ids;
    bool in_xfs = false;
    for (;;) {
        CONV_TRY(auto r, rs.next());
        if (!r) break;
        std::string_view p = r->payload;
        if (r->type == 0x2C) {
            if (p.size() < 2) return truncated();
            Fields f{p, 2};
            CONV_TRY(std::string code, f.wide_string());
            custom[u16(p, 0)] = code;
        } else if (r->type == 0x269) {
            in_xfs = true;
        } else if (r->type == 0x26A) {
            in_xfs = false;
        } else if (r->type == 0x2F && in_xfs) {
            if (p.size() < 4) return truncated();
            ids.push_back(u16(p, 2));
        }
    }
    std::map<std::uint32_t, std::shared_ptr<const numfmt::NumberFormat>> resolved;
    std::vector<CellFormat> out;
    for (auto id : ids) {
        auto it = resolved.find(id);
        if (it == resolved.end()) it = resolved.emplace(id, xlsx::resolve_format(id, custom)).first;
        out.push_back(CellFormat{it->second});
    }
    return out;
}

Status read_sheet(std::string_view data, const Styles &styles, const std::vector<std::string> &strings, bool date1904,
                  SheetContent &sc) {
    Records rs{data};
    std::optional<std::uint32_t> row;
    for (;;) {
        CONV_TRY(auto r, rs.next());
        if (!r) break;
        std::string_view p = r->payload;
        std::uint32_t t = r->type;
        if (t == 0x00) {
            if (p.size() < 4) return truncated();
            std::uint32_t idx = u32(p, 0);
            if (idx > 0xFFFFF) {
                row.reset();
                continue;
            }
            if (p.size() < 12) return truncated();
            row = idx;
            if (static_cast<unsigned char>(p[11]) & 0x10) sc.hidden_rows.insert(idx);
        } else if ((t >= 0x02 && t <= 0x0B) || t == 0x3E) {
            if (p.size() < 8) return truncated();
            if (!row) continue;
            std::uint32_t col = u32(p, 0);
            if (col > 0x3FFF) continue;
            const CellFormat &f = styles.at(u32(p, 4) & 0xFFFFFF);
            std::string text;
            switch (t) {
            case 0x02:
                if (p.size() < 12) return truncated();
                text = xlsx::render_number(f, date1904, rk_value(u32(p, 8)));
                break;
            case 0x05:
            case 0x09: {
                if (p.size() < 16) return truncated();
                double v;
                std::memcpy(&v, p.data() + 8, 8);
                text = xlsx::render_number(f, date1904, v);
                break;
            }
            case 0x06:
            case 0x08:
            case 0x3E: {
                std::size_t at = t == 0x3E ? 9 : 8;
                if (p.size() < at) return truncated();
                Fields fl{p, at};
                CONV_TRY(std::string s, fl.wide_string());
                text = xlsx::format_as_text(f, shared::clean_text(s));
                break;
            }
            case 0x07: {
                if (p.size() < 12) return truncated();
                std::uint32_t idx = u32(p, 8);
                if (idx < strings.size()) text = xlsx::format_as_text(f, strings[idx]);
                break;
            }
            case 0x04:
            case 0x0A: {
                if (p.size() < 9) return truncated();
                auto v = static_cast<unsigned char>(p[8]);
                text = v == 0 ? "FALSE" : v == 1 ? "TRUE" : "";
                break;
            }
            case 0x03:
            case 0x0B: {
                if (p.size() < 9) return truncated();
                if (const char *e = error_literal(static_cast<std::uint8_t>(p[8]))) text = e;
                break;
            }
            default:
                break;
            }
            if (!text.empty()) sc.cells[{*row, col}] = std::move(text);
        } else if (t == 0x3C) {
            if (p.size() < 18) return truncated();
            std::uint32_t first = u32(p, 0), last = u32(p, 4);
            if (first <= 0x3FFF && last >= first && (u16(p, 16) & 1))
                sc.hidden_columns.push_back({first, std::min<std::uint32_t>(last, kMaxCol)});
        } else if (t == 0xB0) {
            if (p.size() < 16) return truncated();
            std::uint32_t r0 = u32(p, 0), r1 = u32(p, 4), c0 = u32(p, 8), c1 = u32(p, 12);
            if (r0 > r1) std::swap(r0, r1);
            if (c0 > c1) std::swap(c0, c1);
            if (r1 > 0xFFFFF || c1 > 0x3FFF) continue;
            if (r0 == r1 && c0 == c1) continue;
            sc.merges.push_back({r0, c0, r1, c1});
        }
    }
    return ok_status();
}

} // namespace

Result<model::Document> parse(package::Package &pkg, const std::string &workbook_part) {
    CONV_TRY(auto wb, pkg.part(workbook_part));
    if (!wb) return ConvertError::missing_part(workbook_part);
    bool date1904 = false;
    std::vector<std::pair<std::string, std::string>> listed;
    {
        Records rs{**wb};
        for (;;) {
            CONV_TRY(auto r, rs.next());
            if (!r) break;
            std::string_view p = r->payload;
            if (r->type == 0x99) {
                if (p.size() < 4) return truncated();
                date1904 = (static_cast<unsigned char>(p[0]) & 1) != 0;
            } else if (r->type == 0x9C) {
                Fields f{p, 0};
                CONV_TRY(std::uint32_t state, f.u32());
                CONV_TRY(std::uint32_t tab, f.u32());
                (void)tab;
                std::optional<std::string> rid;
                if (p.size() > 11 && u32(p, 8) == 0xFFFFFFFFu) {
                    f.pos = 12;
                } else {
                    CONV_TRY(std::string s, f.wide_string());
                    rid = s;
                }
                CONV_TRY(std::string name, f.wide_string());
                if (state == 1 || state == 2) continue;
                if (!rid) continue;
                listed.emplace_back(shared::clean_text(name), *rid);
            }
        }
    }
    CONV_TRY(auto rels, package::read_rels(pkg, package::rels_part_for(workbook_part)));
    std::string ss_part =
        xlsx::sibling_part_name(rels, workbook_part, package::ns::rel_type("sharedStrings"), "sharedStrings.bin");
    std::string st_part = xlsx::sibling_part_name(rels, workbook_part, package::ns::rel_type("styles"), "styles.bin");
    std::vector<std::string> strings;
    CONV_TRY(auto ss, pkg.optional_part(ss_part));
    if (ss) {
        auto r = read_strings(**ss);
        if (r.ok())
            strings = std::move(r.value());
        else if (r.error().kind() == ConvertError::Kind::ResourceLimit)
            return r.error();
    }
    Styles styles;
    CONV_TRY(auto st, pkg.optional_part(st_part));
    if (st) {
        auto r = read_styles(**st);
        if (r.ok())
            styles.cell_formats = std::move(r.value());
        else if (r.error().kind() == ConvertError::Kind::ResourceLimit)
            return r.error();
    }
    std::vector<std::pair<std::string, std::string>> sheets;
    for (auto &[name, rid] : listed) {
        auto target = rels.internal_target(rid);
        if (!target) continue;
        auto resolved = package::path::resolve(workbook_part, *target);
        if (!resolved.ok()) continue;
        sheets.emplace_back(name, resolved->path);
    }
    model::Document doc;
    std::uint64_t budget = 0;
    std::size_t failed = 0;
    for (auto &[name, part] : sheets) {
        CONV_TRY(auto data, pkg.optional_part(part));
        if (!data) {
            ++failed;
            continue;
        }
        SheetContent sc;
        auto st2 = read_sheet(**data, styles, strings, date1904, sc);
        if (!st2.ok()) {
            if (st2.error().kind() == ConvertError::Kind::ResourceLimit) return st2.error();
            ++failed;
            continue;
        }
        CONV_TRY(auto boxes, controls::read_vml_checkboxes(pkg, part));
        sc.checkboxes = std::move(boxes);
        CONV_CHECK(append_sheet(doc.blocks, name, sheets.size() >= 2, std::move(sc), budget));
    }
    if (!sheets.empty() && failed == sheets.size())
        return ConvertError::malformed("no sheet in the workbook could be read");
    return doc;
}

} // namespace converter::formats::sheet::xlsb
