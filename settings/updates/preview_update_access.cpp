#include "settings/updates/preview_update_access.h"

#include "platform/app_paths.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef TESSARON_PREVIEW_UPDATE_HOST
#define TESSARON_PREVIEW_UPDATE_HOST ""
#endif

namespace tessaron::PreviewUpdateAccess {

namespace {

constexpr qint64 kMaxCredentialBytes = 4096;

bool hasControlOrFormat(const QString &text) {
    for (const char32_t c : text.toUcs4()) {
        const auto category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format) return true;
    }
    return false;
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

} // namespace

QString previewHost() {
    return QStringLiteral(TESSARON_PREVIEW_UPDATE_HOST);
}

bool isPreviewFeed(const QUrl &url, const QString &host) {
    if (host.isEmpty() || !url.isValid()) return false;
    if (url.scheme() != QLatin1String("https") || url.host() != host) return false;
    if (url.port() != -1 && url.port() != 443) return false;
    if (!url.userName().isEmpty() || !url.password().isEmpty()) return false;
    if (url.hasQuery() || url.hasFragment()) return false;
    QString path = url.path(QUrl::FullyDecoded);
    if (path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path.startsWith(QLatin1String("/updates/"));
}

std::optional<QString> basicHeader(const Credentials &credentials) {
    const QByteArray user = credentials.username.toUtf8();
    const QByteArray password = credentials.password.toUtf8();
    if (user.isEmpty() || user.size() > 256) return std::nullopt;
    if (password.isEmpty() || password.size() > 1024) return std::nullopt;
    if (user.contains(':')) return std::nullopt;
    if (hasControlOrFormat(credentials.username) || hasControlOrFormat(credentials.password)) return std::nullopt;
    return QStringLiteral("Basic ") + QString::fromLatin1((user + ':' + password).toBase64());
}

std::optional<QString> authorization(const QString &path) {
    const QString file =
        path.isEmpty() ? platform::applicationSupportPath(QStringLiteral("Corvane/preview-update-access.json")) : path;
    const Descriptor fd(::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::nullopt;
    if (st.st_uid != ::getuid() || !S_ISREG(st.st_mode) || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) return std::nullopt;
    if (st.st_size < 1 || st.st_size > kMaxCredentialBytes) return std::nullopt;
    QByteArray data(static_cast<qsizetype>(st.st_size), Qt::Uninitialized);
    if (::read(fd.get(), data.data(), static_cast<size_t>(data.size())) != static_cast<ssize_t>(data.size()))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue user = o.value(QStringLiteral("username")), password = o.value(QStringLiteral("password"));
    if (!user.isString() || !password.isString()) return std::nullopt;
    return basicHeader({user.toString(), password.toString()});
}

} // namespace tessaron::PreviewUpdateAccess
