#include "library/page/library_recently_deleted_view.h"

#include "library/page/library_page_style.h"
#include "appearance/theme.h"
#include "appearance/app_appearance.h"
#include "library/query/library_query.h"
#include "library/store/library_store.h"
#include "localization/count_text.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"
#include "core/text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QAbstractListModel>
#include <QApplication>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <functional>
#include <optional>

namespace tessaron {

namespace {
QString image(ImageUIKey key, const QStringList &args = {}) {
    return L10n::image(key, args);
}
constexpr int kRowHeight = 58;
constexpr QSize kThumbSize(64, 48);
} // namespace

// The entries as list rows; the view's own list is the single source.
class LibraryDeletedRows : public QAbstractListModel {
  public:
    explicit LibraryDeletedRows(const LibraryEntries *entries, QObject *parent)
        : QAbstractListModel(parent), entries_(entries) {}
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(entries_->size()); }
    QVariant data(const QModelIndex &index, int role) const override {
        if (!index.isValid() || index.row() >= int(entries_->size())) return {};
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return LibraryRecentlyDeletedView::firstLine((*entries_)[size_t(index.row())]);
        if (role == Qt::ToolTipRole) return image(ImageUIKey::deleted_irreversible);
        return {};
    }
    const LibraryEntry &entry(int row) const { return (*entries_)[size_t(row)]; }
    void replace(const std::function<void()> &change) {
        beginResetModel();
        change();
        endResetModel();
    }

  private:
    const LibraryEntries *entries_;
};

namespace {
// Paints a row (thumbnail, two lines, restore and trash buttons) and turns
// clicks on the buttons into actions.
class DeletedRowDelegate : public QStyledItemDelegate {
  public:
    DeletedRowDelegate(const LibraryDeletedRows *rows, QString directory,
                       std::function<void(int, LibraryRecentlyDeletedView::RowButton)> act, QObject *parent)
        : QStyledItemDelegate(parent), rows_(rows), directory_(std::move(directory)), act_(std::move(act)) {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {0, kRowHeight}; }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        using RowButton = LibraryRecentlyDeletedView::RowButton;
        const LibraryEntry &e = rows_->entry(index.row());
        const QRect row = option.rect;
        p->save();
        int left = row.left() + 8;
        // Read while the row is drawn, as the list scrolls to it; no placeholder.
        const QPixmap &thumb = thumbnail(e);
        if (!thumb.isNull()) {
            const QRect area(left, row.top() + (row.height() - kThumbSize.height()) / 2, kThumbSize.width(),
                             kThumbSize.height());
            QRect target(QPoint(), thumb.deviceIndependentSize().toSize());
            target.moveCenter(area.center());
            p->drawPixmap(target, thumb);
            left = area.right() + 13;
        }
        const QRect restore = LibraryRecentlyDeletedView::buttonRect(row, RowButton::restore);
        const QRect texts(left, row.top() + 5, restore.left() - 12 - left, row.height() - 10);
        QFont body = option.font;
        const QFontMetrics bodyMetrics(body);
        const QFont caption = AppFonts::Points::caption();
        const QFontMetrics captionMetrics(caption);
        const int top = texts.top() + (texts.height() - bodyMetrics.height() - 4 - captionMetrics.height()) / 2;
        p->setFont(body);
        p->setPen(option.palette.color(QPalette::Text));
        p->drawText(QRect(texts.left(), top, texts.width(), bodyMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    bodyMetrics.elidedText(LibraryRecentlyDeletedView::firstLine(e).simplified(), Qt::ElideRight,
                                           texts.width()));
        p->setFont(caption);
        p->setPen(LibraryPageStyle::secondaryText());
        const QString date =
            image(ImageUIKey::deleted_datePrefix) +
            L10n::interfaceFormatted(e.deletedAt.value_or(e.createdAt), DateStyle::medium, DateStyle::shortStyle);
        p->drawText(QRect(texts.left(), top + bodyMetrics.height() + 4, texts.width(), captionMetrics.height()),
                    Qt::AlignLeft | Qt::AlignVCenter, captionMetrics.elidedText(date, Qt::ElideRight, texts.width()));
        p->restore();
        drawButton(p, option, index.row(), RowButton::restore, restore, image(ImageUIKey::deleted_restore), {});
        const QIcon trash =
            LibraryPageStyle::symbol(QStringLiteral("trash"), option.palette.color(QPalette::ButtonText));
        drawButton(p, option, index.row(), RowButton::remove,
                   LibraryRecentlyDeletedView::buttonRect(row, RowButton::remove),
                   trash.isNull() ? QStringLiteral("🗑") : QString(), trash);
    }

