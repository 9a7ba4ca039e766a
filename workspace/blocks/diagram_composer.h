#pragma once

// The diagram composer: the Mermaid source of one diagram edited directly,
// started from a sample template, given a style (and a layout for mind
// maps), previewed as it is typed, and handed back as a Markdown mermaid
// block. A seed holding exactly one mermaid block starts from that diagram.

#include "workspace/blocks/diagram_appearance.h"
#include "workspace/blocks/mermaid_renderer.h"

#include <QDialog>

#include <optional>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTimer;

namespace tessaron {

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

  signals:
    void previewChanged();

  private:
    void scheduleRender();
    void renderNow();
    void updateState();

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
};

} // namespace tessaron
