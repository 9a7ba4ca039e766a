#include "knowledge_pages/browser/knowledge_row_delegate.h"

#include "core/json_coding.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"
#include "knowledge_pages/browser/knowledge_match_text.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QAbstractItemView>
#include <QCursor>
#include <QDate>
#include <QHash>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>

#include <memory>

namespace tessaron {

QString knowledgeShortDate(double referenceSeconds) {
    static QHash<QDate, QString> cache;
    const QDateTime when = core::fromReferenceSeconds(referenceSeconds);
    const QDate day = when.toLocalTime().date();
    auto it = cache.find(day);
    if (it != cache.end()) return *it;
    if (cache.size() > 4096) cache.clear();
    const QString text = L10n::interfaceFormatted(when, DateFormatStyle{QStringLiteral("MMMd"), {}, {}});
    cache.insert(day, text);
    return text;
}

KnowledgeRowModel::KnowledgeRowModel(std::function<KnowledgeRowSpec(int)> spec, QObject *parent)
    : QAbstractListModel(parent), spec_(std::move(spec)) {}

void KnowledgeRowModel::reset(int count) {
    beginResetModel();
    count_ = count;
    endResetModel();
}

void KnowledgeRowModel::refreshAll() {
    if (count_ > 0) emit dataChanged(index(0), index(count_ - 1));
}

int KnowledgeRowModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : count_;
}

QVariant KnowledgeRowModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= count_) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return spec_(index.row()).title;
    case Qt::ToolTipRole:
        return spec_(index.row()).tooltip;
    case Qt::UserRole:
        return spec_(index.row()).id;
    default:
        return {};
    }
}

KnowledgeRowDelegate::KnowledgeRowDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

