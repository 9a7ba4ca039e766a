#pragma once

// The compact rows of the knowledge lists, painted rather than built from
// widgets so that thousands of results scroll and refresh at once: an icon
// (or a spinner while processing), the title with the query's matches
// marked, a subtitle of one or two lines, a short date, and an optional
// accessory at the trailing edge (the AI reference button) or leading edge
// (a check mark in management mode).

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <functional>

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

    // Where the accessory of a row sits.
    static QRect accessoryRect(const QRect &row, KnowledgeRowSpec::Accessory accessory);

  signals:
    void accessoryClicked(int row);
};

} // namespace tessaron
