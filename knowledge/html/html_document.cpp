#include "knowledge/html/html_document.h"

#include "knowledge/notes/vault_error.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <gumbo.h>

#include <cctype>
#include <cstring>

#include <QHash>
#include <QSet>

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

namespace tessaron {

std::optional<QString> HtmlError::errorDescription() const {
    return L10n::knowledge(KnowledgeUIKey::import_unreadable);
}

namespace html {

bool isSpace(QChar c) {
    const char16_t u = c.unicode();
    if (u == u'\t' || u == u'\n' || u == u'\f' || u == u'\r' || u == u' ') return true;
    if (u < 0x80) return false;
    const QChar::Category cat = c.category();
    return cat == QChar::Separator_Space || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph;
}

QString collapsedWhitespace(const QString &text) {
    QString out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (QChar c : text) {
        if (isSpace(c) || c.isSpace()) {
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace) out += u' ';
        pendingSpace = false;
        out += c;
    }
    return out;
}

} // namespace html

namespace {

// Every gumbo allocation is linked into a list, so the tree is freed in one
// flat pass instead of gumbo's recursive destroy, which a deeply nested page
// would drive off the stack.
struct alignas(std::max_align_t) AllocationHeader {
    AllocationHeader *previous;
    AllocationHeader *next;
};

struct TrackedAllocations {
    AllocationHeader head{&head, &head};
    TrackedAllocations() = default;
    TrackedAllocations(const TrackedAllocations &) = delete;
    TrackedAllocations &operator=(const TrackedAllocations &) = delete;
    ~TrackedAllocations() {
        for (AllocationHeader *h = head.next; h != &head;) {
            AllocationHeader *next = h->next;
            std::free(h);
            h = next;
        }
    }
};

void *trackedAllocate(void *userdata, size_t size) {
    auto *list = static_cast<TrackedAllocations *>(userdata);
    auto *h = static_cast<AllocationHeader *>(std::malloc(sizeof(AllocationHeader) + size));
    if (!h) std::abort();
    h->previous = &list->head;
    h->next = list->head.next;
    list->head.next->previous = h;
    list->head.next = h;
    return h + 1;
}

void trackedFree(void *, void *p) {
    if (!p) return;
    AllocationHeader *h = static_cast<AllocationHeader *>(p) - 1;
    h->previous->next = h->next;
    h->next->previous = h->previous;
    std::free(h);
}

QString tagName(const GumboElement &element) {
    if (element.tag != GUMBO_TAG_UNKNOWN) return QString::fromUtf8(gumbo_normalized_tagname(element.tag));
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    return QString::fromUtf8(piece.data, qsizetype(piece.length)).toLower();
}

bool isBlockTag(const QString &tag) {
    static const QSet<QString> blocks{"p",          "div",   "section", "article",    "main",    "header", "footer",
                                      "nav",        "aside", "figure",  "figcaption", "dl",      "dt",     "dd",
                                      "h1",         "h2",    "h3",      "h4",         "h5",      "h6",     "li",
                                      "ul",         "ol",    "table",   "tr",         "td",      "th",     "pre",
                                      "blockquote", "br",    "hr",      "title",      "caption", "form",   "body"};
    return blocks.contains(tag);
}

// --- selectors -------------------------------------------------------------

struct Compound {
    QString tag; // empty: any
    QList<std::pair<QString, std::optional<QString>>> attributes;
    QStringList ids;
    QStringList classes;
    QList<Compound> negations;

    bool matches(const HtmlNode &node) const {
        if (!node.isElement()) return false;
        if (!tag.isEmpty() && node.tag != tag) return false;
        for (const QString &id : ids)
            if (node.attribute(QStringLiteral("id")) != id) return false;
        for (const QString &c : classes)
            if (!node.hasClass(c)) return false;
        for (const auto &[name, value] : attributes) {
            if (!node.hasAttribute(name)) return false;
            if (value && node.attribute(name).compare(*value, Qt::CaseInsensitive) != 0) return false;
        }
        for (const Compound &n : negations)
            if (n.matches(node)) return false;
        return true;
    }
};

class SelectorParser {
  public:
    explicit SelectorParser(const QString &text) : s_(text) {}

