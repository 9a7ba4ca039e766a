#pragma once

#include "capture/annotations/note_ink.h"

#include <QColor>
#include <QWidget>

#include <functional>

class QToolButton;

namespace tessaron {

// A row of ink swatches under the "shell.ink.title" heading.
class NoteInkSwatches : public QWidget {
    Q_OBJECT
  public:
    NoteInkSwatches(std::optional<NoteInk> selection, bool includesDefault, std::function<void(NoteInk)> select,
                    QWidget *parent = nullptr);
    int swatchCount() const { return count_; }
    // Title, " · " and the upper-case colour code.
    static QString helpText(NoteInk ink);

  private:
    int count_ = 0;
};

// The black swatch of the capture toolbar: shows the ink matching the colour
// and opens the ink swatches; a pick writes the ink's base colour.
class ScreenshotInkButton : public QWidget {
    Q_OBJECT
  public:
    ScreenshotInkButton(QColor color, std::function<void(const QColor &)> setColor,
                        std::function<void(const QColor &)> changed, QWidget *parent = nullptr);
    bool matchesInk() const { return NoteInks::matching(color_).has_value(); }
    void pick(NoteInk ink);
    bool presented() const;
    void setPresented(bool presented);

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

  private:
    QColor color_;
    std::function<void(const QColor &)> setColor_;
    std::function<void(const QColor &)> changed_;
    QWidget *popover_ = nullptr;
};

} // namespace tessaron
