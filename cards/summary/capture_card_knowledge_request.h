#pragma once

// One prepared AI request that turns a card's source text into card
// knowledge and a title, and the strict reading of its reply: one JSON
// object under a byte limit whose quotations and numbers are checked against
// the source before anything is kept.

#include "ai/ai_client.h"
#include "cards/document/capture_card_knowledge.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace tessaron {

struct CaptureCardKnowledgeRequest {
    using EvidenceCatalog = QMap<QString, QString>; // "e1" -> exact quotation

    AIClientSnapshot client;
    QString source; // unchanged, not trimmed
    QString system;
    QString user;
    std::optional<EvidenceCatalog> evidenceCatalog;

    struct Result {
        QString title;
        CaptureCardKnowledge knowledge;
    };

    // Throws CaptureCardError::invalid for a blank text or one longer than
    // 16,000 characters.
    CaptureCardKnowledgeRequest(const QString &text, const AIClientSnapshot &client, bool combinesSections = false,
                                std::optional<EvidenceCatalog> evidenceCatalog = std::nullopt);

    // Reads a reply; checks grounding against `source` (the request's own
    // source when absent). Throws CaptureCardResponseError.
    Result parse(const QString &reply, const std::optional<QString> &source = std::nullopt) const;

    static constexpr qsizetype kMaxReplyBytes = 32'000;
    static constexpr qsizetype kMaxSourceCharacters = 16'000;
};

// Throws CaptureCardResponseError::evidence unless every quotation occurs in
// the source (white space aside), every number of a point occurs in its own
// quotation and every number of the overview occurs in the source.
void verifyKnowledgeEvidence(const CaptureCardKnowledge &knowledge, const QString &source);

// The number tokens of a text (after compatibility normalisation), each
// without white space.
QSet<QString> numericTokens(const QString &text);
QString removingWhitespace(const QString &text);

} // namespace tessaron
