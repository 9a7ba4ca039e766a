#pragma once

// Reading "conversations.json" into records. A history can run to tens of
// megabytes, so the usual reader is a SIMD JSON parser that builds the records
// straight from its index. Qt's JSON reader stays for the files that parser
// refuses but Qt reads (unpaired surrogate escapes, raw control characters,
// integers beyond 64 bits, a byte-order mark) and for every whole-file error,
// so each file decodes, or fails, exactly as it always has.

#include "chat/store/chat_records.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace tessaron {

// Spare capacity behind a file's bytes that lets the fast reader parse them in
// place rather than in a copy.
inline constexpr qsizetype kChatFilePadding = 64;

// A conversations file before its blobs are read.
struct ChatFileContents {
    // Each entry of the file in order; nothing for one that is not a valid record.
    QList<std::optional<ChatConversation>> entries;
    QHash<QString, QByteArray> images; // digest -> bytes kept inline (versions 1 to 3)
    QHash<QString, QString> sources;   // digest -> retained text kept inline
    QSet<QString> imageBlobs, sourceBlobs;

    bool operator==(const ChatFileContents &) const = default;
};

namespace chat_file {

// The fast reader. Nothing when it cannot decide the file alone: a file that
// fails as a whole, or JSON only Qt's reader takes.
std::optional<ChatFileContents> decodeFast(const QByteArray &bytes);

// Qt's reader, which decides every file. Throws core::JsonError or ChatError
// for a file that fails as a whole.
ChatFileContents decodeWithQt(const QByteArray &bytes);

// The fast reader, then Qt's when the fast one does not decide.
ChatFileContents decode(const QByteArray &bytes);

} // namespace chat_file

} // namespace tessaron
