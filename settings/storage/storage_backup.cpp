#include "settings/storage/storage_backup.h"

#include "core/exact_json.h"
#include "core/files.h"
#include "core/json_coding.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <exception>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tessaron::StorageBackup {

namespace {

constexpr qint64 kChunk = 1048576;
const QString kManifestName = QStringLiteral("manifest.json");

core::FileError fileError(int code, const QString &what) {
    return core::FileError(code, what + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(code)));
}

void checkCancelled(const Handlers &handlers) {
    if (handlers.isCancelled && handlers.isCancelled()) throw Cancelled();
}

void reportPhase(const Handlers &handlers, Phase phase) {
    if (handlers.phase) handlers.phase(phase);
}

void reportProgress(const Handlers &handlers, double value) {
    if (handlers.progress) handlers.progress(value);
}

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd &operator=(Fd &&other) noexcept {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// Code-point order of two strings (QString compares UTF-16 units).
int compareCodePoints(const QString &a, const QString &b) {
    auto at = [](const QString &s, qsizetype &i) -> char32_t {
        const QChar c = s.at(i++);
        if (c.isHighSurrogate() && i < s.size() && s.at(i).isLowSurrogate())
            return QChar::surrogateToUcs4(c, s.at(i++));
        return c.unicode();
    };
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const char32_t x = at(a, i), y = at(b, j);
        if (x != y) return x < y ? -1 : 1;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

QString nfc(const QString &path) {
    return path.normalized(QString::NormalizationForm_C);
}

// Sorts paths by their NFC forms in code-point order; stable.
template <typename T, typename Key> void sortByPath(std::vector<T> &items, Key key) {
    std::vector<std::pair<QString, qsizetype>> keys;
    keys.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) keys.emplace_back(nfc(key(items[i])), qsizetype(i));
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto &x, const auto &y) { return compareCodePoints(x.first, y.first) < 0; });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (const auto &k : keys) sorted.push_back(std::move(items[size_t(k.second)]));
    items = std::move(sorted);
}

QStringList sortedPaths(QStringList paths) {
    std::vector<QString> v(paths.begin(), paths.end());
    sortByPath(v, [](const QString &s) { return s; });
    return QStringList(v.begin(), v.end());
}

bool isExistingReadableDirectory(const QString &path) {
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    return ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(native.constData(), R_OK | X_OK) == 0;
}

struct Listing {
    QString base;      // the folder with its links resolved
    QStringList files; // relative to base, sorted
    QStringList skipped;
};

// How the files of a folder may be linked.
enum class Links { refuse, skip, refuseHardLinks };

// Every regular file under `folder`. A link fails with unsafe unless `links`
// is skip, which records it instead; pipes, sockets and devices always fail.
// With refuseHardLinks a file with a second name fails too: in a backup it
// could be another name of any file its author could read, outside it.
// More than `cap` files fail with limit.
Listing regularFiles(const QString &folder, bool mustExist, Links links, qsizetype cap, const Handlers &handlers) {
    Listing listing;
    const QByteArray native = QFile::encodeName(folder);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        const int error = errno;
        if (!mustExist && error == ENOENT) return listing;
        throw fileError(error, folder);
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) throw Failure(Failure::unsafe, folder);
    char *resolved = ::realpath(native.constData(), nullptr);
    if (!resolved) throw fileError(errno, folder);
    listing.base = QFile::decodeName(resolved);
    ::free(resolved);

    QStringList pending{QString()};
    while (!pending.isEmpty()) {
        const QString relativeDir = pending.takeLast();
        const QString dirPath = relativeDir.isEmpty() ? listing.base : listing.base + QLatin1Char('/') + relativeDir;
        Fd dirFd(::open(QFile::encodeName(dirPath).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dirFd.get() < 0) {
            if (errno == ELOOP || errno == ENOTDIR) throw Failure(Failure::unsafe, dirPath);
            throw fileError(errno, dirPath);
        }
        DIR *dir = ::fdopendir(dirFd.get());
        if (!dir) throw fileError(errno, dirPath);
        dirFd.release();
        struct Closer {
            DIR *d;
            ~Closer() { ::closedir(d); }
        } closer{dir};
        errno = 0;
        while (dirent *item = ::readdir(dir)) {
            const QByteArray rawName(item->d_name);
            if (rawName == "." || rawName == "..") continue;
            checkCancelled(handlers);
            const QString name = QFile::decodeName(rawName);
            const QString relative = relativeDir.isEmpty() ? name : relativeDir + QLatin1Char('/') + name;
            // A name that does not survive decoding could not be opened again.
            if (QFile::encodeName(name) != rawName) throw Failure(Failure::unsafe, relative);
            struct stat itemStat {};
            if (::fstatat(::dirfd(dir), rawName.constData(), &itemStat, AT_SYMLINK_NOFOLLOW) != 0)
                throw fileError(errno, dirPath + QLatin1Char('/') + name);
            if (S_ISLNK(itemStat.st_mode)) {
                if (links != Links::skip) throw Failure(Failure::unsafe, relative);
                listing.skipped.append(relative);
            } else if (S_ISREG(itemStat.st_mode)) {
                if (links == Links::refuseHardLinks && itemStat.st_nlink != 1) throw Failure(Failure::unsafe, relative);
                if (listing.files.size() >= cap) throw Failure(Failure::limit);
                listing.files.append(relative);
            } else if (S_ISDIR(itemStat.st_mode)) {
                pending.append(relative);
            } else {
                throw Failure(Failure::unsafe, relative);
            }
            errno = 0;
        }
        if (errno != 0) throw fileError(errno, dirPath);
    }
    listing.files = sortedPaths(listing.files);
    listing.skipped = sortedPaths(listing.skipped);
    return listing;
}

