#include "knowledge/notes/note_presentation.h"

#include "markdown/icu_pattern.h"
#include "markdown/markdown_code_fence.h"
#include "markdown/markdown_text.h"
#include "knowledge/markdown/note_image_reference.h"
#include "knowledge/notes/note_document.h"
#include "knowledge/search/knowledge_content_labels.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "core/text.h"

namespace tessaron::NotePresentation {

namespace {

QString cleanedTitle(QString text) {
    text.remove(QStringLiteral("**")).remove(u'`');
    text = core::leadingGraphemes(text.trimmed(), 60);
    return text.isEmpty() ? L10n::knowledge(KnowledgeUIKey::note_aiAnswer) : text;
}

// The front matter of a capture note: the text before the first "\n---\n"
// from the fifth character on. CR LF notes are read as LF notes.
std::optional<QString> frontMatter(const QString &markdown) {
    QString text = markdown;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (!text.startsWith(QStringLiteral("---\n"))) return std::nullopt;
    const qsizetype end = text.indexOf(QStringLiteral("\n---\n"), 4);
    if (end < 0) return std::nullopt;
    return text.left(end);
}

qsizetype firstSection(const QStringList &lines) {
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith(QStringLiteral("## "))) return i;
    return lines.size();
}

} // namespace

QString answerTitle(const QString &markdown) {
    std::optional<MarkdownCodeFence> fence;
    std::optional<QString> remembered;
    for (const QString &line : markdown::splitAtLineBreaks(markdown)) {
        if (fence) {
            if (fence->closes(line)) fence.reset();
            continue;
        }
        if ((fence = MarkdownCodeFence::parse(line))) continue;
        const QString trimmed = markdown::trimmedBlanks(line);
        if (trimmed.isEmpty()) continue;
        const markdown::PatternMatch heading = markdown::firstMatch(u"^#{1,6}\\s+", trimmed);
        if (heading.start >= 0) return cleanedTitle(trimmed.mid(heading.end));
        if (!remembered && !trimmed.startsWith(u'!') && !trimmed.startsWith(u'|')) remembered = trimmed;
    }
    return cleanedTitle(remembered.value_or(QString()));
}

std::optional<QString> legacyAnswerPreview(const QString &text) {
    const QStringList lines = markdown::splitAtLineBreaks(text);
    const bool legacy = std::any_of(lines.begin(), lines.end(), [](const QString &line) {
        return markdown::trimmedBlanks(line) == QStringLiteral("\\#\\# AI 回答");
    });
    if (!legacy) return std::nullopt;
    static const QString escapable = QStringLiteral("\\`*_{}[]<>()#!|~&+-.=%$^");
    QStringList out;
    for (QString line : lines) {
        if (line.endsWith(QStringLiteral("  "))) line.chop(2);
        QString plain;
        for (qsizetype i = 0; i < line.size(); ++i) {
            if (line[i] == u'\\' && i + 1 < line.size() && escapable.contains(line[i + 1])) ++i;
            plain += line[i];
        }
        out.append(plain);
    }
    return out.join(u'\n');
}

std::optional<QString> capturedSource(const NoteDocument &note) {
    const std::optional<QString> front = frontMatter(note.markdown);
    if (!front || !front->contains(QStringLiteral("\ntovik_schema: ")) ||
        !front->contains(QStringLiteral("\ntovik_note_id: ")) ||
        !front->contains(QStringLiteral("\ntovik_captured_at: ")))
        return std::nullopt;
    const QStringList lines = markdown::splitAtLineBreaks(note.body());
    const QStringList prefixes = KnowledgeContentLabels::variants(KnowledgeUIKey::capture_sourcePrefix);
    for (qsizetype i = 0; i < firstSection(lines); ++i)
        for (const QString &prefix : prefixes)
            if (!prefix.isEmpty() && lines[i].startsWith(prefix)) return lines[i].mid(prefix.size());
    return std::nullopt;
}

QString readingBody(const NoteDocument &note) {
    const QString body = note.body();
    const std::optional<QString> front = frontMatter(note.markdown);
    if (!front || !front->contains(QStringLiteral("\ntovik_schema: ")) ||
        !front->contains(QStringLiteral("\ntovik_note_id: ")))
        return body;
    std::optional<QString> captured;
    for (const QString &line : front->split(u'\n')) {
        if (line.startsWith(QStringLiteral("tovik_captured_at: \""))) {
            captured = line.mid(20).chopped(line.size() > 20 ? 1 : 0);
            break;
        }
    }
    if (!captured) return body;
    const QStringList lines = markdown::splitAtLineBreaks(body);
    const QStringList times = KnowledgeContentLabels::variants(KnowledgeUIKey::capture_timePrefix);
    const QStringList sources = KnowledgeContentLabels::variants(KnowledgeUIKey::capture_sourcePrefix);
    const qsizetype section = firstSection(lines);
    QStringList kept;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i < section) {
            const QString &line = lines[i];
            const bool time =
                std::any_of(times.begin(), times.end(), [&](const QString &t) { return line == t + *captured; });
            const bool source = std::any_of(sources.begin(), sources.end(),
                                            [&](const QString &s) { return !s.isEmpty() && line.startsWith(s); });
            if (time || source) continue;
        }
        kept.append(lines[i]);
    }
    return kept.join(u'\n');
}

bool isLoadableImage(const QString &path) {
    NoteImageReference ref;
    ref.path = path;
    if (ref.assetID()) return true;
    const QString decoded = markdown::percentDecoded(path).value_or(path).trimmed();
    if (decoded.isEmpty() || decoded.contains(u':') || decoded.startsWith(u'/') || decoded.startsWith(u'\\'))
        return false;
    for (const QString &part : decoded.split(u'/'))
        if (part == u"..") return false;
    return true;
}

} // namespace tessaron::NotePresentation
