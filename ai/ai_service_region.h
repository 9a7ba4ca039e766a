#pragma once

// The regional endpoints of each cloud provider, and which region a base URL
// belongs to.

#include "ai/ai_provider_kind.h"

#include <QList>
#include <QString>

#include <optional>

namespace tessaron {

struct AIServiceRegion {
    QString id;
    QString label;
    QString base; // empty: no fixed URL
    QString note;
    std::optional<QString> workspaceDomain;

    bool operator==(const AIServiceRegion &) const = default;

    // Built afresh on each call, in the interface language.
    static QList<AIServiceRegion> regions(AIProviderKind provider);
    static std::optional<AIServiceRegion> matching(AIProviderKind provider, const QString &base);
    bool matches(const QString &base) const;
};

} // namespace tessaron
