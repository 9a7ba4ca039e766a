#include "vault/store/vault_store.h"

#include "vault/store/chunk_pipeline.h"
#include "vault/store/sealed_file.h"
#include "vault/store/sealed_image.h"
#include "vault/store/secret_bytes.h"
#include "vault/store/vault_authentication.h"
#include "vault/store/vault_crypto.h"
#include "vault/store/vault_error.h"
#include "vault/store/vault_files.h"
#include "vault/store/vault_header.h"
#include "vault/store/vault_password_policy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tessaron::vault {

namespace {

const QString kStateFile = QStringLiteral("vault.state");
// Folders where an export had to use a named temporary (no unnamed files there).
const QString kExportFoldersFile = QStringLiteral(".export-folders");

[[noreturn]] void fail(VaultError::Kind kind, const char *why) {
    throw VaultError(kind, QString::fromLatin1(why));
}

void checkStop(const std::stop_token &stop) {
    if (stop.stop_requested()) throw VaultCancelled();
}

QByteArray bytesOf(const SecretBytes &s) {
    return QByteArray(reinterpret_cast<const char *>(s.data()), qsizetype(s.size()));
}

void zero(QByteArray &bytes) {
    if (!bytes.isEmpty()) vault::wipe(bytes.data(), std::size_t(bytes.size()));
}

// Standardised: absolute, "." and ".." resolved, links left alone.
QString standardised(const QString &path) {
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

bool somethingAt(const QString &path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

int openDirectoryNoLinks(const QString &path) {
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    return int(::syscall(SYS_openat2, AT_FDCWD, QFile::encodeName(path).constData(), &how, sizeof how));
}

std::optional<QString> realPath(const QString &path) {
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved)) return std::nullopt;
    return QFile::decodeName(resolved);
}

QStringList directoryEntries(int fd) {
    QStringList names;
    const int copy = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return names;
    DIR *dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    while (const dirent *e = ::readdir(dir)) names.append(QFile::decodeName(e->d_name));
    ::closedir(dir);
    return names;
}

const QRegularExpression &itemPattern() {
    static const QRegularExpression item(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.sealed$"));
    return item;
}

// Sealed items, here or set aside, that only an earlier vault's key opens.
bool holdsSealedItems(const VaultFiles &files) {
    const QStringList entries = directoryEntries(files.fd());
    if (std::any_of(entries.cbegin(), entries.cend(),
                    [](const QString &name) { return itemPattern().match(name).hasMatch(); }))
        return true;
    // Set aside under its own name, or with a suffix when that was taken.
    static const QRegularExpression setAside(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.sealed(\\.|$)"));
    const QList<VaultFiles::QuarantinedEntry> aside = files.quarantined();
    return std::any_of(aside.cbegin(), aside.cend(),
                       [](const VaultFiles::QuarantinedEntry &e) { return setAside.match(e.name).hasMatch(); });
}

VaultHeader readHeader(const VaultFiles &files) {
    try {
        return VaultHeader::decode(files.read(kStateFile, VaultHeader::kMaximumFileBytes));
    } catch (const VaultError &) {
        fail(VaultError::invalid, "vault.state");
    }
}

QByteArray sealIndex(const QList<VaultRecord> &records, const QList<VaultFolder> &folders, const SecretBytes &master,
                     const VaultHeader &header) {
    QByteArray json = vault_index::encode(records, folders);
    const SecretBytes key = keys::purposeKey(master, header.id, labels::index(header.id));
    QByteArray sealed;
    try {
        sealed = crypto::seal(reinterpret_cast<const unsigned char *>(json.constData()), std::size_t(json.size()), key,
                              labels::index(header.id));
    } catch (...) {
        zero(json);
        throw;
    }
    zero(json);
    return sealed;
}

VaultIndex openIndex(const VaultHeader &header, const SecretBytes &master) {
    try {
        const SecretBytes key = keys::purposeKey(master, header.id, labels::index(header.id));
        const SecretBytes plain = crypto::open(header.index, key, labels::index(header.id));
        QByteArray json = bytesOf(plain);
        try {
            VaultIndex index = vault_index::decode(json);
            zero(json);
            return index;
        } catch (...) {
            zero(json);
            throw;
        }
    } catch (const VaultError &) {
        fail(VaultError::invalid, "index");
    }
}

// Password check under the throttle of `files`.
SecretBytes unwrapMasterKey(const QString &password, const VaultHeader &header, const VaultFiles &files,
                            const std::function<QDateTime()> &clock, const std::stop_token &stop) {
    checkStop(stop);
    return VaultAuthentication::check(files, clock, [&] {
        const SecretBytes kek = keys::keyEncryptionKey(password, header);
        return keys::unwrapMasterKey(kek, header);
    });
}

// Copies one item's sealed form after authenticating every box of it.
void copySealedItem(const VaultRecord &record, const VaultFiles &from, const VaultFiles &to, const VaultHeader &header,
                    const SecretBytes &master, const std::stop_token &stop) {
    const QString name = sealed_image::itemName(record.id);
    if (record.file) {
        const int fd = from.open(name, sealed_file::sealedSize(record.byteCount));
        try {
            VaultStreamWriter writer(to.fd());
            checkStop(stop);
            sealed_file::copyAuthenticated(fd, record.byteCount, writer.descriptor(),
                                           sealed_file::fileKey(master, header.id, record.id), header.id, record.id);
            writer.commit(name, true);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
        return;
    }
    const QByteArray sealed = from.read(name, VaultStore::maximumImageBytes + crypto::kBoxOverhead);
    {
        const SecretBytes key = keys::purposeKey(master, header.id, labels::image(header.id, record.id));
        const SecretBytes plain = crypto::open(sealed, key, labels::image(header.id, record.id));
        if (qint64(plain.size()) != record.byteCount) fail(VaultError::invalid, "image length");
    }
    to.write(name, sealed, true);
}

// Stages a restore beside the vault directory and swaps it into place.
class RestoreTransaction {
  public:
    explicit RestoreTransaction(const QString &destination) : destination_(standardised(destination)) {
        const QFileInfo info(destination_);
        const QString parent = info.absolutePath();
        name_ = info.fileName();
        stagingName_ = name_ + QStringLiteral("-preserved-") + canonicalUuid(QUuid::createUuid());
        staging_ = parent + u'/' + stagingName_;
        if (!QDir().exists(parent)) {
            // Missing folders on the way are private.
            QStringList missing;
            QFileInfo up(parent);
            while (!somethingAt(up.absoluteFilePath()) && up.absoluteFilePath() != up.absolutePath()) {
                missing.prepend(up.absoluteFilePath());
                up = QFileInfo(up.absolutePath());
            }
            for (const QString &p : missing)
                if (::mkdir(QFile::encodeName(p).constData(), 0700) != 0 && errno != EEXIST)
                    fail(VaultError::io, "cannot create the vault's parent folder");
        }
        parent_ = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (parent_ < 0) fail(VaultError::io, "cannot open the vault's parent folder");
        if (::mkdirat(parent_, QFile::encodeName(stagingName_).constData(), 0700) != 0) {
            ::close(parent_);
            fail(VaultError::io, "cannot create the staging folder");
        }
    }
    ~RestoreTransaction() {
        if (!committed_) QDir(staging_).removeRecursively();
        ::close(parent_);
    }
    RestoreTransaction(const RestoreTransaction &) = delete;
    RestoreTransaction &operator=(const RestoreTransaction &) = delete;

    const QString &staging() const noexcept { return staging_; }

    std::optional<QString> commit(const VaultFiles &staging, const std::stop_token &stop) {
        checkStop(stop);
        struct stat held {
        }, named{};
        if (::fstat(staging.fd(), &held) != 0 ||
            ::fstatat(parent_, QFile::encodeName(stagingName_).constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            held.st_dev != named.st_dev || held.st_ino != named.st_ino)
            fail(VaultError::io, "staging folder changed");
        struct stat previous {};
        std::unique_ptr<VaultFiles> previousHandle;
        bool existed = true;
        if (::fstatat(parent_, QFile::encodeName(name_).constData(), &previous, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) fail(VaultError::io, "vault directory");
            existed = false;
        } else {
            if (!S_ISDIR(previous.st_mode) || previous.st_uid != ::getuid()) fail(VaultError::io, "vault directory");
            previousHandle = std::make_unique<VaultFiles>(destination_, false);
            struct stat opened {};
            if (::fstat(previousHandle->fd(), &opened) != 0 || opened.st_dev != previous.st_dev ||
                opened.st_ino != previous.st_ino)
                fail(VaultError::io, "vault directory changed");
        }
        checkStop(stop);
        const QByteArray from = QFile::encodeName(stagingName_), to = QFile::encodeName(name_);
        if (::renameat2(parent_, from.constData(), parent_, to.constData(),
                        existed ? RENAME_EXCHANGE : RENAME_NOREPLACE) != 0)
            fail(VaultError::io, "cannot swap the restored vault into place");
        committed_ = true;
        ::fsync(parent_);
        return existed ? std::optional<QString>(staging_) : std::nullopt;
    }

  private:
    QString destination_, name_, stagingName_, staging_;
    int parent_ = -1;
    bool committed_ = false;
};

class Sha256 {
  public:
    Sha256() : ctx_((crypto::requireLibrary(), EVP_MD_CTX_new())) {
        if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) fail(VaultError::io, "digest");
    }
    ~Sha256() { EVP_MD_CTX_free(ctx_); }
    void add(const QByteArray &bytes) { EVP_DigestUpdate(ctx_, bytes.constData(), std::size_t(bytes.size())); }
    void add(const unsigned char *bytes, std::size_t size) { EVP_DigestUpdate(ctx_, bytes, size); }
    QByteArray result() {
        QByteArray out(32, '\0');
        unsigned int size = 32;
        EVP_DigestFinal_ex(ctx_, reinterpret_cast<unsigned char *>(out.data()), &size);
        return out;
    }

  private:
    EVP_MD_CTX *ctx_;
};

} // namespace

struct VaultStore::Open {
    std::unique_ptr<VaultFiles> files;
    VaultHeader header;
    SecretBytes master;
};

VaultStore::VaultStore(QString directory, VaultStoreOptions options)
    : directory_(standardised(directory)), options_(options), now_([] { return QDateTime::currentDateTimeUtc(); }) {}

VaultStore::~VaultStore() = default;

QString VaultStore::defaultDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Corvane/PrivateVault");
}

bool VaultStore::adoptEarlierDefaultDirectory() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString from = data + QStringLiteral("/Tessaron"), to = data + QStringLiteral("/Corvane");
    const QString name = QStringLiteral("PrivateVault"), throttle = QStringLiteral(".PrivateVault-restore-auth");
    struct stat st {};
    if (::lstat(QFile::encodeName(from + u'/' + name).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::getuid())
        return false;
    if (somethingAt(to + u'/' + name)) return false;
    if (::mkdir(QFile::encodeName(to).constData(), 0700) != 0 && errno != EEXIST) return false;
    // One rename each, never replacing: the vault moves whole or not at all.
    auto move = [&](const QString &entry) {
        return ::renameat2(AT_FDCWD, QFile::encodeName(from + u'/' + entry).constData(), AT_FDCWD,
                           QFile::encodeName(to + u'/' + entry).constData(), RENAME_NOREPLACE) == 0;
    };
    if (!move(name)) return false;
    if (somethingAt(from + u'/' + throttle)) move(throttle);
    return true;
}

std::optional<QString> VaultStore::preservedRestoreDirectory() const {
    std::lock_guard guard(mutex_);
    return preserved_;
}

void VaultStore::setClock(std::function<QDateTime()> now) {
    std::lock_guard guard(mutex_);
    now_ = std::move(now);
}

QString VaultStore::restoreThrottleDirectory() const {
    const QFileInfo info(directory_);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral("-restore-auth");
}

void VaultStore::lockLocked() {
    open_.reset();
    capability_ = QUuid();
    records_.clear();
    folders_.clear();
}

void VaultStore::lock() {
    std::lock_guard guard(mutex_);
    lockLocked();
}

bool VaultStore::isUnlocked() const {
    std::lock_guard guard(mutex_);
    return open_ != nullptr;
}

void VaultStore::requireSession(const QUuid &session, const std::stop_token &stop) const {
    checkStop(stop);
    if (!open_ || capability_.isNull() || capability_ != session) fail(VaultError::locked, "no session");
}

const VaultRecord *VaultStore::find(const QUuid &record) const {
    for (const VaultRecord &r : records_)
        if (r.id == record) return &r;
    return nullptr;
}

bool VaultStore::exists() {
    std::lock_guard guard(mutex_);
    if (open_) return open_->files->contains(kStateFile);
    if (!somethingAt(directory_)) return false;
    const VaultFiles files(directory_, false);
    return files.contains(kStateFile);
}

QUuid VaultStore::create(const QString &password, std::stop_token stop) {
    std::lock_guard guard(mutex_);
    lockLocked();
    VaultPasswordPolicy::validate(password);
    auto files = std::make_unique<VaultFiles>(directory_, true);
    if (files->contains(kStateFile)) fail(VaultError::exists, "a vault exists here");
    if (holdsSealedItems(*files)) throw VaultHeldItemsError(directory_);
    SecretBytes master = crypto::randomKey();
    VaultHeader header = keys::newHeader(password, master);
    header.index = sealIndex({}, {}, master, header);
    checkStop(stop);
    files->write(kStateFile, header.encode(), false);
    VaultAuthentication::clear(*files);
    open_ = std::make_unique<Open>(Open{std::move(files), std::move(header), std::move(master)});
    capability_ = QUuid::createUuid();
    return capability_;
}

QUuid VaultStore::unlock(const QString &password, std::stop_token stop) {
    std::lock_guard guard(mutex_);
    lockLocked();
    auto files = std::make_unique<VaultFiles>(directory_, false);
    VaultHeader header = readHeader(*files);
    SecretBytes master = unwrapMasterKey(password, header, *files, now_, stop);
    VaultIndex index = openIndex(header, master);
    checkStop(stop);
    open_ = std::make_unique<Open>(Open{std::move(files), std::move(header), std::move(master)});
    records_ = std::move(index.records);
    folders_ = std::move(index.folders);
    capability_ = QUuid::createUuid();
    settleUnnamedItems();
    sweepExportLeftovers();
    return capability_;
}

// Items no record names are either what a crash between writing an item and
// saving the index leaves behind, or the newer items of a vault whose
// "vault.state" was put back from an older copy (a file-level restore, a
// sync conflict). They cannot be told apart, so none is deleted: they go to
// the quarantine, and an item an index names again comes back from there.
// Interrupted temporaries hold nothing committed and are removed. The
// directory lock guarantees no writer of ours is still at work on them.
void VaultStore::settleUnnamedItems() {
    const QRegularExpression &item = itemPattern();
    QSet<QString> named;
    for (const VaultRecord &r : records_) named.insert(sealed_image::itemName(r.id));
    const QStringList entries = directoryEntries(open_->files->fd());
    try {
        for (const QString &name : named)
            if (!entries.contains(name)) open_->files->unquarantine(name);
    } catch (const VaultError &) {
    }
    for (const QString &name : entries) {
        try {
            if (item.match(name).hasMatch() && !named.contains(name)) {
                open_->files->quarantine(name);
            } else if (name.startsWith(QStringLiteral(".write-"))) {
                open_->files->remove(name);
            }
        } catch (const VaultError &) {
        }
    }
}

namespace {

QStringList readExportFolders(const VaultFiles &files) {
    try {
        if (files.contains(kExportFoldersFile))
            return QString::fromUtf8(files.read(kExportFoldersFile, 65536)).split(u'\n', Qt::SkipEmptyParts);
    } catch (const VaultError &) {
    }
    return {};
}

void writeExportFolders(const VaultFiles &files, const QStringList &folders) {
    try {
        if (folders.isEmpty())
            files.remove(kExportFoldersFile);
        else
            files.write(kExportFoldersFile, folders.join(u'\n').toUtf8(), true);
    } catch (const VaultError &) {
    }
}

// Which file system a folder lies on: its device and inode, and the type and
// source of its mount as the kernel lists them. A folder that is the root of
// a mount shows, once that is unmounted, the empty folder below it, which
// lies on another file system: that folder says nothing of the left-over.
struct FolderIdentity {
    bool known = false;
    quint64 device = 0;
    quint64 inode = 0;
    QString type;
    QString source;

    QString encoded() const { return QString::number(device) + u'\t' + type + u'\t' + source; }
    bool sameFileSystem(const FolderIdentity &other) const {
        if (!known || !other.known) return false;
        // A file system mounted again may get another device number; its
        // type and source stay. Without them, only the device can tell.
        if (!type.isEmpty() && !other.type.isEmpty()) return type == other.type && source == other.source;
        return device == other.device;
    }
};

FolderIdentity identityOf(int fd) {
    FolderIdentity identity;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return identity;
    identity.known = true;
    identity.device = quint64(st.st_dev);
    identity.inode = quint64(st.st_ino);
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly)) return identity;
    const QByteArray device = QByteArray::number(major(st.st_dev)) + ':' + QByteArray::number(minor(st.st_dev));
    // A /proc file reports no size: read to its end, not while it looks unfinished.
    const QByteArray table = mounts.readAll();
    for (const QByteArray &raw : table.split('\n')) {
        const QByteArray line = raw.trimmed();
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 3 || fields[2] != device) continue;
        const qsizetype dash = fields.indexOf("-");
        if (dash < 0 || dash + 2 >= fields.size()) continue;
        identity.type = QString::fromUtf8(fields[dash + 1]);
        identity.source = QString::fromUtf8(fields[dash + 2]);
        break;
    }
    return identity;
}

