#include "knowledge/html/note_html_conversion.h"

#include "knowledge/html/html_document.h"
#include "knowledge/notes/vault_error.h"

#include <QSet>

#include <algorithm>
#include <limits>

namespace tessaron {

namespace {

constexpr int maximumDepth = 100;
constexpr int maximumNodes = 100'000;

QString escaped(QString text) {
    text.replace(u'\\', QStringLiteral("\\\\"));
    for (QChar c : {u'*', u'_', u'[', u']', u'`', u'#', u'<', u'>'}) text.replace(c, QString(u'\\') + c);
    return text;
}

QString collapsed(const QString &text) {
    QString out;
    out.reserve(text.size());
    bool inSpace = false;
    for (QChar c : text) {
        if (html::isSpace(c)) {
            if (!inSpace) out += u' ';
            inSpace = true;
        } else {
            out += c;
            inSpace = false;
        }
    }
    return out;
}

QString destination(QString url) {
    url.replace(u' ', QStringLiteral("%20")).replace(u'(', QStringLiteral("%28")).replace(u')', QStringLiteral("%29"));
    url.remove(u'\n');
    return url;
}

qsizetype longestBacktickRun(const QString &text) {
    qsizetype longest = 0, run = 0;
    for (QChar c : text) {
        run = c == u'`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

std::optional<qint64> parseInteger(const QString &text) {
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
    if (i == text.size()) return std::nullopt;
    for (qsizetype k = i; k < text.size(); ++k)
        if (text[k] < u'0' || text[k] > u'9') return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (ok) return value;
    // Too many digits: saturate rather than fail.
    return text.startsWith(u'-') ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
}

// A scheme as a URL parser reads it: a letter, then letters, digits, "+",
// "-" or ".", then ":".
std::optional<QString> scheme(const QString &url) {
    const qsizetype colon = url.indexOf(u':');
    if (colon <= 0) return std::nullopt;
    for (qsizetype i = 0; i < colon; ++i) {
        const QChar c = url[i];
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        if (i == 0 ? !letter : !(letter || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'))
            return std::nullopt;
    }
    return url.left(colon).toLower();
}

bool isSafeLink(const QString &href) {
    // Browsers drop tabs and line breaks inside a URL and trim it, and the
    // written destination loses its line feeds: judge the link as it will be
    // followed, so "java\nscript:" is not taken for a relative path.
    QString followed = href;
    followed.remove(u'\n').remove(u'\r').remove(u'\t');
    followed = followed.trimmed();
    const std::optional<QString> s = scheme(followed);
    if (!s) return !followed.startsWith(QStringLiteral("//"));
    return *s == u"http" || *s == u"https" || *s == u"mailto";
}

class Renderer {
  public:
    explicit Renderer(const std::function<bool()> &isCancelled) : isCancelled_(isCancelled) {}
    bool degraded = false;

    QString node(const HtmlNode *n, int depth, bool pre) {
        if (++nodes_ > maximumNodes || depth >= maximumDepth) throw NoteDocumentError(NoteDocumentError::tooLarge);
        if (isCancelled_ && isCancelled_()) throw OperationCancelled();
        if (n->kind == HtmlNode::Text) return pre ? n->text : escaped(collapsed(n->text));
        if (n->kind == HtmlNode::Document) return children(n, depth, pre);
        if (!n->isElement()) return {};
        return element(n, depth, pre);
    }

  private:
    QString children(const HtmlNode *n, int depth, bool pre) {
        QString out;
        if (pre) {
            for (const HtmlNode *child : n->children) out += node(child, depth + 1, pre);
            return out;
        }
        // The white space a page keeps between its blocks is no paragraph of
        // its own, and two blocks in a row leave one gap, not two.
        QStringList parts;
        for (const HtmlNode *child : n->children) parts.append(node(child, depth + 1, pre));
        auto blank = [](const QString &part) {
            return std::all_of(part.begin(), part.end(), [](QChar c) { return c.isSpace(); });
        };
        for (qsizetype i = 0; i < parts.size(); ++i) {
            QString part = parts[i];
            if (part.isEmpty()) continue;
            if (blank(part)) {
                qsizetype next = i + 1;
                while (next < parts.size() && parts[next].isEmpty()) ++next;
                const bool beforeBlock = next < parts.size() && parts[next].startsWith(u'\n');
                if (out.endsWith(u'\n') || beforeBlock) continue;
            }
            if (out.endsWith(QStringLiteral("\n\n")))
                while (part.startsWith(u'\n')) part.remove(0, 1);
            out += part;
        }
        return out;
    }

    static QString wrap(const QString &c, const QString &mark) {
        const QString t = c.trimmed();
        if (t.isEmpty()) return c;
        return (c.front().isSpace() ? QStringLiteral(" ") : QString()) + mark + t + mark +
               (c.back().isSpace() ? QStringLiteral(" ") : QString());
    }

    QString element(const HtmlNode *e, int depth, bool pre) {
        const QString &tag = e->tag;
        if (tag == u"pre") return codeBlock(e, depth);
        if (tag == u"table") return table(e, depth);
        if (tag == u"img") {
            const QString src = e->attribute(QStringLiteral("src"));
            const QString alt = escaped(e->attribute(QStringLiteral("alt")));
            if (src.isEmpty()) {
                degraded = true;
                return alt;
            }
            return QStringLiteral("![") + alt + QStringLiteral("](") + destination(src) + u')';
        }
        if (tag == u"ul" || tag == u"ol") return list(e, depth, tag == u"ol");
        if (tag == u"input") {
            if (e->attribute(QStringLiteral("type")) == u"checkbox")
                return e->hasAttribute(QStringLiteral("checked")) ? QStringLiteral("[x] ") : QStringLiteral("[ ] ");
            degraded = true;
            return escaped(e->attribute(QStringLiteral("value")));
        }
        if (tag == u"br") return pre ? QStringLiteral("\n") : QStringLiteral("  \n");
        if (pre) return children(e, depth, true);

        static const QSet<QString> blocks{"p",   "div",   "section", "article",    "main", "header", "footer",
                                          "nav", "aside", "figure",  "figcaption", "dl",   "dt",     "dd"};
        if (tag.size() == 2 && tag[0] == u'h' && tag[1] >= u'1' && tag[1] <= u'6') {
            const QString t = children(e, depth, false).trimmed();
            return QStringLiteral("\n\n") + QString(tag[1].unicode() - u'0', u'#') + u' ' + t + QStringLiteral("\n\n");
        }
        if (blocks.contains(tag))
            return QStringLiteral("\n\n") + children(e, depth, false).trimmed() + QStringLiteral("\n\n");
        if (tag == u"hr") return QStringLiteral("\n\n---\n\n");
        if (tag == u"strong" || tag == u"b") return wrap(children(e, depth, false), QStringLiteral("**"));
        if (tag == u"em" || tag == u"i") return wrap(children(e, depth, false), QStringLiteral("*"));
        if (tag == u"del" || tag == u"s") return wrap(children(e, depth, false), QStringLiteral("~~"));
        if (tag == u"code") {
            const QString text = children(e, depth, true);
            const QString fence(longestBacktickRun(text) + 1, u'`');
            return fence + u' ' + text + u' ' + fence;
        }
        if (tag == u"a") {
            const QString c = children(e, depth, false);
            const QString href = e->attribute(QStringLiteral("href"));
            if (href.isEmpty() || !isSafeLink(href)) {
                degraded = true;
                return c;
            }
            return u'[' + c + QStringLiteral("](") + destination(href) + u')';
        }
        if (tag == u"blockquote") {
            const QString t = children(e, depth, false).trimmed();
            QStringList lines = t.split(u'\n');
            for (QString &line : lines) line.prepend(QStringLiteral("> "));
            return QStringLiteral("\n\n") + lines.join(u'\n') + QStringLiteral("\n\n");
        }
        if (tag == u"button" || tag == u"select" || tag == u"textarea" || tag == u"canvas" || tag == u"svg") {
            degraded = true;
            return children(e, depth, false);
        }
        return children(e, depth, false);
    }

    QString codeBlock(const HtmlNode *e, int depth) {
        const QString code = children(e, depth, true);
        QString language;
        const std::vector<HtmlNode *> codes = HtmlDocument::select(e, QStringLiteral("code"));
        if (!codes.empty()) {
            for (const QString &part :
                 codes.front()->attribute(QStringLiteral("class")).split(u' ', Qt::SkipEmptyParts)) {
                if (!part.startsWith(QStringLiteral("language-"))) continue;
                for (QChar c : part.mid(9))
                    if (c.isLetterOrNumber() || c == u'-') language += c;
                break;
            }
        }
        const QString fence(std::max<qsizetype>(3, longestBacktickRun(code) + 1), u'`');
        return QStringLiteral("\n\n") + fence + language + u'\n' + code +
               (code.endsWith(u'\n') ? QString() : QStringLiteral("\n")) + fence + QStringLiteral("\n\n");
    }

    QString list(const HtmlNode *e, int depth, bool ordered) {
        const qint64 start = parseInteger(e->attribute(QStringLiteral("start"))).value_or(1);
        QStringList items;
        qint64 k = 0;
        for (const HtmlNode *child : e->elementChildren()) {
            if (child->tag != u"li") continue;
            const QString text = children(child, depth, false).trimmed();
            qint64 number = 0;
            if (__builtin_add_overflow(start, k, &number)) number = std::numeric_limits<qint64>::max();
            const QString marker = ordered ? QString::number(number) + QStringLiteral(". ") : QStringLiteral("- ");
            QStringList lines = text.split(u'\n');
            for (qsizetype i = 0; i < lines.size(); ++i)
                lines[i] = (i == 0 ? marker : QString(marker.size(), u' ')) + lines[i];
            items.append(lines.join(u'\n'));
            ++k;
        }
        return QStringLiteral("\n\n") + items.join(u'\n') + QStringLiteral("\n\n");
    }

    static int spanOf(const HtmlNode *cell, const QString &name) {
        return int(parseInteger(cell->attribute(name)).value_or(1));
    }

    QString table(const HtmlNode *e, int depth) {
        const std::vector<HtmlNode *> rows = HtmlDocument::select(e, QStringLiteral("tr"));
        bool simple = HtmlDocument::select(e, QStringLiteral("table")).size() == 1;
        QList<QStringList> cells;
        for (const HtmlNode *row : rows) {
            QStringList texts;
            for (const HtmlNode *cell : row->elementChildren()) {
                if (cell->tag != u"td" && cell->tag != u"th") continue;
                if (spanOf(cell, QStringLiteral("rowspan")) != 1 || spanOf(cell, QStringLiteral("colspan")) != 1)
                    simple = false;
                texts.append(children(cell, depth, false).trimmed().replace(u'\n', QStringLiteral("<br>")));
            }
            cells.append(texts);
        }
        const bool grid = !cells.isEmpty() && !cells.first().isEmpty() && simple &&
                          std::all_of(cells.begin(), cells.end(),
                                      [&](const QStringList &r) { return r.size() == cells.first().size(); });
        if (grid) {
            QString out = QStringLiteral("\n\n");
            const QString caption = HtmlDocument::text(HtmlDocument::select(e, QStringLiteral("caption")));
            if (!caption.isEmpty()) out += escaped(caption) + QStringLiteral("\n\n");
            auto line = [](QStringList row) {
                for (QString &cell : row) cell.replace(u'|', QStringLiteral("&#124;"));
                return QStringLiteral("| ") + row.join(QStringLiteral(" | ")) + QStringLiteral(" |");
            };
            out += line(cells.first()) + u'\n' + line(QStringList(cells.first().size(), QStringLiteral("---")));
            for (qsizetype r = 1; r < cells.size(); ++r) out += u'\n' + line(cells[r]);
            return out + QStringLiteral("\n\n");
        }
        degraded = true;
        QStringList lines;
        for (const QStringList &row : cells) lines.append(QStringLiteral("- ") + row.join(QStringLiteral(" / ")));
        return QStringLiteral("\n\n") + lines.join(u'\n') + QStringLiteral("\n\n");
    }

    const std::function<bool()> &isCancelled_;
    int nodes_ = 0;
};

} // namespace

namespace NoteHTMLConversion {

NoteHTMLResult convert(const QString &html, const std::function<bool()> &isCancelled) {
    HtmlDocument document = HtmlDocument::parse(html, isCancelled);
    NoteHTMLResult result;
    result.title = document.title();
    HtmlDocument::remove(
        HtmlDocument::select(document.root(), QStringLiteral("script,style,noscript,template,iframe,object,embed")));
    Renderer renderer(isCancelled);
    const HtmlNode *body = document.body();
    result.markdown = renderer.node(body ? body : document.root(), 0, false).trimmed();
    result.degraded = renderer.degraded;
    return result;
}

QString render(const HtmlNode *element, bool &degraded, const std::function<bool()> &isCancelled) {
    Renderer renderer(isCancelled);
    // As the element's own markup parsed anew: below a body at depth 0.
    const QString out = renderer.node(element, element->tag == u"body" ? 0 : 1, false).trimmed();
    degraded = renderer.degraded;
    return out;
}

} // namespace NoteHTMLConversion

} // namespace tessaron
