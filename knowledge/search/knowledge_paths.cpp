#include "knowledge/search/knowledge_paths.h"

#include "knowledge/store/store_directory.h"
#include "knowledge/store/workspace_error.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaron::KnowledgePaths {

namespace {

const QString inboxName = QStringLiteral("收件箱");
const QString noteName = QStringLiteral("笔记.md");

} // namespace

QString noteURL(const QString &knowledgeFolder, const QString &space, const QString &folder) {
    return QDir(knowledgeFolder)
        .filePath(space + QLatin1Char('/') + inboxName + QLatin1Char('/') + folder + QLatin1Char('/') + noteName);
}

std::optional<QString> existingNote(const QString &knowledgeFolder, const QString &folder) {
    static const QRegularExpression pattern(QStringLiteral("^(截图|摘录|import)-[a-zA-Z0-9-]+$"));
    if (!pattern.match(folder).hasMatch()) throw StoreFileError(StoreFileError::unsafePath);
    const StoreDirectory root = StoreDirectory::open(knowledgeFolder);
    for (const QString &space : readableNamespaces) {
        StoreDirectory level = root;
        bool missing = false;
        for (const QString &name : {space, inboxName, folder}) {
            if (!level.exists(name)) {
                missing = true;
                break;
            }
            level = level.subdirectory(name, false);
        }
        if (missing) continue;
        const int fd = ::openat(level.fd(), QFile::encodeName(noteName).constData(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) throw StoreFileError(StoreFileError::conflict, errno);
        struct stat st;
        const bool usable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 1;
        ::close(fd);
        if (!usable) throw StoreFileError(StoreFileError::conflict);
        return noteURL(knowledgeFolder, space, folder);
    }
    return std::nullopt;
}

} // namespace tessaron::KnowledgePaths
