#pragma once

// The one catalogue of the notification names posted on
// core::NotificationCenter::defaultCenter(): every folder posts and observes
// through these, so no name is spelled twice.

#include <QString>

namespace tessaron::core::Notifications {

// The library's entries changed; user info "publicImageIDs".
const QString &libraryChanged(); // "Tessaron.libraryChanged"
// The task log, the selection pause or the runtime preferences changed what the status shows.
const QString &experienceStatusChanged();  // "Tessaron.experienceStatusChanged"
const QString &localShareChanged();        // "Tessaron.LocalShareChanged"
const QString &recordingChanged();         // "Tovik.recording.changed"
const QString &captureCardsChanged();      // "Tessaron.captureCardsChanged"
const QString &menuBarAppearanceChanged(); // "Tessaron.menuBarAppearanceChanged"
const QString &revealMenuBar();            // "Tessaron.revealMenuBar"
const QString &shortcutsChanged();         // "Tessaron.shortcutsChanged"
const QString &analyticsConsentChanged();  // "TessaronAnalyticsConsentChanged"

} // namespace tessaron::core::Notifications
