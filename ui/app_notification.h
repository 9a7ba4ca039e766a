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

// User-default switches read far from the settings that write them.
bool menuBarShowsName();              // "corvane.menuBarShowsName", default false
void setMenuBarShowsName(bool value); // stores, then posts menuBarAppearanceChanged
bool autoArchiveEnabled();            // "corvane.autoArchive", default true
bool restoreSelectionEnabled();       // "corvane.restoreSelection", default false
bool libraryFiltersWatermarks();      // "tovik.library.filterWatermarks", default true
bool autoOCREnabled();                // "corvane.autoOCR", default true
bool selectionToolbarEnabled();       // "tovik.selectionToolbar", default true

} // namespace tessaron
