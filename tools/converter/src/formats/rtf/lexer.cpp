#include "tools/converter/src/formats/rtf/lexer.h"

namespace converter::formats::rtf::lexer {

namespace {
bool is_letter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
int hex(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

std::optional<Token> Lexer::next_token() {
    const std::size_t n = s_.size();
    while (pos_ < n && (s_[pos_] == 0 || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
    if (pos_ >= n) return std::nullopt;
    Token t;
    auto c = static_cast<unsigned char>(s_[pos_]);
    if (c == '{') {
        ++pos_;
        t.kind = Token::Kind::GroupStart;
        return t;
    }
    if (c == '}') {
        ++pos_;
        t.kind = Token::Kind::GroupEnd;
        return t;
    }
    if (c != '\\') {
        ++pos_;
        t.kind = Token::Kind::Text;
        t.byte = c;
        return t;
    }
    if (pos_ + 1 >= n) {
        pos_ = n;
        return std::nullopt;
    }
    auto d = static_cast<unsigned char>(s_[pos_ + 1]);
    if (d == '\n' || d == '\r') {
        pos_ += 2;
        t.kind = Token::Kind::ControlWord;
        t.name = "par";
        return t;
    }
    if (d == '\'') {
        if (pos_ + 3 >= n) {
            pos_ = n;
            return std::nullopt;
        }
        int h = hex(static_cast<unsigned char>(s_[pos_ + 2])), l = hex(static_cast<unsigned char>(s_[pos_ + 3]));
        if (h < 0 || l < 0) {
            pos_ += 2;
            t.kind = Token::Kind::Text;
            t.byte = '\'';
            return t;
        }
        pos_ += 4;
        t.kind = Token::Kind::HexByte;
        t.byte = static_cast<unsigned char>(h * 16 + l);
        return t;
    }
    if (!is_letter(d)) {
        pos_ += 2;
        t.kind = Token::Kind::ControlSymbol;
        t.byte = d;
        return t;
    }
    std::size_t start = pos_ + 1, p = start;
    while (p < n && is_letter(static_cast<unsigned char>(s_[p]))) ++p;
    std::string_view name = s_.substr(start, p - start);
    bool neg = false;
    std::size_t before_sign = p;
    if (p < n && s_[p] == '-') {
        neg = true;
        ++p;
    }
    std::size_t ds = p;
    unsigned long long v = 0;
    bool overflow = false;
    while (p < n && s_[p] >= '0' && s_[p] <= '9') {
        unsigned dgt = static_cast<unsigned>(s_[p] - '0');
        if (v > (9223372036854775807ULL - dgt) / 10)
            overflow = true;
        else
            v = v * 10 + dgt;
        ++p;
    }
    std::optional<std::int32_t> param;
    if (p == ds) {
        if (neg) p = before_sign;
    } else if (!overflow) {
        long long sv = neg ? -static_cast<long long>(v) : static_cast<long long>(v);
        if (sv < -2147483648LL) sv = -2147483648LL;
        if (sv > 2147483647LL) sv = 2147483647LL;
        param = static_cast<std::int32_t>(sv);
    }
    if (p < n && s_[p] == ' ') ++p;
    pos_ = p;
    if (name == "bin") {
        std::size_t count = param && *param > 0 ? static_cast<std::size_t>(*param) : 0;
        if (count > n - pos_) count = n - pos_;
        t.kind = Token::Kind::Binary;
        t.name = s_.substr(pos_, count);
        pos_ += count;
        return t;
    }
    t.kind = Token::Kind::ControlWord;
    t.name = name;
    t.param = param;
    return t;
}

std::vector<std::pair<std::size_t, std::size_t>> destination_groups(std::string_view input, std::string_view keyword) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    Lexer lx(input);
    std::size_t depth = 0;
    bool group_start = false;
    std::optional<std::pair<std::size_t, std::size_t>> open; // start, depth
    for (;;) {
        std::size_t before = lx.position();
        auto t = lx.next_token();
        if (!t) break;
        switch (t->kind) {
        case Token::Kind::GroupStart:
            ++depth;
            group_start = true;
            continue;
        case Token::Kind::ControlSymbol:
            if (t->byte == '*') continue;
            break;
        case Token::Kind::ControlWord:
            if (group_start && t->name == keyword && !open) open = std::make_pair(lx.position(), depth);
            break;
        case Token::Kind::GroupEnd:
            if (open && open->second == depth) {
                // The "}" sits just before the current position (after skipped line breaks).
                std::size_t end = lx.position() - 1;
                (void)before;
                out.emplace_back(open->first, end);
                open.reset();
            }
            if (depth > 0) --depth;
            break;
        default:
            break;
        }
        group_start = false;
    }
    return out;
}

} // namespace converter::formats::rtf::lexer
