#include "recording/project/running_video_exports.h"

#include <QHash>

namespace tessaron {

namespace {
QHash<QUuid, int> &runningVideoExports() {
    static QHash<QUuid, int> exports;
    return exports;
}
} // namespace

void beginVideoExportActivity(const QUuid &id) {
    runningVideoExports()[id] += 1;
}

void endVideoExportActivity(const QUuid &id) {
    auto &exports = runningVideoExports();
    const int c = exports.value(id, 1);
    if (c == 1)
        exports.remove(id);
    else
        exports[id] = c - 1;
}

int activeVideoExportCount() {
    int sum = 0;
    for (int c : runningVideoExports()) sum += c;
    return sum;
}

int videoExportCount(const QUuid &id) {
    return runningVideoExports().value(id, 0);
}

} // namespace tessaron
