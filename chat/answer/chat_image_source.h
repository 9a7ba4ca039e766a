#pragma once

// Where an answer's image comes from. "data:" and local images load at once;
// remote ones only after the user asks, only over http(s), and only from
// public addresses: the host is resolved first, loopback, private,
// link-local, metadata and other special ranges are refused, and the request
// goes to the address that was checked.

#include <QByteArray>
#include <QHostAddress>
#include <QImage>
#include <QString>
#include <QUrl>

#include <functional>

namespace tessaron {

enum class ChatImageSourceKind { inlineData, localFile, remote, unsupported };
ChatImageSourceKind chatImageSourceKind(const QString &source);

bool isPublicAddress(const QHostAddress &address);

// "data:" or a local file; a null image when it cannot be read.
QImage loadImmediateChatImage(const QString &source);

// Blocking: call off the GUI thread. Throws a "network" Error or AIError on refusal.
QImage fetchRemoteChatImage(const QUrl &url, const std::function<bool()> &cancel = {});

// Links in answers open only for http and https.
bool isOpenableChatLink(const QUrl &url);

} // namespace tessaron