    QList<Compound> group() {
        QList<Compound> result;
        for (;;) {
            skipSpaces();
            result.append(compound());
            skipSpaces();
            if (at_ == s_.size()) break;
            if (s_.at(at_) != u',') fail();
            ++at_;
        }
        return result;
    }

  private:
    [[noreturn]] void fail() const { throw HtmlError(QStringLiteral("unsupported selector: ") + s_); }
    void skipSpaces() {
        while (at_ < s_.size() && s_.at(at_).isSpace()) ++at_;
    }
    static bool isIdentChar(QChar c) { return c.isLetterOrNumber() || c == u'-' || c == u'_'; }
    QString ident() {
        const qsizetype from = at_;
        while (at_ < s_.size() && isIdentChar(s_.at(at_))) ++at_;
        if (at_ == from) fail();
        return s_.mid(from, at_ - from);
    }
    Compound compound() {
        Compound c;
        if (at_ < s_.size() && s_.at(at_) == u'*')
            ++at_;
        else if (at_ < s_.size() && isIdentChar(s_.at(at_)))
            c.tag = ident().toLower();
        bool any = !c.tag.isEmpty() || (at_ > 0 && s_.at(at_ - 1) == u'*');
        while (at_ < s_.size()) {
            const QChar ch = s_.at(at_);
            if (ch == u'#') {
                ++at_;
                c.ids.append(ident());
            } else if (ch == u'.') {
                ++at_;
                c.classes.append(ident());
            } else if (ch == u'[') {
                ++at_;
                skipSpaces();
                const QString name = ident().toLower();
                skipSpaces();
                std::optional<QString> value;
                if (at_ < s_.size() && s_.at(at_) == u'=') {
                    ++at_;
                    skipSpaces();
                    if (at_ < s_.size() && (s_.at(at_) == u'"' || s_.at(at_) == u'\'')) {
                        const QChar quote = s_.at(at_++);
                        const qsizetype end = s_.indexOf(quote, at_);
                        if (end < 0) fail();
                        value = s_.mid(at_, end - at_);
                        at_ = end + 1;
                    } else {
                        value = ident();
                    }
                    skipSpaces();
                }
                if (at_ >= s_.size() || s_.at(at_) != u']') fail();
                ++at_;
                c.attributes.append({name, value});
            } else if (s_.mid(at_, 5) == u":not(") {
                at_ += 5;
                skipSpaces();
                c.negations.append(compound());
                skipSpaces();
                if (at_ >= s_.size() || s_.at(at_) != u')') fail();
                ++at_;
            } else {
                break;
            }
            any = true;
        }
        if (!any) fail();
        return c;
    }

