#pragma once

#include <QColor>
#include <QFont>
#include <QPushButton>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QProgressBar;
class QToolButton;
class QVBoxLayout;

namespace tessaron {

// Workspace palette colours; each follows the light or dark appearance (the accent is ThemeColor::accent).
QColor workspacePanelFill();
QColor workspacePanelBorder();

// The eight grips of a selection rectangle (y axis pointing down).
enum class SelectionEdge { tl, t, tr, r, br, b, bl, l };
namespace SelectionEdges {
const std::vector<SelectionEdge> &allCases();
// Drags one grip to a point (clamped into the bounds); the dragged sides stop
// 2 points before the opposite side; the result is clipped to the bounds.
QRectF resize(SelectionEdge edge, const QRectF &rect, const QPointF &point, const QRectF &bounds);
} // namespace SelectionEdges

// A disclosure group whose whole row opens and closes it.
class FullRowDisclosure : public QWidget {
    Q_OBJECT
  public:
    FullRowDisclosure(const QString &label, QWidget *content, double horizontalInset = 0, double minimumHeight = 28,
                      QWidget *parent = nullptr);
    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    QPushButton *row() const { return row_; }

  signals:
    void expandedChanged(bool expanded);

  private:
    QPushButton *row_;
    QWidget *content_;
    bool expanded_ = false;
};

// The bar that offers to undo a move to the trash.
class InlineUndoBar : public QWidget {
    Q_OBJECT
  public:
    InlineUndoBar(const QString &title, std::function<void()> undo, std::function<void()> dismiss,
                  QWidget *parent = nullptr);
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    bool busy_ = false;
    QProgressBar *progress_;
    QPushButton *undoButton_;
    QToolButton *dismissButton_;
};

// Rounded panel surface of home panels.
class HomePanelSurface : public QWidget {
  public:
    explicit HomePanelSurface(QWidget *parent = nullptr);

  protected:
    void paintEvent(QPaintEvent *event) override;
};

// A home row button: accent fill 1.8% at rest, 7% hovered, 12% pressed.
class HomeRowButton : public QPushButton {
  public:
    explicit HomeRowButton(const QString &text, QWidget *parent = nullptr);
    static double fillOpacity(bool pressed, bool hovering);

  protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    bool hovering_ = false;
};

// Section heading of home panels: an accent badge and the title.
class HomeSectionTitle : public QWidget {
  public:
    HomeSectionTitle(const QString &title, const QString &symbol, QWidget *parent = nullptr);
};

} // namespace tessaron
