#include "settings/onboarding/capture_shortcut_text.h"

#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "shortcuts/app_shortcut.h"
#include "shortcuts/shortcut_store.h"

namespace tessaron {

QString captureShortcutDisplayText(const ShortcutStore &shortcuts) {
    const ShortcutConfiguration &configuration = shortcuts.configuration();
    const auto found = configuration.overrides.find(rawValue(AppShortcut::capture));
    if (found != configuration.overrides.end())
        return found->chord ? found->chord->displayText() : L10n::settings(SettingsUIKey::shortcuts_disabled);
    return defaultChord(AppShortcut::capture, configuration.preset).displayText();
}

} // namespace tessaron
