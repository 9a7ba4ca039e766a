#include "share/share_bundle.h"

#include "core/files.h"
#include "share/share_error.h"
#include "vault/store/vault_crypto.h"
#include "core/text.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaron {
namespace {

using vault::crypto::kBoxOverhead;
using vault::crypto::kNonceBytes;
using vault::crypto::kTagBytes;

[[noreturn]] void throwErrno(const QString &what) {
    const int code = errno;
    throw core::FileError(code, what + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(code)));
}

QString canonical(const QUuid &id) {
    return id.toString(QUuid::WithoutBraces);
}

QByteArray associatedData(const QUuid &id, qint64 chunk) {
    return canonical(id).toUtf8() + '/' + QByteArray::number(chunk);
}

// Creates missing folders with mode 0700; an existing folder is left as it is.
void makePrivatePath(const QString &path) {
    const QStringList parts = QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString &part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(current);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) throwErrno(current);
    }
}

void verifyRoot(const QString &root) {
    struct stat st {};
    if (::lstat(QFile::encodeName(root).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
        throw ShareError(ShareError::invalidFile);
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

void writeAll(int fd, const unsigned char *data, std::size_t size, const QString &path) {
    if (!core::writeAll(fd, reinterpret_cast<const char *>(data), qint64(size))) throwErrno(path);
}

} // namespace

const char *CipherError::what() const noexcept {
    return reason_ == incorrectParameterSize ? "incorrect parameter size" : "authentication failure";
}

QString SharePreviews::rawValue(SharePreview preview) {
    switch (preview) {
    case SharePreview::none:
        return QStringLiteral("none");
    case SharePreview::png:
        return QStringLiteral("png");
    case SharePreview::jpeg:
        return QStringLiteral("jpeg");
    case SharePreview::gif:
        return QStringLiteral("gif");
    case SharePreview::webp:
        return QStringLiteral("webp");
    case SharePreview::html:
        return QStringLiteral("html");
    }
    return QStringLiteral("none");
}

std::optional<SharePreview> SharePreviews::fromRawValue(const QString &raw) {
    for (SharePreview p : {SharePreview::none, SharePreview::png, SharePreview::jpeg, SharePreview::gif,
                           SharePreview::webp, SharePreview::html}) {
        if (rawValue(p) == raw) return p;
    }
    return std::nullopt;
}

ShareSource ShareSource::fromFile(const QUrl &file, std::optional<SharePreview> preview) {
    ShareSource source;
    source.id = QUuid::createUuid();
    source.file = file;
    source.name = file.fileName();
    if (preview) {
        source.preview = *preview;
    } else {
        const QString extension = QFileInfo(file.path()).suffix().toLower();
        if (extension == QLatin1String("png"))
            source.preview = SharePreview::png;
        else if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg"))
            source.preview = SharePreview::jpeg;
        else if (extension == QLatin1String("gif"))
            source.preview = SharePreview::gif;
        else if (extension == QLatin1String("webp"))
            source.preview = SharePreview::webp;
    }
    return source;
}

ShareSource ShareSource::fromBytes(const QString &name, const QByteArray &bytes, SharePreview preview) {
    ShareSource source;
    source.id = QUuid::createUuid();
    source.name = name;
    source.bytes = bytes;
    source.preview = preview;
    return source;
}

SealedBox sealedBox(const QByteArray &combined) {
    if (combined.size() < kBoxOverhead) throw CipherError(CipherError::incorrectParameterSize);
    return {combined.left(kNonceBytes), combined.mid(kNonceBytes, combined.size() - kBoxOverhead),
            combined.right(kTagBytes)};
}

QString ShareBundle::defaultRoot() {
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime + QStringLiteral("/tessaron-shares");
}

std::shared_ptr<ShareBundle> ShareBundle::prepare(const QList<ShareSource> &sources, const QString &root,
                                                  const std::atomic_bool *cancel) {
    if (sources.isEmpty() || sources.size() > maxSources) throw ShareError(ShareError::tooLarge);
    for (qsizetype i = 0; i < sources.size(); ++i) {
        for (qsizetype j = i + 1; j < sources.size(); ++j) {
            if (sources[i].id == sources[j].id) throw ShareError(ShareError::invalidFile);
        }
    }
    std::shared_ptr<ShareBundle> bundle(new ShareBundle());
    bundle->key_ = vault::crypto::randomKey();
    bundle->removed_ = true; // nothing to delete until the folder exists
    makePrivatePath(root);
    verifyRoot(root);
    const QString directory = QDir::cleanPath(root) + QLatin1Char('/') + canonical(QUuid::createUuid());
    if (::mkdir(QFile::encodeName(directory).constData(), 0700) != 0) throwErrno(directory);
    bundle->directory_ = directory;
    bundle->removed_ = false;
    try {
        qint64 staged = 0;
        for (const ShareSource &source : sources) {
            if (cancel && cancel->load()) throw ShareCancellation();
            bundle->stage(source, cancel, staged);
        }
    } catch (...) {
        bundle->remove();
        throw;
    }
    return bundle;
}

void ShareBundle::stage(const ShareSource &source, const std::atomic_bool *cancel, qint64 &staged) {
    Item item;
    item.id = source.id;
    item.name = core::leadingGraphemes(source.name, 180);
    item.file = directory_ + QLatin1Char('/') + canonical(source.id) + QStringLiteral(".sealed");
    FileDescriptor out(
        ::open(QFile::encodeName(item.file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0) throw ShareError(ShareError::unavailable);

    std::vector<unsigned char> sealed(static_cast<std::size_t>(chunkSize + kBoxOverhead));
    qint64 fileEnd = 0;
    auto handle = [&](const unsigned char *piece, qint64 length) {
        if (cancel && cancel->load()) throw ShareCancellation();
        item.size += length;
        if (item.size > maxItemSize || staged + item.size > maxTotalSize) throw ShareError(ShareError::tooLarge);
        const QByteArray aad = associatedData(item.id, static_cast<qint64>(item.chunks.size()));
        vault::crypto::sealInto(piece, static_cast<std::size_t>(length), key_, aad, sealed.data());
        const qint64 boxSize = length + kBoxOverhead;
        writeAll(out.get(), sealed.data(), static_cast<std::size_t>(boxSize), item.file);
        item.chunks.emplace_back(fileEnd, fileEnd + boxSize);
        fileEnd += boxSize;
    };

    if (!source.isFile()) {
        const qint64 size = source.bytes.size();
        if (size > maxItemSize || staged + size > maxTotalSize) throw ShareError(ShareError::tooLarge);
        const auto *data = reinterpret_cast<const unsigned char *>(source.bytes.constData());
        for (qint64 offset = 0; offset < size; offset += chunkSize)
            handle(data + offset, std::min(chunkSize, size - offset));
    } else {
        if (!source.file.isLocalFile()) throw ShareError(ShareError::invalidFile);
        const QByteArray path = QFile::encodeName(source.file.toLocalFile());
        struct stat link {};
        if (::lstat(path.constData(), &link) != 0) throwErrno(source.file.toLocalFile());
        if (!S_ISREG(link.st_mode)) throw ShareError(ShareError::invalidFile);
        FileDescriptor in(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        if (in.get() < 0) throw ShareError(ShareError::invalidFile);
        struct stat before {};
        if (::fstat(in.get(), &before) != 0 || !S_ISREG(before.st_mode)) throw ShareError(ShareError::invalidFile);
        if (before.st_size > maxItemSize || staged + before.st_size > maxTotalSize)
            throw ShareError(ShareError::tooLarge);
        std::vector<unsigned char> piece(static_cast<std::size_t>(chunkSize));
        qint64 read = 0;
        for (;;) {
            std::size_t filled = 0;
            // Fill whole chunks so that the chunk ranges follow from the size.
            while (filled < piece.size()) {
                const ssize_t got = ::read(in.get(), piece.data() + filled, piece.size() - filled);
                if (got < 0) {
                    if (errno == EINTR) continue;
                    throwErrno(source.file.toLocalFile());
                }
                if (got == 0) break;
                filled += static_cast<std::size_t>(got);
            }
            if (filled == 0) break;
            read += static_cast<qint64>(filled);
            handle(piece.data(), static_cast<qint64>(filled));
            if (filled < piece.size()) break;
        }
        struct stat after {};
        if (::fstat(in.get(), &after) != 0 || after.st_size != before.st_size || read != before.st_size ||
            after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
            after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
            throw ShareError(ShareError::changedFile);
    }
    item.preview = SharePreviews::isImage(source.preview) && item.size > 33554432 ? SharePreview::none : source.preview;
    staged += item.size;
    items_.append(item);
}

ShareBundle::~ShareBundle() {
    remove();
}

qint64 ShareBundle::totalSize() const {
    qint64 total = 0;
    for (const Item &item : items_) total += item.size;
    return total;
}

qint64 ShareBundle::readInto(const Item &item, qint64 chunk, unsigned char *out) const {
    std::lock_guard lock(cleanupLock_);
    const Item *own = nullptr;
    for (const Item &candidate : items_) {
        if (candidate.id == item.id) own = &candidate;
    }
    if (removed_ || !own || chunk < 0 || chunk >= static_cast<qint64>(item.chunks.size()))
        throw ShareError(ShareError::cancelled);
    const auto [start, end] = item.chunks[static_cast<std::size_t>(chunk)];
    FileDescriptor in(::open(QFile::encodeName(item.file).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.get() < 0) throwErrno(item.file);
    const qint64 length = end - start;
    if (length < 0 || length > chunkSize + kBoxOverhead) throw ShareError(ShareError::invalidFile);
    thread_local std::vector<unsigned char> sealed;
    sealed.resize(static_cast<std::size_t>(chunkSize + kBoxOverhead));
    qint64 got = 0;
    while (got < length) {
        const ssize_t n = ::pread(in.get(), sealed.data() + got, static_cast<std::size_t>(length - got), start + got);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(item.file);
        }
        if (n == 0) break;
        got += n;
    }
    if (got == 0 || got != length) throw ShareError(ShareError::invalidFile);
    if (length < kBoxOverhead) throw CipherError(CipherError::incorrectParameterSize);
    if (!vault::crypto::openInto(sealed.data(), static_cast<std::size_t>(length), key_, associatedData(item.id, chunk),
                                 out))
        throw CipherError(CipherError::authenticationFailure);
    return length - kBoxOverhead;
}

QByteArray ShareBundle::read(const Item &item, qint64 chunk) const {
    QByteArray plain(chunkSize, Qt::Uninitialized);
    const qint64 length = readInto(item, chunk, reinterpret_cast<unsigned char *>(plain.data()));
    plain.truncate(length);
    return plain;
}

void ShareBundle::remove() {
    std::lock_guard lock(cleanupLock_);
    if (removed_) return;
    removed_ = true;
    core::removeTree(directory_);
}

void ShareBundle::cleanAbandoned(const QString &root) {
    struct stat st {};
    if (::lstat(QFile::encodeName(root).constData(), &st) != 0) return;
    verifyRoot(root);
    const QDir dir(root);
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        if (name.size() != 36 || QUuid::fromString(name).isNull()) continue;
        const QString path = dir.filePath(name);
        struct stat entry {};
        if (::lstat(QFile::encodeName(path).constData(), &entry) != 0) continue;
        if (!S_ISDIR(entry.st_mode) || entry.st_uid != ::getuid()) continue;
        QStringList left;
        if (!core::removeTree(path, &left)) throw core::FileError(EACCES, path);
    }
}

} // namespace tessaron
