#include "core/notification_names.h"

namespace tessaron::core::Notifications {

#define TESSARON_NOTIFICATION(function, text)                                                                          \
    const QString &function() {                                                                                        \
        static const QString name = QStringLiteral(text);                                                              \
        return name;                                                                                                   \
    }

TESSARON_NOTIFICATION(libraryChanged, "Tessaron.libraryChanged")
TESSARON_NOTIFICATION(experienceStatusChanged, "Tessaron.experienceStatusChanged")
TESSARON_NOTIFICATION(localShareChanged, "Tessaron.LocalShareChanged")
TESSARON_NOTIFICATION(recordingChanged, "Tovik.recording.changed")
TESSARON_NOTIFICATION(captureCardsChanged, "Tessaron.captureCardsChanged")
TESSARON_NOTIFICATION(menuBarAppearanceChanged, "Tessaron.menuBarAppearanceChanged")
TESSARON_NOTIFICATION(revealMenuBar, "Tessaron.revealMenuBar")
TESSARON_NOTIFICATION(shortcutsChanged, "Tessaron.shortcutsChanged")
TESSARON_NOTIFICATION(analyticsConsentChanged, "TessaronAnalyticsConsentChanged")

#undef TESSARON_NOTIFICATION

} // namespace tessaron::core::Notifications
