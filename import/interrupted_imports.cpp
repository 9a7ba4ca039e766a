#include "import/interrupted_imports.h"

#include "core/files.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace tessaron::InterruptedImports {

namespace {

// At most a few sessions of at most 20 paths each.
constexpr qint64 maximumBytes = 512 * 1024;

void write(const QString &path, const std::vector<Record> &records) {
    try {
        if (records.empty()) {
            QFile::remove(path);
            return;
        }
        QJsonArray array;
        for (const Record &record : records) {
            QJsonObject object;
            object.insert(QStringLiteral("session"), record.session.toString(QUuid::WithoutBraces).toUpper());
            object.insert(QStringLiteral("files"), QJsonArray::fromStringList(record.files));
            if (!record.task.isNull())
                object.insert(QStringLiteral("task"), record.task.toString(QUuid::WithoutBraces).toUpper());
            array.append(object);
        }
        core::ensurePrivateDirectory(QFileInfo(path).absolutePath());
        core::writeFileAtomically(path, QJsonDocument(array).toJson(QJsonDocument::Compact),
                                  core::FileProtection::Private);
    } catch (const std::exception &) {
        // The import itself goes on; only its resumption after a crash is lost.
    }
}

} // namespace

QString pathBeside(const QString &taskLogPath) {
    return QFileInfo(taskLogPath).absolutePath() + QStringLiteral("/note-imports.json");
}

std::vector<Record> read(const QString &path) {
    std::vector<Record> records;
    if (!QFileInfo::exists(path)) return records;
    QByteArray bytes;
    try {
        bytes = core::readFileLimited(path, maximumBytes);
    } catch (const std::exception &) {
        return records;
    }
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    for (const QJsonValue &value : document.array()) {
        const QJsonObject object = value.toObject();
        Record record;
        record.session = QUuid::fromString(object.value(QStringLiteral("session")).toString());
        record.task = QUuid::fromString(object.value(QStringLiteral("task")).toString());
        for (const QJsonValue &file : object.value(QStringLiteral("files")).toArray())
            if (file.isString() && QFileInfo(file.toString()).isAbsolute()) record.files << file.toString();
        if (!record.session.isNull() && !record.files.isEmpty()) records.push_back(std::move(record));
    }
    return records;
}

void keep(const QString &path, const Record &record) {
    std::vector<Record> records = read(path);
    const auto same = [&](const Record &r) { return r.session == record.session; };
    const auto found = std::find_if(records.begin(), records.end(), same);
    if (record.files.isEmpty()) {
        if (found == records.end()) return;
        records.erase(found);
    } else if (found != records.end()) {
        *found = record;
    } else {
        records.push_back(record);
    }
    write(path, records);
}

void drop(const QString &path, const QUuid &session) {
    keep(path, Record{session, {}});
}

std::vector<Record> take(const QString &path) {
    std::vector<Record> records = read(path);
    write(path, {});
    return records;
}

} // namespace tessaron::InterruptedImports