    bool editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override {
        using RowButton = LibraryRecentlyDeletedView::RowButton;
        const auto hit = [&](const QPoint &pos) -> std::optional<RowButton> {
            for (RowButton b : {RowButton::restore, RowButton::remove})
                if (LibraryRecentlyDeletedView::buttonRect(option.rect, b).contains(pos)) return b;
            return std::nullopt;
        };
        if (event->type() == QEvent::MouseButtonPress) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() != Qt::LeftButton) return false;
            const auto b = hit(mouse->position().toPoint());
            pressed_ = b ? std::optional<std::pair<int, RowButton>>({index.row(), *b}) : std::nullopt;
            return bool(b);
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            const auto was = pressed_;
            pressed_.reset();
            const auto b = hit(mouse->position().toPoint());
            if (!was || !b || was->first != index.row() || was->second != *b) return bool(was);
            // The action may change the list (and this delegate's model) at once.
            QMetaObject::invokeMethod(
                parent(), [act = act_, row = index.row(), button = *b] { act(row, button); }, Qt::QueuedConnection);
            return true;
        }
        return false;
    }

  private:
    void drawButton(QPainter *p, const QStyleOptionViewItem &item, int row, LibraryRecentlyDeletedView::RowButton which,
                    const QRect &rect, const QString &text, const QIcon &icon) const {
        QStyleOptionButton button;
        button.rect = rect;
        button.text = text;
        button.icon = icon;
        button.iconSize = QSize(14, 14);
        button.palette = item.palette;
        button.fontMetrics = item.fontMetrics;
        button.state = QStyle::State_Enabled | QStyle::State_Raised;
        if (pressed_ && pressed_->first == row && pressed_->second == which) button.state |= QStyle::State_Sunken;
        if (item.widget) {
            const QPoint cursor = item.widget->mapFromGlobal(QCursor::pos());
            if (rect.contains(cursor)) button.state |= QStyle::State_MouseOver;
        }
        QStyle *style = item.widget ? item.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_PushButton, &button, p, item.widget);
    }

    const QPixmap &thumbnail(const LibraryEntry &e) const {
        auto it = thumbnails_.find(e.thumb);
        if (it != thumbnails_.end()) return *it;
        if (thumbnails_.size() > 256) thumbnails_.clear();
        const QImage image = libraryThumbnail(e, directory_);
        QPixmap scaled;
        if (!image.isNull())
            scaled = QPixmap::fromImage(image.scaled(kThumbSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        return *thumbnails_.insert(e.thumb, scaled);
    }

    const LibraryDeletedRows *rows_;
    QString directory_;
    std::function<void(int, LibraryRecentlyDeletedView::RowButton)> act_;
    mutable QHash<QString, QPixmap> thumbnails_;
    std::optional<std::pair<int, LibraryRecentlyDeletedView::RowButton>> pressed_;
};
} // namespace

QString LibraryRecentlyDeletedView::firstLine(const LibraryEntry &entry) {
    if (!entry.ocr.isEmpty()) {
        // A cut text says it goes on.
        bool cut = false;
        const QString first = core::leadingGraphemes(entry.ocr, 50, &cut);
        return cut ? first + QChar(0x2026) : first;
    }
    return image(ImageUIKey::library_dimensions, {QString::number(entry.width), QString::number(entry.height)});
}

QRect LibraryRecentlyDeletedView::buttonRect(const QRect &row, RowButton button) {
    // Trash at the trailing edge, restore before it, both centred vertically.
    const QFontMetrics metrics(QApplication::font());
    const int height = std::max(26, metrics.height() + 10);
    const QRect remove(row.right() - 8 - 30 + 1, row.top() + (row.height() - height) / 2, 30, height);
    if (button == RowButton::remove) return remove;
    const int width = metrics.horizontalAdvance(image(ImageUIKey::deleted_restore)) + 24;
    return {remove.left() - 8 - width, remove.top(), width, height};
}

