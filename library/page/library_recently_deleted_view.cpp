#include "library/page/library_recently_deleted_view.h"

#include "library/page/library_page_style.h"
#include "library/query/library_query.h"
#include "library/store/library_store.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessaron {

namespace {
QString image(ImageUIKey key, const QStringList &args = {}) {
    return L10n::image(key, args);
}
QLabel *secondary(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setFont(LibraryPageStyle::caption());
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, LibraryPageStyle::secondaryText());
    label->setPalette(pal);
    return label;
}
} // namespace

QString LibraryRecentlyDeletedView::firstLine(const LibraryEntry &entry) {
    if (!entry.ocr.isEmpty()) return leftGraphemes(entry.ocr, 50);
    return image(ImageUIKey::library_dimensions, {QString::number(entry.width), QString::number(entry.height)});
}

LibraryRecentlyDeletedView::LibraryRecentlyDeletedView(LibraryEntries entries, QString directory, QWidget *parent)
    : QDialog(parent), entries_(std::move(entries)), directory_(std::move(directory)) {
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
    title->setFont(LibraryPageStyle::heading());
    titles->addWidget(title);
    titles->addWidget(secondary(image(ImageUIKey::deleted_subtitle), this));
    auto *done = new QPushButton(image(ImageUIKey::action_done), this);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    header->addLayout(titles);
    header->addStretch(1);
    header->addWidget(done);
    root->addLayout(header);

    content_ = new QStackedWidget(this);
    list_ = new QListWidget(content_);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    content_->addWidget(list_);
    auto *emptyState = new QWidget(content_);
    auto *emptyLayout = new QVBoxLayout(emptyState);
    emptyLayout->addStretch(1);
    auto *emptyTitle = new QLabel(QStringLiteral("🗑\n") + image(ImageUIKey::deleted_emptyTitle), emptyState);
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyTitle->setFont(LibraryPageStyle::heading());
    auto *emptyHint = secondary(image(ImageUIKey::deleted_emptyHint), emptyState);
    emptyHint->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyTitle);
    emptyLayout->addWidget(emptyHint);
    emptyLayout->addStretch(1);
    content_->addWidget(emptyState);
    root->addWidget(content_, 1);

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(14, 14, 14, 14);
    count_ = secondary(QString(), this);
    empty_ = new QPushButton(image(ImageUIKey::deleted_empty), this);
    restoreAll_ = new QPushButton(image(ImageUIKey::deleted_restoreAll), this);
    connect(empty_, &QPushButton::clicked, this, [this] { confirmRemoval(entries_); });
    connect(restoreAll_, &QPushButton::clicked, this, [this] { LibraryStore::restore(entries_); });
    footer->addWidget(count_);
    footer->addStretch(1);
    footer->addWidget(empty_);
    footer->addWidget(restoreAll_);
    root->addLayout(footer);

    QPointer<LibraryRecentlyDeletedView> self(this);
    changed_ = core::ObserverToken(core::NotificationCenter::defaultCenter(),
                                   core::NotificationCenter::defaultCenter().addObserver(
                                       kLibraryChangedNotification, [self](const QString &, const QVariantMap &) {
                                           if (self) self->setEntries(LibraryStore::shared().deletedSnapshot());
                                       }));
    rebuild();
}

void LibraryRecentlyDeletedView::setEntries(LibraryEntries entries) {
    entries_ = std::move(entries);
    rebuild();
}

void LibraryRecentlyDeletedView::rebuild() {
    list_->clear();
    for (const LibraryEntry &e : entries_) {
        auto *row = new QWidget(list_);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(8, 5, 8, 5);
        layout->setSpacing(12);
        const QImage thumb = libraryThumbnail(e, directory_);
        if (!thumb.isNull()) {
            auto *picture = new QLabel(row);
            picture->setPixmap(QPixmap::fromImage(thumb.scaled(64, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
            picture->setFixedSize(64, 48);
            picture->setAlignment(Qt::AlignCenter);
            layout->addWidget(picture);
        }
        auto *texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto *first = new QLabel(firstLine(e), row);
        first->setTextFormat(Qt::PlainText);
        texts->addWidget(first);
        texts->addWidget(secondary(
            image(ImageUIKey::deleted_datePrefix) +
                L10n::interfaceFormatted(e.deletedAt.value_or(e.createdAt), DateStyle::medium, DateStyle::shortStyle),
            row));
        layout->addLayout(texts, 1);
        auto *restore = new QPushButton(image(ImageUIKey::deleted_restore), row);
        connect(restore, &QPushButton::clicked, this, [e] { LibraryStore::restore({e}); });
        auto *remove = new QToolButton(row);
        remove->setText(QStringLiteral("🗑"));
        remove->setAccessibleName(image(ImageUIKey::deleted_remove));
        remove->setToolTip(image(ImageUIKey::deleted_irreversible));
        connect(remove, &QToolButton::clicked, this, [this, e] { confirmRemoval({e}); });
        layout->addWidget(restore);
        layout->addWidget(remove);
        auto *item = new QListWidgetItem(list_);
        item->setSizeHint(QSize(0, 60));
        list_->setItemWidget(item, row);
    }
    content_->setCurrentIndex(entries_.empty() ? 1 : 0);
    count_->setText(image(ImageUIKey::library_imageCount, {QString::number(entries_.size())}));
    empty_->setEnabled(!entries_.empty());
    restoreAll_->setEnabled(!entries_.empty());
}

void LibraryRecentlyDeletedView::confirmRemoval(const LibraryEntries &removal) {
    if (removal.empty()) return;
    auto *alert = new QMessageBox(
        QMessageBox::Warning, image(ImageUIKey::deleted_confirmCount, {QString::number(removal.size())}),
        image(ImageUIKey::deleted_confirmCount, {QString::number(removal.size())}), QMessageBox::NoButton, this);
    alert->setInformativeText(image(ImageUIKey::deleted_confirmHint));
    QPushButton *cancel = alert->addButton(image(ImageUIKey::shared_ai_action_cancel), QMessageBox::RejectRole);
    QPushButton *confirm = alert->addButton(image(ImageUIKey::deleted_confirm), QMessageBox::DestructiveRole);
    alert->setDefaultButton(cancel);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    connect(alert, &QMessageBox::finished, this, [alert, confirm, removal] {
        if (alert->clickedButton() == confirm) LibraryStore::removePermanently(removal);
    });
    alert->open();
}

} // namespace tessaron
