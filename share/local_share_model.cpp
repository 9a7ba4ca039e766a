#include "share/local_share_model.h"

#include "core/notification_center.h"

namespace tessaron {

LocalShareModel &LocalShareModel::shared() {
    static LocalShareModel *instance = new LocalShareModel();
    return *instance;
}

void LocalShareModel::stop(const QString &) {
    core::NotificationCenter::defaultCenter().post(QStringLiteral("Tessaron.LocalShareChanged"));
}

} // namespace tessaron
