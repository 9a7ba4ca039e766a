#include "import/import_preparation.h"

#include "import/pdf_document_worker.h"
#include "knowledge/html/note_html_conversion.h"
#include "knowledge/markdown/imported_image_references.h"
#include "markdown/markdown_code_fence.h"
#include "knowledge/markdown/note_markdown_formatting.h"
#include "knowledge/notes/note_document.h"
#include "knowledge/notes/note_file_store.h"
#include "knowledge/notes/vault_error.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

namespace tessaron {

namespace NoteImportPreparation {

namespace {

const QSet<QString> &linkedImageExtensions() {
    static const QSet<QString> set{QStringLiteral("png"),  QStringLiteral("jpg"),  QStringLiteral("jpeg"),
                                   QStringLiteral("gif"),  QStringLiteral("webp"), QStringLiteral("heic"),
                                   QStringLiteral("tiff"), QStringLiteral("bmp")};
    return set;
}

void checkCancellation(const NoteImportSource &source) {
    if (source.isCancelled && source.isCancelled()) throw OperationCancelled();
}

qint64 utf8Length(const QString &text) {
    return text.toUtf8().size();
}

QString cut(const QString &path) {
    return path.left(160);
}

QString warning(KnowledgeUIKey key, const QStringList &arguments = {}) {
    return L10n::knowledge(key, arguments);
}

// The pixel count of an image, read from its header before any decode.
void checkImage(const QByteArray &bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!reader.canRead() || !size.isValid() || size.isEmpty() ||
        qint64(size.width()) * size.height() > maximumImagePixels)
        throw NoteImportError(NoteImportError::unreadable);
}

std::optional<QString> percentDecoded(const QString &path) {
    const QByteArray bytes = QByteArray::fromPercentEncoding(path.toUtf8());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

} // namespace

QByteArray readSource(const QString &path, const std::function<bool()> &isCancelled) {
    if (isCancelled && isCancelled()) throw OperationCancelled();
    QByteArray bytes = NoteImportIO::read(path, NoteImportIO::sourceLimit);
    if (isCancelled && isCancelled()) throw OperationCancelled();
    return bytes;
}

bool isTextFormat(const QString &path) {
    const QString extension = QFileInfo(path).suffix().toLower();
    return extension == QLatin1String("md") || extension == QLatin1String("markdown") ||
           extension == QLatin1String("html") || extension == QLatin1String("htm");
}

QString addTitleHeading(const QString &markdown, const QString &title) {
    const QStringList lines = markdown.split(u'\n');
    std::optional<MarkdownCodeFence> fence;
    for (const QString &line : lines) {
        if (fence) {
            if (fence->closes(line)) fence.reset();
            continue;
        }
        if (line.startsWith(QLatin1String("# "))) return markdown;
        fence = MarkdownCodeFence::parse(line);
    }
    QString heading = QStringLiteral("# ") + QString(title).replace(u'\n', u' ') + QStringLiteral("\n\n");
    if (!markdown.startsWith(QLatin1String("---\n"))) return heading + markdown;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines.at(i) != QLatin1String("---") && lines.at(i) != QLatin1String("...")) continue;
        heading.chop(2);
        return QStringList(lines.mid(0, i + 1)).join(u'\n') + QStringLiteral("\n\n") + heading +
               QStringLiteral("\n\n") + QStringList(lines.mid(i + 1)).join(u'\n');
    }
    return markdown;
}

