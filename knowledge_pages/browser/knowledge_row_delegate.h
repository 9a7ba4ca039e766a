#pragma once

// The compact rows of the knowledge lists, painted rather than built from
// widgets so that thousands of results scroll and refresh at once: an icon
// (or a spinner while processing), the title with the query's matches
// marked, a subtitle of one or two lines, a short date, and an optional
// accessory at the trailing edge (the AI reference button) or leading edge
// (a check mark in management mode).

#include "controls/document_title_preview.h"

#include <QAbstractListModel>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>
#include <utility>

class QAbstractItemView;
class QTimer;

namespace tessaron {

// A row's date: abbreviated month and day in the interface language. Formats
// once per day shown (formatting a date anew for every row is slow).
QString knowledgeShortDate(double referenceSeconds);

struct KnowledgeRowSpec {
    enum class Accessory { none, reference, check };
    QString id;
    QString title, symbol, subtitle, detail, query, tooltip;
    int subtitleLines = 1;
    bool selected = false;
    bool processing = false;
    Accessory accessory = Accessory::none;
    bool accessoryOn = false;
    bool accessoryEnabled = true;
    QString accessoryHelp;
};

// Rows by index, produced on demand from the page's current results.
class KnowledgeRowModel : public QAbstractListModel {
    Q_OBJECT
  public:
    explicit KnowledgeRowModel(std::function<KnowledgeRowSpec(int)> spec, QObject *parent = nullptr);
    // Replaces every row (the list keeps no state of its own).
    void reset(int count);
    // The rows changed in place (selection, references, processing).
    void refreshAll();
    KnowledgeRowSpec spec(int row) const { return spec_(row); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

  private:
    std::function<KnowledgeRowSpec(int)> spec_;
    int count_ = 0;
};

class KnowledgeRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    static constexpr int minimumRowHeight = 38;

    explicit KnowledgeRowDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // Where the accessory of a row sits, and where its title line is drawn.
    static QRect accessoryRect(const QRect &row, KnowledgeRowSpec::Accessory accessory);
    static QRect titleRect(const QRect &row, const KnowledgeRowSpec &spec);

  signals:
    void accessoryClicked(int row);
};

// Shows the full title of a row whose title is cut short after the pointer
// rests 65 ms on it, in the list's one preview panel over the title; the
// panel goes when the pointer leaves the title, the rows change or the list
// hides. Clicks and keys reach the list as before. Made once the list has its
// model; lives as long as the list.
class KnowledgeTitleTracker : public QObject {
    Q_OBJECT
  public:
    explicit KnowledgeTitleTracker(QAbstractItemView *list);
    ~KnowledgeTitleTracker() override;
    bool pending() const;
    const DocumentTitlePreview &preview() const { return preview_; }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    // The row's title and where it is drawn in the viewport, when the row is
    // one of ours.
    std::optional<std::pair<QString, QRect>> titleAt(const QModelIndex &index) const;
    void pointerAt(const QPoint &at);
    void leave();
    void fire();

    QAbstractItemView *list_;
    DocumentTitlePreview preview_;
    QPersistentModelIndex current_;
    QString title_;
    QTimer *pending_;
};

} // namespace tessaron
