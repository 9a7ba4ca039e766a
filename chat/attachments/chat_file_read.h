#pragma once

// The bounded read of a file the user handed to the chat: no final symbolic
// link, a regular file, the size checked before and while reading, in
// 65,536-byte chunks with a cancellation check before each.

#include <QByteArray>
#include <QString>

#include <atomic>

namespace tessaron {

enum class ChatFileRead { ok, unopenable, notRegular, tooLarge, readError };

// Throws OperationCancelled when `cancelled` is set before a chunk.
ChatFileRead readChatFile(const QString &path, qint64 limit, const std::atomic_bool *cancelled, QByteArray *out);

} // namespace tessaron
