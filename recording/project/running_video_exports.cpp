#include "recording/project/running_video_exports.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QThread>

namespace tessaron {

namespace {
QHash<QUuid, int> &runningVideoExports() {
    static QHash<QUuid, int> exports;
    return exports;
}
struct ExportWork {
    std::shared_ptr<std::atomic<bool>> cancel;
    QFuture<void> done;
};

QHash<QString, ExportWork> &exportWork() {
    static QHash<QString, ExportWork> work;
    return work;
}
} // namespace

void beginVideoExportWork(const QString &temporary, std::shared_ptr<std::atomic<bool>> cancel, QFuture<void> done) {
    exportWork().insert(temporary, {std::move(cancel), std::move(done)});
}

void endVideoExportWork(const QString &temporary) {
    exportWork().remove(temporary);
}

int stopVideoExports(std::chrono::milliseconds wait) {
    QHash<QString, ExportWork> &work = exportWork();
    for (const ExportWork &w : std::as_const(work))
        if (w.cancel) w.cancel->store(true);
    QElapsedTimer clock;
    clock.start();
    for (const ExportWork &w : std::as_const(work))
        while (!w.done.isFinished() && clock.elapsed() < wait.count()) QThread::msleep(5);
    // The continuations that would remove them never run once the session ends.
    for (auto it = work.cbegin(); it != work.cend(); ++it) QFile::remove(it.key());
    const int stopped = int(work.size());
    work.clear();
    return stopped;
}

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
