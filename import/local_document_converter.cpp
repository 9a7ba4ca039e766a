#include "import/local_document_converter.h"

#include "import/monitored_process.h"
#include "knowledge/notes/note_import.h"
#include "knowledge/notes/vault_error.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "platform/app_paths.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace tessaron {

namespace {

[[noreturn]] void shapeError(const QString &what) {
    throw Error(QStringLiteral("json"), 1, QStringLiteral("converter output: %1").arg(what));
}

QJsonValue required(const QJsonObject &object, const char *key) {
    const auto found = object.constFind(QLatin1String(key));
    if (found == object.constEnd()) shapeError(QStringLiteral("key \"%1\" is missing").arg(QLatin1String(key)));
    return *found;
}

QString string(const QJsonObject &object, const char *key) {
    const QJsonValue value = required(object, key);
    if (!value.isString()) shapeError(QStringLiteral("\"%1\" is not a string").arg(QLatin1String(key)));
    return value.toString();
}

bool boolean(const QJsonObject &object, const char *key) {
    const QJsonValue value = required(object, key);
    if (!value.isBool()) shapeError(QStringLiteral("\"%1\" is not a Boolean").arg(QLatin1String(key)));
    return value.toBool();
}

qint64 integer(const QJsonObject &object, const char *key) {
    const QJsonValue value = required(object, key);
    const double number = value.toDouble();
    if (!value.isDouble() || !std::isfinite(number) || number != std::trunc(number) || std::fabs(number) > 9.0e15)
        shapeError(QStringLiteral("\"%1\" is not an integer").arg(QLatin1String(key)));
    return static_cast<qint64>(number);
}

QJsonArray array(const QJsonObject &object, const char *key) {
    const QJsonValue value = required(object, key);
    if (!value.isArray()) shapeError(QStringLiteral("\"%1\" is not an array").arg(QLatin1String(key)));
    return value.toArray();
}

QJsonObject objectAt(const QJsonValue &value) {
    if (!value.isObject()) shapeError(QStringLiteral("an element is not an object"));
    return value.toObject();
}

std::optional<QString> executable(const QString &path) {
    const QFileInfo info(path);
    if (!info.isFile() || !info.isExecutable()) return std::nullopt;
    return info.absoluteFilePath();
}

void fail() {
    throw LocalDocumentConverter::Failure(LocalDocumentConverter::Failure::failed);
}

} // namespace

LocalDocumentConverter::Failure::Failure(Case c)
    : Error(QStringLiteral("converter"), c,
            c == unavailable ? QStringLiteral("unavailable")
                             : (c == timeout ? QStringLiteral("timeout") : QStringLiteral("failed"))) {}

std::optional<QString> LocalDocumentConverter::Failure::errorDescription() const {
    switch (errorCase()) {
    case unavailable:
        return L10n::knowledge(KnowledgeUIKey::import_engineMissing);
    case timeout:
        return L10n::knowledge(KnowledgeUIKey::import_timeout);
    case failed:
        break;
    }
    return L10n::knowledge(KnowledgeUIKey::import_conversionFailed);
}

LocalDocumentConverter::Output LocalDocumentConverter::Output::decoded(const QByteArray &json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        throw Error(QStringLiteral("json"), int(error.error),
                    QStringLiteral("converter output: ") + error.errorString());
    if (!document.isObject()) shapeError(QStringLiteral("not an object"));
    const QJsonObject root = document.object();

    Output output;
    output.protocolVersion = integer(root, "protocolVersion");
    output.engine = string(root, "engine");
    output.markdown = string(root, "markdown");
    for (const QJsonValue &value : array(root, "assets")) {
        const QJsonObject object = objectAt(value);
        Asset asset;
        asset.name = string(object, "name");
        auto decoded =
            QByteArray::fromBase64Encoding(string(object, "data").toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) shapeError(QStringLiteral("an asset is not valid Base64"));
        asset.data = std::move(*decoded);
        output.assets.append(std::move(asset));
    }
    for (const QJsonValue &value : array(root, "pages")) {
        const QJsonObject object = objectAt(value);
        output.pages.append({integer(object, "index"), string(object, "markdown"), boolean(object, "needsOCR")});
    }
    output.complexLayout = boolean(root, "complexLayout");
    output.missingAssets = boolean(root, "missingAssets");
    return output;
}

qint64 LocalDocumentConverter::Output::markdownBytes() const {
    qint64 total = markdown.toUtf8().size();
    for (const Page &page : pages) total += page.markdown.toUtf8().size();
    return total;
}

void LocalDocumentConverter::Output::validate() const {
    static const QRegularExpression assetName(QStringLiteral("^embedded-[0-9]+\\.(png|jpg|gif|webp|tiff|bmp)$"));
    if (protocolVersion != 1 || pages.size() > maximumPages || assets.size() > maximumAssets) fail();
    qint64 total = 0;
    for (const Asset &asset : assets) total += asset.data.size();
    if (total > maximumAssetTotal) fail();
    QSet<QString> names;
    for (const Asset &asset : assets) {
        if (asset.data.size() > maximumAssetBytes || !assetName.match(asset.name).hasMatch()) fail();
        if (names.contains(asset.name)) fail();
        names.insert(asset.name);
    }
    for (qsizetype i = 0; i < pages.size(); ++i)
        if (pages.at(i).index != i) fail();
    // Too much text is a document too large to import, not a broken conversion.
    if (markdownBytes() > maximumMarkdownBytes) throw NoteImportError(NoteImportError::tooLarge);
}

std::optional<QString> LocalDocumentConverter::executableURL() {
    const QString resources = platform::resourcesDirectory();
    if (resources.isEmpty()) return std::nullopt;
    return executable(resources + QStringLiteral("/DocumentConverter/tessaron-document-converter"));
}

LocalDocumentConverter::Output LocalDocumentConverter::convert(const QByteArray &data, const QString &fileExtension,
                                                               const Run &run) {
    const std::optional<QString> program = run.program.isEmpty() ? executableURL() : executable(run.program);
    if (!program) throw Failure(Failure::unavailable);
    if (run.isCancelled && run.isCancelled()) throw OperationCancelled();
    if (data.size() > inputLimit) throw NoteImportError(NoteImportError::tooLarge);
    // The extension becomes part of a file name: only the known ones.
    if (!NoteImportIO::extensions().contains(fileExtension)) throw NoteImportError(NoteImportError::unsupported);

    const QString input = QStringLiteral("input.") + fileExtension;
    MonitoredProcess process;
    process.program = *program;
    process.arguments = [&](const QString &folder) { return QStringList{folder + u'/' + input}; };
    process.inputFiles.insert(input, data);
    process.memoryLimit = run.memoryLimit;
    process.timeoutSeconds = run.timeout;
    process.outputLimit = outputLimit;
    process.isCancelled = run.isCancelled;

    const MonitoredResult result = runMonitoredProcess(process);
    if (result.status != 0) throw Failure(Failure::failed);
    Output output = Output::decoded(result.output);
    output.validate();
    return output;
}

} // namespace tessaron
