#pragma once

// The dense two-line row of the workspace's document lists: an icon (or a
// spinner while the document is processed), the title on one line, and a
// subtitle with an optional short detail below. Matches of the query are
// marked in the title and subtitle; selected or hovered rows take the accent.

#include <QString>
#include <QVector>
#include <QWidget>

#include <utility>

class QLabel;

namespace tessaron {

class DocumentTitlePreview;
class DocumentTitleTracker;

// The ranges (start, length) of `text` that match the positive terms of
// `query`, compared without regard to case, diacritics or character width.
QVector<std::pair<int, int>> queryMatches(const QString &text, const QString &query);

class CompactDocumentRow : public QWidget {
    Q_OBJECT
  public:
    // `titlePreview`: where a title too long for the row shows in full; the
    // rows of one list share it.
    CompactDocumentRow(const QString &title, const QString &symbol, const QString &subtitle, const QString &detail,
                       const QString &query, int subtitleLines, bool selected, bool processing,
                       DocumentTitlePreview &titlePreview, QWidget *parent = nullptr);

    bool hovered() const { return hovered_; }
    bool selected() const { return selected_; }
    void setSelected(bool selected);
    QLabel *titleLabel() const { return title_; }
    QLabel *subtitleLabel() const { return subtitle_; }
    QLabel *detailLabel() const { return detail_; }
    DocumentTitleTracker *titleTracker() const { return tracker_; }

  protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    void refresh();

    QString titleText_, symbol_, subtitleText_, query_;
    bool selected_, processing_, hovered_ = false;
    QLabel *title_ = nullptr;
    QLabel *subtitle_ = nullptr;
    QLabel *detail_ = nullptr;
    DocumentTitleTracker *tracker_ = nullptr;
    int spinnerPhase_ = 0;
};

} // namespace tessaron
