#include "library/store/library_text_services.h"

namespace tessaron {

QStringList generateLibraryTags(const QString &text, AIProviderKind provider, const std::function<bool()> &cancelled) {
    if (provider == AIProviderKind::off) throw AIError(AIError::notConfigured);
    return screenshotTags(text, provider, cancelled);
}

} // namespace tessaron
