#pragma once

// The input surface, search field and empty-state placeholder shared by the
// workspace pages.

#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QToolButton;
class QVariantAnimation;

namespace tessaron {

// A rounded text-background surface around an input, with a hairline border
// that strengthens on hover and on keyboard focus inside it.
class WorkspaceInputSurface : public QWidget {
    Q_OBJECT
  public:
    explicit WorkspaceInputSurface(QWidget *input, QWidget *parent = nullptr);

    static double borderOpacity(bool focused, bool hovered, bool dark);
    // The system setting that asks for less motion (GTK "enable-animations" off).
    static bool reduceMotion();

    bool focused() const { return focused_; }
    bool hovered() const { return hovered_; }
    double shownOpacity() const { return shown_; }

  protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    void setStates(bool focused, bool hovered);

    bool focused_ = false;
    bool hovered_ = false;
    double shown_ = 0;
    QVariantAnimation *animation_ = nullptr;
};

// Magnifier, text field and clear button on the input surface; the query
// reaches the caller only through textChanged.
class WorkspaceSearchField : public QWidget {
    Q_OBJECT
  public:
    WorkspaceSearchField(const QString &prompt, const QString &identifier, QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);
    void clear();
    QLineEdit *lineEdit() const { return edit_; }
    QToolButton *clearButton() const { return clear_; }
    WorkspaceInputSurface *surface() const { return surface_; }

  signals:
    void textChanged(const QString &text);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    QLineEdit *edit_ = nullptr;
    QToolButton *clear_ = nullptr;
    QLabel *magnifier_ = nullptr;
    WorkspaceInputSurface *surface_ = nullptr;
};

// The centred placeholder of an empty list: symbol, title, optional description.
class WorkspaceEmptyState : public QWidget {
    Q_OBJECT
  public:
    WorkspaceEmptyState(const QString &title, const QString &systemImage,
                        const std::optional<QString> &description = std::nullopt, QWidget *parent = nullptr);
    QLabel *titleLabel() const { return title_; }
    QLabel *descriptionLabel() const { return description_; }

  protected:
    void changeEvent(QEvent *event) override;

  private:
    void refreshColors();
    QString symbol_;
    QLabel *icon_ = nullptr;
    QLabel *title_ = nullptr;
    QLabel *description_ = nullptr;
};

} // namespace tessaron
