#include "image/export/save_folder.h"

#include <QDir>
#include <QFileInfo>

namespace tessaron {

QString existingSaveFolder(QStandardPaths::StandardLocation location) {
    const QString wanted = QStandardPaths::writableLocation(location);
    if (!wanted.isEmpty() && QFileInfo(wanted).isDir()) return wanted;
    return QDir::homePath();
}

} // namespace tessaron
