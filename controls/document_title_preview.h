#pragma once

// A title that does not fit its row shows in full in a small panel laid over
// it, inside its window, while the pointer rests on it. One panel is current at a
// time; it unfolds from the title's width and recedes when the pointer leaves.
// Any click, key, scroll or deactivation removes it at once. With the
// desktop's animations off it shows and goes without moving.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

class QTimer;
class QWidget;

namespace tessaron {

class DocumentTitlePreview : public QObject {
    Q_OBJECT
  public:
    DocumentTitlePreview() = default;

    // The panel's frame for a title at `title` in an area `visible` (the
    // window it is laid over, in the same coordinates), and the text width
    // limit it wraps in.
    struct Layout {
        QRect frame;
        int textWidth = 0;
        int initialWidth = 0;
    };
    static Layout layout(const QString &title, const QRect &titleOnScreen, const QRect &visible);

    void show(const QString &title, QWidget *from);
    // For a title painted inside `from` (a list's rows): `area` is the title's
    // rectangle in `from`.
    void show(const QString &title, QWidget *from, const QRect &area);
    // With an owner, only that owner's preview goes; `immediately` skips the recede.
    void hide(QWidget *owner, bool immediately);

    QWidget *panel() const { return panel_; }
    QWidget *owner() const { return owner_; }
    int recedingCount() const;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void installDismissMonitors();
    void removeDismissMonitors();

    QPointer<QWidget> owner_;
    int ownerWidth_ = 0;
    QPointer<QWidget> panel_;
    QList<QPointer<QWidget>> tails_;
    bool monitoring_ = false;
    QMetaObject::Connection deactivation_;
};

// Watches one title view: after the pointer rests 65 ms on a truncated title
// (the window active, the view shown), shows its preview. Clicks are not
// taken; they reach the view as before. Trackers of one window share one
// `preview`, so one panel is current at a time; it must outlive them.
class DocumentTitleTracker : public QObject {
    Q_OBJECT
  public:
    DocumentTitleTracker(QWidget *view, DocumentTitlePreview &preview);
    ~DocumentTitleTracker() override;
    void setTitle(const QString &title);
    QString title() const { return title_; }
    // Whether the title is wider than the view in the row's font.
    bool truncated() const;
    bool pending() const;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void hoverStart();
    void cancel();
    void fire();

    QWidget *view_;
    DocumentTitlePreview &preview_;
    QString title_;
    QTimer *pending_;
};

} // namespace tessaron
