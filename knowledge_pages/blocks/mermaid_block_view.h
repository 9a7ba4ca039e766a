#pragma once

// A Mermaid fence of an answer or note as a card: header with the diagram's
// kind, a source toggle, copying and enlarging; the picture sized to the
// card's width (never beyond its own size); the source with the failure text
// when rendering failed. The enlarged view zooms, copies and saves the picture.

#include "knowledge_pages/blocks/mermaid_renderer.h"
#include "knowledge_pages/blocks/mermaid_template.h"

#include <QDialog>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace tessaron {

class MermaidBlockView : public QWidget {
    Q_OBJECT
  public:
    MermaidBlockView(const QString &source, MermaidRenderer &renderer, QWidget *parent = nullptr);
    ~MermaidBlockView() override;

    const QString &source() const { return source_; }
    const std::optional<MermaidImage> &rendered() const { return rendered_; }
    const QString &error() const { return error_; }
    bool showingSource() const { return showingSource_; }
    void setShowingSource(bool on);
    void setDark(bool dark);
    void openExpanded();

    // Picture area height for a block width and a diagram size (120...360).
    static double pictureHeight(double availableWidth, QSizeF size);

  protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void startRender();
    void updateBody();

    QString source_;
    MermaidRenderer &renderer_;
    bool dark_ = false;
    std::optional<MermaidImage> rendered_;
    QString error_;
    bool showingSource_ = false;
    int generation_ = 0;
    QPushButton *toggle_, *enlarge_;
    QStackedWidget *body_;
    QLabel *errorLabel_, *picture_;
};

class MermaidExpandedView : public QDialog {
    Q_OBJECT
  public:
    MermaidExpandedView(const MermaidImage &rendered, const QString &source, QWidget *parent = nullptr);
    double zoom() const { return zoom_; }
    const QString &status() const { return status_; }
    void setZoom(double zoom);
    void copyPicture();
    void copySource();
    void saveTo(const QString &path);

  private:
    void showStatus(const QString &text);
    MermaidImage rendered_;
    QString source_;
    double zoom_ = 1.0;
    QString status_;
    QLabel *canvas_, *footer_;
};

} // namespace tessaron
