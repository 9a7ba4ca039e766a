#pragma once

// Studio documents are served to the web engine by a scheme of our own
// rather than loaded as strings (a string load is limited to 2 MB, and
// drafts carry their pictures inline). Each document gets a fresh address
// that is served until it is withdrawn. The pages that show them use one
// off-the-record profile: nothing is stored, nothing is fetched.

#include "core/on_demand_libraries.h"
#include "platform/web_engine.h"

#include <QByteArray>
#include <QUrl>

#include <memory>
#include <optional>

namespace tessaron::StudioDocumentScheme {

inline constexpr const char *scheme = platform::webDocumentScheme;

// The profile of the studio's pages, made with the first of them (GUI
// thread); nothing, and `failure` set, without the web engine.
std::shared_ptr<platform::WebProfile> profile(std::optional<LibraryLoadFailure> *failure = nullptr);
QUrl publish(const QByteArray &html);
void withdraw(const QUrl &url);

} // namespace tessaron::StudioDocumentScheme
