#include "ui/app_notification.h"

#include "core/notification_center.h"
#include "platform/user_defaults.h"

namespace tessaron {

namespace AppNotification {
const QString &menuBarAppearanceChanged() {
    static const QString n = QStringLiteral("Tessaron.menuBarAppearanceChanged");
    return n;
}
const QString &revealMenuBar() {
    static const QString n = QStringLiteral("Tessaron.revealMenuBar");
    return n;
}
const QString &shortcutsChanged() {
    static const QString n = QStringLiteral("Tessaron.shortcutsChanged");
    return n;
}
const QString &libraryChanged() {
    static const QString n = QStringLiteral("Tessaron.libraryChanged");
    return n;
}

QSet<QUuid> changedPublicImageIDs(const QVariantMap &userInfo) {
    const QVariant v = userInfo.value(QStringLiteral("publicImageIDs"));
    if (v.canConvert<QSet<QUuid>>() && v.userType() == qMetaTypeId<QSet<QUuid>>()) return v.value<QSet<QUuid>>();
    return {};
}

QVariantMap libraryChangeUserInfo(const QSet<QUuid> &ids) {
    return {{QStringLiteral("publicImageIDs"), QVariant::fromValue(ids)}};
}
} // namespace AppNotification

namespace {
bool flag(const char *key, bool fallback) {
    return platform::UserDefaults::standard().boolValue(QString::fromLatin1(key)).value_or(fallback);
}
} // namespace

bool menuBarShowsName() {
    return flag("corvane.menuBarShowsName", false);
}
void setMenuBarShowsName(bool value) {
    platform::UserDefaults::standard().setBool(QStringLiteral("corvane.menuBarShowsName"), value);
    core::NotificationCenter::defaultCenter().post(AppNotification::menuBarAppearanceChanged());
}
bool autoArchiveEnabled() {
    return flag("corvane.autoArchive", true);
}
bool restoreSelectionEnabled() {
    return flag("corvane.restoreSelection", false);
}
bool libraryFiltersWatermarks() {
    return flag("tovik.library.filterWatermarks", true);
}
bool autoOCREnabled() {
    return flag("corvane.autoOCR", true);
}
bool selectionToolbarEnabled() {
    return flag("tovik.selectionToolbar", true);
}

} // namespace tessaron
