#include "knowledge/markdown/note_markdown_reflow.h"

#include "core/text.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "markdown/icu_pattern.h"
#include "markdown/markdown_text.h"

#include <QStringList>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstring>
#include <vector>

namespace tessaron::NoteMarkdownReflow {

std::optional<QString> Failure::errorDescription() const {
    return L10n::knowledge(failureCase() == changedContent ? KnowledgeUIKey::md_invalidLayout
                                                           : KnowledgeUIKey::md_failed);
}

namespace {

// A GFM document tree (tables included), freed with the value.
class Tree {
  public:
    explicit Tree(const QString &text) {
        cmark_gfm_core_extensions_ensure_registered();
        cmark_parser *parser = cmark_parser_new(CMARK_OPT_DEFAULT);
        if (cmark_syntax_extension *table = cmark_find_syntax_extension("table"))
            cmark_parser_attach_syntax_extension(parser, table);
        const QByteArray utf8 = text.toUtf8();
        cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
        root_ = cmark_parser_finish(parser);
        cmark_parser_free(parser);
    }
    ~Tree() { cmark_node_free(root_); }
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;
    cmark_node *root() const { return root_; }

  private:
    cmark_node *root_;
};

bool isTable(cmark_node *node) {
    const char *type = cmark_node_get_type_string(node);
    return type && std::strcmp(type, "table") == 0;
}

QString literal(cmark_node *node) {
    return QString::fromUtf8(cmark_node_get_literal(node));
}

// The walks below go through cmark's iterator, not the call stack: a note
// of a million nested quotes nests its tree as deep.
void protectBlocks(cmark_node *node, std::vector<bool> &protectedLines) {
    cmark_iter *iter = cmark_iter_new(node);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        cmark_node *child = cmark_iter_get_node(iter);
        if (event != CMARK_EVENT_ENTER || child == node) continue;
        const cmark_node_type type = cmark_node_get_type(child);
        const int first = cmark_node_get_start_line(child);
        if ((type == CMARK_NODE_CODE_BLOCK || type == CMARK_NODE_HTML_BLOCK || isTable(child)) && first > 0) {
            const int last = std::min<int>(cmark_node_get_end_line(child), int(protectedLines.size()));
            for (int line = first; line <= last; ++line) protectedLines[size_t(line - 1)] = true;
            if (isTable(child)) cmark_iter_reset(iter, child, CMARK_EVENT_EXIT);
        }
    }
    cmark_iter_free(iter);
}

qsizetype characters(const QString &text) {
    return core::graphemeCount(text);
}

// Each node with a literal is a leaf of the tree.
void visibleText(cmark_node *node, QString &out) {
    cmark_iter *iter = cmark_iter_new(node);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        if (event != CMARK_EVENT_ENTER) continue;
        cmark_node *n = cmark_iter_get_node(iter);
        switch (cmark_node_get_type(n)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_CODE:
        case CMARK_NODE_CODE_BLOCK:
        case CMARK_NODE_HTML_BLOCK:
        case CMARK_NODE_HTML_INLINE:
            out += literal(n);
            break;
        default:
            break;
        }
    }
    cmark_iter_free(iter);
}

void targets(cmark_node *node, QStringList &out) {
    cmark_iter *iter = cmark_iter_new(node);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        if (event != CMARK_EVENT_ENTER) continue;
        cmark_node *n = cmark_iter_get_node(iter);
        const cmark_node_type type = cmark_node_get_type(n);
        if (type == CMARK_NODE_LINK || type == CMARK_NODE_IMAGE) out.append(QString::fromUtf8(cmark_node_get_url(n)));
    }
    cmark_iter_free(iter);
}

void rawBlocks(cmark_node *node, QStringList &out) {
    cmark_iter *iter = cmark_iter_new(node);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        if (event != CMARK_EVENT_ENTER) continue;
        cmark_node *n = cmark_iter_get_node(iter);
        const cmark_node_type type = cmark_node_get_type(n);
        if (type == CMARK_NODE_CODE_BLOCK) out.append(QStringLiteral("code:") + literal(n));
        if (type == CMARK_NODE_HTML_BLOCK || type == CMARK_NODE_HTML_INLINE)
            out.append(QStringLiteral("html:") + literal(n));
    }
    cmark_iter_free(iter);
}

QString withoutWhitespace(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (!c.isSpace()) out += c;
    return out;
}

QStringList numbers(const QString &text) {
    QStringList out;
    for (const markdown::PatternMatch &m : markdown::allMatches(u"[-+]?\\d+(?:[.,]\\d+)*%?", text))
        out.append(text.mid(m.start, m.end - m.start));
    return out;
}

QString protectedText(const QString &text) {
    QString out;
    for (const Part &p : parts(text, 3500))
        if (p.protectedPart) out += p.text;
    return out.trimmed();
}

} // namespace