namespace {
constexpr int insetV = 3, insetH = 7, iconWidth = 15, gap = 7, accessorySize = 18;
// How long the pointer rests on a cut-short title before its preview shows.
constexpr int titleHoverDelayMs = 65;

const KnowledgeRowModel *rowModel(const QModelIndex &index) {
    return qobject_cast<const KnowledgeRowModel *>(index.model());
}

// The laid-out lines of one marked text: shaping them was most of a row's
// paint, and a list repaints the same rows on every change of state.
struct MarkedText {
    std::unique_ptr<QTextLayout> layout;
    int lines = 0;
    // The last line again, ended by an ellipsis, when the text goes on.
    std::unique_ptr<QTextLayout> tail;
    qreal tailY = 0;
};

std::shared_ptr<const MarkedText> layOutMarked(const QFont &font, const QColor &mark, int width, const QString &text,
                                               const QString &query, int lines) {
    const QFontMetrics fm(font);
    auto out = std::make_shared<MarkedText>();
    QString shown = text;
    shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
    out->layout = std::make_unique<QTextLayout>(shown, font);
    QTextLayout &layout = *out->layout;
    QList<QTextLayout::FormatRange> formats;
    for (const auto &[start, length] : KnowledgeMatchText::ranges(shown, query)) {
        QTextLayout::FormatRange range;
        range.start = start;
        range.length = length;
        QColor bg = mark;
        bg.setAlphaF(0.16);
        range.format.setBackground(bg);
        formats << range;
    }
    layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(lines > 1 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    int y = 0;
    while (out->lines < lines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += fm.lineSpacing();
        ++out->lines;
    }
    layout.endLayout();
    if (out->lines == 0) return out;
    const QTextLine last = layout.lineAt(out->lines - 1);
    const bool truncated = last.textStart() + last.textLength() < shown.size();
    if (!truncated && last.naturalTextWidth() <= width) return out;
    // The last visible line ends with an ellipsis; marks are kept on the part drawn.
    const QString rest = shown.mid(last.textStart());
    const QString elided = fm.elidedText(rest, Qt::ElideRight, width);
    out->tail = std::make_unique<QTextLayout>(elided, font);
    QList<QTextLayout::FormatRange> tailFormats;
    for (const auto &range : formats) {
        QTextLayout::FormatRange r = range;
        r.start -= last.textStart();
        if (r.start + r.length <= 0 || r.start >= elided.size() - 1) continue;
        if (r.start < 0) {
            r.length += r.start;
            r.start = 0;
        }
        tailFormats << r;
    }
    out->tail->setFormats(tailFormats);
    out->tail->beginLayout();
    QTextLine t = out->tail->createLine();
    t.setLineWidth(width + fm.averageCharWidth());
    out->tail->endLayout();
    out->tailY = last.y();
    return out;
}

// Draws text in at most `lines` lines of `rect`, elided at the end, marking the query's matches.
void drawMarked(QPainter *p, const QFont &font, const QColor &color, const QColor &mark, const QRect &rect,
                const QString &text, const QString &query, int lines) {
    // Rows on screen and a few pages around them; the layouts of a past
    // query or width are dropped together.
    static QHash<QString, std::shared_ptr<const MarkedText>> cache;
    QString key = font.key();
    key += QChar(0x1f) + QString::number(rect.width()) + QChar(0x1f) + QString::number(lines) + QChar(0x1f) +
           QString::number(mark.rgba()) + QChar(0x1f) + query + QChar(0x1f) + text;
    auto found = cache.constFind(key);
    if (found == cache.cend()) {
        if (cache.size() >= 400) cache.clear();
        found = cache.insert(key, layOutMarked(font, mark, rect.width(), text, query, lines));
    }
    const MarkedText &marked = **found;
    p->save();
    p->setClipRect(rect);
    p->setPen(color);
    for (int i = 0; i < marked.lines; ++i) {
        if (i == marked.lines - 1 && marked.tail)
            marked.tail->draw(p, QPointF(rect.left(), rect.top() + marked.tailY));
        else
            marked.layout->lineAt(i).draw(p, QPointF(rect.left(), rect.top()));
    }
    p->restore();
}
} // namespace

QRect KnowledgeRowDelegate::accessoryRect(const QRect &row, KnowledgeRowSpec::Accessory accessory) {
    const int y = row.top() + insetV + 2;
    if (accessory == KnowledgeRowSpec::Accessory::check)
        return QRect(row.left() + insetH, y, accessorySize, accessorySize);
    return QRect(row.right() - insetH - accessorySize + 1, y, accessorySize, accessorySize);
}

QRect KnowledgeRowDelegate::titleRect(const QRect &row, const KnowledgeRowSpec &spec) {
    int left = row.left() + insetH;
    int right = row.right() - insetH;
    if (spec.accessory == KnowledgeRowSpec::Accessory::check)
        left = accessoryRect(row, spec.accessory).right() + 8;
    else if (spec.accessory == KnowledgeRowSpec::Accessory::reference)
        right = accessoryRect(row, spec.accessory).left() - 8;
    const int textLeft = left + iconWidth - 1 + gap; // right after the icon's last column
    return QRect(textLeft, row.top() + insetV + 1, right - textLeft, QFontMetrics(AppFonts::body()).lineSpacing());
}

void KnowledgeRowDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const KnowledgeRowModel *model = rowModel(index);
    if (!model) return;
    const KnowledgeRowSpec spec = model->spec(index.row());
    const QPalette &palette = option.palette;
    const QColor accent = WorkspaceTheme::color(ThemeColor::accent, WorkspaceTheme::appearanceOf(palette), palette);
    const QColor secondary =
        WorkspaceTheme::color(ThemeColor::secondaryText, WorkspaceTheme::appearanceOf(palette), palette);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect rowRect = option.rect.adjusted(2, 1, -2, -1);
    const bool hovered = option.state & QStyle::State_MouseOver;
    if (spec.selected || hovered) {
        QColor tint = accent;
        tint.setAlphaF(spec.selected ? 0.1 : 0.05);
        p->setPen(Qt::NoPen);
        p->setBrush(tint);
        p->drawRoundedRect(rowRect, 6, 6);
    }
    int left = option.rect.left() + insetH;
    int right = option.rect.right() - insetH;
    if (spec.accessory == KnowledgeRowSpec::Accessory::check) {
        const QRect box = accessoryRect(option.rect, spec.accessory);
        const QString symbol = spec.accessoryOn ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle");
        QColor color = spec.accessoryOn ? accent : secondary;
        if (!spec.accessoryEnabled) color.setAlphaF(0.4);
        p->drawPixmap(box, symbolPixmap(symbol, accessorySize, color, p->device()->devicePixelRatioF()));
        left = box.right() + 8;
    } else if (spec.accessory == KnowledgeRowSpec::Accessory::reference) {
        const QRect box = accessoryRect(option.rect, spec.accessory);
        const QString symbol =
            spec.accessoryOn ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("plus.circle");
        QColor color = spec.accessoryOn ? accent : secondary;
        if (!spec.accessoryEnabled) color.setAlphaF(0.35);
        p->drawPixmap(box, symbolPixmap(symbol, accessorySize, color, p->device()->devicePixelRatioF()));
        right = box.left() - 8;
    }
    // Icon, or a small spinner while the row's document is processed.
    const QRect icon(left, option.rect.top() + insetV + 2, iconWidth, 17);
    if (spec.processing) {
        p->setPen(QPen(accent, 1.6));
        p->drawArc(icon.adjusted(1, 2, -1, -2), 90 * 16, 270 * 16);
    } else {
        p->drawPixmap(QRect(icon.left(), icon.top() + 1, iconWidth, iconWidth),
                      symbolPixmap(spec.symbol, iconWidth, secondary, p->device()->devicePixelRatioF()));
    }
    const QRect title = titleRect(option.rect, spec);
    const int textLeft = title.left();
    const QFontMetrics small(AppFonts::caption());
    const int detailWidth = spec.detail.isEmpty() ? 0 : small.horizontalAdvance(spec.detail) + 6;
    drawMarked(p, AppFonts::body(), palette.text().color(), accent, title, spec.title, spec.query, 1);
    const int subTop = title.bottom() + 3;
    const QRect subRect(textLeft, subTop, right - textLeft - detailWidth, small.lineSpacing() * spec.subtitleLines);
    drawMarked(p, AppFonts::caption(), secondary, accent, subRect, spec.subtitle, spec.query, spec.subtitleLines);
    if (!spec.detail.isEmpty()) {
        p->setFont(AppFonts::caption());
        p->setPen(secondary);
        p->drawText(QRect(right - detailWidth, subTop, detailWidth, small.lineSpacing()),
                    Qt::AlignRight | Qt::AlignVCenter, spec.detail);
    }
    p->restore();
}

