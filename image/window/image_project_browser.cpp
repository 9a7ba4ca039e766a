#include "image/window/image_project_browser.h"

#include "core/continuation.h"
#include "image/image_editor_controller.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"
#include "appearance/symbol_icon.h"
#include "workspace/home/workspace_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessaron {

namespace {
QString text(ImageUIKey key, const QStringList &args = {}) {
    return L10n::image(key, args);
}
QPointer<ImageProjectBrowser> g_browser;

QString shownTitle(const ImageProjectSummary &project) {
    return project.damaged ? text(ImageUIKey::projects_damaged) : project.title;
}
} // namespace

ImageProjectBrowser::ImageProjectBrowser(ImageEditorController::Services editors, QWidget *parent)
    : QDialog(parent), editors_(std::move(editors)) {
    setObjectName(QStringLiteral("tessaron.image.projects"));
    setWindowTitle(text(ImageUIKey::projects_title));
    setFixedSize(600, 460);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(text(ImageUIKey::projects_title), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(14);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    header->addWidget(title);
    header->addStretch(1);
    auto *done = new QPushButton(text(ImageUIKey::action_done), this);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(done);
    column->addLayout(header);
    auto *subtitle = new QLabel(text(ImageUIKey::projects_subtitle), this);
    QFont small = subtitle->font();
    small.setPointSizeF(10);
    subtitle->setFont(small);
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(subtitle);
    query_ = new QLineEdit(this);
    query_->setObjectName(QStringLiteral("image.projects.search"));
    query_->setPlaceholderText(text(ImageUIKey::projects_search));
    query_->setClearButtonEnabled(true);
    connect(query_, &QLineEdit::textChanged, this, [this] {
        visibleCount_ = 50;
        rebuild();
    });
    column->addWidget(query_);
    body_ = new QStackedWidget(this);
    body_->addWidget(new WorkspaceEmptyState(text(ImageUIKey::projects_emptyTitle), QStringLiteral("photo.stack"),
                                             text(ImageUIKey::projects_emptyHint), body_));
    auto *listPage = new QWidget(body_);
    auto *listColumn = new QVBoxLayout(listPage);
    listColumn->setContentsMargins(0, 0, 0, 0);
    list_ = new QListWidget(listPage);
    list_->setObjectName(QStringLiteral("image.projects.list"));
    listColumn->addWidget(list_, 1);
    more_ = new QPushButton(text(ImageUIKey::projects_loadMore), listPage);
    connect(more_, &QPushButton::clicked, this, [this] {
        visibleCount_ += 50;
        rebuild();
    });
    listColumn->addWidget(more_, 0, Qt::AlignHCenter);
    body_->addWidget(listPage);
    column->addWidget(body_, 1);
    error_ = new QLabel(this);
    error_->setTextFormat(Qt::PlainText); // a sentence that may quote a path
    error_->setFont(small);
    error_->setStyleSheet(QStringLiteral("color: #d0342c;"));
    error_->setWordWrap(true);
    error_->hide();
    column->addWidget(error_);
    rebuild();
    reload();
}

void ImageProjectBrowser::present(const ImageEditorController::Services &editors, QWidget *parent) {
    if (!g_browser) {
        g_browser = new ImageProjectBrowser(editors, parent);
        g_browser->setAttribute(Qt::WA_DeleteOnClose);
    }
    g_browser->show();
    g_browser->raise();
    g_browser->activateWindow();
}

QString ImageProjectBrowser::error() const {
    return error_->text();
}

void ImageProjectBrowser::reload() {
    editors_.store.list() | core::then(this, [this](const std::vector<ImageProjectSummary> &projects) {
        projects_ = projects;
        error_->clear();
        error_->hide();
        rebuild();
    }) | core::onFailed(this, [this](const std::exception &failure) {
        error_->setText(L10n::describe(failure));
        error_->show();
    });
}

std::vector<ImageProjectSummary> ImageProjectBrowser::filteredProjects() const {
    const QString q = query_->text().trimmed();
    if (q.isEmpty()) return projects_;
    std::vector<ImageProjectSummary> out;
    for (const ImageProjectSummary &p : projects_)
        if (shownTitle(p).contains(q, Qt::CaseInsensitive)) out.push_back(p);
    return out;
}

void ImageProjectBrowser::rebuild() {
    body_->setCurrentIndex(projects_.empty() ? 0 : 1);
    list_->clear();
    const std::vector<ImageProjectSummary> shown = filteredProjects();
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    for (size_t i = 0; i < shown.size() && int(i) < visibleCount_; ++i) {
        const ImageProjectSummary project = shown[i];
        auto *row = new QWidget(list_);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(6, 4, 6, 4);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *name = new QLabel(shownTitle(project), row);
        name->setTextFormat(Qt::PlainText); // the user's own title, never markup
        if (project.damaged) name->setObjectName(QStringLiteral("image.projects.damaged"));
        texts->addWidget(name);
        // The number of images through the catalogue's count keys, then the date.
        const QString count =
            L10n::ai(project.pieceCount == 1 ? AIUIKey::chatImage_imageCount_one : AIUIKey::chatImage_imageCount_other,
                     {QString::number(project.pieceCount)});
        auto *meta =
            new QLabel(count + QStringLiteral(" · ") +
                           L10n::interfaceFormatted(project.updatedDate(), DateStyle::medium, DateStyle::shortStyle),
                       row);
        QFont small = meta->font();
        small.setPointSizeF(10);
        meta->setFont(small);
        meta->setForegroundRole(QPalette::PlaceholderText);
        texts->addWidget(meta);
        if (project.damaged) {
            auto *hint = new QLabel(text(ImageUIKey::projects_damagedHint), row);
            hint->setFont(small);
            hint->setForegroundRole(QPalette::PlaceholderText);
            hint->setWordWrap(true);
            texts->addWidget(hint);
        }
        line->addLayout(texts, 1);
        // A damaged project cannot be opened; its pictures come back as a new one.
        auto *openButton = new QPushButton(
            text(project.damaged ? ImageUIKey::projects_recover : ImageUIKey::shared_capture_scroll_resultEdit), row);
        openButton->setObjectName(project.damaged ? QStringLiteral("image.projects.recover")
                                                  : QStringLiteral("image.projects.open"));
        connect(openButton, &QPushButton::clicked, this,
                [this, project] { project.damaged ? recover(project) : open(project); });
        line->addWidget(openButton);
        auto *trash = new QToolButton(row);
        trash->setObjectName(QStringLiteral("image.projects.delete"));
        trash->setIcon(symbolIcon(QStringLiteral("trash"), secondary));
        trash->setToolTip(text(ImageUIKey::shared_video_delete_action));
        trash->setAutoRaise(true);
        connect(trash, &QToolButton::clicked, this, [this, project] { confirmRemoval(project); });
        line->addWidget(trash);
        auto *item = new QListWidgetItem(list_);
        item->setSizeHint(row->sizeHint());
        list_->setItemWidget(item, row);
    }
    more_->setVisible(visibleCount_ < int(shown.size()));
}

void ImageProjectBrowser::open(const ImageProjectSummary &project) {
    ImageEditorController::loadAndShowProject(editors_, project.id);
    accept();
}

void ImageProjectBrowser::recover(const ImageProjectSummary &project) {
    editors_.store.recoverImages(project.id) |
        core::then(this,
                   [this](const std::vector<std::pair<QImage, QString>> &images) {
                       if (ImageEditorController::openCombined(editors_, images)) accept();
                   }) |
        core::onFailed(this, [this](const std::exception &failure) {
            error_->setText(L10n::describe(failure));
            error_->show();
        });
}

void ImageProjectBrowser::confirmRemoval(const ImageProjectSummary &project) {
    auto *box = new QMessageBox(QMessageBox::Warning, text(ImageUIKey::projects_deleteTitle),
                                text(ImageUIKey::projects_deleteHint), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("tessaron.image.projects.deleteAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *remove = box->addButton(text(ImageUIKey::shared_video_delete_action), QMessageBox::DestructiveRole);
    box->addButton(text(ImageUIKey::shared_ai_action_cancel), QMessageBox::RejectRole);
    const QUuid id = project.id;
    connect(box, &QMessageBox::finished, this, [this, box, remove, id](int) {
        if (box->clickedButton() != remove) return;
        editors_.store.remove(id) | core::then(this, [this] { reload(); }) |
            core::onFailed(this, [this](const std::exception &failure) {
                error_->setText(L10n::describe(failure));
                error_->show();
            });
    });
    box->open();
}

} // namespace tessaron