// Opens base/relative for reading, refusing a link in any component below base
// and, with `singleName`, a file that has other names (a hard link).
Fd openBeneath(const QString &base, const QString &relative, bool singleName = false) {
    Fd current(::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.get() < 0) throw fileError(errno, base);
    const QStringList parts = relative.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const bool last = i == parts.size() - 1;
        const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
        Fd next(::openat(current.get(), QFile::encodeName(parts[i]).constData(), flags));
        if (next.get() < 0) {
            if (errno == ELOOP || (errno == ENOTDIR && !last)) throw Failure(Failure::unsafe, relative);
            throw fileError(errno, base + QLatin1Char('/') + relative);
        }
        current = std::move(next);
    }
    struct stat st {};
    if (::fstat(current.get(), &st) != 0) throw fileError(errno, relative);
    if (!S_ISREG(st.st_mode) || (singleName && st.st_nlink != 1)) throw Failure(Failure::unsafe, relative);
    // Opened non-blocking so a pipe swapped in cannot hang the open; reads block again.
    ::fcntl(current.get(), F_SETFL, ::fcntl(current.get(), F_GETFL) & ~O_NONBLOCK);
    return current;
}

// Names already written into one new folder, keyed as a file system that
// folds case and Unicode forms would see them, so a second name it holds as
// the same file is told with both names instead of replacing the first.
using WrittenNames = QHash<QString, QString>;

QString foldedName(const QString &path) {
    return nfc(path).toCaseFolded();
}

// What creating `relative` in `base` met, as the sentence that names it.
[[noreturn]] void createFailed(int error, const QString &base, const QString &relative, const WrittenNames &written) {
    if (error == EEXIST) {
        const QString earlier = written.value(foldedName(relative));
        throw Failure::naming(Failure::nameClash, {earlier.isEmpty() ? relative : earlier, relative});
    }
    // FAT and exFAT refuse names with : * ? " < > | or a trailing dot or
    // space, some drivers any letter beyond ASCII: the kernel says EINVAL,
    // FUSE drivers EPERM (a permission a new folder of ours always grants)
    // or, exfat-fuse, ENOENT for a name in a folder that is open here.
    if (error == EINVAL || error == EILSEQ || error == EPERM || error == ENOENT)
        throw Failure::naming(Failure::nameRefused, {relative});
    if (error == ENOSPC) {
        struct statvfs vfs {};
        if (::statvfs(QFile::encodeName(base).constData(), &vfs) == 0 && vfs.f_files > 0 && vfs.f_favail == 0)
            throw Failure::naming(Failure::noFileEntries, {QFileInfo(base).absolutePath()}); // the chosen folder
    }
    throw fileError(error, base + QLatin1Char('/') + relative);
}