// One noted export. Written now as
// "#\ttemporary\tstate\tdevice\tinode\ttype\tsource\tpath": the export's own
// temporary, whose marker in the folder tells the folder apart from any other
// disk mounted at that path; the state is 'p' (not swept yet), 'a' (away) or
// 'r' (there but read-only). Earlier versions wrote "@device\ttype\tsource\tpath"
// or only the path, with no marker.
struct NotedFolder {
    QString path;
    FolderIdentity identity;
    QString temporary;
    QChar state = u'p';
    bool marked() const { return !temporary.isEmpty(); }
};

NotedFolder parseNoted(const QString &entry) {
    if (entry.startsWith(QStringLiteral("#\t"))) {
        const QStringList parts = entry.mid(2).split(u'\t');
        if (parts.size() < 7 || !parts[0].startsWith(QStringLiteral(".write-")) || parts[1].size() != 1) return {};
        NotedFolder noted;
        noted.temporary = parts[0];
        noted.state = parts[1].at(0);
        noted.identity.known = true;
        noted.identity.device = parts[2].toULongLong();
        noted.identity.inode = parts[3].toULongLong();
        noted.identity.type = parts[4];
        noted.identity.source = parts[5];
        noted.path = parts.mid(6).join(u'\t');
        return noted;
    }
    if (!entry.startsWith(u'@')) return {entry, {}};
    const QStringList parts = entry.mid(1).split(u'\t');
    if (parts.size() < 4) return {QString(), {}};
    NotedFolder noted;
    noted.identity.known = true;
    noted.identity.device = parts[0].toULongLong();
    noted.identity.type = parts[1];
    noted.identity.source = parts[2];
    noted.path = parts.mid(3).join(u'\t');
    return noted;
}

