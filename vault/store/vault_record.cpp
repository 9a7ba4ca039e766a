#include "vault/store/vault_record.h"

#include "localization/generated/vault_ui_key.h"
#include "localization/l10n.h"
#include "vault/store/vault_error.h"
#include "vault/store/vault_header.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTextBoundaryFinder>

#include <cmath>

namespace tessaron::vault {

namespace {

bool isControl(char32_t c) {
    const auto category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

// Trims the platform's white space and line breaks.
QString trimmedText(const QString &text) {
    return text.trimmed();
}

QDateTime reference() {
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
}

[[noreturn]] void invalid(const char *why) {
    throw VaultError(VaultError::invalid, QString::fromLatin1(why));
}

std::optional<QUuid> uuidValue(const QJsonValue &v, bool required) {
    if (v.isUndefined() || v.isNull()) {
        if (required) invalid("missing id");
        return std::nullopt;
    }
    if (!v.isString() || v.toString().size() != 36) invalid("id");
    const QUuid id = QUuid::fromString(v.toString());
    if (id.isNull() && v.toString() != QStringLiteral("00000000-0000-0000-0000-000000000000")) invalid("id");
    return id;
}

qint64 integerValue(const QJsonValue &v) {
    if (!v.isDouble()) invalid("integer");
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 9.0e15) invalid("integer");
    return qint64(d);
}

VaultRecord decodeRecord(const QJsonValue &value) {
    if (!value.isObject()) invalid("record");
    const QJsonObject o = value.toObject();
    VaultRecord r;
    r.id = *uuidValue(o.value(QLatin1String("id")), true);
    const QJsonValue name = o.value(QLatin1String("name"));
    if (!name.isString()) invalid("name");
    r.name = name.toString();
    const QJsonValue created = o.value(QLatin1String("createdAt"));
    if (!created.isDouble() || !std::isfinite(created.toDouble())) invalid("createdAt");
    r.createdAt = reference().addMSecs(qint64(std::llround(created.toDouble() * 1000.0)));
    r.byteCount = integerValue(o.value(QLatin1String("byteCount")));
    r.width = integerValue(o.value(QLatin1String("width")));
    r.height = integerValue(o.value(QLatin1String("height")));
    r.sourceID = uuidValue(o.value(QLatin1String("sourceID")), false);
    r.folderID = uuidValue(o.value(QLatin1String("folderID")), false);
    const QJsonValue file = o.value(QLatin1String("file"));
    if (!file.isUndefined() && !file.isNull()) {
        if (!file.isObject()) invalid("file");
        const QJsonObject f = file.toObject();
        VaultFileMetadata m;
        m.version = int(integerValue(f.value(QLatin1String("version"))));
        const QJsonValue ext = f.value(QLatin1String("fileExtension"));
        if (!ext.isString()) invalid("fileExtension");
        m.fileExtension = ext.toString();
        r.file = m;
    }
    return r;
}

VaultFolder decodeFolder(const QJsonValue &value) {
    if (!value.isObject()) invalid("folder");
    const QJsonObject o = value.toObject();
    VaultFolder f;
    f.id = *uuidValue(o.value(QLatin1String("id")), true);
    const QJsonValue name = o.value(QLatin1String("name"));
    if (!name.isString()) invalid("folder name");
    f.name = name.toString();
    f.parentID = uuidValue(o.value(QLatin1String("parentID")), false);
    return f;
}

QJsonObject encodeRecord(const VaultRecord &r) {
    QJsonObject o;
    o.insert(QLatin1String("id"), canonicalUuid(r.id));
    o.insert(QLatin1String("name"), r.name);
    o.insert(QLatin1String("createdAt"), double(reference().msecsTo(r.createdAt)) / 1000.0);
    o.insert(QLatin1String("byteCount"), r.byteCount);
    o.insert(QLatin1String("width"), r.width);
    o.insert(QLatin1String("height"), r.height);
    if (r.sourceID) o.insert(QLatin1String("sourceID"), canonicalUuid(*r.sourceID));
    if (r.folderID) o.insert(QLatin1String("folderID"), canonicalUuid(*r.folderID));
    if (r.file)
        o.insert(QLatin1String("file"), QJsonObject{{QLatin1String("version"), r.file->version},
                                                    {QLatin1String("fileExtension"), r.file->fileExtension}});
    return o;
}

void loadChecks(const QList<VaultRecord> &records) {
    using namespace vault_index;
    if (records.size() > kMaximumRecords) invalid("too many records");
    QSet<QUuid> ids;
    qint64 total = 0;
    for (const VaultRecord &r : records) {
        if (ids.contains(r.id)) invalid("duplicate record");
        ids.insert(r.id);
        if (graphemeCount(r.name) > kMaximumRecordName) invalid("record name");
        if (r.file) {
            if (r.file->version != VaultFileMetadata::kVersion ||
                r.file->fileExtension != VaultFileMetadata::canonicalExtension(r.file->fileExtension) ||
                r.byteCount < 0 || r.byteCount > kMaximumFileBytes || r.width != 0 || r.height != 0)
                invalid("file record");
        } else {
            if (r.byteCount < 1 || r.byteCount > kMaximumImageBytes || r.width < 1 || r.height < 1 ||
                r.height > kMaximumPixels || r.width > kMaximumPixels / r.height)
                invalid("image record");
        }
        total += r.byteCount;
        if (total > kMaximumTotalBytes) invalid("total size");
    }
}

} // namespace

QString VaultFolderError::name(Kind kind) {
    switch (kind) {
    case invalidName:
        return QStringLiteral("invalidName");
    case duplicateName:
        return QStringLiteral("duplicateName");
    case invalidHierarchy:
        return QStringLiteral("invalidHierarchy");
    case notEmpty:
        return QStringLiteral("notEmpty");
    }
    return QStringLiteral("unknown");
}

qsizetype graphemeCount(const QString &text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return text.isEmpty() ? 0 : count;
}

QString removingControlCharacters(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (const char32_t c : text.toUcs4())
        if (!isControl(c)) out += QString::fromUcs4(&c, 1);
    return out;
}

bool containsControlCharacters(const QString &text) {
    for (const char32_t c : text.toUcs4())
        if (isControl(c)) return true;
    return false;
}

QString cleanedRecordName(const QString &name) {
    const QList<uint> scalars = removingControlCharacters(name).toUcs4();
    const QString cut = QString::fromUcs4(reinterpret_cast<const char32_t *>(scalars.constData()),
                                          std::min<qsizetype>(scalars.size(), vault_index::kMaximumRecordName));
    const QString trimmed = trimmedText(cut);
    return trimmed.isEmpty() ? L10n::vault(VaultUIKey::file_untitled) : trimmed;
}

QString VaultRecord::fileName() const {
    if (!file || file->fileExtension.isEmpty()) return name;
    const QString suffix = u'.' + file->fileExtension;
    return name.endsWith(suffix, Qt::CaseInsensitive) ? name : name + suffix;
}

QString VaultFileMetadata::canonicalExtension(const QString &text) {
    QString out;
    for (const QChar c : text.toLower()) {
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) out += c;
        if (out.size() == 20) break;
    }
    return out;
}