QSize KnowledgeRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const {
    const KnowledgeRowModel *model = rowModel(index);
    const int lines = model ? model->spec(index.row()).subtitleLines : 1;
    const int height = insetV * 2 + QFontMetrics(AppFonts::body()).lineSpacing() + 4 +
                       QFontMetrics(AppFonts::caption()).lineSpacing() * lines + 2;
    return QSize(200, std::max(minimumRowHeight, height));
}

bool KnowledgeRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                       const QModelIndex &index) {
    if (event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::MouseButtonPress)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto *rows = qobject_cast<const KnowledgeRowModel *>(model);
    if (!rows) return false;
    const KnowledgeRowSpec spec = rows->spec(index.row());
    if (spec.accessory == KnowledgeRowSpec::Accessory::none) return false;
    const auto *mouse = static_cast<QMouseEvent *>(event);
    if (!accessoryRect(option.rect, spec.accessory).adjusted(-3, -3, 3, 3).contains(mouse->position().toPoint()))
        return false;
    // The accessory takes the click: the row's selection does not change.
    if (event->type() == QEvent::MouseButtonRelease && spec.accessoryEnabled) emit accessoryClicked(index.row());
    return true;
}

bool KnowledgeRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) {
    const auto *rows = rowModel(index);
    if (rows && event) {
        const KnowledgeRowSpec spec = rows->spec(index.row());
        if (spec.accessory != KnowledgeRowSpec::Accessory::none && !spec.accessoryHelp.isEmpty() &&
            accessoryRect(option.rect, spec.accessory).contains(event->pos())) {
            QToolTip::showText(event->globalPos(), spec.accessoryHelp, view);
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

KnowledgeTitleTracker::KnowledgeTitleTracker(QAbstractItemView *list)
    : QObject(list), list_(list), pending_(new QTimer(this)) {
    pending_->setSingleShot(true);
    pending_->setInterval(titleHoverDelayMs);
    connect(pending_, &QTimer::timeout, this, &KnowledgeTitleTracker::fire);
    list_->viewport()->setMouseTracking(true);
    list_->viewport()->installEventFilter(this);
    // Rows that move or change under the pointer take their preview with them.
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        leave();
        preview_.hide(list_->viewport(), true);
    });
    if (QAbstractItemModel *model = list_->model()) {
        connect(model, &QAbstractItemModel::modelReset, this, &KnowledgeTitleTracker::leave);
        connect(model, &QAbstractItemModel::layoutChanged, this, &KnowledgeTitleTracker::leave);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &KnowledgeTitleTracker::leave);
        connect(model, &QAbstractItemModel::dataChanged, this, [this] {
            const auto now = current_.isValid() ? titleAt(current_) : std::nullopt;
            if (current_.isValid() && (!now || now->first != title_)) leave();
        });
    }
}

