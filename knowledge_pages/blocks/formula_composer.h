#pragma once

// The formula sheet of the note editor: TeX typed in, typeset as it is
// typed, inserted as a display block ("$$" lines), or inline when the
// selection it started from was an inline formula.

#include "knowledge/markdown/math_content.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace tessaron {

class MathImageRenderer;

class FormulaComposer : public QDialog {
    Q_OBJECT
  public:
    // A seed that is one formula (in any of its delimiters) starts from it.
    FormulaComposer(const QString &seed, MathImageRenderer &renderer, QWidget *parent = nullptr);

    QString tex() const;
    void setTex(const QString &tex);
    bool display() const { return display_; }
    bool rendering() const { return rendering_; }
    const QString &error() const { return error_; }
    bool hasPicture() const { return picture_ok_; }
    bool canInsert() const;
    QString insertionMarkdown() const;
    static QString insertionMarkdown(const QString &tex, bool display);

    std::function<void(const QString &markdown)> insert;

  private:
    MathImageRenderer &renderer_;
    void scheduleRender();
    void renderNow();
    void updateState();
    MathContent::Expression written() const;

    bool display_ = true;
    bool rendering_ = false;
    bool picture_ok_ = false;
    QString renderedKey_;
    QString error_;
    int generation_ = 0;
    QPlainTextEdit *editor_;
    QLabel *picture_, *status_;
    QPushButton *insertButton_;
    QTimer *debounce_;
};

} // namespace tessaron
