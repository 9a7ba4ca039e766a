#include "knowledge_pages/note_editor/note_preview_blocks.h"

#include "markdown/markdown_code_fence.h"

#include <algorithm>

namespace tessaron {

namespace {

struct Replacement {
    qsizetype start, end;
    QString text;
};

const QString scheme = QStringLiteral("tessaron-block");

// Every ASCII punctuation character escaped, so a caption stays plain text.
QString escaped(const QString &text) {
    QString out;
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        if (c.unicode() < 128 && (c.isPunct() || c.isSymbol())) out += u'\\';
        out += c;
    }
    return out;
}

// Each formula outside the blocks already replaced becomes a picture reference
// (a display formula a paragraph of its own), written as its source where a
// reading view shows it as text (past the runs a paragraph shows).
void addFormulas(const QString &text, const std::function<bool(const MathContent::Expression &)> &keepAsText,
                 std::vector<Replacement> &replacements, NotePreviewBlocks &result) {
    // The blocks replaced so far, in order; formulas come in order and never overlap.
    std::vector<Replacement> blocks = replacements;
    std::sort(blocks.begin(), blocks.end(),
              [](const Replacement &a, const Replacement &b) { return a.start < b.start; });
    auto block = blocks.begin();
    for (const auto &expression : MathContent::expressions(text)) {
        if (keepAsText && keepAsText(expression)) continue;
        const qsizetype start = expression.location, end = expression.location + expression.length;
        while (block != blocks.end() && block->end <= start) ++block;
        if (block != blocks.end() && start < block->end && end > block->start) continue;
        QString reference = QStringLiteral("![%1](%2:formula/%3)")
                                .arg(escaped(text.mid(start, end - start).simplified()), scheme)
                                .arg(result.formulas.size());
        if (expression.display) reference = QStringLiteral("\n\n") + reference + QStringLiteral("\n\n");
        replacements.push_back({start, end, reference});
        result.formulas.append(expression);
    }
}

// All replacements in one pass over the text (each replace on its own moved
// the rest of the text: thousands of formulas took seconds).
QString replaced(const QString &text, std::vector<Replacement> &replacements) {
    std::sort(replacements.begin(), replacements.end(),
              [](const Replacement &a, const Replacement &b) { return a.start < b.start; });
    QString out;
    out.reserve(text.size());
    qsizetype at = 0;
    for (const auto &r : replacements) {
        if (r.start < at) continue;
        out += QStringView(text).mid(at, r.start - at);
        out += r.text;
        at = r.end;
    }
    out += QStringView(text).mid(at);
    return out;
}

} // namespace

QString NotePreviewBlocks::withoutFrontMatter(const QString &note) {
    QString text = note;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (!text.startsWith(QStringLiteral("---\n"))) return text;
    const qsizetype end = text.indexOf(QStringLiteral("\n---\n"), 4);
    return end < 0 ? text : text.mid(end + 5);
}

NotePreviewBlocks NotePreviewBlocks::make(const QString &note,
                                          const std::function<bool(const MathContent::Expression &)> &keepAsText) {
    NotePreviewBlocks result;
    std::vector<Replacement> replacements;
    const QString text = withoutFrontMatter(note);

    // Closed Mermaid fences, whole lines from the opening to the closing fence.
    std::optional<MarkdownCodeFence> open;
    qsizetype openStart = 0, lineStart = 0;
    QString body;
    while (lineStart <= text.size()) {
        qsizetype lineEnd = text.indexOf(u'\n', lineStart);
        if (lineEnd < 0) lineEnd = text.size();
        const QString line = text.mid(lineStart, lineEnd - lineStart);
        const QString trimmed = line.trimmed();
        if (open) {
            if (open->closes(trimmed)) {
                if (open->isMermaid()) {
                    if (body.endsWith(u'\n')) body.chop(1);
                    replacements.push_back(
                        {openStart, lineEnd,
                         QStringLiteral("![diagram](%1:diagram/%2)").arg(scheme).arg(result.diagrams.size())});
                    result.diagrams.append(body);
                }
                open.reset();
            } else {
                body += line + u'\n';
            }
        } else if (auto fence = MarkdownCodeFence::parse(trimmed)) {
            open = fence;
            openStart = lineStart;
            body.clear();
        } else if (trimmed.startsWith(QLatin1String("!["))) {
            const auto references = NoteImageReference::matches(trimmed);
            if (!references.isEmpty() && references.first().token == trimmed) {
                const NoteImageReference &picture = references.first();
                const QString url = QStringLiteral("%1:picture/%2").arg(scheme).arg(result.pictures.size());
                QString block = QStringLiteral("\n[![picture](%1)](%1)\n").arg(url);
                if (!picture.caption.isEmpty()) block += u'\n' + escaped(picture.caption) + u'\n';
                replacements.push_back({lineStart, lineEnd, block});
                result.pictures.append(picture);
            }
        }
        if (lineEnd >= text.size()) break;
        lineStart = lineEnd + 1;
    }

    addFormulas(text, keepAsText, replacements, result);
    result.markdown = replaced(text, replacements);
    return result;
}

NotePreviewBlocks
NotePreviewBlocks::formulasOf(const QString &text,
                              const std::function<bool(const MathContent::Expression &)> &keepAsText) {
    NotePreviewBlocks result;
    std::vector<Replacement> replacements;
    addFormulas(text, keepAsText, replacements, result);
    result.markdown = replaced(text, replacements);
    return result;
}

std::optional<NotePreviewBlocks::Reference> NotePreviewBlocks::reference(const QUrl &url) {
    if (url.scheme() != scheme) return std::nullopt;
    const QString path = url.path();
    const qsizetype slash = path.indexOf(u'/');
    if (slash < 0) return std::nullopt;
    bool ok = false;
    const qsizetype index = path.mid(slash + 1).toLongLong(&ok);
    if (!ok || index < 0) return std::nullopt;
    const QString kind = path.left(slash);
    if (kind == QStringLiteral("diagram")) return Reference{Kind::diagram, index};
    if (kind == QStringLiteral("formula")) return Reference{Kind::formula, index};
    if (kind == QStringLiteral("picture")) return Reference{Kind::picture, index};
    return std::nullopt;
}

} // namespace tessaron
