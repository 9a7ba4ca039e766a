#pragma once

// Find and replace over the note's Markdown source: a bar above the editor
// with the search field, previous and next, the match count, and a replace
// row. Matching ignores case, finds across the parts a long line is held in,
// and wraps around the end of the note.
// Replacing goes through the editor's own undo history, and replacing every
// match is one undo step.

#include <QWidget>

#include <utility>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QToolButton;

namespace tessaron {

class NoteFindBar : public QWidget {
    Q_OBJECT
  public:
    NoteFindBar(QPlainTextEdit *editor, QWidget *parent = nullptr);

    // Shows the bar with the field focused; a one-line selection becomes the query.
    void open(bool withReplace);
    // Hides the bar and gives the focus back to the editor.
    void dismiss();

    void findNext();
    void findPrevious();
    // Replaces the selected match, then selects the next one.
    void replaceCurrent();
    // Replaces every match as one undoable change; answers how many.
    int replaceAll();

    QString query() const;
    void setQuery(const QString &text);
    void setReplacement(const QString &text);
    int matchCount() const { return int(matches_.size()); }
    // Which match is selected (0-based), or -1.
    int currentMatch() const;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void step(bool backward);
    void recount();
    void showCount();
    bool selectionIsMatch() const;

    QPlainTextEdit *editor_;
    QLineEdit *field_;
    QLineEdit *replacement_;
    QToolButton *previous_;
    QToolButton *next_;
    QLabel *count_;
    QWidget *replaceRow_;
    QPushButton *replace_;
    QPushButton *replaceAll_;
    QTimer *recountTimer_;
    QList<std::pair<int, int>> matches_; // document ranges, in order
};

} // namespace tessaron
