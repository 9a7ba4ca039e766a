#include "chat/attachments/chat_file_read.h"

#include "knowledge/notes/vault_error.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaron {

ChatFileRead readChatFile(const QString &path, qint64 limit, const std::atomic_bool *cancelled, QByteArray *out) {
    out->clear();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return ChatFileRead::unopenable;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return ChatFileRead::notRegular;
    if (info.st_size > limit) return ChatFileRead::tooLarge;
    QByteArray bytes;
    bytes.reserve(qsizetype(info.st_size));
    char chunk[65536];
    for (;;) {
        throwIfCancelled(cancelled);
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ChatFileRead::readError;
        }
        if (n == 0) break;
        if (bytes.size() + n > limit) return ChatFileRead::tooLarge;
        bytes.append(chunk, n);
    }
    *out = std::move(bytes);
    return ChatFileRead::ok;
}

} // namespace tessaron