// Creates base/relative as a new 0600 file, making missing 0700 folders; no
// component may be a link, and an existing file is never opened: every run
// writes into a folder of its own, so a name taken there is a clash.
Fd createBeneath(const QString &base, const QString &relative, WrittenNames &written) {
    Fd current(::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (current.get() < 0) throw fileError(errno, base);
    const QStringList parts = relative.split(QLatin1Char('/'));
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QByteArray name = QFile::encodeName(parts[i]);
        const QString folder = parts.mid(0, i + 1).join(QLatin1Char('/'));
        if (::mkdirat(current.get(), name.constData(), 0700) != 0 && errno != EEXIST)
            createFailed(errno, base, folder, written);
        Fd next(::openat(current.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // A file there under another case of the folder's name.
        if (next.get() < 0 && errno == ENOTDIR) createFailed(EEXIST, base, folder, written);
        if (next.get() < 0) throw fileError(errno, base + QLatin1Char('/') + relative);
        ::fchmod(next.get(), 0700);
        current = std::move(next);
        if (!written.contains(foldedName(folder))) written.insert(foldedName(folder), folder);
    }
    Fd target(::openat(current.get(), QFile::encodeName(parts.last()).constData(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (target.get() < 0) createFailed(errno, base, relative, written);
    ::fchmod(target.get(), 0600);
    written.insert(foldedName(relative), relative);
    return target;
}

qint64 readSome(int fd, char *buffer, qint64 size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size_t(size));
        if (n >= 0) return n;
        if (errno != EINTR) throw fileError(errno, QStringLiteral("read"));
    }
}

void writeAll(int fd, const char *data, qint64 size) {
    if (!core::writeAll(fd, data, size)) throw fileError(errno, QStringLiteral("write"));
}

// Size and digest of base/relative. Reading stops once more than `bound`
// bytes came (a file larger than expected cannot match anyway).
std::pair<qint64, QString> hashFile(const QString &base, const QString &relative, const Handlers &handlers,
                                    qint64 bound = -1) {
    Fd fd = openBeneath(base, relative);
    QCryptographicHash digest(QCryptographicHash::Sha256);
    checkCancelled(handlers);
    QByteArray buffer(kChunk, Qt::Uninitialized);
    qint64 size = 0;
    for (;;) {
        const qint64 n = readSome(fd.get(), buffer.data(), kChunk);
        if (n == 0) break;
        digest.addData(QByteArrayView(buffer.constData(), n));
        size += n;
        checkCancelled(handlers);
        if (bound >= 0 && size > bound) break;
    }
    return {size, QString::fromLatin1(digest.result().toHex())};
}

// The same for a file just written into a new folder: one its disk cannot
// find again by the name it took (exfat-fuse takes : and ? and then answers
// that no such file is there) is a name that disk cannot hold.
std::pair<qint64, QString> hashWritten(const QString &base, const QString &relative, const Handlers &handlers,
                                       qint64 bound) {
    try {
        return hashFile(base, relative, handlers, bound);
    } catch (const core::FileError &error) {
        if (error.code() == ENOENT) throw Failure::naming(Failure::nameRefused, {relative});
        throw;
    }
}

struct CopyRun {
    qint64 copied = 0;
    qint64 total = 1;
    double ceiling = 0.9;
};

// Copies base/relative into target/relative; a source longer than `bound`
// stops the copy early (it cannot match its entry).
void copyFile(const QString &sourceBase, const QString &sourceRelative, const QString &targetBase,
              const QString &relative, qint64 bound, CopyRun &run, const Handlers &handlers, WrittenNames &names,
              bool singleName = false) {
    Fd source = openBeneath(sourceBase, sourceRelative, singleName);
    Fd target = createBeneath(targetBase, relative, names);
    checkCancelled(handlers);
    QByteArray buffer(kChunk, Qt::Uninitialized);
    qint64 written = 0;
    for (;;) {
        const qint64 n = readSome(source.get(), buffer.data(), kChunk);
        if (n == 0) break;
        writeAll(target.get(), buffer.constData(), n);
        written += n;
        run.copied += n;
        reportProgress(handlers, std::min(double(run.copied) * run.ceiling / double(run.total), run.ceiling));
        checkCancelled(handlers);
        if (written > bound) break;
    }
    if (::fsync(target.get()) != 0) throw fileError(errno, relative);
    const int fd = target.release();
    if (::close(fd) != 0) throw fileError(errno, relative);
}

void ensureFreeSpace(const std::vector<File> &files, const QString &destination) {
    qint64 need = kChunk;
    for (const File &f : files) need += f.size;
    struct statvfs vfs {};
    if (::statvfs(QFile::encodeName(destination).constData(), &vfs) != 0) return;
    const unsigned long long available = (unsigned long long)vfs.f_bavail * vfs.f_frsize;
    if ((unsigned long long)need > available) throw core::FileError(ENOSPC, QStringLiteral("not enough free space"));
}

QString makeFolder(const QString &destination, const QString &name) {
    const QString folder = QDir(destination).filePath(name);
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0) throw fileError(errno, folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return folder;
}

QString makeRunFolder(const QString &destination, const QString &prefix) {
    return makeFolder(destination, prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}

Listing listRoot(const Root &root, qsizetype cap, const Handlers &handlers) {
    if (root.selectedLibrary && !isExistingReadableDirectory(*root.selectedLibrary))
        throw Failure(Failure::externalUnavailable);
    try {
        return regularFiles(root.url, root.selectedLibrary.has_value(), root.skipsLinks ? Links::skip : Links::refuse,
                            cap, handlers);
    } catch (const core::FileError &error) {
        if (root.name == QLatin1String("external-knowledge") && (error.code() == ENOENT || error.code() == EACCES))
            throw Failure(Failure::externalUnavailable);
        throw;
    }
}

struct Scan {
    std::vector<File> files;
    QHash<QString, QString> bases; // root name -> resolved folder
    QStringList skipped;
};

Scan scan(const std::vector<Root> &roots, int maxFiles, const Handlers &handlers) {
    Scan result;
    for (const Root &root : roots) {
        if (!isSafeRelativePath(root.name) || root.name.contains(QLatin1Char('/')))
            throw Failure(Failure::unsafe, root.name);
        const Listing listing = listRoot(root, qsizetype(maxFiles) + 1, handlers);
        for (const QString &s : listing.skipped) result.skipped.append(root.name + QLatin1Char('/') + s);
        const QString &rootBase = listing.base;
        result.bases.insert(root.name, rootBase);
        for (const QString &inside : listing.files) {
            if (result.files.size() >= size_t(maxFiles)) throw Failure(Failure::limit);
            const QString path = root.name + QLatin1Char('/') + inside;
            if (!isSafeRelativePath(path)) throw Failure(Failure::unsafe, path);
            checkCancelled(handlers);
            const auto [size, sha] = hashFile(rootBase, inside, handlers);
            result.files.push_back(File{path, size, sha});
        }
    }
    sortByPath(result.files, [](const File &f) { return f.path; });
    return result;
}

Manifest decodeManifest(const QByteArray &data) {
    const QJsonObject object = core::parseObject(data);
    Manifest manifest;
    manifest.version =
        int(std::clamp<qint64>(core::requireInteger(object, QStringLiteral("version")), INT_MIN, INT_MAX));
    manifest.created = core::fromReferenceSeconds(core::requireDouble(object, QStringLiteral("created")));
    const QJsonArray files = core::requireArray(object, QStringLiteral("files"));
    manifest.files.reserve(size_t(files.size()));
    for (const QJsonValue &value : files) {
        if (!value.isObject()) throw core::JsonError(core::JsonError::BadValue, QStringLiteral("files"));
        const QJsonObject entry = value.toObject();
        manifest.files.push_back(File{core::requireString(entry, QStringLiteral("path")),
                                      core::requireInteger(entry, QStringLiteral("size")),
                                      core::requireString(entry, QStringLiteral("sha256"))});
    }
    const QJsonValue excluded = object.value(QStringLiteral("excludedRoots"));
    if (!excluded.isUndefined() && !excluded.isNull()) {
        if (!excluded.isArray()) throw core::JsonError(core::JsonError::BadValue, QStringLiteral("excludedRoots"));
        QStringList names;
        for (const QJsonValue &v : excluded.toArray()) {
            if (!v.isString()) throw core::JsonError(core::JsonError::BadValue, QStringLiteral("excludedRoots"));
            names.append(v.toString());
        }
        manifest.excludedRoots = names;
    }
    return manifest;
}

} // namespace

Failure::Failure(Case c, const QString &detail)
    : Error(QStringLiteral("StorageBackup.Failure"), int(c),
            detail.isEmpty() ? QStringLiteral("storage backup") : detail),
      case_(c) {}

Failure Failure::naming(Case c, const QStringList &names) {
    Failure failure(c, names.join(QLatin1Char(' ')));
    failure.names_ = names;
    return failure;
}

Failure Failure::damagedBackup(const QString &detail) {
    Failure failure(unsafe, detail);
    failure.inBackup_ = true;
    return failure;
}

std::optional<QString> Failure::errorDescription() const {
    switch (case_) {
    case unsafe:
        return L10n::settings(inBackup_ ? SettingsUIKey::experience_backupDamaged
                                        : SettingsUIKey::experience_backupUnsafe);
    case changed:
        return L10n::settings(SettingsUIKey::experience_backupChanged);
    case invalid:
        return L10n::settings(SettingsUIKey::experience_backupInvalid);
    case limit:
        return L10n::settings(SettingsUIKey::reliability_backupLimit);
    case externalUnavailable:
        return L10n::settings(SettingsUIKey::reliability_backupLocalNotice);
    case nameClash:
        return L10n::settings(SettingsUIKey::experience_copyNameClash,
                              {names_.value(0, message()), names_.value(1, message())});
    case nameRefused:
        return L10n::settings(SettingsUIKey::experience_copyNameRefused, {names_.value(0, message())});
    case noFileEntries:
        return L10n::settings(SettingsUIKey::experience_copyNoFileEntries, {names_.value(0, message())});
    case renameLoses:
        return L10n::settings(SettingsUIKey::experience_restoreRenameLoses, {names_.value(0, message())});
    }
    return std::nullopt;
}

QString canonicalPath(const QString &path) {
    if (path.isEmpty()) return path;
    if (char *resolved = ::realpath(QFile::encodeName(path).constData(), nullptr)) {
        const QString result = QFile::decodeName(resolved);
        ::free(resolved);
        return result;
    }
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return trimmed;
    const QString parent = slash == 0 ? QStringLiteral("/") : trimmed.left(slash);
    if (parent == trimmed) return trimmed;
    const QString canonicalParent = canonicalPath(parent);
    return (canonicalParent.endsWith(QLatin1Char('/')) ? canonicalParent : canonicalParent + QLatin1Char('/')) +
           trimmed.mid(slash + 1);
}

bool isInside(const QString &child, const QString &parent) {
    if (child == parent) return true;
    const QString prefix = parent.endsWith(QLatin1Char('/')) ? parent : parent + QLatin1Char('/');
    return child.startsWith(prefix);
}

bool isSafeRelativePath(const QString &path) {
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\')) ||
        path.contains(QChar(0)))
        return false;
    for (const QString &component : path.split(QLatin1Char('/'))) {
        if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String("..")) return false;
    }
    return true;
}

bool isFileManagerLitter(const QString &relativePath) {
    const QString name = relativePath.section(QLatin1Char('/'), -1);
    return name == QLatin1String(".directory") || name == QLatin1String(".DS_Store") ||
           name == QLatin1String("Thumbs.db");
}

std::vector<Root> roots(const QString &dataFolder, const std::optional<QString> &externalLibrary) {
    const QDir data(QDir::cleanPath(dataFolder));
    QDir beside(data);
    beside.cdUp();
    const QString tovik = beside.filePath(QStringLiteral("Tovik"));
    std::vector<Root> list;
    for (const char *name : {"library", "Knowledge", "workspace", "cards", "chat", "content-drafts", "image-projects",
                             "knowledge-trash", "skills"})
        list.push_back(Root{QString::fromLatin1(name), data.filePath(QString::fromLatin1(name)), std::nullopt});
    list.push_back(Root{QStringLiteral("recordings"), tovik + QStringLiteral("/Recordings"), std::nullopt});
    list.push_back(Root{QStringLiteral("video-stickers"), tovik + QStringLiteral("/VideoStickers"), std::nullopt});
    list[1].skipsLinks = true;
    if (!externalLibrary) return list;
    const QString library = canonicalPath(*externalLibrary);
    for (Root &root : list) {
        if (isInside(library, canonicalPath(root.url))) {
            root.selectedLibrary = *externalLibrary;
            return list;
        }
    }
    list.push_back(Root{QStringLiteral("external-knowledge"), *externalLibrary, *externalLibrary, true});
    return list;
}

QStringList listFiles(const Root &root, QStringList *skipped) {
    const Listing listing = listRoot(root, std::numeric_limits<qsizetype>::max() / 2, Handlers{});
    if (skipped) *skipped = listing.skipped;
    QStringList absolute;
    absolute.reserve(listing.files.size());
    for (const QString &f : listing.files) absolute.append(listing.base + QLatin1Char('/') + f);
    return absolute;
}

void validateManifest(const Manifest &manifest, int maxFiles) {
    if (manifest.files.size() > size_t(maxFiles)) throw Failure(Failure::limit);
    if (manifest.version != 1) throw Failure(Failure::invalid, QStringLiteral("version"));
    QSet<QString> seen;
    seen.reserve(qsizetype(manifest.files.size()));
    for (const File &f : manifest.files) {
        const QString key = nfc(f.path);
        if (seen.contains(key)) throw Failure(Failure::invalid, f.path);
        seen.insert(key);
    }
    for (const File &f : manifest.files) {
        if (!isSafeRelativePath(f.path) || f.path == kManifestName || f.size < 0 || f.sha256.size() != 64)
            throw Failure(Failure::invalid, f.path);
        for (QChar c : f.sha256)
            if (!std::isxdigit(c.unicode() < 128 ? int(c.unicode()) : 0)) throw Failure(Failure::invalid, f.path);
    }
}

QByteArray encodeManifest(const Manifest &manifest, int maxFiles, qint64 maxBytes) {
    validateManifest(manifest, maxFiles);
    using core::ExactJson;
    std::vector<ExactJson> files;
    files.reserve(manifest.files.size());
    for (const File &f : manifest.files)
        files.push_back(ExactJson::object({{QStringLiteral("path"), ExactJson(f.path)},
                                           {QStringLiteral("size"), ExactJson(f.size)},
                                           {QStringLiteral("sha256"), ExactJson(f.sha256)}}));
    ExactJson object =
        ExactJson::object({{QStringLiteral("version"), ExactJson(manifest.version)},
                           {QStringLiteral("created"), ExactJson(core::toReferenceSeconds(manifest.created))},
                           {QStringLiteral("files"), ExactJson::array(std::move(files))}});
    if (manifest.excludedRoots && !manifest.excludedRoots->isEmpty()) {
        std::vector<ExactJson> names;
        for (const QString &n : *manifest.excludedRoots) names.emplace_back(n);
        object.insert(QStringLiteral("excludedRoots"), ExactJson::array(std::move(names)));
    }
    const QByteArray encoded = core::writeExactJson(object);
    if (encoded.size() >= maxBytes) throw Failure(Failure::limit);
    return encoded;
}

Manifest readManifest(const QString &backupFolder, int maxFiles, qint64 maxBytes) {
    const QString path = QDir(backupFolder).filePath(kManifestName);
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        // A folder without a manifest is no backup of ours.
        if (errno == ENOENT) throw Failure(Failure::invalid, path);
        throw fileError(errno, path);
    }
    if (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode) || st.st_size >= maxBytes) throw Failure(Failure::invalid, path);
    Manifest manifest;
    try {
        manifest = decodeManifest(core::readFileLimited(path, maxBytes - 1));
    } catch (const core::JsonError &error) {
        // A manifest that is no manifest of ours: the folder is no valid backup.
        throw Failure(Failure::invalid, error.message());
    }
    validateManifest(manifest, maxFiles);
    return manifest;
}

