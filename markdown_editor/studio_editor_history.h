#pragma once

// What the toolbar knows of one studio text view: whether undo, redo, find
// and a non-blank selection are possible, the names of the next undo and
// redo steps, and the commands that act on the whole document. The text view
// and the history refer to each other weakly; the editor attaches them.

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QToolButton;

namespace tessaron {

class StudioNativeTextView;

class StudioEditorHistory : public QObject {
    Q_OBJECT
  public:
    explicit StudioEditorHistory(QObject *parent = nullptr);

    bool canFind() const { return canFind_; }
    bool hasSelection() const { return hasSelection_; }
    bool canUndo() const { return canUndo_; }
    bool canRedo() const { return canRedo_; }
    const QString &undoTitle() const { return undoTitle_; }
    const QString &redoTitle() const { return redoTitle_; }
    StudioNativeTextView *editor() const { return editor_; }

    void attach(StudioNativeTextView *view);
    // Forgets the view when it is the attached one.
    void detach(StudioNativeTextView *view);
    // One refresh per turn of the event loop, however many are asked for.
    void scheduleRefresh();
    void refresh();

    QString selectedMarkdown() const;
    // Formats the whole document off the GUI thread; the status text to show.
    QFuture<QString> beautify();
    // Replaces the document when it still equals `expected`.
    bool applyFormatted(const QString &markdown, const QString &expected);
    void pasteAsCodeBlock();
    void step(bool redo);
    void showFind();

  signals:
    void changed();
    void findRequested();

  private:
    QPointer<StudioNativeTextView> editor_;
    bool canFind_ = false, hasSelection_ = false, canUndo_ = false, canRedo_ = false;
    QString undoTitle_, redoTitle_;
    bool refreshPending_ = false;
};

// Undo, redo and find over one history.
class StudioHistoryButtons : public QWidget {
    Q_OBJECT
  public:
    explicit StudioHistoryButtons(StudioEditorHistory &history, QWidget *parent = nullptr);
    QToolButton *undoButton() const { return undo_; }
    QToolButton *redoButton() const { return redo_; }
    QToolButton *findButton() const { return find_; }

  private:
    void update();
    StudioEditorHistory &history_;
    QToolButton *undo_ = nullptr;
    QToolButton *redo_ = nullptr;
    QToolButton *find_ = nullptr;
};

} // namespace tessaron