QString encodeNoted(const NotedFolder &noted) {
    if (noted.marked()) {
        const FolderIdentity &id = noted.identity;
        return QStringList{QStringLiteral("#"),
                           noted.temporary,
                           QString(noted.state),
                           QString::number(id.device),
                           QString::number(id.inode),
                           id.type,
                           id.source,
                           noted.path}
            .join(u'\t');
    }
    return noted.identity.known ? u'@' + noted.identity.encoded() + u'\t' + noted.path : noted.path;
}

// The marker an export leaves beside its temporary: the folder is known by
// it wherever it is mounted, under whatever device name.
QString markerName(const QString &temporary) {
    return QStringLiteral(".tessaron-export-") + temporary.mid(QStringLiteral(".write-").size());
}

bool holdsEntry(int fd, const QString &name) {
    struct stat st {};
    return ::fstatat(fd, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void writeMarker(int fd, const QString &temporary, const QString &folder, const FolderIdentity &identity) {
    const QByteArray name = QFile::encodeName(markerName(temporary));
    const int marker = ::openat(fd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (marker < 0) throw VaultError(VaultError::io, QStringLiteral("cannot write the export's marker"), errno);
    const QByteArray text = "Tessaron is exporting a decrypted file into this folder as " +
                            QFile::encodeName(temporary) +
                            ".\nIf the export was interrupted, Tessaron removes that file the next time it starts or"
                            " the vault is unlocked.\nfolder " +
                            folder.toUtf8() + "\ndevice " + QByteArray::number(identity.device) + "\ninode " +
                            QByteArray::number(identity.inode) + "\nmount " + identity.type.toUtf8() + ' ' +
                            identity.source.toUtf8() + '\n';
    try {
        writeFully(text, marker);
    } catch (const VaultError &) {
        const int error = errno;
        ::close(marker);
        ::unlinkat(fd, name.constData(), 0);
        throw VaultError(VaultError::io, QStringLiteral("cannot write the export's marker"), error);
    }
    ::fsync(marker);
    ::close(marker);
}

// When this process started (taken as the program loads): a temporary older
// than that is no export of ours.
const struct timespec kProcessStart = [] {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}();

const struct timespec &processStart() {
    return kProcessStart;
}

bool before(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

enum class Sweep { clean, readOnly, away };

// Removes our own plaintext temporaries from one folder an earlier version
// noted without a marker: regular files of this user under our temporary
// names, and with `olderOnly` only those made before this process started
// (newer ones may belong to a running export).
Sweep sweepTemporaries(int fd, bool olderOnly) {
    static const QRegularExpression temporary(
        QStringLiteral("^\\.write-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    Sweep result = Sweep::clean;
    for (const QString &name : directoryEntries(fd)) {
        if (!temporary.match(name).hasMatch()) continue;
        const QByteArray bytes = QFile::encodeName(name);
        struct stat st {};
        if (::fstatat(fd, bytes.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::getuid())
            continue;
        if (olderOnly && !before(st.st_mtim, processStart())) continue;
        if (scrubAndRemove(fd, name) != 0) result = Sweep::readOnly;
    }
    return result;
}

// Removes a marked export's temporary from the folder that holds its
// marker, whatever owner or date the folder shows for it (a FUSE mount may
// show every file as another user's, a file server's clock may run ahead).
// The marker itself goes only once the note is dropped, so a note always
// has its marker to find the folder by.
Sweep sweepMarkedIn(int fd, const NotedFolder &noted) {
    const QByteArray temporary = QFile::encodeName(noted.temporary);
    struct stat st {};
    if (::fstatat(fd, temporary.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        scrubAndRemove(fd, noted.temporary) != 0)
        return Sweep::readOnly;
    return Sweep::clean;
}

struct Swept {
    Sweep result;
    QString path; // where the folder is now
};

// A marked export's folder is the one holding its marker: at the noted path,
// or, when the folder was renamed, beside it. Anything else at the path (an
// empty mount point, another stick, whatever its device numbers) cannot
// show the left-over gone.
Swept sweepMarked(const NotedFolder &noted) {
    const QString marker = markerName(noted.temporary);
    const int fd = openDirectoryNoLinks(noted.path);
    if (fd >= 0) {
        const bool ours = holdsEntry(fd, marker);
        const Sweep result = ours ? sweepMarkedIn(fd, noted) : Sweep::away;
        ::close(fd);
        if (ours) return {result, noted.path};
    }
    const QString parent = QFileInfo(noted.path).absolutePath();
    const int up = parent == noted.path ? -1 : openDirectoryNoLinks(parent);
    if (up < 0) return {Sweep::away, noted.path};
    int looked = 0;
    Swept found{Sweep::away, noted.path};
    for (const QString &name : directoryEntries(up)) {
        if (name == u'.' || name == QStringLiteral("..") || ++looked > 4096) continue;
        const int sub =
            ::openat(up, QFile::encodeName(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        if (holdsEntry(sub, marker)) found = {sweepMarkedIn(sub, noted), QDir(parent).filePath(name)};
        ::close(sub);
        if (found.path != noted.path) break;
    }
    ::close(up);
    return found;
}

// Once its note is dropped, a cleaned export's marker goes.
void removeMarker(const QString &folder, const QString &temporary) {
    const int fd = openDirectoryNoLinks(folder);
    if (fd < 0) return;
    ::unlinkat(fd, QFile::encodeName(markerName(temporary)).constData(), 0);
    ::close(fd);
}

// Sweeps a folder an earlier version noted. It is clean only when it is the
// folder the export wrote to, on the same file system.
Sweep sweepLegacy(const NotedFolder &noted, bool olderOnly) {
    const int fd = openDirectoryNoLinks(noted.path);
    if (fd < 0) return Sweep::away;
    Sweep result = sweepTemporaries(fd, olderOnly);
    if (result == Sweep::clean && noted.identity.known && !noted.identity.sameFileSystem(identityOf(fd)))
        result = Sweep::away;
    ::close(fd);
    return result;
}

// A marker to remove once the notes are written: folder and temporary.
using Markers = QList<std::pair<QString, QString>>;

// The note after a sweep, or nothing once the folder is clean.
std::optional<QString> sweptEntry(const QString &entry, bool olderOnly, Markers &cleaned) {
    NotedFolder noted = parseNoted(entry);
    if (noted.path.isEmpty()) return std::nullopt;
    if (!noted.marked()) {
        if (sweepLegacy(noted, olderOnly) == Sweep::clean) return std::nullopt;
        return entry;
    }
    const Swept swept = sweepMarked(noted);
    if (swept.result == Sweep::clean) {
        cleaned.append({swept.path, noted.temporary});
        return std::nullopt;
    }
    noted.path = swept.path;
    noted.state = swept.result == Sweep::readOnly ? u'r' : u'a';
    return encodeNoted(noted);
}

QList<VaultStore::ExportLeftover> leftoversOf(const QStringList &entries, const QSet<QString> &running) {
    QList<VaultStore::ExportLeftover> leftovers;
    for (const QString &entry : entries) {
        const NotedFolder noted = parseNoted(entry);
        if (noted.path.isEmpty() || (noted.marked() && running.contains(noted.temporary))) continue;
        VaultStore::ExportLeftover leftover{noted.path, noted.temporary,
                                            noted.state == u'r' ? VaultStore::ExportLeftover::Reason::readOnly
                                                                : VaultStore::ExportLeftover::Reason::away};
        if (!leftovers.contains(leftover)) leftovers.append(leftover);
    }
    return leftovers;
}

} // namespace

QStringList VaultStore::exportFolders() const {
    return readExportFolders(*open_->files);
}

// Noted in the vault first, then marked in the folder, and only then is the
// plaintext temporary made there: a kill at any point leaves a note of it.
void VaultStore::noteExport(const QString &folder, int fd, const QString &temporary) {
    NotedFolder noted{folder, identityOf(fd), temporary};
    QStringList entries = exportFolders();
    entries.append(encodeNoted(noted));
    while (entries.size() > 64) entries.removeFirst();
    open_->files->write(kExportFoldersFile, entries.join(u'\n').toUtf8(), true);
    runningExports_.insert(temporary);
    writeMarker(fd, temporary, folder, noted.identity);
}

// The export's own temporary is gone (named or removed with its writer): its
// marker goes and its note is dropped, so the folder stays noted only while
// it may hold plaintext.
void VaultStore::exportEnded(const QString &folder, int fd, const QString &temporary) {
    runningExports_.remove(temporary);
    if (holdsEntry(fd, temporary) || !open_) return; // left behind after all: the next sweep removes it
    QStringList entries = exportFolders();
    const qsizetype before = entries.size();
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const QString &entry) {
                                     const NotedFolder noted = parseNoted(entry);
                                     return noted.temporary == temporary && noted.path == folder;
                                 }),
                  entries.end());
    if (entries.size() != before) writeExportFolders(*open_->files, entries);
    ::unlinkat(fd, QFile::encodeName(markerName(temporary)).constData(), 0);
}

// Plaintext temporaries of exports killed before they finished, in the
// folders noted for that. The directory lock means no export of ours still
// runs. A folder that cannot be shown clean now stays noted for later.
void VaultStore::sweepExportLeftovers() {
    const QStringList entries = exportFolders();
    if (entries.isEmpty()) return;
    QStringList kept;
    Markers cleaned;
    for (const QString &entry : entries) {
        const NotedFolder noted = parseNoted(entry);
        if (noted.marked() && runningExports_.contains(noted.temporary)) {
            kept.append(entry);
        } else if (const auto swept = sweptEntry(entry, false, cleaned)) {
            kept.append(*swept);
        }
    }
    if (kept != entries) writeExportFolders(*open_->files, kept);
    for (const auto &[folder, temporary] : cleaned) removeMarker(folder, temporary);
}

void VaultStore::sweepLeftoversAtLaunch(const QString &directory) {
    QStringList entries;
    try {
        // Taken and let go at once: the folders themselves are swept without
        // it, since one on a stalled mount may take long to answer.
        const VaultFiles files(standardised(directory), false);
        // The sealed temporary of an addition or import killed half-way:
        // under the directory lock no writer of ours is at work on it.
        sweepTemporaries(files.fd(), false);
        entries = readExportFolders(files);
    } catch (const VaultError &) {
        return;
    }
    if (entries.isEmpty()) return;
    // A marked note read while nobody held the vault is no running export's.
    QList<std::pair<QString, std::optional<QString>>> swept;
    Markers cleaned;
    for (const QString &entry : entries) {
        const auto after = sweptEntry(entry, true, cleaned);
        if (after != entry) swept.append({entry, after});
    }
    if (swept.isEmpty()) return;
    try {
        // Only while nothing holds the vault: an unlocked one may be exporting.
        const VaultFiles files(standardised(directory), false);
        QStringList now = readExportFolders(files);
        for (const auto &[entry, after] : swept) {
            const qsizetype at = now.indexOf(entry);
            if (at < 0) continue;
            if (after)
                now[at] = *after;
            else
                now.removeAt(at);
        }
        writeExportFolders(files, now);
    } catch (const VaultError &) {
        return; // the notes stay, and with them the markers they are found by
    }
    for (const auto &[folder, temporary] : cleaned) removeMarker(folder, temporary);
}

QList<VaultStore::ExportLeftover> VaultStore::exportLeftovers(const QUuid &session) const {
    std::lock_guard guard(mutex_);
    requireSession(session, {});
    return leftoversOf(exportFolders(), runningExports_);
}

VaultStore::LockedState VaultStore::lockedState() {
    std::lock_guard guard(mutex_);
    LockedState state;
    if (open_) return state;
    if (!somethingAt(directory_)) return state;
    try {
        const VaultFiles files(directory_, false);
        state.exportLeftovers = leftoversOf(readExportFolders(files), {});
        state.earlierItems = !files.contains(kStateFile) && holdsSealedItems(files);
    } catch (const VaultError &) {
        // Held by another copy, or not usable: nothing to tell now.
    }
    return state;
}

QList<VaultFiles::QuarantinedEntry> VaultStore::quarantined(const QUuid &session) const {
    std::lock_guard guard(mutex_);
    requireSession(session, {});
    return open_->files->quarantined();
}

void VaultStore::clearQuarantine(const QUuid &session) {
    std::lock_guard guard(mutex_);
    requireSession(session, {});
    open_->files->clearQuarantine();
}

QList<VaultRecord> VaultStore::list(const QUuid &session) const {
    std::lock_guard guard(mutex_);
    requireSession(session, {});
    return records_;
}

QList<VaultFolder> VaultStore::listFolders(const QUuid &session) const {
    std::lock_guard guard(mutex_);
    requireSession(session, {});
    return folders_;
}

void VaultStore::persist(const QList<VaultRecord> &records, const std::optional<QList<VaultFolder>> &folders,
                         const std::stop_token &stop) {
    const QList<VaultFolder> &newFolders = folders ? *folders : folders_;
    vault_index::validate(vault_index::versionFor(records), records, newFolders);
    VaultHeader copy = open_->header;
    copy.index = sealIndex(records, newFolders, open_->master, copy);
    copy.validate();
    checkStop(stop);
    open_->files->write(kStateFile, copy.encode(), true);
    open_->header = std::move(copy);
    records_ = records;
    if (folders) folders_ = *folders;
}

std::optional<QDateTime> VaultStore::authenticationRetryAfter() {
    std::lock_guard guard(mutex_);
    QList<QDateTime> dates;
    const QDateTime first = now_();
    if (somethingAt(directory_)) {
        if (open_) {
            dates.append(VaultAuthentication::load(*open_->files, first).retryAfter);
        } else {
            const VaultFiles files(directory_, false);
            dates.append(VaultAuthentication::load(files, first).retryAfter);
        }
    }
    const QString throttle = restoreThrottleDirectory();
    if (somethingAt(throttle)) {
        const VaultFiles files(throttle, false);
        dates.append(VaultAuthentication::load(files, first).retryAfter);
    }
    const QDateTime now = now_();
    std::optional<QDateTime> latest;
    for (const QDateTime &d : dates)
        if (d > now && (!latest || d > *latest)) latest = d;
    return latest;
}

VaultRecord VaultStore::add(const QByteArray &png, const QString &name, qint64 width, qint64 height,
                            const QUuid &session, std::optional<QUuid> sourceID, std::optional<QUuid> folderID,
                            std::stop_token stop) {
    std::lock_guard guard(mutex_);
    requireSession(session, stop);
    if (folderID &&
        std::none_of(folders_.cbegin(), folders_.cend(), [&](const VaultFolder &f) { return f.id == *folderID; }))
        fail(VaultError::missing, "folder");
    if (sourceID) {
        for (const VaultRecord &r : records_) {
            if (r.sourceID != sourceID) continue;
            if (r.file) fail(VaultError::invalid, "the source is stored as a file");
            SecretBytes stored = sealed_image::open(*open_->files, open_->master, open_->header.id, r.id, r.byteCount);
            const bool same = qint64(stored.size()) == png.size() &&
                              constantTimeEqual(stored.data(), png.constData(), stored.size()) && r.width == width &&
                              r.height == height;
            if (!same) fail(VaultError::invalid, "the source was stored with other content");
            return r;
        }
    }
    sealed_image::checkInput(png, width, height);
    qint64 total = 0;
    for (const VaultRecord &r : records_) total += r.byteCount;
    if (records_.size() >= vault_index::kMaximumRecords || total > maximumTotalBytes - png.size())
        fail(VaultError::limit, "vault full");
    VaultRecord record;
    record.id = QUuid::createUuid();
    record.name = cleanedRecordName(name);
    record.createdAt = QDateTime::currentDateTimeUtc();
    record.byteCount = png.size();
    record.width = width;
    record.height = height;
    record.sourceID = sourceID;
    record.folderID = folderID;
    const QByteArray sealed = sealed_image::seal(png, open_->master, open_->header.id, record.id);
    checkStop(stop);
    sealed_image::write(*open_->files, record.id, sealed);
    try {
        persist(records_ + QList<VaultRecord>{record}, std::nullopt, stop);
    } catch (...) {
        try {
            open_->files->remove(sealed_image::itemName(record.id));
        } catch (const VaultError &) {
        }
        throw;
    }
    return record;
}

QByteArray VaultStore::image(const QUuid &record, const QUuid &session) {
    std::lock_guard guard(mutex_);
    requireSession(session, {});
    const VaultRecord *r = find(record);
    if (!r) fail(VaultError::missing, "record");
    if (r->file) fail(VaultError::invalid, "not an image");
    const SecretBytes plain = sealed_image::open(*open_->files, open_->master, open_->header.id, r->id, r->byteCount);
    return bytesOf(plain);
}

QByteArray VaultStore::fileBytesLocked(const VaultRecord &record, qint64 offset, qint64 count) {
    if (!record.file) fail(VaultError::invalid, "not a file record");
    if (offset < 0 || count < 0 || count > fileChunkBytes || offset > record.byteCount ||
        count > record.byteCount - offset)
        fail(VaultError::invalid, "range outside the file");
    int fd = -1;
    try {
        fd = open_->files->open(sealed_image::itemName(record.id), sealed_file::sealedSize(record.byteCount));
    } catch (const VaultError &e) {
        if (e.kind() == VaultError::io || e.kind() == VaultError::missing) throw;
        fail(VaultError::invalid, "item of the wrong size or kind");
    }
    try {
        const SecretBytes plain = sealed_file::readRange(
            fd, record.byteCount, offset, count, sealed_file::fileKey(open_->master, open_->header.id, record.id),
            open_->header.id, record.id);
        ::close(fd);
        return bytesOf(plain);
    } catch (...) {
        ::close(fd);
        throw;
    }
}

QByteArray VaultStore::fileBytes(const QUuid &record, qint64 offset, qint64 count, const QUuid &session) {
    std::lock_guard guard(mutex_);
    requireSession(session, {});
    const VaultRecord *r = find(record);
    if (!r) fail(VaultError::invalid, "no such record");
    return fileBytesLocked(*r, offset, count);
}

VaultRecord VaultStore::addFile(const VaultFileSource &source, const QString &name, const QString &fileExtension,
                                const QUuid &session, std::optional<QUuid> sourceID, std::optional<QUuid> folderID,
                                const VaultProgress &progress, std::stop_token stop) {
    std::unique_lock guard(mutex_);
    requireSession(session, stop);
    auto folderExists = [&] {
        return !folderID ||
               std::any_of(folders_.cbegin(), folders_.cend(), [&](const VaultFolder &f) { return f.id == *folderID; });
    };
    if (!folderExists()) fail(VaultError::missing, "folder");
    const qint64 total = source.byteCount();
    auto sourceRecord = [&]() -> std::optional<VaultRecord> {
        if (sourceID)
            for (const VaultRecord &r : records_)
                if (r.sourceID == sourceID) return r;
        return std::nullopt;
    };
    if (const auto existing = sourceRecord()) {
        if (!existing->file || existing->byteCount != total) fail(VaultError::invalid, "the source differs");
        qint64 offset = 0;
        do {
            if (offset > 0) requireSession(session, stop);
            const qint64 count = std::min(fileChunkBytes, total - offset);
            QByteArray theirs = source.read(offset, count);
            const VaultRecord *now = find(existing->id);
            if (!now) fail(VaultError::invalid, "the record went away");
            QByteArray ours = fileBytesLocked(*now, offset, count);
            const bool same = ours == theirs;
            zero(theirs);
            zero(ours);
            if (!same) fail(VaultError::invalid, "the source differs");
            offset += fileChunkBytes;
            guard.unlock();
            guard.lock();
        } while (offset < total);
        requireSession(session, stop);
        source.validate();
        return *existing;
    }
    auto totalBytes = [&] {
        qint64 sum = 0;
        for (const VaultRecord &r : records_) sum += r.byteCount;
        return sum;
    };
    if (records_.size() >= vault_index::kMaximumRecords || totalBytes() > maximumTotalBytes - total)
        fail(VaultError::limit, "vault full");
    VaultRecord record;
    record.id = QUuid::createUuid();
    record.name = cleanedRecordName(name);
    record.createdAt = QDateTime::currentDateTimeUtc();
    record.byteCount = total;
    record.sourceID = sourceID;
    record.folderID = folderID;
    record.file = VaultFileMetadata(fileExtension);
    const QUuid vaultId = open_->header.id;
    const SecretBytes key = sealed_file::fileKey(open_->master, vaultId, record.id);
    VaultStreamWriter writer(open_->files->fd());
    const qint64 n = sealed_file::chunkCount(total);
    auto plainLength = [&](qint64 i) {
        return std::max<qint64>(0, std::min(fileChunkBytes, total - i * fileChunkBytes));
    };
    // The source is read ahead and the sealed chunks written behind on helper
    // threads, while this thread seals; both stop with this scope, before the
    // writer removes its temporary. Their buffers are as large as the first
    // (the largest) chunk.
    const std::size_t largest = std::size_t(plainLength(0));
    chunk_pipeline::Prefetcher reader(n, std::max<std::size_t>(largest, 1), true,
                                      [&](qint64 i, std::span<unsigned char> slot) {
                                          const qint64 length = plainLength(i);
                                          source.readInto(i * fileChunkBytes, length, slot.data());
                                          return std::span<const unsigned char>(slot.data(), std::size_t(length));
                                      });
    // Through the cache: a file just added is often opened, previewed or
    // exported soon after.
    chunk_pipeline::Appender out(writer.descriptor(), largest + crypto::kBoxOverhead, false, stop,
                                 sealed_file::sealedSize(total), chunk_pipeline::Appender::Cache::through);
    for (qint64 i = 0; i < n; ++i) {
        requireSession(session, stop);
        const std::span<const unsigned char> plain = reader.next();
        unsigned char *box = out.acquire();
        crypto::sealInto(plain.data(), plain.size(), key, sealed_file::chunkLabel(vaultId, record.id, total, i), box);
        out.submit(plain.size() + crypto::kBoxOverhead);
        guard.unlock();
        if (progress) progress(std::min((i + 1) * fileChunkBytes, total), total);
        guard.lock();
    }
    out.finish();
    requireSession(session, stop);
    source.validate();
    if (!folderExists() || records_.size() >= vault_index::kMaximumRecords || totalBytes() > maximumTotalBytes - total)
        fail(VaultError::limit, "the vault changed meanwhile");
    if (sourceRecord()) fail(VaultError::exists, "the source was added meanwhile");
    const QString itemName = sealed_image::itemName(record.id);
    writer.commit(itemName, false);
    try {
        persist(records_ + QList<VaultRecord>{record}, std::nullopt, stop);
    } catch (...) {
        try {
            open_->files->remove(itemName);
        } catch (const VaultError &) {
        }
        throw;
    }
    return record;
}

void VaultStore::exportFile(const QUuid &recordId, const QString &destination, bool removeAfterExport,
                            const QUuid &session, const VaultProgress &progress, std::stop_token stop) {
    std::unique_lock guard(mutex_);
    requireSession(session, stop);
    const VaultRecord *found = find(recordId);
    if (!found) fail(VaultError::missing, "record");
    const VaultRecord record = *found;
    const QFileInfo info(destination);
    if (destination.isEmpty() || !QDir::isAbsolutePath(destination) || info.fileName().isEmpty())
        fail(VaultError::io, "destination");
    const auto parent = realPath(info.absolutePath());
    const auto vaultPath = realPath(directory_);
    if (!parent || !vaultPath) fail(VaultError::io, "cannot resolve the destination");
    if (*parent == *vaultPath || parent->startsWith(*vaultPath + u'/'))
        fail(VaultError::invalid, "nothing is exported into the vault");
    const int folder = openDirectoryNoLinks(*parent);
    if (folder < 0) fail(VaultError::io, "cannot open the destination folder");
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) ::close(fd);
        }
    } closer{folder};
    // A folder without room for the file says so before anything is written.
    struct statvfs space {};
    if (::fstatvfs(folder, &space) == 0 && space.f_blocks > 0 &&
        (unsigned long long)space.f_bavail * space.f_frsize < (unsigned long long)record.byteCount)
        throw VaultExportError(VaultExportError::full, *parent, ENOSPC);
    // The digest only serves the read-back of a move.
    std::optional<Sha256> written;
    if (removeAfterExport) written.emplace();
    // Failed writes into the folder name the folder and what went wrong
    // there, not the vault.
    try {
        // The plaintext goes into a file without a name until it is complete, so
        // a killed export leaves nothing; where that is not possible the folder is
        // noted until the export ends, and a killed one's left-over is swept at
        // the next launch (or unlock).
        // Declared before the writer, so it runs once the writer has named or
        // removed its temporary, with the store's lock held again.
        struct Ended {
            VaultStore *store;
            std::unique_lock<std::mutex> &guard;
            QString folder;
            int fd;
            QString temporary;
            ~Ended() {
                if (temporary.isEmpty()) return;
                if (!guard.owns_lock()) guard.lock();
                store->exportEnded(folder, fd, temporary);
            }
        } ended{this, guard, *parent, folder, {}};
        VaultStreamWriter writer(folder, options_.unnamedFiles, [&](const QString &temporary) {
            ended.temporary = temporary;
            noteExport(*parent, folder, temporary);
        });
        if (record.file) {
            // One open item, one key and one locked buffer for the whole export.
            Closer item{-1};
            try {
                item.fd =
                    open_->files->open(sealed_image::itemName(record.id), sealed_file::sealedSize(record.byteCount));
            } catch (const VaultError &e) {
                if (e.kind() == VaultError::io || e.kind() == VaultError::missing) throw;
                fail(VaultError::invalid, "item of the wrong size or kind");
            }
            const QUuid vaultId = open_->header.id;
            const SecretBytes key = sealed_file::fileKey(open_->master, vaultId, record.id);
            const qint64 n = sealed_file::chunkCount(record.byteCount);
            auto plainLength = [&](qint64 i) {
                return std::max<qint64>(0, std::min(fileChunkBytes, record.byteCount - i * fileChunkBytes));
            };
            // The item is read ahead and the plaintext written behind (around
            // the cache) on helper threads while this thread opens the chunks.
            const chunk_pipeline::BlockReader blocks(item.fd, options_.directIO);
            // Buffers as large as the first (the largest) chunk.
            const std::size_t largest = std::size_t(plainLength(0));
            chunk_pipeline::Prefetcher reader(n, largest + crypto::kBoxOverhead + 2 * chunk_pipeline::kAlignment, false,
                                              [&](qint64 i, std::span<unsigned char> slot) {
                                                  return blocks.read(i * sealed_file::kSealedChunkBytes,
                                                                     std::size_t(plainLength(i) + crypto::kBoxOverhead),
                                                                     slot, stop);
                                              });
            // A copy goes through the page cache, the disk started on every chunk
            // (twice the speed of writing around it); a move writes around it, so
            // the read-back before the item is deleted reads what reached the disk.
            chunk_pipeline::Appender out(
                writer.descriptor(), std::max<std::size_t>(largest, 1), true, stop, record.byteCount,
                removeAfterExport ? chunk_pipeline::Appender::Cache::around : chunk_pipeline::Appender::Cache::through,
                options_.directIO);
            for (qint64 i = 0; i < n; ++i) {
                requireSession(session, stop);
                if (!find(recordId)) fail(VaultError::missing, "record");
                const std::span<const unsigned char> box = reader.next();
                unsigned char *plain = out.acquire();
                if (!crypto::openInto(box.data(), box.size(), key,
                                      sealed_file::chunkLabel(vaultId, record.id, record.byteCount, i), plain))
                    throw VaultError(VaultError::invalid, QStringLiteral("chunk %1 does not authenticate").arg(i));
                const std::size_t length = box.size() - crypto::kBoxOverhead;
                if (written) written->add(plain, length);
                out.submit(length);
                guard.unlock();
                if (progress) progress(std::min((i + 1) * fileChunkBytes, record.byteCount), record.byteCount);
                guard.lock();
            }
            out.finish();
        } else {
            SecretBytes plain =
                sealed_image::open(*open_->files, open_->master, open_->header.id, record.id, record.byteCount);
            if (written) written->add(plain.data(), plain.size());
            writeFully(reinterpret_cast<const char *>(plain.data()), plain.size(), writer.descriptor());
        }
        requireSession(session, stop);
        writer.commit(info.fileName(), true);
    } catch (const VaultExportError &) {
        throw;
    } catch (const VaultError &e) {
        if (e.kind() != VaultError::io || e.systemError() == 0) throw;
        const bool full = e.systemError() == ENOSPC || e.systemError() == EDQUOT;
        throw VaultExportError(full ? VaultExportError::full : VaultExportError::unwritable, *parent, e.systemError());
    }
    if (!removeAfterExport) return;
    const VaultFileSource back(*parent + u'/' + info.fileName());
    if (back.byteCount() != record.byteCount) fail(VaultError::invalid, "the exported file differs");
    Sha256 readBack;
    qint64 offset = 0;
    do {
        if (offset > 0) requireSession(session, stop);
        QByteArray piece = back.read(offset, std::min(fileChunkBytes, record.byteCount - offset));
        readBack.add(piece);
        zero(piece);
        offset += fileChunkBytes;
        guard.unlock();
        guard.lock();
    } while (offset < record.byteCount);
    requireSession(session, stop);
    back.validate();
    if (written->result() != readBack.result()) fail(VaultError::invalid, "the exported file differs");
    guard.unlock();
    remove(recordId, session);
}

VaultFolder VaultStore::createFolder(const QString &name, std::optional<QUuid> parentID, const QUuid &session) {
    std::lock_guard guard(mutex_);
    requireSession(session, {});
    if (folders_.size() > VaultFolder::kMaximumCount - 1) fail(VaultError::limit, "folders");
    VaultFolder folder{QUuid::createUuid(), VaultFolder::validatedName(name), parentID};
    persist(records_, folders_ + QList<VaultFolder>{folder}, {});
    return folder;
}

void VaultStore::updateFolder(const QUuid &id, const QString &name, std::optional<QUuid> parentID,
                              const QUuid &session) {
    std::lock_guard guard(mutex_);
    requireSession(session, {});
    QList<VaultFolder> folders = folders_;
    auto it = std::find_if(folders.begin(), folders.end(), [&](const VaultFolder &f) { return f.id == id; });
    if (it == folders.end()) fail(VaultError::missing, "folder");
    it->name = VaultFolder::validatedName(name);
    it->parentID = parentID;
    persist(records_, folders, {});
}

void VaultStore::deleteFolder(const QUuid &id, const QUuid &session) {
    std::lock_guard guard(mutex_);
    requireSession(session, {});
    QList<VaultFolder> folders = folders_;
    const auto it = std::find_if(folders.begin(), folders.end(), [&](const VaultFolder &f) { return f.id == id; });
    if (it == folders.end()) fail(VaultError::missing, "folder");
    if (std::any_of(records_.cbegin(), records_.cend(), [&](const VaultRecord &r) { return r.folderID == id; }) ||
        std::any_of(folders_.cbegin(), folders_.cend(), [&](const VaultFolder &f) { return f.parentID == id; }))
        throw VaultFolderError(VaultFolderError::notEmpty);
    folders.erase(it);
    persist(records_, folders, {});
}

void VaultStore::moveImage(const QUuid &id, std::optional<QUuid> folder, const QUuid &session) {
    std::lock_guard guard(mutex_);
    requireSession(session, {});
    QList<VaultRecord> records = records_;
    auto it = std::find_if(records.begin(), records.end(), [&](const VaultRecord &r) { return r.id == id; });
    if (it == records.end()) fail(VaultError::missing, "record");
    if (folder &&
        std::none_of(folders_.cbegin(), folders_.cend(), [&](const VaultFolder &f) { return f.id == *folder; }))
        fail(VaultError::missing, "folder");
    it->folderID = folder;
    persist(records, std::nullopt, {});
}

void VaultStore::rename(const QUuid &id, const QString &name, const QUuid &session) {
    std::lock_guard guard(mutex_);
    requireSession(session, {});
    QList<VaultRecord> records = records_;
    auto it = std::find_if(records.begin(), records.end(), [&](const VaultRecord &r) { return r.id == id; });
    if (it == records.end()) fail(VaultError::missing, "record");
    it->name = cleanedRecordName(name);
    persist(records, std::nullopt, {});
}

void VaultStore::remove(const QUuid &id, const QUuid &session) {
    std::lock_guard guard(mutex_);
    requireSession(session, {});
    QList<VaultRecord> records = records_;
    const auto it = std::find_if(records.begin(), records.end(), [&](const VaultRecord &r) { return r.id == id; });
    if (it == records.end()) fail(VaultError::missing, "record");
    records.erase(it);
    persist(records, std::nullopt, {});
    open_->files->remove(sealed_image::itemName(id));
}

void VaultStore::backup(const QString &destination, const QUuid &session, std::stop_token stop) {
    std::lock_guard guard(mutex_);
    requireSession(session, stop);
    const QString path = standardised(destination);
    if (somethingAt(path)) fail(VaultError::exists, "something exists at the backup destination");
    const VaultFiles target(path, true);
    for (const VaultRecord &r : records_) {
        checkStop(stop);
        copySealedItem(r, *open_->files, target, open_->header, open_->master, stop);
    }
    checkStop(stop);
    target.write(kStateFile, open_->header.encode(), false);
}

QUuid VaultStore::restore(const QString &source, const QString &password, std::stop_token stop) {
    std::lock_guard guard(mutex_);
    lockLocked();
    preserved_.reset();
    const QString from = standardised(source), vaultPath = directory_;
    if (from == vaultPath || from.startsWith(vaultPath + u'/') || vaultPath.startsWith(from + u'/') || from == u"/")
        fail(VaultError::invalid, "the backup and the vault overlap");
    const VaultFiles throttle(restoreThrottleDirectory(), true);
    const QDateTime now = now_();
    const auto state = VaultAuthentication::load(throttle, now);
    if (state.retryAfter > now) throw VaultAuthenticationError(state.retryAfter);
    const VaultFiles backupFiles(from, false);
    VaultHeader header = readHeader(backupFiles);
    RestoreTransaction transaction(vaultPath);
    auto staging = std::make_unique<VaultFiles>(transaction.staging(), true);
    SecretBytes master = unwrapMasterKey(password, header, throttle, now_, stop);
    VaultIndex index = openIndex(header, master);
    for (const VaultRecord &r : index.records) {
        checkStop(stop);
        try {
            copySealedItem(r, backupFiles, *staging, header, master, stop);
        } catch (const VaultError &e) {
            // A backup without one of its items is a damaged backup.
            if (e.kind() != VaultError::missing) throw;
            fail(VaultError::invalid, "the backup lacks an item");
        }
    }
    checkStop(stop);
    staging->write(kStateFile, header.encode(), false);
    preserved_ = transaction.commit(*staging, stop);
    open_ = std::make_unique<Open>(Open{std::move(staging), std::move(header), std::move(master)});
    records_ = std::move(index.records);
    folders_ = std::move(index.folders);
    capability_ = QUuid::createUuid();
    return capability_;
}

void VaultStore::changePassword(const QString &current, const QString &newPassword, const QUuid &session,
                                std::stop_token stop) {
    std::lock_guard guard(mutex_);
    requireSession(session, stop);
    VaultPasswordPolicy::validate(newPassword);
    try {
        unwrapMasterKey(current, open_->header, *open_->files, now_, stop);
    } catch (const VaultAuthenticationError &) {
        lockLocked();
        throw;
    }
    VaultHeader copy = open_->header;
    crypto::fillRandom(reinterpret_cast<unsigned char *>(copy.salt.data()), std::size_t(copy.salt.size()));
    const SecretBytes kek = keys::keyEncryptionKey(newPassword, copy);
    copy.wrappedKey = keys::wrapMasterKey(open_->master, kek, copy);
    copy.validate();
    checkStop(stop);
    open_->files->write(kStateFile, copy.encode(), true);
    open_->header = std::move(copy);
}

} // namespace tessaron::vault