QList<Part> parts(const QString &text, int limit) {
    QList<Part> result;
    if (text.isEmpty()) return result;
    QStringList lines = text.split(u'\n');
    std::vector<bool> protectedLines(size_t(lines.size()), false);
    {
        const Tree tree(text);
        protectBlocks(tree.root(), protectedLines);
    }
    if (lines.first().trimmed() == u"---") {
        qsizetype end = lines.size() - 1;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QString t = lines[i].trimmed();
            if (t == u"---" || t == u"...") {
                end = i;
                break;
            }
        }
        for (qsizetype i = 0; i <= end; ++i) protectedLines[size_t(i)] = true;
    }
    bool math = false;
    static const char16_t referenceDefinition[] = u"^\\[[^\\]]+\\]:";
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString trimmed = lines[i].trimmed();
        if (trimmed.startsWith(QStringLiteral("$$")) || trimmed == u"\\[") {
            protectedLines[size_t(i)] = true;
            if (trimmed == u"$$" || trimmed == u"\\[") math = !math;
        } else if (math) {
            protectedLines[size_t(i)] = true;
            if (trimmed == u"\\]") math = false;
        }
        if (lines[i].contains(QStringLiteral("![")))
            protectedLines[size_t(i)] = true;
        else if (markdown::firstMatch(referenceDefinition, trimmed).start >= 0)
            protectedLines[size_t(i)] = true;
    }

    const int half = limit / 2;
    static const QString stops = QStringLiteral("。！？.!?；;");
    Part current;
    qsizetype length = 0;
    auto flush = [&] {
        if (!current.text.isEmpty()) result.append(current);
        current = Part{};
        length = 0;
    };
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = i + 1 < lines.size() ? lines[i] + u'\n' : lines[i];
        const bool isProtected = protectedLines[size_t(i)];
        const qsizetype lineLength = characters(line);
        if (isProtected == current.protectedPart && (isProtected || length + lineLength <= limit)) {
            current.text += line;
            length += lineLength;
        } else {
            flush();
            if (isProtected) {
                current = Part{line, true};
                length = lineLength;
            } else if (lineLength <= limit) {
                current = Part{line, false};
                length = lineLength;
            } else {
                QString rest = line;
                std::vector<qsizetype> bounds = core::graphemeBoundaries(rest);
                while (qsizetype(bounds.size()) - 1 > limit) {
                    qsizetype cut = bounds[size_t(limit)];
                    for (qsizetype k = limit - 1; k >= half; --k) {
                        const QChar c = rest.at(bounds[size_t(k)]);
                        if (c.isSpace() || stops.contains(c)) {
                            cut = bounds[size_t(k + 1)];
                            break;
                        }
                    }
                    result.append(Part{rest.left(cut), false});
                    rest = rest.mid(cut);
                    bounds = core::graphemeBoundaries(rest);
                }
                current = Part{rest, false};
                length = qsizetype(bounds.size()) - 1;
            }
        }
        if (!isProtected && length >= half && markdown::trimmedBlanks(lines[i]).isEmpty()) flush();
    }
    flush();
    return result;
}

QString validate(const QString &answer, const QString &source) {
    QString candidate = answer.trimmed();
    if (candidate.startsWith(QStringLiteral("```markdown\n")) || candidate.startsWith(QStringLiteral("```md\n"))) {
        if (!candidate.endsWith(QStringLiteral("```")) || candidate.size() < candidate.indexOf(u'\n') + 4)
            throw Failure(Failure::invalidOutput);
        const qsizetype firstBreak = candidate.indexOf(u'\n');
        candidate = candidate.mid(firstBreak + 1, candidate.size() - 3 - firstBreak - 1).trimmed();
    }
    if (candidate.isEmpty()) throw Failure(Failure::changedContent);
    if (candidate.toUtf8().size() > std::max<qsizetype>(16000, 3 * source.toUtf8().size()))
        throw Failure(Failure::changedContent);
    const Tree sourceTree(source), candidateTree(candidate);
    QString sourceText, candidateText;
    visibleText(sourceTree.root(), sourceText);
    visibleText(candidateTree.root(), candidateText);
    if (withoutWhitespace(sourceText) != withoutWhitespace(candidateText)) throw Failure(Failure::changedContent);
    if (numbers(source) != numbers(candidate)) throw Failure(Failure::changedContent);
    QStringList sourceTargets, candidateTargets;
    targets(sourceTree.root(), sourceTargets);
    targets(candidateTree.root(), candidateTargets);
    if (sourceTargets != candidateTargets) throw Failure(Failure::changedContent);
    if (protectedText(source) != protectedText(candidate)) {
        QStringList sourceBlocks, candidateBlocks;
        rawBlocks(sourceTree.root(), sourceBlocks);
        rawBlocks(candidateTree.root(), candidateBlocks);
        if (sourceBlocks != candidateBlocks) throw Failure(Failure::invalidOutput);
    }
    return candidate;
}

} // namespace tessaron::NoteMarkdownReflow