std::vector<RestoredCategory> categories(const Manifest &manifest) {
    std::vector<RestoredCategory> rows;
    QHash<QString, size_t> index;
    for (const File &f : manifest.files) {
        QString id;
        for (const QString &part : f.path.split(QLatin1Char('/')))
            if (!part.isEmpty()) {
                id = part;
                break;
            }
        auto it = index.find(id);
        if (it == index.end()) {
            it = index.insert(id, rows.size());
            rows.push_back(RestoredCategory{id, 0, 0});
        }
        rows[*it].files += 1;
        rows[*it].bytes += f.size;
    }
    std::sort(rows.begin(), rows.end(),
              [](const RestoredCategory &a, const RestoredCategory &b) { return compareCodePoints(a.id, b.id) < 0; });
    return rows;
}

BackupResult backup(const std::vector<Root> &roots, const QString &destination, const QStringList &excludedRoots,
                    int maxFiles, qint64 maxManifestBytes, const Handlers &handlers) {
    const QString target = canonicalPath(destination);
    QSet<QString> names;
    for (const Root &root : roots) {
        if (isInside(target, canonicalPath(root.url))) throw Failure(Failure::unsafe, destination);
    }
    for (const Root &root : roots) {
        if (names.contains(root.name)) throw Failure(Failure::unsafe, root.name);
        names.insert(root.name);
    }
    const QString folder = makeRunFolder(destination, QStringLiteral("Tessaron-Backup-"));
    try {
        reportPhase(handlers, Phase::scanning);
        const Scan first = scan(roots, maxFiles, handlers);
        Manifest manifest;
        manifest.created = QDateTime::currentDateTimeUtc();
        manifest.files = first.files;
        if (!excludedRoots.isEmpty()) manifest.excludedRoots = excludedRoots;
        const QByteArray encoded = encodeManifest(manifest, maxFiles, maxManifestBytes);
        ensureFreeSpace(first.files, destination);

        reportPhase(handlers, Phase::copying);
        CopyRun run;
        run.ceiling = 0.9;
        run.total = 0;
        for (const File &f : first.files) run.total += f.size;
        run.total = std::max<qint64>(run.total, 1);
        WrittenNames written;
        for (const File &f : first.files) {
            checkCancelled(handlers);
            const qsizetype slash = f.path.indexOf(QLatin1Char('/'));
            const QString rootName = f.path.left(slash);
            if (slash < 0 || !first.bases.contains(rootName)) throw Failure(Failure::invalid, f.path);
            copyFile(first.bases.value(rootName), f.path.mid(slash + 1), folder, f.path, f.size, run, handlers,
                     written);
            const auto [size, sha] = hashWritten(folder, f.path, handlers, f.size);
            if (size != f.size || sha != f.sha256) throw Failure(Failure::changed, f.path);
        }

        reportPhase(handlers, Phase::verifying);
        reportProgress(handlers, 0.9);
        const Scan second = scan(roots, maxFiles, handlers);
        if (second.files != first.files) throw Failure(Failure::changed);

        checkCancelled(handlers);
        core::writeFileAtomically(QDir(folder).filePath(kManifestName), encoded);
        checkCancelled(handlers);
        reportProgress(handlers, 1.0);
        return BackupResult{folder, first.skipped};
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        core::removeTree(folder);
        try {
            std::rethrow_exception(failure);
        } catch (const Cancelled &) {
            throw;
        } catch (...) {
            for (const Root &root : roots)
                if (root.selectedLibrary && !isExistingReadableDirectory(*root.selectedLibrary))
                    throw Failure(Failure::externalUnavailable);
            throw;
        }
    }
}