KnowledgeTitleTracker::~KnowledgeTitleTracker() {
    preview_.hide(list_->viewport(), true);
}

bool KnowledgeTitleTracker::pending() const {
    return pending_->isActive();
}

std::optional<std::pair<QString, QRect>> KnowledgeTitleTracker::titleAt(const QModelIndex &index) const {
    const auto *rows = rowModel(index);
    if (!rows || index.row() >= rows->rowCount()) return std::nullopt;
    const KnowledgeRowSpec spec = rows->spec(index.row());
    return std::pair{spec.title, KnowledgeRowDelegate::titleRect(list_->visualRect(index), spec)};
}

void KnowledgeTitleTracker::pointerAt(const QPoint &at) {
    const QModelIndex index = list_->indexAt(at);
    const auto title = index.isValid() ? titleAt(index) : std::nullopt;
    if (!title || !title->second.contains(at)) return leave();
    if (current_.isValid() && QModelIndex(current_) == index && title->first == title_) return;
    leave();
    current_ = index;
    title_ = title->first;
    QString shown = title_;
    shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // A title that fits gets no preview.
    if (QFontMetrics(AppFonts::body()).horizontalAdvance(shown) > title->second.width()) pending_->start();
}

void KnowledgeTitleTracker::leave() {
    pending_->stop();
    current_ = QPersistentModelIndex();
    title_.clear();
    preview_.hide(list_->viewport(), false);
}

void KnowledgeTitleTracker::fire() {
    QWidget *viewport = list_->viewport();
    if (!current_.isValid() || !viewport->isVisible() || !viewport->window()->isActiveWindow()) return;
    const auto title = titleAt(current_);
    if (!title || title->first != title_) return;
    if (!title->second.contains(viewport->mapFromGlobal(QCursor::pos()))) return;
    preview_.show(title_, viewport, title->second);
}

bool KnowledgeTitleTracker::eventFilter(QObject *watched, QEvent *event) {
    if (watched != list_->viewport()) return false;
    switch (event->type()) {
    case QEvent::MouseMove:
        pointerAt(static_cast<QMouseEvent *>(event)->position().toPoint());
        break;
    case QEvent::Leave:
    case QEvent::Hide:
        leave();
        break;
    case QEvent::ToolTip:
        // The row's tip is its title, already shown whole over it.
        if (preview_.panel()) return true;
        break;
    default:
        break;
    }
    return false;
}

} // namespace tessaron
