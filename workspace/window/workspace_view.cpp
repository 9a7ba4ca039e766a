#include "workspace/window/workspace_view.h"

#include "knowledge_pages/browser/knowledge_index_recovery_view.h"
#include "knowledge_pages/browser/knowledge_library_view.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "appearance/symbol_icon.h"
#include "workspace/window/navigation_button.h"
#include "workspace/window/workspace_about_view.h"
#include "workspace/window/workspace_settings_view.h"
#include "workspace/window/workspace_sidebar.h"
#include "workspace/window/workspace_top_bar.h"
#include "workspace/workspace_navigation.h"
#include "appearance/theme.h"

#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>

namespace tessaron {

namespace {
class Canvas : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), WorkspaceTheme::current(ThemeColor::canvas));
    }
};

// What a page of an area this build does not hold shows: its symbol, title and subtitle.
QWidget *placeholder(WorkspacePage page, QWidget *parent) {
    auto *w = new QWidget(parent);
    w->setObjectName(QStringLiteral("workspace.placeholder.") + WorkspacePages::caseName(page));
    auto *v = new QVBoxLayout(w);
    v->addStretch();
    auto *icon = new QLabel(w);
    icon->setPixmap(symbolPixmap(WorkspacePages::symbol(page), 40, WorkspaceTheme::current(ThemeColor::secondaryText),
                                 w->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    v->addWidget(icon);
    auto *title = new QLabel(WorkspacePages::title(page), w);
    title->setFont(AppFonts::sectionTitle());
    title->setAlignment(Qt::AlignCenter);
    v->addWidget(title);
    QLabel *detail = makeLabel(WorkspacePages::detail(page), AppFonts::body(), w, {.tone = TextTone::secondary});
    detail->setAlignment(Qt::AlignCenter);
    v->addWidget(detail);
    v->addStretch();
    return w;
}
} // namespace

bool WorkspaceView::hasHeader(WorkspacePage page) {
    using P = WorkspacePage;
    return page == P::inbox || page == P::projects || page == P::timeline || page == P::library || page == P::skipped ||
           page == P::guide || page == P::search;
}

WorkspaceView::WorkspaceView(KnowledgeWorkspaceModel &model, WorkspaceNavigation &navigation,
                             WorkspaceWindowServices services, bool sidebarCollapsed, QWidget *parent)
    : QWidget(parent), model_(model), navigation_(navigation), services_(std::move(services)) {
    setObjectName(QStringLiteral("workspace.root"));
    setFont(AppFonts::body());
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    sidebar_ = new WorkspaceSidebar(
        navigation_,
        [this]() -> std::optional<int> {
            if (!model_.hasSnapshot()) return std::nullopt;
            const QList<KnowledgeDraft> &items = model_.snapshot().drafts;
            return int(std::count_if(items.begin(), items.end(),
                                     [](const KnowledgeDraft &d) { return d.state == KnowledgeDraft::State::inbox; }));
        },
        sidebarCollapsed, this);
    connect(sidebar_, &WorkspaceSidebar::collapsedChanged, this, &WorkspaceView::sidebarCollapsedChanged);
    row->addWidget(sidebar_);
    row->addWidget(new Hairline(true, 0.5, this));

    auto *detail = new Canvas(this);
    detail->setObjectName(QStringLiteral("workspace.detail"));
    auto *column = new QVBoxLayout(detail);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    row->addWidget(detail, 1);

    topBar_ = new WorkspaceTopBar(navigation_, services_, detail);
    column->addWidget(topBar_);
    column->addWidget(new Hairline(false, 0.35, detail));

    center_ = new QStackedWidget(detail);
    pages_ = new QStackedWidget(center_);
    center_->addWidget(pages_);

    // The capture-note editor host: a way back, and the editor below it.
    editorHost_ = new QWidget(center_);
    auto *editorColumn = new QVBoxLayout(editorHost_);
    editorColumn->setContentsMargins(14, 14, 14, 0);
    auto *editorHeader = new QHBoxLayout();
    back_ = new QPushButton(editorHost_);
    back_->setObjectName(QStringLiteral("workspace.editor.back"));
    back_->setFlat(true);
    connect(back_, &QPushButton::clicked, this, [this] { navigation_.requestNavigation(navigation_.page()); });
    editorHeader->addWidget(back_);
    editorHeader->addStretch();
    editorHeader->addWidget(makeLabel(L10n::shell(ShellUIKey::navigation_saveOnBack), AppFonts::small(), editorHost_,
                                      {.tone = TextTone::secondary}));
    editorColumn->addLayout(editorHeader);
    center_->addWidget(editorHost_);
    column->addWidget(center_, 1);

    // Status line.
    status_ = new QWidget(detail);
    status_->setObjectName(QStringLiteral("workspace.status"));
    auto *statusRow = new QHBoxLayout(status_);
    statusRow->setContentsMargins(14, 9, 14, 9);
    statusRow->setSpacing(8);
    // Busy, not measurable: a small indeterminate bar while captures are collected.
    collecting_ = new QProgressBar(status_);
    collecting_->setObjectName(QStringLiteral("workspace.collecting"));
    collecting_->setRange(0, 0);
    collecting_->setTextVisible(false);
    collecting_->setFixedSize(48, 8);
    statusRow->addWidget(collecting_);
    statusText_ = new QLabel(status_);
    statusText_->setFont(AppFonts::small());
    statusText_->setWordWrap(true);
    statusText_->setMaximumHeight(QFontMetrics(AppFonts::small()).lineSpacing() * 2 + 2);
    statusRow->addWidget(statusText_, 1);
    recovery_ = new KnowledgeIndexRecoveryView(model_, status_);
    statusRow->addWidget(recovery_);
    discard_ = new QPushButton(L10n::shell(ShellUIKey::navigation_discard), status_);
    discard_->setObjectName(QStringLiteral("workspace.discard"));
    connect(discard_, &QPushButton::clicked, this, &WorkspaceView::confirmDiscard);
    statusRow->addWidget(discard_);
    closeNotice_ = new QToolButton(status_);
    closeNotice_->setObjectName(QStringLiteral("workspace.closeNotice"));
    closeNotice_->setAutoRaise(true);
    closeNotice_->setToolTip(L10n::shell(ShellUIKey::navigation_closeNotice));
    closeNotice_->setAccessibleName(L10n::shell(ShellUIKey::navigation_closeNoticeLabel));
    connect(closeNotice_, &QToolButton::clicked, this, [this] {
        navigation_.setMessage(QString());
        model_.status.clear();
        refreshStatus();
    });
    statusRow->addWidget(closeNotice_);
    column->addWidget(status_);

    if (const auto &make = services_.makeConsentView)
        if (QWidget *consent = make()) {
            consent->setParent(detail);
            column->addWidget(consent);
        }

    connect(&navigation_, &WorkspaceNavigation::pageChanged, this, &WorkspaceView::showPage);
    connect(&navigation_, &WorkspaceNavigation::messageChanged, this, &WorkspaceView::refreshStatus);
    connect(&navigation_, &WorkspaceNavigation::editorChanged, this, &WorkspaceView::refreshEditor);
    connect(&model_, &KnowledgeWorkspaceModel::statusChanged, this, &WorkspaceView::refreshStatus);
    connect(&model_, &KnowledgeWorkspaceModel::busyChanged, this, &WorkspaceView::refreshStatus);
    connect(&model_, &KnowledgeWorkspaceModel::libraryStateChanged, this, &WorkspaceView::refreshStatus);
    connect(&model_, &KnowledgeWorkspaceModel::snapshotChanged, sidebar_, &WorkspaceSidebar::refresh);
    connect(&model_, &KnowledgeWorkspaceModel::noteEditorChanged, this, &WorkspaceView::refreshNoteSheet);
    connect(&navigation_, &WorkspaceNavigation::pageChanged, this, &WorkspaceView::refreshNoteSheet);
    showPage();
    refreshStatus();
    refreshEditor();
}

void WorkspaceView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    navigation_.setKnowledgeWorkspace(&model_);
    model_.start();
}

