#pragma once

// The diagram composer: one Mermaid diagram written by AI from a description
// or edited as source, started from a sample template, given a style (and a
// layout for mind maps), previewed as it changes, and handed back as a
// Markdown mermaid block. A seed holding exactly one mermaid block starts
// from that diagram; any other seed text becomes the description.

#include "knowledge/ui/blocks/diagram_appearance.h"
#include "knowledge/ui/blocks/mermaid_renderer.h"

#include <QDialog>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QStackedWidget;
class QToolButton;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTimer;

namespace tessaron {

struct AIClientSnapshot;

enum class MermaidTemplate { flow, data, sequence, relation, state, mindmap, chart, line, pie, gantt, timeline };

namespace MermaidTemplates {
QList<MermaidTemplate> all();
QString title(MermaidTemplate t);
QString source(MermaidTemplate t);
} // namespace MermaidTemplates

class DiagramComposer : public QDialog {
    Q_OBJECT
  public:
    explicit DiagramComposer(const QString &seed, QWidget *parent = nullptr);
    ~DiagramComposer() override;

    QString source() const;
    void setSource(const QString &source);
    void applyTemplate(MermaidTemplate t);
    void setAppearance(const DiagramAppearance &appearance);
    bool replacing() const { return replacing_; }
    bool rendering() const { return rendering_; }
    const QString &error() const { return error_; }
    const std::optional<MermaidImage> &image() const { return image_; }
    double zoom() const { return zoom_; }
    void setZoom(double zoom);
    // A rendered preview of exactly the current source.
    bool canInsert() const;
    // Two line feeds, the fenced block with the trimmed source, two line feeds.
    QString insertionMarkdown() const;
    static QString insertionMarkdown(const QString &source);

    std::function<void(const QString &markdown)> insert;

    // Writing the diagram with AI ---------------------------------------
    // Where a generation takes its AI settings (the saved ones unless replaced).
    std::function<AIClientSnapshot()> client;
    // Off: the description form; on: the source editor.
    bool sourceMode() const;
    void setSourceMode(bool on);
    QString requirement() const;
    void setRequirement(const QString &text);
    std::optional<MermaidTemplate> kind() const;
    void setKind(std::optional<MermaidTemplate> kind);
    bool refineCurrent() const;
    void setRefineCurrent(bool on);
    // The AI service that would answer, as shown under the form.
    const QString &service() const { return service_; }
    bool generating() const { return generating_; }
    // Asks the AI for a diagram of the requirement; a refused start shows why.
    void generate();
    // Drops the running generation's result.
    void stopGeneration();

  signals:
    void previewChanged();

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    void scheduleRender(bool clearingError = true);
    void renderNow();
    void updateState();
    void refreshService();
    void generationFailed(quint64 token, const QString &message);
    void finishGeneration(quint64 token);

    bool replacing_ = false;
    bool rendering_ = false;
    bool syncing_ = false;
    QString error_;
    std::optional<MermaidImage> image_;
    QString renderedSource_;
    double zoom_ = 1.0;
    int generation_ = 0;
    QPlainTextEdit *editor_;
    QComboBox *style_, *layout_;
    QLabel *layoutLabel_, *picture_, *status_;
    QScrollArea *scroll_;
    QPushButton *insertButton_;
    QTimer *debounce_;
    bool keepError_ = false;
    bool generating_ = false;
    quint64 generationToken_ = 0;
    std::shared_ptr<std::atomic_bool> cancelled_;
    QString service_;
    QList<QWidget *> inputs_;
    QToolButton *describeMode_, *sourceMode_;
    QStackedWidget *forms_;
    QPlainTextEdit *requirement_;
    QComboBox *kind_;
    QCheckBox *refine_;
    QLabel *serviceLabel_;
    QPushButton *generate_, *stop_;
};

} // namespace tessaron