PreparedNoteImport prepare(const NoteImportSource &source) {
    const QFileInfo info(source.path);
    const QString extension = info.suffix().toLower();
    if (!NoteImportIO::extensions().contains(extension)) throw NoteImportError(NoteImportError::unsupported);
    const QByteArray bytes = source.bytes ? *source.bytes : readSource(source.path, source.isCancelled);
    QString title = info.completeBaseName();
    if (info.fileName().startsWith(u'.') && title.isEmpty()) title = info.fileName();

    QString text;
    QStringList warnings;
    std::optional<QString> engine;
    QHash<QString, QByteArray> assets;
    if (extension == QLatin1String("html") || extension == QLatin1String("htm")) {
        NoteHTMLResult html;
        try {
            html = NoteHTMLConversion::convert(NoteImportIO::decode(bytes), source.isCancelled);
        } catch (const NoteDocumentError &error) {
            // A page past the parser's or the conversion's limits is a
            // document too large to import, in the import's own words.
            if (error.errorCase() == NoteDocumentError::tooLarge) throw NoteImportError(NoteImportError::tooLarge);
            throw;
        }
        if (!html.title.isEmpty()) title = html.title;
        text = html.markdown;
        if (html.degraded) warnings << warning(KnowledgeUIKey::import_htmlWarning);
    } else if (extension == QLatin1String("md") || extension == QLatin1String("markdown")) {
        text = NoteImportIO::decode(bytes);
    } else {
        if (extension == QLatin1String("pdf"))
            PDFDocumentWorker::perform(bytes, QStringLiteral("inspect"), {source.isCancelled, source.pdfWorker});
        const LocalDocumentConverter::Output output =
            source.converted ? *source.converted
                             : LocalDocumentConverter::convert(bytes, extension, {.isCancelled = source.isCancelled});
        for (const auto &asset : output.assets) assets.insert(asset.name, asset.data);
        if (!output.pages.isEmpty()) {
            QStringList pages;
            for (const auto &page : output.pages) {
                if (page.needsOCR && !output.usedOCR && !output.blankPages.contains(int(page.index) + 1))
                    throw NoteImportError(NoteImportError::noText, int(page.index) + 1);
                pages << QStringLiteral("## ") +
                             L10n::knowledge(KnowledgeUIKey::import_page, {QString::number(page.index + 1)}) +
                             QStringLiteral("\n\n") + page.markdown;
            }
            text = pages.join(QStringLiteral("\n\n"));
        } else {
            text = output.markdown;
        }
        if (extension == QLatin1String("pdf")) warnings << warning(KnowledgeUIKey::import_pdfWarning);
        if (output.complexLayout) warnings << warning(KnowledgeUIKey::import_layoutReview);
        if (output.missingAssets) warnings << warning(KnowledgeUIKey::import_embeddedWarning);
        if (output.usedOCR) warnings << warning(KnowledgeUIKey::import_ocrReview);
        for (int page : output.blankPages)
            warnings << L10n::knowledge(KnowledgeUIKey::import_page, {QString::number(page)}) + QStringLiteral(": ") +
                            warning(KnowledgeUIKey::import_empty);
        engine = output.engine;
    }
    if (text.trimmed().isEmpty()) throw NoteImportError(NoteImportError::unreadable);
    if (utf8Length(text) > LocalDocumentConverter::maximumMarkdownBytes)
        throw NoteImportError(NoteImportError::tooLarge);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));

    QMap<QString, QByteArray> files;
    qint64 fileBytes = bytes.size();
    files.insert(QStringLiteral(".original.") + extension, bytes);
    QHash<QString, QString> paths;
    QSet<QString> warned;
    const QString root =
        QDir::cleanPath(QFileInfo(source.attachmentRoot.value_or(info.absolutePath())).absoluteFilePath());
    const NoteFileStore store(root);
    for (const auto &reference : ImportedImageReferences::matches(text)) {
        const QString &path = reference.path;
        if (paths.contains(path) || warned.contains(path)) continue;
        checkCancellation(source);
        try {
            QByteArray image;
            QString imageExtension;
            if (const auto asset = assets.constFind(path); asset != assets.constEnd()) {
                image = *asset;
                imageExtension = QFileInfo(path).suffix();
            } else if (path.startsWith(QLatin1String("data:image/")) && path.contains(u',') &&
                       path.section(u',', 0, 0).endsWith(QLatin1String(";base64"))) {
                const QString header = path.section(u',', 0, 0);
                imageExtension = header.mid(11, header.indexOf(u';') - 11).toLower();
                static const QSet<QString> types{QStringLiteral("png"), QStringLiteral("jpeg"), QStringLiteral("gif"),
                                                 QStringLiteral("webp")};
                if (!types.contains(imageExtension)) throw NoteImportError(NoteImportError::unreadable);
                auto decoded = QByteArray::fromBase64Encoding(path.mid(header.size() + 1).toLatin1(),
                                                              QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded || (*decoded).size() > NoteFileStore::attachmentLimit)
                    throw NoteImportError(NoteImportError::unreadable);
                image = std::move(*decoded);
            } else {
                const QString decoded = percentDecoded(path).value_or(path);
                if (decoded.contains(u':') || decoded.startsWith(QLatin1String("//"))) {
                    warnings << warning(KnowledgeUIKey::import_remote, {cut(path)});
                    warned.insert(path);
                    continue;
                }
                if (decoded.startsWith(u'/') || decoded.startsWith(u'\\'))
                    throw NoteImportError(NoteImportError::unreadable);
                image = store.attachment(QDir::cleanPath(info.absolutePath() + u'/' + decoded));
                imageExtension = QFileInfo(decoded).suffix().toLower();
                if (!linkedImageExtensions().contains(imageExtension))
                    throw NoteImportError(NoteImportError::unsupported);
            }
            checkImage(image);
            const QString name = QStringLiteral("asset-") + NoteDocument::hash(image) + u'.' + imageExtension;
            if (!files.contains(name)) {
                fileBytes += image.size();
                files.insert(name, image);
            }
            paths.insert(path, name);
            if (files.size() > maximumFiles || fileBytes > maximumFileBytes)
                throw NoteImportError(NoteImportError::tooLarge);
        } catch (const OperationCancelled &) {
            throw;
        } catch (const NoteImportError &error) {
            if (error.errorCase() == NoteImportError::tooLarge) throw;
            warned.insert(path);
            warnings << warning(KnowledgeUIKey::import_assetMissing, {cut(path)});
        } catch (const std::exception &) {
            warned.insert(path);
            warnings << warning(KnowledgeUIKey::import_assetMissing, {cut(path)});
        }
    }
    if (!paths.isEmpty()) text = ImportedImageReferences::replacing(text, paths);
    static const QRegularExpression htmlImage(QStringLiteral("<img\\b"));
    if (htmlImage.match(text).hasMatch())
        warnings << warning(KnowledgeUIKey::import_assetMissing, {QStringLiteral("HTML <img>")});
    for (const QString &link : ImportedImageReferences::localLinks(text))
        warnings << warning(KnowledgeUIKey::import_linkWarning, {cut(link)});
    text = addTitleHeading(NoteMarkdownFormatting::format(text), title);
    if (utf8Length(text) > LocalDocumentConverter::maximumMarkdownBytes)
        throw NoteImportError(NoteImportError::tooLarge);

    QStringList names = files.keys(); // QMap keys are sorted
    const NoteImportMetadata metadata =
        NoteImportMetadata::make(info.fileName(), extension, NoteDocument::hash(bytes), warnings, names, engine,
                                 NoteDocument::hash(text.toUtf8()));
    return PreparedNoteImport::make(title, text, files, metadata);
}

} // namespace NoteImportPreparation

} // namespace tessaron
