#pragma once

#include <QUuid>

namespace tessaron {

// Exports of recordings running in the process, counted per project. Main
// thread only; every begin is matched by exactly one end.
void beginVideoExportActivity(const QUuid &id);
void endVideoExportActivity(const QUuid &id);
int activeVideoExportCount();
int videoExportCount(const QUuid &id);

} // namespace tessaron
