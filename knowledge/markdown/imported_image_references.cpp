#include "knowledge/markdown/imported_image_references.h"

#include "knowledge/markdown/note_image_reference.h"

#include <QSet>

#include <cmark-gfm.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tessaron::ImportedImageReferences {

namespace {

struct Document {
    cmark_node *root;
    explicit Document(const QByteArray &utf8)
        : root(cmark_parse_document(utf8.constData(), size_t(utf8.size()), CMARK_OPT_DEFAULT)) {}
    ~Document() { cmark_node_free(root); }
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;
};

// The walks below go through cmark's iterator, not the call stack: a note
// of a million nested quotes nests its tree as deep.
void appendPlainText(cmark_node *node, QString &out) {
    cmark_iter *iter = cmark_iter_new(node);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        if (event != CMARK_EVENT_ENTER) continue;
        cmark_node *child = cmark_iter_get_node(iter);
        switch (cmark_node_get_type(child)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_CODE:
            if (child != node) out += QString::fromUtf8(cmark_node_get_literal(child));
            break;
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
            if (child != node) out += u' ';
            break;
        default:
            break;
        }
    }
    cmark_iter_free(iter);
}

// UTF-16 offset of every UTF-8 byte offset (invalid bytes count as U+FFFD).
std::vector<qsizetype> utf16Offsets(const QByteArray &utf8) {
    std::vector<qsizetype> offsets(size_t(utf8.size()) + 1, 0);
    qsizetype units = 0;
    qsizetype i = 0;
    while (i < utf8.size()) {
        const uchar b = uchar(utf8[i]);
        const int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
        const qsizetype n = std::min<qsizetype>(len, utf8.size() - i);
        for (qsizetype k = 0; k < n; ++k) offsets[size_t(i + k)] = units;
        units += len == 4 ? 2 : 1;
        i += n;
    }
    offsets[size_t(utf8.size())] = units;
    return offsets;
}

void collectImages(cmark_node *node, const QByteArray &utf8, const std::vector<qsizetype> &lineStarts,
                   const std::vector<qsizetype> &units, qsizetype frontMatterEnd, QList<Reference> &out) {
    cmark_iter *iter = cmark_iter_new(node);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        cmark_node *child = cmark_iter_get_node(iter);
        if (event != CMARK_EVENT_ENTER || child == node || cmark_node_get_type(child) != CMARK_NODE_IMAGE) continue;
        const char *url = cmark_node_get_url(child);
        const int startLine = cmark_node_get_start_line(child), endLine = cmark_node_get_end_line(child);
        const int startColumn = cmark_node_get_start_column(child);
        const int endColumn = cmark_node_get_end_column(child);
        if (!url || startLine < 1 || endLine < 1 || size_t(startLine) > lineStarts.size() ||
            size_t(endLine) > lineStarts.size())
            continue;
        const qsizetype start = lineStarts[size_t(startLine - 1)] + startColumn - 1;
        // The parser's end column is the last byte; the range ends after it.
        const qsizetype end = lineStarts[size_t(endLine - 1)] + endColumn;
        if (start < 0 || end > utf8.size() || start < frontMatterEnd || end < start) continue;
        Reference ref;
        ref.location = units[size_t(start)];
        ref.length = units[size_t(end)] - units[size_t(start)];
        ref.path = QString::fromUtf8(url);
        appendPlainText(child, ref.caption);
        const char *title = cmark_node_get_title(child);
        if (title && *title) ref.title = QString::fromUtf8(title);
        out.append(ref);
        // What a recorded image holds is its caption, not images of its own.
        cmark_iter_reset(iter, child, CMARK_EVENT_EXIT);
    }
    cmark_iter_free(iter);
}

bool hasScheme(const QString &destination) {
    const qsizetype colon = destination.indexOf(u':');
    if (colon <= 0) return false;
    if (!(destination.at(0).isLetter() && destination.at(0).unicode() < 0x80)) return false;
    for (qsizetype i = 1; i < colon; ++i) {
        const QChar c = destination.at(i);
        if (!(c.unicode() < 0x80 && (c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.'))) return false;
    }
    return true;
}

void collectLinks(cmark_node *node, QSet<QString> &out) {
    cmark_iter *iter = cmark_iter_new(node);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        cmark_node *child = cmark_iter_get_node(iter);
        if (event != CMARK_EVENT_ENTER || child == node || cmark_node_get_type(child) != CMARK_NODE_LINK) continue;
        const QString destination = QString::fromUtf8(cmark_node_get_url(child));
        if (!destination.isEmpty() && !destination.startsWith(u'#') && !destination.startsWith(QStringLiteral("//")) &&
            !hasScheme(destination))
            out.insert(destination);
    }
    cmark_iter_free(iter);
}

} // namespace

QString Reference::replacingPath(const QString &newPath) const {
    QString escapedCaption = caption;
    escapedCaption.replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'[', QStringLiteral("\\["))
        .replace(u']', QStringLiteral("\\]"));
    QString titlePart;
    if (title) {
        QString t = *title;
        t.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
        titlePart = QStringLiteral(" \"") + t + u'"';
    }
    return QStringLiteral("![") + escapedCaption + QStringLiteral("](") + newPath + titlePart + u')';
}

QList<Reference> matches(const QString &markdown) {
    const QByteArray utf8 = markdown.toUtf8();
    std::vector<qsizetype> lineStarts{0};
    for (qsizetype i = 0; i < utf8.size(); ++i)
        if (utf8[i] == '\n') lineStarts.push_back(i + 1);
    qsizetype frontMatterEnd = 0;
    if (utf8.startsWith("---\n")) {
        const qsizetype close = utf8.indexOf("\n---\n", 4);
        if (close >= 0) frontMatterEnd = close + 5;
    }
    const std::vector<qsizetype> units = utf16Offsets(utf8);
    QList<Reference> result;
    {
        const Document document(utf8);
        collectImages(document.root, utf8, lineStarts, units, frontMatterEnd, result);
    }
    for (const NoteImageReference &embed : NoteImageReference::matches(markdown)) {
        if (!embed.token.startsWith(QStringLiteral("![["))) continue;
        const bool overlaps = std::any_of(result.begin(), result.end(), [&](const Reference &r) {
            return std::max(r.location, embed.location) <
                   std::min(r.location + r.length, embed.location + embed.length);
        });
        if (overlaps) continue;
        result.append(Reference{embed.location, embed.length, embed.path, embed.caption, std::nullopt});
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const Reference &a, const Reference &b) { return a.location < b.location; });
    return result;
}

QStringList localLinks(const QString &markdown) {
    QSet<QString> found;
    {
        const Document document(markdown.toUtf8());
        collectLinks(document.root, found);
    }
    QList<std::pair<QList<uint>, QString>> keyed;
    for (const QString &link : found) keyed.append({link.normalized(QString::NormalizationForm_C).toUcs4(), link});
    std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList result;
    for (const auto &entry : keyed) result.append(entry.second);
    return result;
}

QString replacing(const QString &markdown, const QHash<QString, QString> &paths) {
    if (paths.isEmpty()) return markdown;
    QString out = markdown;
    const QList<Reference> refs = matches(markdown);
    for (qsizetype i = refs.size() - 1; i >= 0; --i) {
        const auto it = paths.constFind(refs[i].path);
        if (it != paths.constEnd()) out.replace(refs[i].location, refs[i].length, refs[i].replacingPath(*it));
    }
    return out;
}

} // namespace tessaron::ImportedImageReferences