void WorkspaceView::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ApplicationPaletteChange) {
        refreshStatus();
        update();
    }
}

QWidget *WorkspaceView::currentPageView() const {
    return pages_->currentWidget();
}

QWidget *WorkspaceView::makePage(WorkspacePage page) {
    QWidget *content = nullptr;
    if (page == WorkspacePage::about) {
        content = new WorkspaceAboutView(services_.makeUpdateSection);
    } else if (page == WorkspacePage::guide) {
        // The support pane of the settings, under the page's own header.
        // It scrolls: at the window's default size its sections are taller
        // than the page, and squeezed they would cut its texts.
        if (const WorkspacePageSet::SettingsPaneFactory *f = navigation_.pages().settingsPane(SettingsPage::guide);
            f && *f) {
            auto *scroll = new QScrollArea();
            scroll->setObjectName(QStringLiteral("workspace.guide.scroll"));
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidgetResizable(true);
            scroll->viewport()->setAutoFillBackground(false);
            scroll->setWidget((*f)());
            scroll->widget()->setAutoFillBackground(false);
            content = scroll;
        }
    } else if (WorkspacePages::isSettingsSection(page)) {
        if (navigation_.pages().hasSettingsPanes()) content = new WorkspaceSettingsView(navigation_);
    } else if (const WorkspacePageProvider *p = navigation_.pages().provider(page); p && p->make) {
        content = p->make(navigation_);
    }
    if (!content) content = placeholder(page, nullptr);

    auto *holder = new QWidget(pages_);
    holder->setObjectName(QStringLiteral("workspace.page.") + WorkspacePages::caseName(page));
    auto *v = new QVBoxLayout(holder);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    if (hasHeader(page)) {
        auto *header = new QWidget(holder);
        auto *hv = new QVBoxLayout(header);
        hv->setContentsMargins(14, 8, 14, 8);
        hv->setSpacing(3);
        auto *title = new QLabel(WorkspacePages::title(page), header);
        title->setFont(AppFonts::pageTitle());
        hv->addWidget(title);
        hv->addWidget(
            makeLabel(WorkspacePages::detail(page), AppFonts::small(), header, {.tone = TextTone::secondary}));
        v->addWidget(header);
    }
    content->setParent(holder);
    v->addWidget(content, 1);
    return holder;
}

