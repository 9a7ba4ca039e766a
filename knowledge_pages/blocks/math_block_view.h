#pragma once

// Markdown with TeX math as a card: the formulas typeset by the math renderer
// into a self-contained page (no scripts, no network; KaTeX's style sheet
// and fonts inline) shown in an embedded web view, with a source toggle and
// copying; the source with the failure text when anything cannot be typeset.
// A card can also hold formulas typeset by its caller (pictures set in the
// text, where a web view in the window would switch it to GL composition).

#include "knowledge_pages/blocks/math_renderer.h"

#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace tessaron {

// The page of a Markdown text whose formulas are replaced by their markup
// (display formulas in a "math-block" division).
QString mathPageHTML(const QString &markdown, const MathRenderResult &rendered, const QString &styleSheet);

class MathBlockView : public QWidget {
    Q_OBJECT
  public:
    MathBlockView(const QString &markdown, MathRenderer &renderer, QWidget *parent = nullptr);
    // The card around `typeset`, which the caller fills; it reports a formula
    // that cannot be typeset with setError.
    MathBlockView(const QString &markdown, QWidget *typeset, QWidget *parent = nullptr);
    ~MathBlockView() override;

    const QString &markdown() const { return markdown_; }
    const QString &html() const { return html_; }
    const QString &error() const { return error_; }
    double pageHeight() const { return height_; }
    bool sourceVisible() const { return sourceVisible_; }
    void setSourceVisible(bool on);
    void setError(const QString &error);
    // The measured page height plus 4, within 54...800.
    static double clampedHeight(double measured);

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    struct Page;
    MathBlockView(const QString &markdown, MathRenderer *renderer, QWidget *typeset, QWidget *parent);
    void render();
    void updateBody();
    void measured(double height);

    QString markdown_;
    MathRenderer *renderer_; // none when the caller typesets
    QWidget *typeset_;       // the caller's formulas, or none
    QString html_, error_;
    QString unavailable_; // why there is no page: the web engine could not be loaded
    double height_ = 90;
    bool sourceVisible_ = false;
    int generation_ = 0;
    QPushButton *toggle_;
    QStackedWidget *body_ = nullptr; // the source, progress and page; none when the caller typesets
    QWidget *sourcePage_;
    QLabel *errorLabel_;
    std::unique_ptr<Page> page_;
};

} // namespace tessaron
