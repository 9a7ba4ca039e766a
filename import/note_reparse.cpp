#include "import/note_reparse.h"

#include "core/files.h"
#include "import/import_preparation.h"
#include "import/pdf_document_worker.h"
#include "knowledge/markdown/note_markdown_formatting.h"
#include "knowledge/notes/note_document.h"
#include "knowledge/notes/note_file_store.h"
#include "knowledge/notes/vault_error.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

namespace tessaron {

namespace {

bool isTextFormat(const QString &format) {
    return format == QLatin1String("md") || format == QLatin1String("markdown") || format == QLatin1String("html") ||
           format == QLatin1String("htm");
}

// The staging folder of one re-parse: private, under the runtime folder,
// removed on every way out.
struct StagingFolder {
    QString path;
    StagingFolder() {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        path = (runtime.isEmpty() ? QDir::tempPath() : runtime) + QStringLiteral("/tessaron-reparse-") +
               QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        core::ensurePrivateDirectory(path);
    }
    ~StagingFolder() { core::removeTree(path); }
};

} // namespace

std::optional<QString> legacyPDFMarkdown(const QByteArray &pdf, const NoteImportMetadata &metadata,
                                         const NoteReparseControl &control) {
    QStringList texts;
    try {
        texts = PDFDocumentWorker::pageTexts(pdf, {control.isCancelled, control.pdfWorker});
    } catch (const OperationCancelled &) {
        throw;
    } catch (const std::exception &) {
        return std::nullopt;
    }
    QStringList sections;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (texts.at(i).trimmed().isEmpty()) return std::nullopt;
        sections << QStringLiteral("## ") + L10n::knowledge(KnowledgeUIKey::import_page, {QString::number(i + 1)}) +
                        QStringLiteral("\n\n") + texts.at(i);
    }
    QString joined = sections.join(QStringLiteral("\n\n"));
    joined.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const QString formatted = NoteMarkdownFormatting::format(joined);
    for (const QString &line : formatted.split(u'\n'))
        if (line.startsWith(QLatin1String("# "))) return formatted;
    const QString title = QFileInfo(metadata.sourceName).completeBaseName().replace(u'\n', u' ');
    return QStringLiteral("# ") + title + QStringLiteral("\n\n") + formatted;
}

bool matchesLegacyPDFImport(const QByteArray &pdf, const NoteImportMetadata &metadata, const QString &markdown,
                            const NoteReparseControl &control) {
    const std::optional<QString> rebuilt = legacyPDFMarkdown(pdf, metadata, control);
    return rebuilt && *rebuilt == markdown;
}

std::optional<PreparedNoteImport> reparseImportedNote(const QString &markdown, const QString &notePath,
                                                      const QString &root, const NoteReparseControl &control) {
    const NoteFileStore store(QDir::cleanPath(QFileInfo(root).absoluteFilePath()));
    const auto imported = store.importedSource(notePath);
    if (!imported) return std::nullopt;
    const auto &[metadata, source] = *imported;
    if (isTextFormat(metadata.sourceFormat)) return std::nullopt;
    if (metadata.baselineMarkdownHash) {
        if (NoteDocument::hash(markdown.toUtf8()) != *metadata.baselineMarkdownHash) return std::nullopt;
    } else if (metadata.sourceFormat != QLatin1String("pdf") ||
               !matchesLegacyPDFImport(source, metadata, markdown, control)) {
        return std::nullopt;
    }

    const StagingFolder staging;
    const QString name = QFileInfo(metadata.sourceName).fileName();
    const QString copy = staging.path + u'/' + name;
    if (name.isEmpty() || QFileInfo(name).suffix().toLower() != metadata.sourceFormat)
        throw NoteImportError(NoteImportError::unsupported);
    core::writeFileAtomically(copy, source, core::FileProtection::Private);
    const QByteArray bytes = NoteImportPreparation::readSource(copy, control.isCancelled);

    DocumentConversionControl conversion;
    conversion.isCancelled = control.isCancelled;
    conversion.progress = control.progress;
    conversion.recognize = control.recognize;
    conversion.ocr = control.ocr;
    conversion.pdfWorker = control.pdfWorker;
    NoteImportSource prepared;
    prepared.path = copy;
    prepared.converted = convertDocumentWithOCR(bytes, metadata.sourceFormat, conversion);
    prepared.bytes = bytes;
    prepared.isCancelled = control.isCancelled;
    prepared.pdfWorker = control.pdfWorker;
    return NoteImportPreparation::prepare(prepared);
}

} // namespace tessaron