QWidget *WorkspaceView::pageView(WorkspacePage page) {
    // The four settings pages share one host.
    const WorkspacePage key = WorkspacePages::isSettingsSection(page) ? WorkspacePage::settings : page;
    auto it = views_.find(key);
    if (it != views_.end()) return it->second;
    QWidget *view = makePage(key);
    pages_->addWidget(view);
    views_[key] = view;
    return view;
}

void WorkspaceView::showPage() {
    pages_->setCurrentWidget(pageView(navigation_.page()));
    refreshEditor();
}

void WorkspaceView::refreshEditor() {
    const std::shared_ptr<CaptureNoteEditing> &editor = navigation_.editor();
    const bool editing = static_cast<bool>(editor);
    // Another item gets a fresh view; the same editor keeps its own.
    if (editor.get() != hostedEditor_) {
        if (editorView_) {
            editorHost_->layout()->removeWidget(editorView_);
            editorView_->deleteLater();
            editorView_ = nullptr;
        }
        hostedEditor_ = editor.get();
        if (editor) {
            // The view's own close goes back the same way as the back button.
            editorView_ = editor->makeView(editorHost_, [this] { navigation_.requestNavigation(navigation_.page()); });
            if (!editorView_) {
                editorView_ = new QWidget(editorHost_);
            }
            static_cast<QVBoxLayout *>(editorHost_->layout())->addWidget(editorView_, 1);
        }
    }
    back_->setText(L10n::shell(ShellUIKey::navigation_backPrefix) + WorkspacePages::title(navigation_.page()));
    back_->setIcon(symbolIcon(QStringLiteral("chevron.left"), palette().color(QPalette::WindowText), 12));
    center_->setCurrentWidget(editing ? editorHost_ : static_cast<QWidget *>(pages_));
}

