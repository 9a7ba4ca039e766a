#include "platform/user_defaults.h"

#include "core/files.h"
#include "core/json_coding.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaron::platform {
namespace {
constexpr qint64 kMaxDefaultsBytes = 32 * 1024 * 1024;
const QString kDataMarker = QStringLiteral("$data");

QByteArray encoded(const QString &path) {
    return QFile::encodeName(path);
}

UserDefaults::Stamp stampOf(const QString &path) {
    struct stat st {};
    if (::stat(encoded(path).constData(), &st) != 0) return {};
    return {true,
            static_cast<quint64>(st.st_dev),
            static_cast<quint64>(st.st_ino),
            static_cast<qint64>(st.st_size),
            static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            static_cast<qint64>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// The file that holds the values: the path itself, or the regular file that a
// symbolic link there points to when this user owns it. `usable` is false
// for a link to anything else; such a file is neither read nor replaced.
struct Target {
    QString path;
    bool usable = true;
    bool linked = false;
};

Target resolveTarget(const QString &path) {
    struct stat st {};
    if (::lstat(encoded(path).constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return {path, true, false};
    const QString target = QFileInfo(path).canonicalFilePath();
    struct stat t {};
    if (target.isEmpty() || ::lstat(encoded(target).constData(), &t) != 0 || !S_ISREG(t.st_mode) ||
        t.st_uid != ::geteuid())
        return {path, false, true};
    return {target, true, true};
}

// The settings folder, created private when missing. A folder that is a link
// the user made to a folder of their own is used as it is.
void prepareFolder(const QString &dir) {
    struct stat st {};
    if (::lstat(encoded(dir).constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        struct stat t {};
        if (::stat(encoded(dir).constData(), &t) != 0 || !S_ISDIR(t.st_mode) || t.st_uid != ::geteuid())
            throw core::FileError(core::FileError::SymbolicLink, QStringLiteral("refusing symbolic link %1").arg(dir));
        return;
    }
    core::ensurePrivateDirectory(dir);
}

enum class ReadResult { values, missing, unreadable };

ReadResult readValues(const QString &file, QJsonObject &out) {
    out = {};
    try {
        const QByteArray data = core::readFileLimited(file, kMaxDefaultsBytes);
        if (data.trimmed().isEmpty()) return ReadResult::values;
        out = core::parseObject(data);
        return ReadResult::values;
    } catch (const core::FileError &e) {
        return e.code() == ENOENT ? ReadResult::missing : ReadResult::unreadable;
    } catch (const Error &) {
        return ReadResult::unreadable;
    }
}

// Moves an unreadable settings file aside under a name of its own, so that
// writing new values never destroys what the user had. False when the file
// is still in place.
bool keepUnreadable(const QString &file) {
    const QString base = file + QStringLiteral(".unreadable-") +
                         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    for (int n = 1; n < 100; ++n) {
        const QString name = n == 1 ? base : base + QLatin1Char('-') + QString::number(n);
        if (::renameat2(AT_FDCWD, encoded(file).constData(), AT_FDCWD, encoded(name).constData(), RENAME_NOREPLACE) ==
            0) {
            ::chmod(encoded(name).constData(), 0600);
            return true;
        }
        if (errno == ENOENT) return true; // gone meanwhile: nothing left to keep
        if (errno != EEXIST) return false;
    }
    return false;
}

// An exclusive lock on "<file>.lock" for one read-modify-write of the file.
class FileLock {
  public:
    explicit FileLock(const QString &path) {
        fd_ = ::open(encoded(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) return; // a read-only folder: write unlocked, as before
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_); // closing releases the lock
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

  private:
    int fd_ = -1;
};

QJsonObject withChanges(QJsonObject base, const QHash<QString, std::optional<QJsonValue>> &changes) {
    for (auto it = changes.constBegin(); it != changes.constEnd(); ++it) {
        if (it.value())
            base.insert(it.key(), *it.value());
        else
            base.remove(it.key());
    }
    return base;
}

} // namespace

UserDefaults &UserDefaults::standard() {
    static UserDefaults defaults(defaultPath());
    return defaults;
}

UserDefaults::UserDefaults(QString path) : path_(std::move(path)) {}

UserDefaults::~UserDefaults() {
    std::lock_guard lock(mutex_);
    if (held_ && !pending_.isEmpty()) saveLocked();
}

void UserDefaults::holdWrites(bool held) {
    std::lock_guard lock(mutex_);
    if (held_ == held) return;
    held_ = held;
    if (!held_ && !pending_.isEmpty()) saveLocked();
}

QString UserDefaults::defaultPath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Tessaron/defaults.json");
}

void UserDefaults::readBaseLocked(const Stamp &stamp) const {
    const Target target = resolveTarget(path_);
    QJsonObject read;
    baseUnreadable_ = target.usable && readValues(target.path, read) == ReadResult::unreadable;
    base_ = read;
    stamp_ = stamp;
    loaded_ = true;
    values_ = withChanges(base_, pending_);
}

void UserDefaults::loadLocked() const {
    const Stamp now = stampOf(path_);
    if (loaded_ && now == stamp_) return;
    readBaseLocked(now);
}

void UserDefaults::saveLocked() {
    const Target target = resolveTarget(path_);
    if (!target.usable) return; // a link to something not ours: the values stay in memory
    try {
        if (!target.linked) prepareFolder(QFileInfo(path_).absolutePath());
        FileLock lock(path_ + QStringLiteral(".lock"));
        const Stamp now = stampOf(path_);
        if (now != stamp_ || !loaded_) readBaseLocked(now);
        if (baseUnreadable_) {
            if (!keepUnreadable(target.path)) return;
            baseUnreadable_ = false;
            base_ = {};
        }
        const QJsonObject merged = withChanges(base_, pending_);
        core::writeFileAtomically(target.path, QJsonDocument(merged).toJson(QJsonDocument::Indented));
        base_ = merged;
        pending_.clear();
        stamp_ = stampOf(path_);
        values_ = base_;
    } catch (const Error &) {
        // The values stay in memory and are written with the next change.
    }
}

void UserDefaults::reload() {
    std::lock_guard lock(mutex_);
    readBaseLocked(stampOf(path_));
}

std::optional<QJsonValue> UserDefaults::jsonValue(const QString &key) const {
    std::lock_guard lock(mutex_);
    loadLocked();
    auto it = values_.constFind(key);
    if (it == values_.constEnd()) return std::nullopt;
    return *it;
}

bool UserDefaults::contains(const QString &key) const {
    return jsonValue(key).has_value();
}

std::optional<bool> UserDefaults::boolValue(const QString &key) const {
    auto v = jsonValue(key);
    if (!v || !v->isBool()) return std::nullopt;
    return v->toBool();
}

std::optional<qint64> UserDefaults::integerValue(const QString &key) const {
    // Exact for stored integers; a number that is not one reads as absent.
    auto v = jsonValue(key);
    if (!v) return std::nullopt;
    return core::integerFromJson(*v);
}

std::optional<double> UserDefaults::doubleValue(const QString &key) const {
    auto v = jsonValue(key);
    if (!v || !v->isDouble()) return std::nullopt;
    return v->toDouble();
}

std::optional<QString> UserDefaults::stringValue(const QString &key) const {
    auto v = jsonValue(key);
    if (!v || !v->isString()) return std::nullopt;
    return v->toString();
}

std::optional<QStringList> UserDefaults::stringListValue(const QString &key) const {
    auto v = jsonValue(key);
    if (!v || !v->isArray()) return std::nullopt;
    QStringList out;
    for (const auto &item : v->toArray()) {
        if (!item.isString()) return std::nullopt;
        out << item.toString();
    }
    return out;
}

std::optional<QByteArray> UserDefaults::dataValue(const QString &key) const {
    auto v = jsonValue(key);
    if (!v || !v->isObject()) return std::nullopt;
    const QJsonValue encoded = v->toObject().value(kDataMarker);
    if (!encoded.isString()) return std::nullopt;
    auto decoded =
        QByteArray::fromBase64Encoding(encoded.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

void UserDefaults::set(const QString &key, const std::optional<QJsonValue> &value) {
    std::lock_guard lock(mutex_);
    loadLocked();
    // The file already says so: no write (launch writes several settings as they are).
    const bool same = value ? base_.contains(key) && base_.value(key) == *value : !base_.contains(key);
    if (same && pending_.isEmpty() && !baseUnreadable_ && loaded_) return;
    pending_.insert(key, value);
    values_ = withChanges(base_, pending_);
    if (!held_) saveLocked();
}

void UserDefaults::setBool(const QString &key, bool value) {
    set(key, QJsonValue(value));
}
void UserDefaults::setInteger(const QString &key, qint64 value) {
    set(key, QJsonValue(value)); // an integer, so values beyond 2^53 stay exact
}
void UserDefaults::setDouble(const QString &key, double value) {
    set(key, QJsonValue(value));
}
void UserDefaults::setString(const QString &key, const QString &value) {
    set(key, QJsonValue(value));
}
void UserDefaults::setStringList(const QString &key, const QStringList &value) {
    set(key, QJsonValue(QJsonArray::fromStringList(value)));
}
void UserDefaults::setData(const QString &key, const QByteArray &value) {
    set(key, QJsonValue(QJsonObject{{kDataMarker, QString::fromLatin1(value.toBase64())}}));
}
void UserDefaults::setJson(const QString &key, const QJsonValue &value) {
    set(key, QJsonValue(value));
}

void UserDefaults::remove(const QString &key) {
    {
        std::lock_guard lock(mutex_);
        loadLocked();
        if (!values_.contains(key)) return;
    }
    set(key, std::nullopt);
}

} // namespace tessaron::platform
