#include "analytics/analytics_consent_store.h"

#include "analytics/analytics_files.h"
#include "core/files.h"
#include "core/json_coding.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaron {

void AnalyticsConsentStore::save(bool enabled, const std::optional<QUuid> &installation) const {
    QJsonObject o;
    o.insert(QStringLiteral("version"), currentVersion);
    o.insert(QStringLiteral("enabled"), enabled);
    if (installation) o.insert(QStringLiteral("installation"), core::uuidString(*installation));
    analytics_files::writePrivateFile(file, core::encodeObject(o));
}

std::optional<AnalyticsConsentStore::Record> AnalyticsConsentStore::load() const {
    Record record;
    try {
        const QJsonObject o = core::parseObject(core::readFileLimited(file, maximumReadBytes));
        record.version = core::requireInteger(o, QStringLiteral("version"));
        record.enabled = core::requireBool(o, QStringLiteral("enabled"));
        if (auto text = core::optionalString(o, QStringLiteral("installation"))) {
            auto id = core::parseUuid(*text);
            if (!id) return std::nullopt;
            record.installation = *id;
        }
    } catch (const Error &) {
        return std::nullopt;
    }
    switch (record.version) {
    case 4:
        if (record.enabled && !record.installation) return std::nullopt;
        return record;
    case 2:
    case 3:
        // An older refusal stays valid; an older grant is asked for again.
        if (record.enabled) return std::nullopt;
        return record;
    default:
        return std::nullopt;
    }
}

void AnalyticsConsentStore::revoke() const {
    const QByteArray path = QFile::encodeName(file);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        if (errno == ENOENT) return;
        throw core::FileError(errno, QStringLiteral("cannot inspect %1").arg(file));
    }
    if (!S_ISREG(st.st_mode))
        throw core::FileError(core::FileError::NotRegular, QStringLiteral("refusing to remove %1").arg(file));
    if (::unlink(path.constData()) != 0) throw core::FileError(errno, QStringLiteral("cannot remove %1").arg(file));
}

QList<AnalyticsDeletionReceipts::Receipt> AnalyticsDeletionReceipts::load(const QDateTime &now) const {
    QList<Receipt> kept;
    try {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(core::readFileLimited(file, maximumBytes), &error);
        if (error.error != QJsonParseError::NoError || !doc.isArray()) return {};
        QList<Receipt> all;
        for (const QJsonValue &value : doc.array()) {
            if (!value.isObject()) return {};
            const QJsonObject o = value.toObject();
            all.append({core::requireUuid(o, QStringLiteral("installation")),
                        core::requireReferenceDate(o, QStringLiteral("created"))});
        }
        for (const Receipt &receipt : all) {
            const double age = static_cast<double>(receipt.created.msecsTo(now)) / 1000.0;
            if (age < maximumAgeSeconds) kept.append(receipt);
        }
    } catch (const Error &) {
        return {};
    }
    return kept;
}

void AnalyticsDeletionReceipts::save(const QList<Receipt> &receipts) const {
    analytics_files::createFolder(QFileInfo(file).absolutePath());
    QJsonArray array;
    for (const Receipt &receipt : receipts) {
        QJsonObject o;
        o.insert(QStringLiteral("installation"), core::uuidString(receipt.installation));
        o.insert(QStringLiteral("created"), core::toReferenceSeconds(receipt.created));
        array.append(o);
    }
    const QByteArray data = QJsonDocument(array).toJson(QJsonDocument::Compact);
    if (data.size() > maximumBytes)
        throw core::FileError(ENOSPC, QStringLiteral("deletion receipts exceed %1 bytes").arg(maximumBytes));
    analytics_files::writePrivateFile(file, data);
}

} // namespace tessaron
