#pragma once

// Lays out a poorly formatted Markdown text with the user's AI provider
// without letting the model change its content: the text is cut into parts,
// protected parts (code, math, front matter ...) pass through, every other
// part goes to the model as one section, and each answer is accepted only
// when it keeps the section's content (one corrected retry).

#include "core/error.h"
#include "localization/localized_failure.h"

#include <QFuture>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace tessaron {

struct AIClientSnapshot;

namespace NoteMarkdownReflowPipeline {

// A section's answer failed the preservation check twice.
class InvalidLayout : public Error, public LocalizedError {
  public:
    InvalidLayout() : Error(QStringLiteral("reflow"), 1, QStringLiteral("invalidLayout")) {}
    std::optional<QString> errorDescription() const override;
};

extern const char *const systemPrompt;
extern const char *const correction;

// The work runs on a worker thread, which asks `client` for the model to
// use (the key store may be slow); `progress` (section, sections) is called
// on the main thread before each section is sent. Fails with AIError,
// InvalidLayout, the model call's error or OperationCancelled.
QFuture<QString> run(std::function<AIClientSnapshot()> client, const QString &markdown,
                     std::function<void(int, int)> progress, std::shared_ptr<std::atomic_bool> cancelled);

// The same through `client`, blocking the calling thread (not the main thread).
QString runBlocking(const AIClientSnapshot &client, const QString &markdown,
                    const std::function<void(int, int)> &progress, const std::atomic_bool &cancelled);

} // namespace NoteMarkdownReflowPipeline
} // namespace tessaron