namespace {

// Restores of this process carry this mark in the ledger; a start removes
// only the folders of others that no longer run (a process that was killed).
const QString &ledgerMark() {
    static const QString mark = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return mark;
}

std::mutex &ledgerMutex() {
    static std::mutex mutex;
    return mutex;
}

// Beside the ledger, in the data folder every copy of the program on this
// home shares (runtime folders differ between sessions): while a copy has
// restores running it holds a lock file of its own, so another copy's start
// tells its running restores from killed ones. Every change of the ledger
// and of those files happens under the ledger's own lock.
QString lockPath(const QString &ledger, const QString &mark) {
    return ledger + QLatin1Char('-') + mark + QStringLiteral(".lock");
}

bool isMark(const QString &mark) {
    return !QUuid::fromString(mark).isNull();
}

// The ledger's lock, across copies of the program: a second copy waits here.
class LedgerLock {
  public:
    explicit LedgerLock(const QString &ledger) {
        if (ledger.isEmpty()) return;
        fd_ = ::open(QFile::encodeName(ledger + QStringLiteral(".lock")).constData(),
                     O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~LedgerLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    LedgerLock(const LedgerLock &) = delete;
    LedgerLock &operator=(const LedgerLock &) = delete;

  private:
    int fd_ = -1;
};

// This copy's running restores per ledger, and the lock file held for them.
struct Running {
    int count = 0;
    int fd = -1;
};

QHash<QString, Running> &running() {
    static QHash<QString, Running> restores;
    return restores;
}

void restoreBegins(const QString &ledger) {
    Running &own = running()[ledger];
    if (own.count++ > 0 && own.fd >= 0) return;
    const QByteArray path = QFile::encodeName(lockPath(ledger, ledgerMark()));
    own.fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (own.fd >= 0 && ::flock(own.fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(own.fd);
        own.fd = -1;
    }
}

void restoreEnds(const QString &ledger) {
    Running &own = running()[ledger];
    if (--own.count > 0) return;
    if (own.fd >= 0) {
        ::unlink(QFile::encodeName(lockPath(ledger, ledgerMark())).constData());
        ::close(own.fd);
    }
    running().remove(ledger);
}

// Whether the copy of the program that wrote `mark` still runs a restore:
// its lock is held. The lock of one that was killed is taken here and kept
// in `taken` while its lines are settled.
bool stillRuns(const QString &ledger, const QString &mark, QHash<QString, int> &taken) {
    if (taken.contains(mark)) return false;
    const int fd =
        ::open(QFile::encodeName(lockPath(ledger, mark)).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        taken.insert(mark, -1);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return true;
    }
    taken.insert(mark, fd);
    return false;
}

QStringList readLedger(const QString &ledger) {
    QFile file(ledger);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.read(1 << 20)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void writeLedger(const QString &ledger, const QStringList &lines) {
    try {
        if (lines.isEmpty())
            QFile::remove(ledger);
        else
            core::writeFileAtomically(ledger, (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    } catch (const std::exception &) {
        // The note is a help for the next start; the restore itself goes on.
    }
}

// Which folder a path is: its device and inode, as "@device:inode".
QString folderIdentity(const QString &path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return QLatin1Char('@') + QString::number(quint64(st.st_dev)) + QLatin1Char(':') +
           QString::number(quint64(st.st_ino));
}

// A ledger line: "mark\t@device:inode\tfolder", the identity being that of
// the folder the restore was made in; earlier lines were "mark\tfolder".
struct LedgerLine {
    QString mark, destination, folder;
};

std::optional<LedgerLine> parseLine(const QString &line) {
    const qsizetype tab = line.indexOf(QLatin1Char('\t'));
    if (tab < 0) return std::nullopt;
    LedgerLine parsed{line.left(tab), {}, line.mid(tab + 1)};
    if (parsed.folder.startsWith(QLatin1Char('@'))) {
        const qsizetype next = parsed.folder.indexOf(QLatin1Char('\t'));
        if (next < 0) return std::nullopt;
        parsed.destination = parsed.folder.left(next);
        parsed.folder = parsed.folder.mid(next + 1);
    }
    return parsed;
}

QString ledgerLine(const QString &folder, const QString &destination) {
    const QString identity = folderIdentity(destination);
    return ledgerMark() + QLatin1Char('\t') + (identity.isEmpty() ? QString() : identity + QLatin1Char('\t')) + folder;
}

void noteUnfinished(const QString &ledger, const QString &line, bool add) {
    if (ledger.isEmpty()) return;
    const std::lock_guard guard(ledgerMutex());
    const LedgerLock shared(ledger);
    if (add) restoreBegins(ledger);
    QStringList lines = readLedger(ledger);
    lines.removeAll(line);
    if (add) lines.append(line);
    writeLedger(ledger, lines);
    if (!add) restoreEnds(ledger);
}

bool isUnfinishedName(const QString &name) {
    static const QRegularExpression pattern(
        QStringLiteral("^Tessaron-Restore-Unfinished-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return pattern.match(name).hasMatch();
}

// Whether a folder renamed in `folder` keeps what it holds: some FUSE
// drivers (fusefat) rename a folder as an empty one, which would lose a
// whole restore at its last step.
bool renameKeepsContents(const QString &folder) {
    const QString from = QDir(folder).filePath(QStringLiteral(".rename-check"));
    const QString to = QDir(folder).filePath(QStringLiteral(".rename-checked"));
    bool kept = false;
    if (::mkdir(QFile::encodeName(from).constData(), 0700) == 0) {
        Fd probe(::open(QFile::encodeName(from + QStringLiteral("/kept")).constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (probe.get() >= 0 && ::write(probe.get(), "k", 1) == 1 &&
            ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) {
            struct stat st {};
            kept = ::lstat(QFile::encodeName(to + QStringLiteral("/kept")).constData(), &st) == 0 && st.st_size == 1;
        }
    }
    core::removeTree(from);
    core::removeTree(to);
    return kept;
}

// Names the finished folder without replacing anything. FUSE file systems
// (bindfs, exfat-fuse, fusefat, sshfs) refuse RENAME_NOREPLACE with EINVAL;
// there the name, a fresh UUID's, is checked free and then taken by a plain
// rename, which for a folder also refuses a non-empty one in its place.
void renameWithoutReplacing(const QString &from, const QString &to) {
    const QByteArray source = QFile::encodeName(from), target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) return;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) throw fileError(errno, to);
    struct stat st {};
    if (::lstat(target.constData(), &st) == 0) throw fileError(EEXIST, to);
    if (errno != ENOENT) throw fileError(errno, to);
    if (::rename(source.constData(), target.constData()) != 0) throw fileError(errno, to);
}

} // namespace

void removeUnfinishedRestores(const QString &ledger) {
    const std::lock_guard guard(ledgerMutex());
    const LedgerLock shared(ledger);
    QStringList kept;
    QHash<QString, int> ended;
    for (const QString &line : readLedger(ledger)) {
        const auto parsed = parseLine(line);
        if (!parsed) continue;
        const QString &folder = parsed->folder;
        if (parsed->mark == ledgerMark() || (isMark(parsed->mark) && stillRuns(ledger, parsed->mark, ended))) {
            kept.append(line);
            continue;
        }
        const QFileInfo info(folder);
        // Only a folder of our own making, under its unfinished name.
        if (!info.isAbsolute() || !isUnfinishedName(info.fileName())) continue;
        struct stat st {};
        if (::lstat(QFile::encodeName(folder).constData(), &st) != 0) {
            // Gone for good only where the folder it was made in is still
            // there as the same folder; else its disk is away (unplugged, or
            // another one mounted there) and it is tried again.
            if (errno != ENOENT || parsed->destination.isEmpty() ||
                folderIdentity(info.absolutePath()) != parsed->destination)
                kept.append(line);
            continue;
        }
        // Its own UUID name says it is ours, whatever owner the disk shows.
        if (!S_ISDIR(st.st_mode)) continue;
        if (!core::removeTree(folder)) kept.append(line);
    }
    // Lines of folders that can never be settled do not pile up.
    while (kept.size() > 64) kept.removeFirst();
    writeLedger(ledger, kept);
    for (auto it = ended.cbegin(); it != ended.cend(); ++it) {
        const bool left = std::any_of(kept.cbegin(), kept.cend(), [&](const QString &line) {
            const auto parsed = parseLine(line);
            return parsed && parsed->mark == it.key();
        });
        if (!left && isMark(it.key())) ::unlink(QFile::encodeName(lockPath(ledger, it.key())).constData());
        if (it.value() >= 0) ::close(it.value());
    }
}

QString restore(const QString &backupFolder, const QString &destination, int maxFiles, qint64 maxManifestBytes,
                const Handlers &handlers, const QString &ledger) {
    const QString backupCanonical = canonicalPath(backupFolder);
    if (isInside(canonicalPath(destination), backupCanonical)) throw Failure(Failure::unsafe, destination);
    Listing listing;
    try {
        listing = regularFiles(backupFolder, false, Links::refuseHardLinks, qsizetype(maxFiles) * 2 + 2, handlers);
    } catch (const Failure &failure) {
        // No backup of ours holds a link, a device or a pipe.
        if (failure.kind() == Failure::unsafe) throw Failure::damagedBackup(failure.message());
        throw;
    }
    const QString base = listing.base.isEmpty() ? backupCanonical : listing.base;

    reportPhase(handlers, Phase::scanning);
    const Manifest manifest = readManifest(base, maxFiles, maxManifestBytes);

    QSet<QString> expected;
    expected.reserve(qsizetype(manifest.files.size()) + 1);
    for (const File &f : manifest.files) expected.insert(nfc(f.path));
    expected.insert(kManifestName);
    // A backup copied through a disk or a system that writes names in
    // another Unicode form (NFD) holds the manifest's files under those names.
    QHash<QString, QString> onDisk;
    for (const QString &relative : listing.files) {
        const QString key = nfc(relative);
        if (!expected.contains(key) && isFileManagerLitter(relative)) continue;
        onDisk.insert(key, relative);
    }
    if (QSet<QString>(onDisk.keyBegin(), onDisk.keyEnd()) != expected)
        throw Failure(Failure::invalid, QStringLiteral("files differ from the manifest"));
    auto sourceOf = [&](const File &f) { return onDisk.value(nfc(f.path)); };
    // A size the file does not have makes the backup invalid, before any
    // space is asked for it.
    for (const File &f : manifest.files) {
        struct stat st {};
        const QString path = base + QLatin1Char('/') + sourceOf(f);
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) throw fileError(errno, path);
        if (qint64(st.st_size) != f.size) throw Failure(Failure::invalid, f.path);
    }

    ensureFreeSpace(manifest.files, destination);
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString unfinished = makeFolder(destination, unfinishedRestorePrefix + uuid);
    const QString line = ledgerLine(unfinished, destination);
    noteUnfinished(ledger, line, true);
    try {
        if (!renameKeepsContents(unfinished)) throw Failure::naming(Failure::renameLoses, {destination});
        reportPhase(handlers, Phase::copying);
        CopyRun run;
        run.ceiling = 0.95;
        run.total = 0;
        for (const File &f : manifest.files) run.total += f.size;
        run.total = std::max<qint64>(run.total, 1);
        WrittenNames written;
        for (const File &f : manifest.files) {
            checkCancelled(handlers);
            try {
                copyFile(base, sourceOf(f), unfinished, f.path, f.size, run, handlers, written, true);
            } catch (const Failure &failure) {
                if (failure.kind() == Failure::unsafe) throw Failure::damagedBackup(failure.message());
                throw;
            }
            const auto [size, sha] = hashWritten(unfinished, f.path, handlers, f.size);
            if (size != f.size || sha != f.sha256) throw Failure(Failure::invalid, f.path);
        }
        checkCancelled(handlers);
        // Every file is in and checked: only now does the folder get the
        // name of a finished restore.
        const QString folder = QDir(destination).filePath(restoredPrefix + uuid);
        {
            Fd self(::open(QFile::encodeName(unfinished).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (self.get() >= 0) ::fsync(self.get());
        }
        renameWithoutReplacing(unfinished, folder);
        // Checked where it now is: a folder is only called restored with
        // every file in it.
        for (const File &f : manifest.files) {
            struct stat st {};
            const QString path = folder + QLatin1Char('/') + f.path;
            if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || qint64(st.st_size) != f.size) {
                core::removeTree(folder);
                throw Failure::naming(Failure::renameLoses, {destination});
            }
        }
        {
            Fd parent(::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (parent.get() >= 0) ::fsync(parent.get());
        }
        noteUnfinished(ledger, line, false);
        reportProgress(handlers, 1.0);
        return folder;
    } catch (...) {
        core::removeTree(unfinished);
        noteUnfinished(ledger, line, false);
        throw;
    }
}

} // namespace tessaron::StorageBackup