VaultFileMetadata::VaultFileMetadata(const QString &anyExtension) : fileExtension(canonicalExtension(anyExtension)) {}

QString VaultFolder::validatedName(const QString &name) {
    if (containsControlCharacters(name)) throw VaultFolderError(VaultFolderError::invalidName);
    const QString trimmed = trimmedText(name);
    if (trimmed.isEmpty() || graphemeCount(trimmed) > kMaximumNameLength || trimmed == u"." || trimmed == u".." ||
        trimmed.contains(u'/') || trimmed.contains(u':') || trimmed.contains(u'\\'))
        throw VaultFolderError(VaultFolderError::invalidName);
    return trimmed;
}

QString VaultFolder::siblingKey() const {
    return (parentID ? canonicalUuid(*parentID) : QStringLiteral("root")) + u':' +
           name.normalized(QString::NormalizationForm_C).toLower();
}

namespace vault_index {

int versionFor(const QList<VaultRecord> &records) {
    for (const VaultRecord &r : records)
        if (r.file) return 3;
    return 2;
}

void validate(int version, const QList<VaultRecord> &records, const QList<VaultFolder> &folders) {
    if (version != 2 && version != 3) invalid("index version");
    if (version == 2 && versionFor(records) == 3) invalid("file records in a version 2 index");
    if (folders.size() > VaultFolder::kMaximumCount) invalid("too many folders");
    QHash<QUuid, const VaultFolder *> byId;
    for (const VaultFolder &f : folders) {
        if (byId.contains(f.id)) invalid("duplicate folder");
        byId.insert(f.id, &f);
    }
    QSet<QString> keys;
    for (const VaultFolder &f : folders) {
        if (VaultFolder::validatedName(f.name) != f.name) invalid("folder name not canonical");
        const QString key = f.siblingKey();
        if (keys.contains(key)) throw VaultFolderError(VaultFolderError::duplicateName);
        keys.insert(key);
        QSet<QUuid> visited;
        std::optional<QUuid> next = f.id;
        while (next) {
            const auto found = byId.constFind(*next);
            if (found == byId.constEnd() || visited.contains(*next))
                throw VaultFolderError(VaultFolderError::invalidHierarchy);
            visited.insert(*next);
            if (visited.size() > VaultFolder::kMaximumDepth) throw VaultFolderError(VaultFolderError::invalidHierarchy);
            next = (*found)->parentID;
        }
    }
    for (const VaultRecord &r : records)
        if (r.folderID && !byId.contains(*r.folderID)) invalid("record in an unknown folder");
}

QByteArray encode(const QList<VaultRecord> &records, const QList<VaultFolder> &folders) {
    QJsonArray recordArray, folderArray;
    for (const VaultRecord &r : records) recordArray.append(encodeRecord(r));
    for (const VaultFolder &f : folders) {
        QJsonObject o{{QLatin1String("id"), canonicalUuid(f.id)}, {QLatin1String("name"), f.name}};
        if (f.parentID) o.insert(QLatin1String("parentID"), canonicalUuid(*f.parentID));
        folderArray.append(o);
    }
    const QJsonObject root{{QLatin1String("version"), versionFor(records)},
                           {QLatin1String("records"), recordArray},
                           {QLatin1String("folders"), folderArray}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

VaultIndex decode(const QByteArray &plaintext) {
    try {
        qsizetype first = 0;
        while (first < plaintext.size() && (plaintext[first] == ' ' || plaintext[first] == '\t' ||
                                            plaintext[first] == '\n' || plaintext[first] == '\r'))
            ++first;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(plaintext, &error);
        if (error.error != QJsonParseError::NoError) invalid("index is not JSON");
        VaultIndex index;
        if (first < plaintext.size() && plaintext[first] == '[') {
            if (!doc.isArray()) invalid("index");
            for (const QJsonValue &v : doc.array()) index.records.append(decodeRecord(v));
            index.version = 2;
        } else {
            if (!doc.isObject()) invalid("index");
            const QJsonObject o = doc.object();
            index.version = int(std::clamp<qint64>(integerValue(o.value(QLatin1String("version"))), -1, 1000));
            const QJsonValue records = o.value(QLatin1String("records"));
            const QJsonValue folders = o.value(QLatin1String("folders"));
            if (!records.isArray() || !folders.isArray()) invalid("index lists");
            for (const QJsonValue &v : records.toArray()) index.records.append(decodeRecord(v));
            for (const QJsonValue &v : folders.toArray()) index.folders.append(decodeFolder(v));
        }
        validate(index.version, index.records, index.folders);
        loadChecks(index.records);
        return index;
    } catch (const VaultError &) {
        throw VaultError(VaultError::invalid, QStringLiteral("index"));
    } catch (const VaultFolderError &) {
        throw VaultError(VaultError::invalid, QStringLiteral("index folders"));
    }
}

} // namespace vault_index
} // namespace tessaron::vault