LibraryRecentlyDeletedView::LibraryRecentlyDeletedView(LibraryStore &library, LibraryEntries entries, QString directory,
                                                       QWidget *parent)
    : QDialog(parent), library_(library), entries_(std::move(entries)), directory_(std::move(directory)) {
    setWindowTitle(image(ImageUIKey::deleted_title));
    setFixedSize(660, 480);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(18, 18, 18, 18);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto *title = new QLabel(image(ImageUIKey::deleted_title), this);
    title->setFont(AppFonts::Points::heading());
    titles->addWidget(title);
    titles->addWidget(makeLabel(image(ImageUIKey::deleted_subtitle), AppFonts::Points::caption(), this,
                                {.ink = LibraryPageStyle::secondaryText}));
    auto *done = new QPushButton(image(ImageUIKey::action_done), this);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    header->addLayout(titles);
    header->addStretch(1);
    header->addWidget(done);
    root->addLayout(header);

    content_ = new QStackedWidget(this);
    list_ = new QListView(content_);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setUniformItemSizes(true);
    list_->setMouseTracking(true);
    list_->viewport()->setAttribute(Qt::WA_Hover);
    rows_ = new LibraryDeletedRows(&entries_, list_);
    list_->setModel(rows_);
    list_->setItemDelegate(new DeletedRowDelegate(
        rows_, directory_, [this](int row, RowButton button) { act(row, button); }, list_));
    content_->addWidget(list_);
    auto *emptyState = new QWidget(content_);
    auto *emptyLayout = new QVBoxLayout(emptyState);
    emptyLayout->addStretch(1);
    auto *emptySymbol = new QLabel(emptyState);
    emptySymbol->setAlignment(Qt::AlignCenter);
    followAppearance(emptySymbol, [emptySymbol] {
        LibraryPageStyle::setSymbol(emptySymbol, QStringLiteral("trash"), QStringLiteral("🗑"), 32,
                                    LibraryPageStyle::secondaryText());
    });
    auto *emptyTitle = new QLabel(image(ImageUIKey::deleted_emptyTitle), emptyState);
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyTitle->setFont(AppFonts::Points::heading());
    emptyLayout->addWidget(emptySymbol);
    auto *emptyHint = makeLabel(image(ImageUIKey::deleted_emptyHint), AppFonts::Points::caption(), emptyState,
                                {.ink = LibraryPageStyle::secondaryText});
    emptyHint->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyTitle);
    emptyLayout->addWidget(emptyHint);
    emptyLayout->addStretch(1);
    content_->addWidget(emptyState);
    root->addWidget(content_, 1);

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(14, 14, 14, 14);
    count_ = makeLabel(QString(), AppFonts::Points::caption(), this, {.ink = LibraryPageStyle::secondaryText});
    empty_ = new QPushButton(image(ImageUIKey::deleted_empty), this);
    restoreAll_ = new QPushButton(image(ImageUIKey::deleted_restoreAll), this);
    connect(empty_, &QPushButton::clicked, this, [this] { confirmRemoval(entries_); });
    connect(restoreAll_, &QPushButton::clicked, this, [this] { library_.restore(entries_); });
    footer->addWidget(count_);
    footer->addStretch(1);
    footer->addWidget(empty_);
    footer->addWidget(restoreAll_);
    root->addLayout(footer);

    QPointer<LibraryRecentlyDeletedView> self(this);
    changed_ = core::ObserverToken(core::NotificationCenter::defaultCenter(),
                                   core::NotificationCenter::defaultCenter().addObserver(
                                       kLibraryChangedNotification, [self](const QString &, const QVariantMap &) {
                                           if (self) self->setEntries(self->library_.deletedSnapshot());
                                       }));
    refresh();
}

LibraryRecentlyDeletedView::~LibraryRecentlyDeletedView() = default;

void LibraryRecentlyDeletedView::setEntries(LibraryEntries entries) {
    rows_->replace([&] { entries_ = std::move(entries); });
    refresh();
}

void LibraryRecentlyDeletedView::refresh() {
    content_->setCurrentIndex(entries_.empty() ? 1 : 0);
    count_->setText(L10n::count(ImageUIKey::library_imageCount, entries_.size()));
    empty_->setEnabled(!entries_.empty());
    restoreAll_->setEnabled(!entries_.empty());
}

void LibraryRecentlyDeletedView::act(int row, RowButton button) {
    if (row < 0 || row >= int(entries_.size())) return;
    const LibraryEntry e = entries_[size_t(row)];
    if (button == RowButton::restore)
        library_.restore({e});
    else
        confirmRemoval({e});
}

void LibraryRecentlyDeletedView::confirmRemoval(const LibraryEntries &removal) {
    if (removal.empty()) return;
    auto *alert =
        new QMessageBox(QMessageBox::Warning, L10n::count(ImageUIKey::deleted_confirmCount, removal.size()),
                        L10n::count(ImageUIKey::deleted_confirmCount, removal.size()), QMessageBox::NoButton, this);
    alert->setInformativeText(image(ImageUIKey::deleted_confirmHint));
    QPushButton *cancel = alert->addButton(image(ImageUIKey::shared_ai_action_cancel), QMessageBox::RejectRole);
    QPushButton *confirm = alert->addButton(image(ImageUIKey::deleted_confirm), QMessageBox::DestructiveRole);
    alert->setDefaultButton(cancel);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    connect(alert, &QMessageBox::finished, this, [this, alert, confirm, removal] {
        if (alert->clickedButton() == confirm) library_.removePermanently(removal);
    });
    alert->open();
}

} // namespace tessaron
