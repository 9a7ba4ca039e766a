#include "library/store/library_text_services.h"

namespace tessaron {

QStringList generateLibraryTags(AIKeyStore &keys, const QString &text, AIProviderKind provider,
                                const std::function<bool()> &cancelled) {
    if (provider == AIProviderKind::off) throw AIError(AIError::notConfigured);
    return screenshotTags(keys, text, provider, cancelled);
}

} // namespace tessaron
