#pragma once

#include <QSet>
#include <QString>
#include <QUuid>
#include <QVariantMap>

namespace tessaron {

// Notification names shared across the application (posted on
// core::NotificationCenter::defaultCenter()).
namespace AppNotification {
const QString &menuBarAppearanceChanged(); // "Tessaron.menuBarAppearanceChanged"
const QString &revealMenuBar();            // "Tessaron.revealMenuBar"
const QString &shortcutsChanged();         // "Tessaron.shortcutsChanged"
const QString &libraryChanged();           // "Tessaron.libraryChanged", user info "publicImageIDs"

// The "publicImageIDs" of a library-change user info; anything that is not a
// set of identifiers reads as an empty set.
QSet<QUuid> changedPublicImageIDs(const QVariantMap &userInfo);
QVariantMap libraryChangeUserInfo(const QSet<QUuid> &ids);
} // namespace AppNotification

// User-default switches read far from the settings that write them (their
// keys and defaults are in the settings schema).
bool menuBarShowsName();              // Settings::menuBarShowsName
void setMenuBarShowsName(bool value); // stores, then posts menuBarAppearanceChanged
bool autoArchiveEnabled();            // Settings::autoArchive
bool restoreSelectionEnabled();       // Settings::restoreSelection
bool libraryFiltersWatermarks();      // Settings::filterWatermarks
bool autoOCREnabled();                // Settings::autoOCR
bool selectionToolbarEnabled();       // Settings::selectionToolbar

} // namespace tessaron
