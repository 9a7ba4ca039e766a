#pragma once

// Which models a provider offers: the endpoint's own listing (bounded, paged
// for Anthropic and Gemini), the built-in catalogue, and the picker's options.

#include "ai/ai_http.h"
#include "ai/ai_provider_kind.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessaron {

struct AIModelListRequest {
    AIProviderKind provider = AIProviderKind::openai;
    QString base;
    QString key;

    struct Page {
        QStringList identifiers; // unique, ascending
        std::optional<QString> cursor;
    };

    // Unique, ascending, at most 2000, never empty. Blocking.
    QStringList fetch(const AICancelCheck &cancel = {}) const;
    AIHTTPRequest makeRequest(const std::optional<QString> &cursor) const;
    Page parsePage(const QByteArray &body) const;
    std::optional<QString> modelIdentifier(const QJsonObject &entry) const;
};

struct AIModelOption {
    QString id;
    QString name;
    QString detail;

    bool operator==(const AIModelOption &) const = default;

    static const QStringList &aliasIdentifiers();
    static const QStringList &nonTextMarkers();
    static QList<AIModelOption> builtInCatalogue(AIProviderKind provider);
    static QList<AIModelOption> options(AIProviderKind provider, const QStringList &serverIdentifiers,
                                        const QString &selected);
    static QString versionLabel(const QString &identifier);
    static bool isTextModel(const QString &identifier);
};

// Any Unicode control (Cc) or format (Cf) character.
bool containsControlCharacters(const QString &text);

} // namespace tessaron