void WorkspaceView::refreshStatus() {
    const QString message = navigation_.message();
    const QString text = message.isEmpty() ? model_.status : message;
    const bool shown = !text.isEmpty() || model_.collecting > 0 || model_.canRestoreIndex();
    status_->setVisible(shown);
    collecting_->setVisible(model_.collecting >= 1);
    recovery_->setVisible(model_.canRestoreIndex());
    statusText_->setText(text);
    QPalette pal = statusText_->palette();
    pal.setColor(QPalette::WindowText,
                 message.isEmpty() ? WorkspaceTheme::current(ThemeColor::secondaryText) : QColor(0xE0, 0x7B, 0x00));
    statusText_->setPalette(pal);
    discard_->setVisible(navigation_.canDiscard());
    closeNotice_->setVisible(!navigation_.canDiscard() && model_.collecting == 0);
    closeNotice_->setIcon(symbolIcon(QStringLiteral("xmark"), WorkspaceTheme::current(ThemeColor::secondaryText), 12));
}

// The knowledge library embeds the open note's editor; on every other page it
// shows as a sheet over the window. Dismissing the sheet asks the navigation
// to close that editor, which may refuse (while saving) and keep it open.
void WorkspaceView::refreshNoteSheet() {
    NoteEditorModel *editor = navigation_.page() == WorkspacePage::archived ? nullptr : model_.noteEditor;
    if (noteSheet_ && noteSheetEditor_ == editor) return;
    if (noteSheet_) {
        QDialog *old = noteSheet_;
        noteSheet_ = nullptr;
        noteSheetEditor_ = nullptr;
        old->disconnect(this);
        old->close();
        old->deleteLater();
    }
    if (!editor || !services_.makeNoteEditorView) return;
    auto *sheet = new QDialog(this);
    sheet->setObjectName(QStringLiteral("workspace.noteSheet"));
    sheet->setWindowModality(Qt::WindowModal);
    auto *v = new QVBoxLayout(sheet);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(services_.makeNoteEditorView(sheet));
    sheet->resize(std::min(width() - 40, 860), std::min(height() - 40, 680));
    noteSheet_ = sheet;
    noteSheetEditor_ = editor;
    connect(sheet, &QDialog::finished, this, [this, editor] {
        if (!noteSheet_ || model_.noteEditor != editor) return;
        // Refused: the sheet comes back while the editor stays open.
        navigation_.closeNoteEditor([this, editor](bool closed) {
            if (!closed && model_.noteEditor == editor && noteSheet_) noteSheet_->open();
        });
    });
    sheet->open();
}

void WorkspaceView::confirmDiscard() {
    QMessageBox box(QMessageBox::Warning, L10n::shell(ShellUIKey::navigation_discardConfirm),
                    L10n::shell(ShellUIKey::navigation_discardDetail), QMessageBox::NoButton, this);
    QPushButton *keep = box.addButton(L10n::shell(ShellUIKey::navigation_returnToEditor), QMessageBox::RejectRole);
    QPushButton *discard =
        box.addButton(L10n::shell(ShellUIKey::navigation_discardAction), QMessageBox::DestructiveRole);
    box.setDefaultButton(keep);
    box.exec();
    if (box.clickedButton() == discard) navigation_.discardEditor();
}

} // namespace tessaron
