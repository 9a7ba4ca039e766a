#pragma once

// The model behind the diagram composer: one Mermaid source the user edits,
// its preview rendered after a short pause (the newest request wins), and a
// new or rewritten diagram written by AI from a request in plain words. It
// reaches the AI and the renderer only through the functions it was built
// with and never touches files. Main thread only.

#include "ai/ai_client.h"
#include "core/error.h"
#include "knowledge_pages/blocks/mermaid_renderer.h"
#include "knowledge_pages/blocks/mermaid_template.h"
#include "localization/localized_failure.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace tessaron {

class DiagramDraftError : public Error, public LocalizedError {
  public:
    enum Case { response = 1, input };
    explicit DiagramDraftError(Case c);
    Case errorCase() const { return static_cast<Case>(code()); }
    std::optional<QString> errorDescription() const override;
};

// The one diagram of an AI reply: a single mermaid block, or a bare diagram of
// a known kind, trimmed. Throws DiagramDraftError::response, or MermaidError
// when the renderer would refuse it.
QString extractDiagramSource(const QString &reply);
// The zoom at which a diagram fits its area with 48 points left free, never
// enlarged (at most 1, at least 0.01).
double diagramFitScale(QSizeF imageSize, QSizeF available);

namespace DiagramRequest {
// Requirements longer than this many characters are refused.
inline constexpr int requirementLimit = 8000;
// The instructions, ending in the interface language.
QString systemPrompt(const QString &languageID);
// The request: the trimmed requirement, the type (or "choose one") and, when
// refining, the current source exactly as it stands. Compact JSON.
QByteArray payload(const QString &requirement, std::optional<MermaidTemplate> kind, bool refine, const QString &source);
// The trimmed requirement; throws DiagramDraftError::input when it is empty
// or too long.
QString checkedRequirement(const QString &requirement);
} // namespace DiagramRequest

class DiagramDraftModel : public QObject {
    Q_OBJECT
  public:
    // The preview pause after the last change of the source.
    static constexpr int previewPauseMilliseconds = 350;

    // Where a generation takes its AI settings.
    using Client = std::function<AIClientSnapshot()>;
    // The AI call: the reply text, or a failure. `cancelled` turns true when
    // the generation is stopped.
    using Complete = std::function<QFuture<QString>(const AIClientSnapshot &, const QString &system,
                                                    const QString &user, std::shared_ptr<std::atomic_bool> cancelled)>;
    // The renderer.
    using Draw = std::function<QFuture<MermaidImage>(const QString &source, bool dark)>;
    // Empty members take the settings of the model's AI source, the
    // configured provider and the renderer handed in.
    struct Services {
        Client client;
        Complete complete;
        Draw draw;
    };

    DiagramDraftModel(const QString &seed, AIClientSource ai, MermaidRenderer &renderer, Services services = {},
                      QObject *parent = nullptr);
    ~DiagramDraftModel() override;

    const QString &source() const { return source_; }
    // A changed source starts a preview render that clears the error.
    void setSource(const QString &source);
    const QString &requirement() const { return requirement_; }
    void setRequirement(const QString &requirement);
    const std::optional<MermaidTemplate> &kind() const { return kind_; }
    void setKind(std::optional<MermaidTemplate> kind);
    bool refineCurrent() const { return refineCurrent_; }
    void setRefineCurrent(bool on);
    const std::optional<MermaidImage> &image() const { return image_; }
    const QString &renderedSource() const { return renderedSource_; }
    bool rendering() const { return rendering_; }
    bool generating() const { return generating_; }
    const QString &error() const { return error_; }
    const QString &service() const { return service_; }
    bool dark() const { return dark_; }
    const QUuid &generation() const { return generation_; }
    // A preview render is pending or drawing.
    bool previewRunning() const { return !previewToken_.isNull(); }
    bool generationRunning() const { return bool(generationCancelled_); }

    // On showing and at every change of appearance: the service label and a fresh preview.
    void prepare(bool dark);
    // The template's sample with the current style and layout kept. Ignored while generating.
    void applyTemplate(MermaidTemplate t);
    void generate();
    void stopGeneration();
    // Cancels and forgets the pending preview render (the composer, when it goes away).
    void cancelPreview();

    bool canInsert() const;
    // Two line feeds, the fenced mermaid block of the trimmed source, two line feeds.
    QString insertionMarkdown() const;

  signals:
    // After every change of the state above.
    void changed();

  private:
    void scheduleRender(bool clearingError);
    void drawPreview();
    void generationFailed(const QUuid &token, const QString &message);
    void finishGeneration(const QUuid &token);

    QString source_;
    QString requirement_;
    std::optional<MermaidTemplate> kind_;
    bool refineCurrent_ = false;
    std::optional<MermaidImage> image_;
    QString renderedSource_;
    bool rendering_ = false;
    bool generating_ = false;
    QString error_;
    QString service_;
    bool dark_ = false;
    QUuid previewToken_; // the current preview task; null when there is none
    QString previewSource_;
    bool previewDark_ = false;
    QTimer *pause_ = nullptr;
    std::shared_ptr<std::atomic_bool> generationCancelled_; // the current generation task
    QUuid generation_ = QUuid::createUuid();
    Client client_;
    Complete complete_;
    Draw draw_;
};

} // namespace tessaron
