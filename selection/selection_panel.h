#pragma once

// The floating surfaces of the selection assistant: the panel that holds
// them (frameless, above other windows, shown without taking the focus), the
// rule that places it beside the selection, the toolbar of actions and the
// inline translation card. All share one dark style.

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace tessaron {

class TextTranslationModel;

enum class SelectionToolbarAction {
    collect,
    knowledge,
    append,
    chat,
    translate,
    card,
    copy,
    copySource,
    excludeApp,
    settings,
    close
};

// The panel's origin for content of `size` beside `anchor`, in top-left-origin
// coordinates: centred under the anchor with its top 14 points below it, or
// with its bottom 20 points above it when it would come within 8 points of the
// visible frame's bottom; then kept 8 points inside the frame (left and top
// margins win when the panel is larger than the frame). `span` is the height
// of the lines above the anchor (the selection's, when known): a panel above
// them stands above all of them.
QPointF selectionPanelOrigin(QPointF anchor, QSizeF size, const QRectF &visibleFrame, double span = 0);

class SelectionPanel : public QWidget {
    Q_OBJECT
  public:
    explicit SelectionPanel(QWidget *parent = nullptr);
    // Run when the user cancels in the panel (Escape).
    std::function<void()> dismissSelection = [] {};
    // Replaces what the panel shows; the old content is deleted.
    void setContent(QWidget *content);
    QWidget *content() const { return content_; }
    // Lets the panel take the keyboard focus (a search field inside), or not.
    void setTakesFocus(bool takes);

  protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    // Without a compositing manager the transparent corners would show black:
    // the window is cut to the shapes of its surfaces.
    void updateMask();
    QVBoxLayout *layout_ = nullptr;
    QWidget *content_ = nullptr;
};

// The dark rounded background and inner border of the floating surfaces.
class SelectionSurface : public QWidget {
  public:
    SelectionSurface(double radius, QWidget *parent = nullptr);
    double radius() const { return radius_; }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    double radius_;
};

class SelectionToolbar : public SelectionSurface {
    Q_OBJECT
  public:
    struct Offers {
        bool collect = true;
        bool append = true;
        bool card = true;
    };
    SelectionToolbar(std::optional<QString> sourceAppName, std::function<void(SelectionToolbarAction)> perform,
                     Offers offers, QWidget *parent = nullptr);
    QToolButton *button(SelectionToolbarAction action) const;
    QMenu *moreMenu() const { return more_; }

  private:
    QToolButton *addAction(SelectionToolbarAction action, const QString &symbol, const QString &title,
                           const QString &help);
    std::function<void(SelectionToolbarAction)> perform_;
    QMenu *more_ = nullptr;
};

// Said once while the desktop's accessibility is off, since the assistant
// reads nothing then: what it needs, how to switch it on, and a button that
// switches it on (`turnOn`); `later` closes the notice.
class SelectionAccessibilityNotice : public SelectionSurface {
    Q_OBJECT
  public:
    SelectionAccessibilityNotice(std::function<void()> turnOn, std::function<void()> later, QWidget *parent = nullptr);
    QToolButton *turnOnButton() const { return turnOn_; }
    QToolButton *laterButton() const { return later_; }

  private:
    QToolButton *turnOn_ = nullptr;
    QToolButton *later_ = nullptr;
};

class SelectionTranslationView : public QWidget {
    Q_OBJECT
  public:
    // `openAISettings`: where the failure's settings button leads.
    SelectionTranslationView(TextTranslationModel &model, int width, std::optional<QString> sourceAppName,
                             std::function<void(SelectionToolbarAction)> perform, SelectionToolbar::Offers offers,
                             std::function<void()> openAISettings, QWidget *parent = nullptr);
    SelectionToolbar *toolbar() const { return toolbar_; }

  protected:
    void keyPressEvent(QKeyEvent *event) override;

  private:
    void refresh();

    TextTranslationModel &model_;
    std::function<void(SelectionToolbarAction)> perform_;
    SelectionToolbar *toolbar_ = nullptr;
    QToolButton *language_ = nullptr;
    QMenu *languages_ = nullptr;
    QWidget *progress_ = nullptr;
    QToolButton *cancel_ = nullptr;
    QToolButton *retry_ = nullptr;
    QToolButton *copy_ = nullptr;
    QLabel *error_ = nullptr;
    QToolButton *checkSettings_ = nullptr;
    QToolButton *partialToggle_ = nullptr;
    QLabel *partial_ = nullptr;
    QLabel *status_ = nullptr;
    QLabel *incomplete_ = nullptr;
    QLabel *result_ = nullptr;
};

} // namespace tessaron
