#pragma once

// Studio documents are served to the web engine by a scheme of our own
// rather than loaded as strings (a string load is limited to 2 MB, and
// drafts carry their pictures inline). Each document gets a fresh address
// that is served until it is withdrawn. The pages that show them use one
// off-the-record profile: nothing is stored, nothing is fetched.

#include <QByteArray>
#include <QUrl>

class QWebEngineProfile;

namespace tessaron::StudioDocumentScheme {

inline constexpr char scheme[] = "tessaron-studio";

// Before the application object is made.
void registerScheme();
QWebEngineProfile *profile();
QUrl publish(const QByteArray &html);
void withdraw(const QUrl &url);

} // namespace tessaron::StudioDocumentScheme
