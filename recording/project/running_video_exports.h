#pragma once

#include <QFuture>
#include <QString>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <memory>

namespace tessaron {

// Exports of recordings running in the process, counted per project. Main
// thread only; every begin is matched by exactly one end.
void beginVideoExportActivity(const QUuid &id);
void endVideoExportActivity(const QUuid &id);
int activeVideoExportCount();
int videoExportCount(const QUuid &id);

// The work of one export: its flag to stop, its unfinished file and the
// worker's end, kept until the export ends (endVideoExportWork).
void beginVideoExportWork(const QString &temporary, std::shared_ptr<std::atomic<bool>> cancel, QFuture<void> done);
void endVideoExportWork(const QString &temporary);
// The session ends: every running export is told to stop, waited for up to
// `wait`, and its unfinished file removed. Returns how many there were.
int stopVideoExports(std::chrono::milliseconds wait);

} // namespace tessaron