    QString s_;
    qsizetype at_ = 0;
};

// How deep the tags of a page can nest, counted before parsing: the parser
// checks scopes by walking its stack of open elements, so a page of a
// million unclosed tags would take hours. Void elements, elements whose end
// tag may be left out, comments and raw text do not count. Counted as the
// parser opens and closes: an end tag closes only an element that is open
// (with those opened after it), and a trailing slash closes only inside SVG
// or MathML; a `<div/>` or a stray `</b>` leaves the depth as it was.
qsizetype nestingEstimate(const QByteArray &html, qsizetype limit) {
    static const QSet<QByteArray> flat{
        "area",    "base",   "br",       "col",   "embed", "hr",     "img",      "input",   "link",  "meta",
        "param",   "source", "track",    "wbr",   "li",    "p",      "dt",       "dd",      "tr",    "td",
        "th",      "option", "optgroup", "tbody", "thead", "tfoot",  "colgroup", "rb",      "rt",    "rp",
        "caption", "html",   "head",     "body",  "frame", "keygen", "basefont", "bgsound", "image", "menuitem"};
    static const QSet<QByteArray> raw{"script", "style",   "textarea", "title",    "xmp",
                                      "iframe", "noembed", "noframes", "plaintext"};
    std::vector<QByteArray> open;           // the elements open now, innermost last
    QHash<QByteArray, qsizetype> openCount; // how many of each name are open
    qsizetype foreign = 0;                  // open svg and math elements
    qsizetype deepest = 0;
    const auto pop = [&] {
        const QByteArray &name = open.back();
        if (--openCount[name] == 0) openCount.remove(name);
        if (name == "svg" || name == "math") --foreign;
        open.pop_back();
    };
    const char *s = html.constData();
    const qsizetype n = html.size();
    qsizetype i = 0;
    while (i < n) {
        if (s[i] != '<') {
            const void *next = std::memchr(s + i, '<', size_t(n - i));
            if (!next) break;
            i = static_cast<const char *>(next) - s;
            continue;
        }
        if (QByteArrayView(s + i, n - i).startsWith("<!--")) {
            const qsizetype end = html.indexOf("-->", i + 4);
            if (end < 0) break;
            i = end + 3;
            continue;
        }
        const bool closing = i + 1 < n && s[i + 1] == '/';
        qsizetype j = i + (closing ? 2 : 1);
        const qsizetype nameStart = j;
        while (j < n && (std::isalnum(uchar(s[j])) || s[j] == '-' || s[j] == ':')) ++j;
        if (j == nameStart || !std::isalpha(uchar(s[nameStart]))) {
            i = j > i ? j : i + 1;
            continue;
        }
        const QByteArray name = html.mid(nameStart, j - nameStart).toLower();
        const qsizetype close = html.indexOf('>', j);
        const bool selfClosing = close > 0 && s[close - 1] == '/';
        i = close < 0 ? n : close + 1;
        if (closing) {
            if (!openCount.contains(name)) continue; // closes nothing
            while (open.back() != name) pop();
            pop();
            continue;
        }
        if (raw.contains(name) && foreign == 0) {
            const qsizetype end = html.indexOf("</" + name, i);
            i = end < 0 ? n : end;
            continue;
        }
        if (flat.contains(name)) continue;
        const bool entersForeign = name == "svg" || name == "math";
        if (selfClosing && (foreign > 0 || entersForeign)) continue;
        open.push_back(name);
        ++openCount[name];
        if (entersForeign) ++foreign;
        deepest = std::max(deepest, qsizetype(open.size()));
        if (deepest > limit) break;
    }
    return deepest;
}

} // namespace

bool HtmlNode::hasAttribute(const QString &name) const {
    for (const auto &a : attributes)
        if (a.first == name) return true;
    return false;
}

QString HtmlNode::attribute(const QString &name) const {
    for (const auto &a : attributes)
        if (a.first == name) return a.second;
    return {};
}

void HtmlNode::setAttribute(const QString &name, const QString &value) {
    for (auto &a : attributes)
        if (a.first == name) {
            a.second = value;
            return;
        }
    attributes.append({name, value});
}

bool HtmlNode::hasClass(const QString &name) const {
    for (const QString &c : attribute(QStringLiteral("class")).simplified().split(u' ', Qt::SkipEmptyParts))
        if (c.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

std::vector<HtmlNode *> HtmlNode::elementChildren() const {
    std::vector<HtmlNode *> result;
    for (HtmlNode *child : children)
        if (child->isElement()) result.push_back(child);
    return result;
}

QString HtmlNode::textContent() const {
    QString raw;
    // Depth first without recursion; a block element's edges become spaces.
    std::vector<std::pair<const HtmlNode *, bool>> stack{{this, false}};
    while (!stack.empty()) {
        auto [node, leaving] = stack.back();
        stack.pop_back();
        if (node->kind == Text) {
            raw += node->text;
            continue;
        }
        const bool block = node->isElement() && isBlockTag(node->tag);
        if (leaving) {
            if (block) raw += u' ';
            continue;
        }
        if (block) raw += u' ';
        stack.push_back({node, true});
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back({*it, false});
    }
    return html::collapsedWhitespace(raw);
}

HtmlDocument HtmlDocument::parse(const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    if (nestingEstimate(utf8, maximumNesting) > maximumNesting) throw NoteDocumentError(NoteDocumentError::tooLarge);
    TrackedAllocations allocations;
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = trackedAllocate;
    options.deallocator = trackedFree;
    options.userdata = &allocations;
    options.max_errors = 0;
    GumboOutput *output = gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
    if (!output || !output->document) throw HtmlError(QStringLiteral("the HTML could not be parsed"));

    HtmlDocument doc;
    doc.nodes_ = std::make_shared<std::deque<HtmlNode>>();
    std::deque<HtmlNode> &nodes = *doc.nodes_;
    nodes.emplace_back();
    doc.document_ = &nodes.back();
    doc.document_->kind = HtmlNode::Document;

    std::vector<std::pair<const GumboNode *, HtmlNode *>> stack;
    const GumboVector &top = output->document->v.document.children;
    for (unsigned i = top.length; i-- > 0;)
        stack.push_back({static_cast<const GumboNode *>(top.data[i]), doc.document_});
    while (!stack.empty()) {
        auto [source, parent] = stack.back();
        stack.pop_back();
        nodes.emplace_back();
        HtmlNode *node = &nodes.back();
        node->parent = parent;
        parent->children.push_back(node);
        switch (source->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const GumboElement &element = source->v.element;
            node->kind = HtmlNode::Element;
            node->tag = tagName(element);
            for (unsigned a = 0; a < element.attributes.length; ++a) {
                const auto *attribute = static_cast<const GumboAttribute *>(element.attributes.data[a]);
                node->attributes.append(
                    {QString::fromUtf8(attribute->name).toLower(), QString::fromUtf8(attribute->value)});
            }
            for (unsigned c = element.children.length; c-- > 0;)
                stack.push_back({static_cast<const GumboNode *>(element.children.data[c]), node});
            break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            node->kind = HtmlNode::Text;
            node->text = QString::fromUtf8(source->v.text.text);
            break;
        default:
            node->kind = HtmlNode::Other;
        }
    }
    // The tracked allocations free gumbo's tree; no recursive destroy.
    return doc;
}

HtmlNode *HtmlDocument::body() const {
    for (HtmlNode *html : document_->children) {
        if (!html->isElement() || html->tag != u"html") continue;
        for (HtmlNode *child : html->children)
            if (child->isElement() && child->tag == u"body") return child;
    }
    return nullptr;
}

QString HtmlDocument::title() const {
    const std::vector<HtmlNode *> titles = select(document_, QStringLiteral("title"));
    return titles.empty() ? QString() : titles.front()->textContent();
}

std::vector<HtmlNode *> HtmlDocument::select(const HtmlNode *scope, const QString &selectors) {
    const QList<Compound> group = SelectorParser(selectors).group();
    std::vector<HtmlNode *> result;
    std::vector<HtmlNode *> stack{const_cast<HtmlNode *>(scope)};
    while (!stack.empty()) {
        HtmlNode *node = stack.back();
        stack.pop_back();
        for (const Compound &c : group)
            if (c.matches(*node)) {
                result.push_back(node);
                break;
            }
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(*it);
    }
    return result;
}

void HtmlDocument::remove(HtmlNode *node) {
    if (!node || !node->parent) return;
    auto &siblings = node->parent->children;
    std::erase(siblings, node);
    node->parent = nullptr;
}

QString HtmlDocument::text(const std::vector<HtmlNode *> &elements) {
    QStringList parts;
    for (const HtmlNode *e : elements) {
        const QString t = e->textContent();
        if (!t.isEmpty()) parts.append(t);
    }
    return parts.join(u' ');
}

} // namespace tessaron
