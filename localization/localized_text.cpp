#include "localization/localized_text.h"

#include "core/files.h"
#include "core/json_coding.h"
#include "localization/localization_error.h"
#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLocale>

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tessaron {

namespace detail {
struct RawKeyIndex::Impl {
    QHash<QString, int> index;
};
RawKeyIndex::RawKeyIndex(const char *const *raw, std::size_t count) : impl_(new Impl) {
    impl_->index.reserve(static_cast<qsizetype>(count));
    for (std::size_t i = 0; i < count; ++i) impl_->index.insert(QString::fromLatin1(raw[i]), static_cast<int>(i));
}
RawKeyIndex::~RawKeyIndex() {
    delete impl_;
}
int RawKeyIndex::find(QStringView raw) const {
    return impl_->index.value(raw.toString(), -1);
}
} // namespace detail

namespace {

constexpr qint64 kMaxTableBytes = 16 * 1024 * 1024;
const QString kBundleName = QStringLiteral("Tessaron_LocalizationCore.bundle");

bool isFolder(const QString &path) {
    return !path.isEmpty() && QFileInfo(path).isDir();
}

using Table = std::shared_ptr<const QHash<QString, QString>>;

// Parsed string tables, kept for the life of the process (the tables ship
// read-only with the application). A table that is absent or unreadable is
// empty: every lookup in it misses. A table asked for while another thread
// reads it is waited for, not read twice.
struct TableSlot {
    std::once_flag once;
    Table table;
};

Table readTable(const QString &path) {
    auto table = std::make_shared<QHash<QString, QString>>();
    try {
        if (QFileInfo(path).isFile()) {
            const QJsonObject object = core::parseObject(core::readFileLimited(path, kMaxTableBytes));
            table->reserve(object.size());
            for (auto it = object.begin(); it != object.end(); ++it)
                if (it.value().isString()) table->insert(it.key(), it.value().toString());
        }
    } catch (const std::exception &) {
        table->clear();
    }
    return table;
}

Table loadTable(const QString &path) {
    static std::mutex mutex;
    static std::map<QString, std::shared_ptr<TableSlot>> tables;
    std::shared_ptr<TableSlot> slot;
    {
        std::lock_guard lock(mutex);
        std::shared_ptr<TableSlot> &entry = tables[path];
        if (!entry) entry = std::make_shared<TableSlot>();
        slot = entry;
    }
    std::call_once(slot->once, [&] { slot->table = readTable(path); });
    return slot->table;
}

QString tablePath(const QString &folder, const QString &table) {
    return folder + QLatin1Char('/') + table + QStringLiteral(".json");
}

} // namespace

QString packagedLocalizationBundle(const QString &resourcesDirectory) {
    const QString path = QDir::cleanPath(resourcesDirectory + QLatin1Char('/') + kBundleName);
    return isFolder(path) ? path : QString();
}

QString localizationBundle() {
    const QString packaged = packagedLocalizationBundle(platform::resourcesDirectory());
    if (!packaged.isEmpty()) return packaged;
    static const QString fallback = [] {
        QString exeDir;
        if (QCoreApplication::instance()) {
            exeDir = QCoreApplication::applicationDirPath();
        } else {
            exeDir = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
        }
        const QString beside = QDir::cleanPath(exeDir + QLatin1Char('/') + kBundleName);
        if (isFolder(beside)) return beside;
        // A program of the build tree (a test) finds the build's runtime
        // layout above it; no path of the build is compiled in.
        for (QDir dir(exeDir); !dir.isRoot(); dir.cdUp()) {
            const QString built = dir.filePath(QStringLiteral("bundle/share/tessaron/") + kBundleName);
            if (isFolder(built)) return built;
        }
        qFatal("could not load resource bundle: from %s or the build's layout", qPrintable(beside));
        return QString();
    }();
    return fallback;
}

QString LocalizedText::languageBundle(const QString &id, const QString &bundlePath) {
    if (!isFolder(bundlePath)) return {};
    const QString wanted = id.toLower();
    const QStringList entries =
        QDir(bundlePath)
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &entry : entries) {
        if (entry.toLower() == wanted) {
            const QString path = bundlePath + QLatin1Char('/') + entry;
            return isFolder(path) ? path : QString();
        }
    }
    return {};
}

LocalizedText::LocalizedText(const InterfaceLanguage &language) : LocalizedText(language, localizationBundle()) {}

LocalizedText::LocalizedText(const InterfaceLanguage &language, const QString &bundlePath) : language_(language) {
    folder_ = languageBundle(language.id, bundlePath);
    fallback_ = languageBundle(QStringLiteral("en"), bundlePath);
    if (folder_.isEmpty() || fallback_.isEmpty()) throw LocalizationError::missingResource(language.id);
}

QString LocalizedText::lookup(const QString &folder, const QString &rawKey, const QString &table,
                              const QString &defaultValue) const {
    const Table t = loadTable(tablePath(folder, table));
    auto it = t->constFind(rawKey);
    return it == t->constEnd() ? defaultValue : it.value();
}

void LocalizedText::prefetch(const QStringList &tables) const {
    for (const QString &table : tables) (void)loadTable(tablePath(folder_, table));
}

QString LocalizedText::require(const QString &rawKey, const QString &table) const {
    static const QString marker = QString::fromLatin1(kMissingTextMarker);
    const QString value = lookup(folder_, rawKey, table, marker);
    if (value == marker) throw LocalizationError::missingKey(table, rawKey);
    return value;
}

QString LocalizedText::text(const QString &rawKey, const QString &table) const {
    try {
        return require(rawKey, table);
    } catch (const LocalizationError &) {
        // The English text may itself be marked missing: then it is missing too.
        const QString english = lookup(fallback_, rawKey, table, rawKey);
        return english == QLatin1String(kMissingTextMarker) ? rawKey : english;
    }
}

QString LocalizedText::selectionSize(qint64 width, qint64 height) const {
    const QString format = text(QStringLiteral("capture.selection.size"), QStringLiteral("Capture"));
    return formatLocalized(format, {QString::number(width), QString::number(height)});
}

QString LocalizedText::selectedImages(qint64 count) const {
    const QString format = text(QStringLiteral("common.selection.images"), QStringLiteral("Common"));
    return formatLocalized(format, {QString::number(count)});
}

QString formatLocalized(const QString &format, const QStringList &arguments) {
    QString out;
    out.reserve(format.size() + 16);
    qsizetype next = 0;
    const qsizetype n = format.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = format.at(i);
        if (c != QLatin1Char('%') || i + 1 >= n) {
            out.append(c);
            continue;
        }
        const QChar d = format.at(i + 1);
        if (d == QLatin1Char('%')) {
            out.append(QLatin1Char('%'));
            ++i;
        } else if (d == QLatin1Char('@')) {
            if (next < arguments.size()) out.append(arguments.at(next));
            ++next;
            ++i;
        } else if (d.isDigit()) {
            qsizetype j = i + 1;
            int position = 0;
            while (j < n && format.at(j).isDigit() && position < 1000)
                position = position * 10 + format.at(j++).digitValue();
            if (j + 1 < n && format.at(j) == QLatin1Char('$') && format.at(j + 1) == QLatin1Char('@') && position > 0) {
                if (position <= arguments.size()) out.append(arguments.at(position - 1));
                i = j + 1;
            } else {
                out.append(c); // not a placeholder of ours: kept as written
            }
        } else {
            out.append(c);
        }
    }
    return out;
}

} // namespace tessaron
