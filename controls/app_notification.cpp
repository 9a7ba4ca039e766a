#include "controls/app_notification.h"

#include "platform/settings_schema.h"
#include "core/notification_names.h"
#include "core/notification_center.h"
#include "platform/user_defaults.h"

namespace tessaron {

namespace AppNotification {
const QString &menuBarAppearanceChanged() {
    return core::Notifications::menuBarAppearanceChanged();
}
const QString &revealMenuBar() {
    return core::Notifications::revealMenuBar();
}
const QString &shortcutsChanged() {
    return core::Notifications::shortcutsChanged();
}
const QString &libraryChanged() {
    return core::Notifications::libraryChanged();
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

bool menuBarShowsName() {
    return platform::Settings::menuBarShowsName.read();
}
void setMenuBarShowsName(bool value) {
    platform::Settings::menuBarShowsName.write(value);
    core::NotificationCenter::defaultCenter().post(AppNotification::menuBarAppearanceChanged());
}
bool autoArchiveEnabled() {
    return platform::Settings::autoArchive.read();
}
bool restoreSelectionEnabled() {
    return platform::Settings::restoreSelection.read();
}
bool libraryFiltersWatermarks() {
    return platform::Settings::filterWatermarks.read();
}
bool autoOCREnabled() {
    return platform::Settings::autoOCR.read();
}
bool selectionToolbarEnabled() {
    return platform::Settings::selectionToolbar.read();
}

} // namespace tessaron
