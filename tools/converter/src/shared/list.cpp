#include "tools/converter/src/shared/list.h"

#include <algorithm>

namespace converter::shared {

using model::Block;
using model::MarkerKind;

std::string alpha(std::uint64_t n) {
    if (n == 0) return "0";
    std::string out;
    do {
        n -= 1;
        out.push_back(static_cast<char>('a' + n % 26));
        n /= 26;
    } while (n > 0);
    std::reverse(out.begin(), out.end());
    return out;
}

std::string roman(std::uint64_t n) {
    if (n == 0 || n >= 4000) return std::to_string(n);
    static const std::pair<unsigned, const char *> table[] = {
        {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
        {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
    std::string out;
    for (const auto &[v, s] : table)
        while (n >= v) {
            out += s;
            n -= v;
        }
    return out;
}

static std::string upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

std::string marker_ordinal(MarkerKind kind, std::uint64_t n) {
    switch (kind) {
    case MarkerKind::Decimal:
        return std::to_string(n);
    case MarkerKind::LowerAlpha:
        return alpha(n);
    case MarkerKind::UpperAlpha:
        return upper(alpha(n));
    case MarkerKind::LowerRoman:
        return roman(n);
    case MarkerKind::UpperRoman:
        return upper(roman(n));
    default:
        return "-";
    }
}

std::string marker_label(MarkerKind kind, std::uint64_t n) {
    if (kind == MarkerKind::Bullet) return "-";
    return marker_ordinal(kind, n) + ".";
}

// g++ 12 at -O3 reports the optional anchor of the Heading alternative as
// maybe uninitialised when a Block holding a List is moved (GCC bug 105562 and
// kin); the variant never reads an inactive alternative.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
std::vector<Block> build_lists(std::vector<ListEntry> entries) {
    std::vector<Block> out;
    if (entries.empty()) return out;
    // Each distinct level costs one pass over the deeper entries; readers clamp to
    // their format's levels, and this bound keeps any caller linear.
    for (auto &e : entries) e.level = std::min<std::uint64_t>(e.level, kMaxListLevel);
    std::uint64_t m = entries[0].level;
    for (const auto &e : entries) m = std::min(m, e.level);
    std::optional<model::List> cur;
    std::uint64_t cur_key = 0, last_number = 0;
    MarkerKind cur_kind = MarkerKind::Bullet;
    auto finish = [&] {
        if (cur && !cur->items.empty()) out.push_back(Block(std::move(*cur)));
        cur.reset();
    };
    std::size_t i = 0;
    while (i < entries.size()) {
        if (entries[i].level > m) {
            std::size_t j = i;
            std::vector<ListEntry> run;
            while (j < entries.size() && entries[j].level > m) run.push_back(std::move(entries[j++]));
            i = j;
            std::vector<Block> nested = build_lists(std::move(run));
            if (nested.empty()) continue;
            if (!cur) {
                cur = model::List{{}, 1, MarkerKind::Bullet};
                cur_key = ~0ULL;
                cur_kind = MarkerKind::Bullet;
                last_number = 0;
            }
            if (cur->items.empty()) cur->items.push_back(model::ListItem{});
            for (auto &b : nested) cur->items.back().blocks.push_back(std::move(b));
            continue;
        }
        ListEntry &e = entries[i++];
        bool joins = cur && e.list_key == cur_key && e.kind == cur_kind &&
                     (e.kind == MarkerKind::Bullet || (last_number != ~0ULL && e.number == last_number + 1));
        if (!joins) {
            finish();
            cur = model::List{{}, e.kind == MarkerKind::Bullet ? 1 : e.number, e.kind};
            cur_key = e.list_key;
            cur_kind = e.kind;
        }
        cur->items.push_back(model::ListItem{std::move(e.blocks), std::move(e.label)});
        last_number = e.number;
    }
    finish();
    return out;
}

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif

void flush_list(std::vector<Block> &out, std::vector<ListEntry> &pending) {
    if (pending.empty()) return;
    std::vector<ListEntry> taken = std::move(pending);
    pending.clear();
    for (auto &b : build_lists(std::move(taken))) out.push_back(std::move(b));
}

std::vector<NumberText> parse_percent_pattern(std::string_view text) {
    std::vector<NumberText> parts;
    auto lit = [&](char c) {
        if (parts.empty() || parts.back().is_level) parts.push_back(NumberText{false, {}, 0});
        parts.back().literal.push_back(c);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            parts.push_back(NumberText{true, {}, static_cast<std::uint8_t>(text[i + 1] - '1')});
            ++i;
        } else {
            lit(text[i]);
        }
    }
    return parts;
}

std::optional<std::string> composite_label(const NumberPattern &pattern, MarkerKind own_kind, std::uint64_t own_value,
                                           const std::vector<LevelValue> &levels, bool none_as_decimal) {
    if (pattern.parts.empty()) return std::nullopt;
    std::string out;
    for (const auto &p : pattern.parts) {
        if (!p.is_level) {
            out += p.literal;
            continue;
        }
        if (levels.empty()) continue;
        std::size_t k = std::min<std::size_t>(p.level, levels.size() - 1);
        const LevelValue &lv = levels[k];
        MarkerKind kind = lv.kind ? *lv.kind : (none_as_decimal ? MarkerKind::Decimal : MarkerKind::Bullet);
        if (pattern.legal) kind = MarkerKind::Decimal;
        out += marker_ordinal(kind, lv.value);
    }
    if (out == marker_label(own_kind, own_value)) return std::nullopt;
    return out;
}

std::optional<model::MarkerKind> marker_kind_for_word_nfc(std::int64_t nfc) {
    switch (nfc) {
    case 1:
        return model::MarkerKind::UpperRoman;
    case 2:
        return model::MarkerKind::LowerRoman;
    case 3:
        return model::MarkerKind::UpperAlpha;
    case 4:
        return model::MarkerKind::LowerAlpha;
    case 23:
        return model::MarkerKind::Bullet;
    case 255:
        return std::nullopt;
    default:
        return model::MarkerKind::Decimal;
    }
}

} // namespace converter::shared
