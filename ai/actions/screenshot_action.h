#pragma once

// One AI action on the recognised text of a screenshot: the kinds of text,
// the actions each offers, the request of each action, the record of where
// an accepted result came from, and the layout of the note it is saved as.

#include "ai/ai_provider_kind.h"
#include "ai/translation_language.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace tessaron {

enum class ScreenshotAction { explain, troubleshoot, card, summary, translate };
enum class ScreenshotScene { technical, article, general };

QString rawValue(ScreenshotAction action);
QString rawValue(ScreenshotScene scene);
QString labelText(ScreenshotAction action);
QString labelText(ScreenshotScene scene);
const QList<ScreenshotScene> &allScreenshotScenes();
const QList<ScreenshotAction> &offeredActions(ScreenshotScene scene);

namespace ScreenshotActions {
inline constexpr qsizetype kInputLimit = 8'000;
inline constexpr qsizetype kReplyLimit = 30'000;
inline constexpr qsizetype kSceneThreshold = 120;
} // namespace ScreenshotActions

// Judged on the first 8,000 characters only.
ScreenshotScene detectScreenshotScene(const QString &text);
// (system, user). Throws the JSON writer's error, and for translate what the
// translation prompt throws.
std::pair<QString, QString> screenshotActionRequest(ScreenshotAction action, const QString &text, ScreenshotScene scene,
                                                    TranslationLanguage target);

// Where an accepted result came from; written into the saved note, never read back.
struct ScreenshotAnalysisRecord {
    int schemaVersion = 1;
    int promptVersion = 1;
    QString action;
    QString provider;
    QString model;
    QString inputSHA256;
    QDateTime createdAt;

    static ScreenshotAnalysisRecord make(ScreenshotAction action, AIProviderKind provider, const QString &model,
                                         const QString &input, const QDateTime &now);
    // One line of HTML comment; none when the record cannot be written.
    std::optional<QString> embeddedComment() const;
};

QString hexDigest(const QByteArray &digest);
// Four spaces in front of every line, empty ones included.
QString indentedBlock(const QString &text);

// What the note of a screenshot action is laid out from.
struct ScreenshotNoteContent {
    QString title;
    QString output;
    QString input;
    std::optional<QString> resultInput;
    QString original;
    AIProviderKind provider = AIProviderKind::off;
    QString model;
    std::optional<ScreenshotAnalysisRecord> analysis;
};
QString screenshotNoteMarkdown(const ScreenshotNoteContent &content);

} // namespace tessaron
