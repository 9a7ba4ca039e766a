#include "tools/converter/src/package/xml.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "tools/converter/src/shared/unicode.h"

namespace converter::package {

using shared::utf8_append;
using shared::utf8_lossy;

// ---------------------------------------------------------------- queries

const Element *Element::find(std::string_view ns_uri, std::string_view local) const {
    for (const auto &n : children)
        if (auto *e = n.element(); e && e->is(ns_uri, local)) return e;
    return nullptr;
}

namespace {
template <class F> void walk_pre(const Element &root, F &&f) {
    std::vector<const Node *> stack;
    for (auto it = root.children.rbegin(); it != root.children.rend(); ++it) stack.push_back(&*it);
    while (!stack.empty()) {
        const Node *n = stack.back();
        stack.pop_back();
        if (!f(*n)) return;
        if (auto *e = n->element())
            for (auto it = e->children.rbegin(); it != e->children.rend(); ++it) stack.push_back(&*it);
    }
}
} // namespace

const Element *Element::first_descendant(std::string_view ns_uri, std::string_view local) const {
    const Element *found = nullptr;
    walk_pre(*this, [&](const Node &n) {
        if (auto *e = n.element(); e && e->is(ns_uri, local)) {
            found = e;
            return false;
        }
        return true;
    });
    return found;
}

std::vector<const Element *> Element::descendants(std::string_view ns_uri, std::string_view local) const {
    std::vector<const Element *> out;
    walk_pre(*this, [&](const Node &n) {
        if (auto *e = n.element(); e && e->is(ns_uri, local)) out.push_back(e);
        return true;
    });
    return out;
}

std::vector<const Node *> Element::descendant_nodes() const {
    std::vector<const Node *> out;
    walk_pre(*this, [&](const Node &n) {
        out.push_back(&n);
        return true;
    });
    return out;
}

std::vector<const Element *> Element::child_elements() const {
    std::vector<const Element *> out;
    for (const auto &n : children)
        if (auto *e = n.element()) out.push_back(e);
    return out;
}

std::vector<const Element *> Element::children_named(std::string_view ns_uri, std::string_view local) const {
    std::vector<const Element *> out;
    for (const auto &n : children)
        if (auto *e = n.element(); e && e->is(ns_uri, local)) out.push_back(e);
    return out;
}

const std::string *Element::attr(std::string_view ns_uri, std::string_view local) const {
    if (auto *v = attr_qualified(ns_uri, local)) return v;
    return attr_unqualified(local);
}

const std::string *Element::attr_qualified(std::string_view ns_uri, std::string_view local) const {
    for (const auto &a : attrs)
        if (a.ns && a.name == local && *a.ns == ns_uri) return &a.value;
    return nullptr;
}

const std::string *Element::attr_unqualified(std::string_view local) const {
    for (const auto &a : attrs)
        if (!a.ns && a.name == local) return &a.value;
    return nullptr;
}

const std::string *Element::attr_any(std::string_view local) const {
    for (const auto &a : attrs)
        if (a.name == local) return &a.value;
    return nullptr;
}

std::string Element::text() const {
    std::string out;
    walk_pre(*this, [&](const Node &n) {
        if (auto *t = n.text()) out += *t;
        return true;
    });
    return out;
}

const Element *Element::first_element() const {
    for (const auto &n : children)
        if (auto *e = n.element()) return e;
    return nullptr;
}

// ---------------------------------------------------------------- encoding

namespace {

struct Label {
    const char *label;
    const char *iconv_name;
};

// Labels of the WHATWG Encoding Standard for the encodings iconv can decode.
const Label kLabels[] = {
    {"unicode-1-1-utf-8", "UTF-8"},
    {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"unicode11utf8", "UTF-8"},
    {"unicode20utf8", "UTF-8"},
    {"x-unicode20utf8", "UTF-8"},
    {"utf-16", "UTF-16LE"},
    {"utf-16le", "UTF-16LE"},
    {"unicode", "UTF-16LE"},
    {"csunicode", "UTF-16LE"},
    {"iso-10646-ucs-2", "UTF-16LE"},
    {"ucs-2", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"},
    {"utf-16be", "UTF-16BE"},
    {"unicodefffe", "UTF-16BE"},
    {"ansi_x3.4-1968", "WINDOWS-1252"},
    {"ascii", "WINDOWS-1252"},
    {"cp1252", "WINDOWS-1252"},
    {"cp819", "WINDOWS-1252"},
    {"csisolatin1", "WINDOWS-1252"},
    {"ibm819", "WINDOWS-1252"},
    {"iso-8859-1", "WINDOWS-1252"},
    {"iso-ir-100", "WINDOWS-1252"},
    {"iso8859-1", "WINDOWS-1252"},
    {"iso88591", "WINDOWS-1252"},
    {"iso_8859-1", "WINDOWS-1252"},
    {"iso_8859-1:1987", "WINDOWS-1252"},
    {"l1", "WINDOWS-1252"},
    {"latin1", "WINDOWS-1252"},
    {"us-ascii", "WINDOWS-1252"},
    {"windows-1252", "WINDOWS-1252"},
    {"x-cp1252", "WINDOWS-1252"},
    {"iso-8859-2", "ISO-8859-2"},
    {"latin2", "ISO-8859-2"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso-8859-15", "ISO-8859-15"},
    {"latin9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"windows-1250", "WINDOWS-1250"},
    {"cp1250", "WINDOWS-1250"},
    {"windows-1251", "WINDOWS-1251"},
    {"cp1251", "WINDOWS-1251"},
    {"windows-1253", "WINDOWS-1253"},
    {"windows-1254", "WINDOWS-1254"},
    {"latin5", "WINDOWS-1254"},
    {"iso-8859-9", "WINDOWS-1254"},
    {"windows-1255", "WINDOWS-1255"},
    {"windows-1256", "WINDOWS-1256"},
    {"windows-1257", "WINDOWS-1257"},
    {"windows-1258", "WINDOWS-1258"},
    {"windows-874", "CP874"},
    {"koi8-r", "KOI8-R"},
    {"koi8-u", "KOI8-U"},
    {"macintosh", "MACINTOSH"},
    {"shift_jis", "SHIFT_JIS"},
    {"sjis", "SHIFT_JIS"},
    {"windows-31j", "CP932"},
    {"euc-jp", "EUC-JP"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"gbk", "GBK"},
    {"gb2312", "GBK"},
    {"x-gbk", "GBK"},
    {"gb18030", "GB18030"},
    {"big5", "BIG5-HKSCS"},
    {"euc-kr", "CP949"},
    {"ks_c_5601-1987", "CP949"},
};

const char *lookup_label(std::string_view raw) {
    std::string label(shared::trim_ws(raw));
    label = shared::ascii_lower(label);
    for (const auto &l : kLabels)
        if (label == l.label) return l.iconv_name;
    return nullptr;
}

std::string convert_to_utf8(std::string_view bytes, const char *from) {
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return utf8_lossy(bytes);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    char buf[4096];
    char *in = const_cast<char *>(bytes.data());
    size_t inleft = bytes.size();
    bool two_byte = std::strncmp(from, "UTF-16", 6) == 0;
    while (inleft > 0) {
        char *o = buf;
        size_t oleft = sizeof buf;
        size_t r = iconv(cd, &in, &inleft, &o, &oleft);
        out.append(buf, static_cast<size_t>(o - buf));
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            // Invalid or truncated sequence: one replacement character, skip a unit.
            utf8_append(out, 0xFFFD);
            size_t skip = two_byte ? std::min<size_t>(2, inleft) : 1;
            in += skip;
            inleft -= skip;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

// The input converted to UTF-8 when it declares or marks another encoding (or
// carries a byte order mark); nothing when it is tokenized as it is.
std::optional<std::string> converted_input(std::string_view bytes);

// Produces the UTF-8 text to tokenize.
std::string decode_input(std::string_view bytes) {
    auto converted = converted_input(bytes);
    return converted ? std::move(*converted) : std::string(bytes);
}

std::optional<std::string> converted_input(std::string_view bytes) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return utf8_lossy(bytes.substr(3));
    if (bytes.size() >= 2 && b(0) == 0xFE && b(1) == 0xFF) return convert_to_utf8(bytes.substr(2), "UTF-16BE");
    if (bytes.size() >= 2 && b(0) == 0xFF && b(1) == 0xFE) return convert_to_utf8(bytes.substr(2), "UTF-16LE");
    std::string_view head = bytes.substr(0, std::min<size_t>(200, bytes.size()));
    if (shared::is_valid_utf8(head)) {
        size_t p = head.find("encoding");
        if (p != std::string_view::npos) {
            p += 8;
            auto skip_ws = [&] {
                while (p < head.size() && (head[p] == ' ' || head[p] == '\t' || head[p] == '\n' || head[p] == '\r'))
                    ++p;
            };
            skip_ws();
            if (p < head.size() && head[p] == '=') {
                ++p;
                skip_ws();
                if (p < head.size() && (head[p] == '"' || head[p] == '\'')) {
                    char q = head[p++];
                    size_t e = head.find(q, p);
                    if (e != std::string_view::npos) {
                        const char *enc = lookup_label(head.substr(p, e - p));
                        if (enc && std::strcmp(enc, "UTF-8") != 0) return convert_to_utf8(bytes, enc);
                    }
                }
            }
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- references

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Resolves a numeric reference body ("#65", "#x41"); false when it must stay literal.
bool numeric_ref(std::string_view name, char32_t &out) {
    if (name.size() < 2 || name[0] != '#') return false;
    std::string_view d = name.substr(1);
    int base = 10;
    if (!d.empty() && (d[0] == 'x' || d[0] == 'X')) {
        base = 16;
        d.remove_prefix(1);
    }
    if (!d.empty() && d[0] == '+') d.remove_prefix(1);
    if (d.empty()) return false;
    unsigned long long v = 0;
    for (char c : d) {
        unsigned dv;
        if (c >= '0' && c <= '9')
            dv = static_cast<unsigned>(c - '0');
        else if (base == 16 && is_hex(c))
            dv = static_cast<unsigned>((c | 0x20) - 'a' + 10);
        else
            return false;
        v = v * static_cast<unsigned>(base) + dv;
        if (v > 0xFFFFFFFFULL) return false;
    }
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    out = static_cast<char32_t>(v);
    return true;
}

struct Named {
    const char *name;
    char32_t cp;
};
const Named kNamed[] = {
    {"lt", '<'},       {"gt", '>'},       {"amp", '&'},       {"apos", '\''},    {"quot", '"'},     {"nbsp", 0xA0},
    {"shy", 0xAD},     {"copy", 0xA9},    {"reg", 0xAE},      {"deg", 0xB0},     {"plusmn", 0xB1},  {"middot", 0xB7},
    {"para", 0xB6},    {"sect", 0xA7},    {"cent", 0xA2},     {"pound", 0xA3},   {"yen", 0xA5},     {"euro", 0x20AC},
    {"laquo", 0xAB},   {"raquo", 0xBB},   {"lsquo", 0x2018},  {"rsquo", 0x2019}, {"ldquo", 0x201C}, {"rdquo", 0x201D},
    {"ndash", 0x2013}, {"mdash", 0x2014}, {"hellip", 0x2026}, {"bull", 0x2022},  {"trade", 0x2122}, {"times", 0xD7},
    {"divide", 0xF7},  {"frac12", 0xBD},  {"frac14", 0xBC},   {"auml", 0xE4},    {"ouml", 0xF6},    {"uuml", 0xFC},
    {"szlig", 0xDF},   {"aring", 0xE5},   {"aelig", 0xE6},    {"oslash", 0xF8},  {"eacute", 0xE9},  {"egrave", 0xE8},
    {"agrave", 0xE0},  {"ccedil", 0xE7},
};

void resolve_text_ref(std::string_view name, std::string &out) {
    char32_t cp;
    if (numeric_ref(name, cp)) {
        utf8_append(out, cp);
        return;
    }
    for (const auto &n : kNamed)
        if (name == n.name) {
            utf8_append(out, n.cp);
            return;
        }
    out += '&';
    out += name;
    out += ';';
}

// Attribute value: five predefined entities and numeric references, white
// space normalised; false when the value must be kept raw.
bool decode_attr_value(std::string_view raw, std::string &out) {
    bool plain = true;
    for (char c : raw)
        if (c == '&' || c == '\r' || c == '\t' || c == '\n') {
            plain = false;
            break;
        }
    if (plain) {
        out.assign(raw);
        return shared::is_valid_utf8(out);
    }
    out.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '&') {
            size_t e = raw.find(';', i + 1);
            if (e == std::string_view::npos) return false;
            std::string_view name = raw.substr(i + 1, e - i - 1);
            char32_t cp;
            if (name == "lt")
                out += '<';
            else if (name == "gt")
                out += '>';
            else if (name == "amp")
                out += '&';
            else if (name == "apos")
                out += '\'';
            else if (name == "quot")
                out += '"';
            else if (numeric_ref(name, cp))
                utf8_append(out, cp);
            else
                return false;
            i = e;
        } else if (c == '\r') {
            out += ' ';
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else if (c == '\t' || c == '\n') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return shared::is_valid_utf8(out);
}

// ---------------------------------------------------------------- builder

const std::string kStrictBase = "http://purl.oclc.org/ooxml/";
const std::string kTransitionalBase = "http://schemas.openxmlformats.org/";

std::string strict_to_transitional(std::string uri) {
    if (uri.compare(0, kStrictBase.size(), kStrictBase) == 0) {
        std::string rest = uri.substr(kStrictBase.size());
        size_t slash = rest.find('/');
        if (slash != std::string::npos)
            return kTransitionalBase + rest.substr(0, slash) + "/2006/" + rest.substr(slash + 1);
    }
    return uri;
}

using Pool = std::vector<std::unique_ptr<std::string>>;

// utf8_lossy into a string whose buffer is kept.
void assign_lossy(std::string &out, std::string_view s) {
    if (shared::is_valid_utf8(s))
        out.assign(s);
    else
        out = utf8_lossy(s);
}

class Builder {
  public:
    explicit Builder(std::string_view src, XmlSink *sink = nullptr) : s_(src), sink_(sink) {
        pool_ = std::make_shared<Pool>();
        xml_ns_ = intern(std::string(ns::XML));
        bind("xml", xml_ns_);
    }

    Result<Element> run();

  private:
    struct PrefixHash {
        using is_transparent = void;
        size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
    };
    // Bindings of one prefix, innermost last; nullptr: unbound (xmlns="").
    using Scopes = std::unordered_map<std::string, std::vector<const std::string *>, PrefixHash, std::equal_to<>>;
    ConvertError fail(const std::string &msg) {
        return ConvertError::malformed("unparseable xml: " + msg + " at byte " + std::to_string(pos_));
    }
    Status count_node() {
        if (++nodes_ > kMaxXmlNodes)
            return ConvertError::resource_limit("max_xml_nodes",
                                                "part exceeds " + std::to_string(kMaxXmlNodes) + " xml nodes");
        return ok_status();
    }
    const std::string *intern(const std::string &written) {
        auto it = interned_.find(written);
        if (it != interned_.end()) return it->second;
        pool_->push_back(std::make_unique<std::string>(strict_to_transitional(utf8_lossy(written))));
        const std::string *p = pool_->back().get();
        interned_.emplace(written, p);
        return p;
    }
    // Each prefix keeps a stack of its bindings, innermost last; bindings_ records
    // the order of declarations so that closing an element undoes its own.
    void bind(const std::string &prefix, const std::string *uri) {
        last_scope_ = nullptr;
        auto it = scopes_.try_emplace(prefix).first;
        it->second.push_back(uri);
        bindings_.push_back(&*it);
    }
    void unbind_to(size_t mark) {
        if (bindings_.size() > mark) last_scope_ = nullptr;
        while (bindings_.size() > mark) {
            bindings_.back()->second.pop_back();
            bindings_.pop_back();
        }
    }
    // Most names of a part use one prefix: the last one found is kept
    // until a binding changes.
    const std::string *lookup(std::string_view prefix, bool &bound) {
        if (!last_scope_ || prefix != last_prefix_) {
            auto it = scopes_.find(prefix);
            if (it == scopes_.end() || it->second.empty()) {
                bound = false;
                return nullptr;
            }
            last_scope_ = &it->second;
            last_prefix_ = it->first;
        }
        bound = last_scope_->back() != nullptr;
        return last_scope_->back();
    }
    Element &parent() { return tree_stack_.empty() ? root_ : tree_stack_.back(); }
    // Text as written; a streaming sink gets valid UTF-8 without a copy.
    Status push_raw_text(std::string_view t) {
        if (sink_ && shared::is_valid_utf8(t)) return sink_->text(t);
        return push_text(utf8_lossy(t));
    }
    Status push_text(std::string &&t) {
        if (sink_) return sink_->text(t);
        Element &p = parent();
        if (!p.children.empty())
            if (auto *last = std::get_if<std::string>(&p.children.back().v)) {
                *last += t;
                return ok_status();
            }
        p.children.push_back(Node{std::move(t)});
        return ok_status();
    }
    Status close_top() {
        const size_t mark = marks_.back();
        marks_.pop_back();
        unbind_to(mark);
        if (sink_) return sink_->end(*sink_elements_[marks_.size()]);
        Element top = std::move(tree_stack_.back());
        tree_stack_.pop_back();
        parent().children.push_back(Node{std::move(top)});
        return ok_status();
    }

    Status parse_text_until_lt();
    Status parse_markup();
    Status parse_start_tag();
    Status parse_end_tag();

    std::string_view s_;
    XmlSink *sink_ = nullptr;
    size_t pos_ = 0;
    size_t nodes_ = 0;
    Element root_;
    // Binding marks of the open elements; the elements themselves, when a
    // tree is built.
    std::vector<size_t> marks_;
    std::vector<Element> tree_stack_;
    Scopes scopes_;
    std::vector<Scopes::value_type *> bindings_;
    std::shared_ptr<Pool> pool_;
    std::unordered_map<std::string, const std::string *> interned_;
    const std::string *xml_ns_ = nullptr;
    // Streaming: the element of each open depth (and one for an empty
    // element below them), reused so that a tag costs no allocation once
    // its strings have grown; the stack then holds only binding marks.
    std::vector<std::unique_ptr<Element>> sink_elements_;
    const std::vector<const std::string *> *last_scope_ = nullptr;
    std::string_view last_prefix_;
    struct RawAttr {
        std::string_view name;
        std::string_view value;
    };
    std::vector<RawAttr> raw_;
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_name_end(char c) {
    return is_space(c) || c == '/' || c == '>' || c == '=';
}

Status Builder::parse_text_until_lt() {
    size_t end = s_.find('<', pos_);
    if (end == std::string_view::npos) end = s_.size();
    std::string_view text = s_.substr(pos_, end - pos_);
    size_t i = 0;
    while (i < text.size()) {
        size_t amp = text.find('&', i);
        size_t stop = amp == std::string_view::npos ? text.size() : amp;
        if (stop > i) {
            CONV_CHECK(count_node());
            CONV_CHECK(push_raw_text(text.substr(i, stop - i)));
        }
        if (amp == std::string_view::npos) break;
        size_t semi = amp + 1;
        while (semi < text.size() && text[semi] != ';' && !is_space(text[semi]) && text[semi] != '&') ++semi;
        if (semi >= text.size() || text[semi] != ';' || semi == amp + 1) {
            pos_ += amp;
            return fail("incomplete entity reference");
        }
        CONV_CHECK(count_node());
        std::string r;
        resolve_text_ref(text.substr(amp + 1, semi - amp - 1), r);
        CONV_CHECK(push_text(std::move(r)));
        i = semi + 1;
    }
    pos_ = end;
    return ok_status();
}

Status Builder::parse_markup() {
    // pos_ at '<'; most tags are elements, told apart by their second byte.
    const char second = pos_ + 1 < s_.size() ? s_[pos_ + 1] : '\0';
    if (second == '/') return parse_end_tag();
    if (second != '!' && second != '?') return parse_start_tag();
    std::string_view rest = s_.substr(pos_);
    if (rest.substr(0, 4) == "<!--") {
        size_t e = s_.find("-->", pos_ + 4);
        if (e == std::string_view::npos) return fail("comment not closed");
        pos_ = e + 3;
        return ok_status();
    }
    if (rest.substr(0, 9) == "<![CDATA[") {
        size_t e = s_.find("]]>", pos_ + 9);
        if (e == std::string_view::npos) return fail("CDATA section not closed");
        CONV_CHECK(count_node());
        CONV_CHECK(push_text(utf8_lossy(s_.substr(pos_ + 9, e - pos_ - 9))));
        pos_ = e + 3;
        return ok_status();
    }
    if (rest.substr(0, 2) == "<!") {
        // Document type declaration or other declaration: skipped, internal
        // subset included; nothing declared there is ever used.
        size_t i = pos_ + 2;
        int bracket = 0;
        char quote = 0;
        while (i < s_.size()) {
            char c = s_[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++bracket;
            } else if (c == ']') {
                if (bracket > 0) --bracket;
            } else if (c == '<' && s_.substr(i, 4) == "<!--") {
                size_t e = s_.find("-->", i + 4);
                if (e == std::string_view::npos) break;
                i = e + 2;
            } else if (c == '>' && bracket == 0) {
                pos_ = i + 1;
                return ok_status();
            }
            ++i;
        }
        return fail("declaration not closed");
    }
    if (rest.substr(0, 2) == "<?") {
        size_t e = s_.find("?>", pos_ + 2);
        if (e == std::string_view::npos) return fail("processing instruction not closed");
        pos_ = e + 2;
        return ok_status();
    }
    return parse_start_tag();
}

Status Builder::parse_end_tag() {
    size_t i = pos_ + 2;
    size_t name_start = i;
    while (i < s_.size() && !is_space(s_[i]) && s_[i] != '>') ++i;
    std::string_view name = s_.substr(name_start, i - name_start);
    while (i < s_.size() && is_space(s_[i])) ++i;
    if (i >= s_.size()) return fail("end tag not closed");
    if (s_[i] != '>') return fail("unexpected character in end tag");
    if (marks_.empty()) return fail("end tag without open element");
    pos_ = i + 1;
    CONV_CHECK(close_top());
    (void)name; // mismatched names are recovered silently
    return ok_status();
}

Status Builder::parse_start_tag() {
    size_t i = pos_ + 1;
    size_t name_start = i;
    while (i < s_.size() && !is_name_end(s_[i])) ++i;
    std::string_view qname = s_.substr(name_start, i - name_start);
    if (qname.empty()) return fail("invalid tag name");

    std::vector<RawAttr> &raw = raw_;
    raw.clear();
    bool empty = false;
    for (;;) {
        while (i < s_.size() && is_space(s_[i])) ++i;
        if (i >= s_.size()) return fail("tag not closed");
        if (s_[i] == '>') {
            ++i;
            break;
        }
        if (s_[i] == '/') {
            if (i + 1 < s_.size() && s_[i + 1] == '>') {
                empty = true;
                i += 2;
                break;
            }
            ++i; // stray slash: malformed, skipped
            continue;
        }
        size_t an = i;
        while (i < s_.size() && !is_name_end(s_[i])) ++i;
        std::string_view aname = s_.substr(an, i - an);
        size_t j = i;
        while (j < s_.size() && is_space(s_[j])) ++j;
        if (j >= s_.size()) return fail("tag not closed");
        if (s_[j] != '=') {
            if (aname.empty()) ++i; // a lone "=" or similar: skip it
            continue;               // attribute without value: dropped
        }
        ++j;
        while (j < s_.size() && is_space(s_[j])) ++j;
        if (j >= s_.size()) return fail("tag not closed");
        if (s_[j] == '"' || s_[j] == '\'') {
            char q = s_[j];
            size_t e = s_.find(q, j + 1);
            if (e == std::string_view::npos) return fail("attribute value not closed");
            if (!aname.empty()) {
                // Checked here too so that a hostile tag cannot grow the list unbounded.
                if (raw.size() > kMaxXmlAttributes) {
                    pos_ = i;
                    return ConvertError::resource_limit("max_xml_attributes", "element has more than " +
                                                                                  std::to_string(kMaxXmlAttributes) +
                                                                                  " attributes");
                }
                raw.push_back({aname, s_.substr(j + 1, e - j - 1)});
            }
            i = e + 1;
        } else {
            // Unquoted value: malformed, dropped.
            while (j < s_.size() && !is_space(s_[j]) && s_[j] != '>' && s_[j] != '/') ++j;
            i = j;
        }
    }
    pos_ = i;

    if (raw.size() > kMaxXmlAttributes)
        return ConvertError::resource_limit(
            "max_xml_attributes", "element has more than " + std::to_string(kMaxXmlAttributes) + " attributes");
    if (!empty && marks_.size() >= kMaxXmlDepth)
        return ConvertError::resource_limit("max_xml_depth", "element nesting exceeds " + std::to_string(kMaxXmlDepth));
    CONV_CHECK(count_node());

    // Namespace declarations of this element apply to itself.
    size_t mark = bindings_.size();
    for (const auto &a : raw) {
        if (a.name == "xmlns" || shared::starts_with(a.name, "xmlns:")) {
            std::string prefix = a.name == "xmlns" ? "" : std::string(a.name.substr(6));
            std::string value;
            if (!decode_attr_value(a.value, value)) value = utf8_lossy(a.value);
            if (prefix == "xmlns") return fail("the xmlns prefix cannot be declared");
            if (prefix == "xml" && value != ns::XML) return fail("the xml prefix cannot be rebound");
            if (prefix != "xml" && (value == ns::XML || value == "http://www.w3.org/2000/xmlns/"))
                return fail("reserved namespace bound to another prefix");
            if (value.empty() && !prefix.empty()) {
                bind(prefix, nullptr);
            } else {
                bind(prefix, value.empty() ? nullptr : intern(value));
            }
        }
    }

    Element fresh;
    if (sink_ && sink_elements_.size() <= marks_.size()) sink_elements_.push_back(std::make_unique<Element>());
    Element &el = sink_ ? *sink_elements_[marks_.size()] : fresh;
    size_t colon = qname.find(':');
    std::string_view prefix = colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
    std::string_view local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
    bool bound;
    el.ns = lookup(prefix, bound);
    if (!bound) el.ns = nullptr;
    assign_lossy(el.name, local);
    // Few attributes: duplicates found by comparing with the earlier ones;
    // many: hashed, so the check stays linear.
    constexpr size_t kCompareDirectly = 16;
    std::unordered_set<std::string_view> seen;
    if (raw.size() > kCompareDirectly) seen.reserve(raw.size());
    size_t kept = 0;
    for (size_t k = 0; k < raw.size(); ++k) {
        const auto &a = raw[k];
        if (a.name == "xmlns" || shared::starts_with(a.name, "xmlns:")) continue;
        bool duplicate = false;
        if (raw.size() > kCompareDirectly) {
            duplicate = !seen.insert(a.name).second;
        } else {
            for (size_t j = 0; j < k && !duplicate; ++j) duplicate = raw[j].name == a.name;
        }
        if (duplicate) continue; // the first of duplicates stays
        if (kept == el.attrs.size()) el.attrs.emplace_back();
        Attr &at = el.attrs[kept++];
        size_t c = a.name.find(':');
        if (c != std::string_view::npos) {
            bool b;
            const std::string *u = lookup(a.name.substr(0, c), b);
            at.ns = b ? u : nullptr;
            assign_lossy(at.name, a.name.substr(c + 1));
        } else {
            at.ns = nullptr;
            assign_lossy(at.name, a.name);
        }
        if (!decode_attr_value(a.value, at.value)) at.value = utf8_lossy(a.value);
    }
    el.attrs.resize(kept);
    // Markup-compatibility Requires: prefixes become namespace URIs now, while bindings exist.
    if (el.name == "Choice" && el.ns && *el.ns == ns::MC) {
        for (auto &at : el.attrs) {
            if (at.name != "Requires") continue;
            std::string joined;
            auto toks = shared::utf8_decode(at.value);
            std::string tok;
            auto flush = [&] {
                if (tok.empty()) return;
                bool b;
                const std::string *u = lookup(tok, b);
                if (!joined.empty()) joined += ' ';
                joined += b ? *u : tok;
                tok.clear();
            };
            for (char32_t ch : toks) {
                if (shared::is_ws(ch))
                    flush();
                else
                    utf8_append(tok, ch);
            }
            flush();
            at.value = joined;
            break;
        }
    }

    if (sink_) {
        CONV_CHECK(sink_->start(el));
        if (empty) {
            unbind_to(mark);
            return sink_->end(el);
        }
        marks_.push_back(mark);
        return ok_status();
    }
    if (empty) {
        unbind_to(mark);
        parent().children.push_back(Node{std::move(el)});
    } else {
        tree_stack_.push_back(std::move(el));
        marks_.push_back(mark);
    }
    return ok_status();
}

Result<Element> Builder::run() {
    while (pos_ < s_.size()) {
        if (s_[pos_] == '<') {
            CONV_CHECK(parse_markup());
        } else {
            CONV_CHECK(parse_text_until_lt());
        }
    }
    while (!marks_.empty()) CONV_CHECK(close_top()); // unclosed elements are recovered
    root_.ns_pool = pool_;
    return std::move(root_);
}

} // namespace

Result<Element> parse_xml(std::string_view bytes) {
    std::string text = decode_input(bytes);
    Builder b(text);
    return b.run();
}

Status parse_xml_stream(std::string_view bytes, XmlSink &sink) {
    auto converted = converted_input(bytes);
    Builder b(converted ? std::string_view(*converted) : bytes, &sink);
    CONV_TRY(auto root, b.run());
    (void)root;
    return ok_status();
}

} // namespace converter::package
