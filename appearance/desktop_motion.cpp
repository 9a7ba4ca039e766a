#include "appearance/desktop_motion.h"

#include "platform/desktop_settings.h"

#include <QApplication>

namespace tessaron {

bool animationsAllowed() {
    return QApplication::isEffectEnabled(Qt::UI_General);
}

void followDesktopAnimations(platform::DesktopSettings &desktop) {
    // Qt's generic platform theme turns every effect off; a desktop that has
    // no animation switch asks for no less motion, so there they run.
    QApplication::setEffectEnabled(Qt::UI_General, desktop.animationsEnabled().value_or(true));
    QObject::connect(&desktop, &platform::DesktopSettings::animationsEnabledChanged, qApp,
                     [](bool enabled) { QApplication::setEffectEnabled(Qt::UI_General, enabled); });
}

} // namespace tessaron
