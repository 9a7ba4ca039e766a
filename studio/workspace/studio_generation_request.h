#pragma once

// One AI writing request of the studio and the answer it expects.

#include "ai/ai_client.h"
#include "knowledge/store/content_draft.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace tessaron {

struct StudioGenerationRequest {
    QUuid id;
    ContentDraft draft;
    AIClientSnapshot client;
    QString system;
    QString user;
    QString instructions;
    QList<ContentAttachment> images;
    bool allowUnverifiedVision = false;

    struct Answer {
        QString title;
        QString body;
    };
    // The answer object {"title", "body"}, with an enclosing code fence
    // removed; AIError::badResponse for anything else.
    static Answer parseAnswer(const QString &text);
};

// Builds the request: the system prompt, the user message as compact JSON
// with sorted keys, and the pictures when asked for.
// ContentDraftError::invalid when the instructions or the material are too long.
StudioGenerationRequest makeStudioPrompt(const ContentDraft &draft, const AIClientSnapshot &client,
                                         const std::optional<QString> &instructions, bool includeImages,
                                         bool allowUnverifiedVision);

} // namespace tessaron
