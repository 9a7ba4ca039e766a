#include "knowledge/notes/capture_note.h"

#include "core/text.h"
#include "core/hashing.h"
#include "markdown/code_content.h"
#include "knowledge/markdown/markdown_table.h"
#include "markdown/markdown_text.h"
#include "knowledge/notes/vault_error.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <QTextBoundaryFinder>

namespace tessaron {

namespace {

const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);

QString escaped(const QString &text, bool longSet) {
    static const QString shortChars = QStringLiteral("\\`*_{}[]<>()#!|~");
    static const QString longChars = shortChars + QStringLiteral("&+-.=%$^");
    const QString &set = longSet ? longChars : shortChars;
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (QChar c : text) {
        if (set.contains(c)) out += u'\\';
        out += c;
    }
    return out;
}

QString label(KnowledgeUIKey key) {
    return L10n::knowledge(key);
}

} // namespace

QString CaptureNote::id() const {
    if (assetID) return assetID->toString(QUuid::WithoutBraces).toUpper();
    return core::sha256Hex(png ? *png : text.toUtf8());
}

QString CaptureNote::relativeDirectory() const {
    return QStringLiteral("Tessaron/收件箱/") + (png ? QStringLiteral("截图") : QStringLiteral("摘录")) + u'-' + id();
}

QString CaptureNote::markdown() const {
    const QString trimmedTitle = title.trimmed();
    const qsizetype length = core::graphemeCount(trimmedTitle);
    if (length < 1 || length > 200 || trimmedTitle.contains(QChar(0))) throw VaultError(VaultError::invalidTitle);
    for (QChar c : trimmedTitle)
        if (markdown::isLineBreak(c)) throw VaultError(VaultError::invalidTitle);
    if (additionalImages.size() > 15) throw VaultError(VaultError::invalidImage);
    for (const QByteArray &image : additionalImages)
        if (!image.startsWith(pngSignature)) throw VaultError(VaultError::invalidImage);
    if (png && !png->startsWith(pngSignature)) throw VaultError(VaultError::invalidImage);

    const QString noteID = id();
    const QString time = capturedAt.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    QString cleanSource = source.trimmed();
    for (QChar &c : cleanSource)
        if (markdown::isLineBreak(c)) c = u' ';
    const QString escapedSource = escaped(cleanSource, false);

    QStringList sections;
    const std::pair<KnowledgeUIKey, const QString *> pairs[] = {{KnowledgeUIKey::capture_project, &project},
                                                                {KnowledgeUIKey::capture_intent, &intent},
                                                                {KnowledgeUIKey::capture_summary, &summary}};
    for (const auto &[key, value] : pairs)
        if (!value->trimmed().isEmpty())
            sections.append(QStringLiteral("## ") + label(key) + QStringLiteral("\n\n") + escaped(*value, true) +
                            u'\n');

    QString body;
    if (!authoredMarkdown) {
        if (auto block = markdown::CodeContent::safeStandaloneBlock(text)) {
            body = *block;
        } else if (auto table = MarkdownTable::safeOCR(text)) {
            body = *table;
        } else if (markdown::CodeContent::isLikelyCode(text)) {
            body = markdown::CodeContent::fenced(text, std::nullopt);
        } else {
            QString plain = text;
            plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
            QStringList lines = plain.split(u'\n');
            for (QString &line : lines) line = escaped(line, true);
            body = lines.join(QStringLiteral("  \n"));
        }
    }

    QString note = QStringLiteral("---\ntovik_schema: ") + (assetID ? u'3' : u'2');
    note += QStringLiteral("\ntovik_note_id: \"") + noteID;
    note += QStringLiteral("\"\ntovik_captured_at: \"") + time;
    note += QStringLiteral("\"\n---\n\n# ") + escaped(trimmedTitle, false) + QStringLiteral("\n\n");
    const QString imageLabel = label(KnowledgeUIKey::capture_image);
    if (png) note += QStringLiteral("![") + imageLabel + QStringLiteral("](截图.png)");
    note += u'\n';
    QStringList extra;
    for (qsizetype k = 2; k <= additionalImages.size() + 1; ++k)
        extra.append(QStringLiteral("![%1 %2](截图-%2.png)").arg(imageLabel).arg(k));
    note += extra.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n");
    note += label(KnowledgeUIKey::capture_timePrefix) + time + u'\n';
    if (!escapedSource.isEmpty()) note += u'\n' + label(KnowledgeUIKey::capture_sourcePrefix) + escapedSource + u'\n';
    note += u'\n' + sections.join(u'\n');
    note += QStringLiteral("\n## ");
    if (authoredMarkdown)
        note += label(KnowledgeUIKey::capture_body) + QStringLiteral("\n\n") + text;
    else
        note +=
            label(png ? KnowledgeUIKey::capture_ocr : KnowledgeUIKey::capture_excerpt) + QStringLiteral("\n\n") + body;
    return note + u'\n';
}

} // namespace tessaron
