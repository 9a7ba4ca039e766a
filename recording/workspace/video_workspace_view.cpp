#include "recording/workspace/video_workspace_view.h"

#include "capture/snip_session.h"
#include "library/page/library_original_image.h"
#include "localization/generated/video_ui_key.h"
#include "localization/count_text.h"
#include "localization/l10n.h"
#include "platform/screen_source.h"
#include "recording/video_editor/video_editor_model.h"
#include "recording/video_editor/video_editor_panel.h"
#include "recording/video_editor/video_timeline.h"
#include "recording/recording_coordinator.h"
#include "recording/window/recording_target_chooser.h"
#include "recording/workspace/video_delivery_actions.h"
#include "recording/workspace/video_delivery_model.h"
#include "recording/workspace/video_window_chooser.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QActionGroup>
#include <QButtonGroup>
#include <QGridLayout>
#include <QSlider>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <malloc.h>

#include <algorithm>
#include <utility>

namespace tessaron {

namespace {

// The delivery popover below the bar's button: as tall as what it shows
// (the ready row comes after it opened), and kept on the button's screen
// however it grows.
class DeliveryPopover : public QFrame {
  public:
    explicit DeliveryPopover(QWidget *anchor) : QFrame(anchor, Qt::Popup), anchor_(anchor) {
        setAttribute(Qt::WA_DeleteOnClose);
        setFrameShape(QFrame::StyledPanel);
    }
    std::function<void()> closing;
    void open() {
        adjustSize();
        place();
        show();
    }

  protected:
    bool event(QEvent *event) override {
        const bool handled = QFrame::event(event);
        if (event->type() == QEvent::LayoutRequest) adjustSize();
        return handled;
    }
    void resizeEvent(QResizeEvent *event) override {
        QFrame::resizeEvent(event);
        place();
    }
    void hideEvent(QHideEvent *event) override {
        QFrame::hideEvent(event);
        if (auto done = std::exchange(closing, nullptr)) done();
    }

  private:
    void place() {
        if (!anchor_) return;
        const QPoint top = anchor_->mapToGlobal(QPoint(0, 0));
        QScreen *screen = anchor_->screen();
        const QRect room = screen ? screen->availableGeometry() : QRect(top, size());
        const int x = std::max(room.left(), std::min(top.x(), room.right() + 1 - width()));
        int y = top.y() + anchor_->height();
        if (y + height() > room.bottom() + 1) y = std::max(room.top(), top.y() - height());
        if (pos() != QPoint(x, y)) move(x, y);
    }
    QPointer<QWidget> anchor_;
};

QString video(VideoUIKey key, const QStringList &arguments = {}) {
    return L10n::video(key, arguments);
}

QToolButton *barButton(QWidget *parent, const QString &text, const QString &symbol) {
    auto *button = new QToolButton(parent);
    button->setText(text);
    if (hasSymbol(symbol)) button->setIcon(symbolIcon(symbol, parent->palette().color(QPalette::ButtonText)));
    button->setToolButtonStyle(text.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    return button;
}

constexpr int libraryColumnWidth = 208;
constexpr QSize libraryPopoverSize(292, 390);

// The library's popover; closing it in any way (a click outside, Escape,
// the library button) is reported through `dismissed`.
class LibraryPopover : public QFrame {
  public:
    explicit LibraryPopover(QWidget *parent) : QFrame(parent, Qt::Popup) {
        setFrameShape(QFrame::StyledPanel);
        setFixedSize(libraryPopoverSize);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
    }
    std::function<void()> dismissed;

  protected:
    void hideEvent(QHideEvent *event) override {
        QFrame::hideEvent(event);
        if (dismissed) dismissed();
    }
};

QFrame *divider(QWidget *parent, Qt::Orientation orientation) {
    auto *line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setStyleSheet(QStringLiteral("color: rgba(127,127,127,102);"));
    return line;
}

} // namespace

VideoWorkspaceView::VideoWorkspaceView(RecordingCoordinator &coordinator, QWidget *parent)
    : QWidget(parent), coordinator_(coordinator) {
    listWindows = [&screen = coordinator.services().screen] { return listShareableWindows(screen); };
    auto services = VideoEditorModel::defaultServices();
    QPointer<RecordingCoordinator> owner(&coordinator);
    services.saveProject = [owner](const RecordingProject &project) {
        if (owner) owner->saveProject(project);
    };
    services.tasks = coordinator.services().tasks;
    editor_ = new VideoEditorModel(services, this);
    delivery_ = new VideoDeliveryModel(VideoDeliveryModel::defaultServices(), this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Top bar.
    auto *bar = new QWidget(this);
    bar->setFixedHeight(48);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(8);
    libraryButton_ = barButton(bar, video(VideoUIKey::library_title), QStringLiteral("rectangle.stack"));
    connect(libraryButton_, &QToolButton::clicked, this, &VideoWorkspaceView::pressLibraryButton);
    row->addWidget(libraryButton_);
    title_ = makeLabel(video(VideoUIKey::shared_shell_page_videos), AppFonts::emphasis(), bar);
    title_->setTextFormat(Qt::PlainText);
    title_->setMinimumWidth(40);
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(title_, 1);

    newRecording_ = barButton(bar, video(VideoUIKey::recording_new), QStringLiteral("record.circle"));
    newRecording_->setToolTip(video(VideoUIKey::recording_newHint));
    newRecording_->setPopupMode(QToolButton::InstantPopup);
    auto *sources = new QMenu(newRecording_);
    sources->addAction(symbolIcon("viewfinder", palette().color(QPalette::Text)), video(VideoUIKey::source_region),
                       this, [this] { coordinator_.toggleRecording(); });
    // Where the source names no windows, the portal lists them, if it casts
    // windows at all.
    platform::ScreenSource &screen = coordinator_.services().screen;
    if (screen.offers(platform::ScreenCapability::pickWindows))
        sources->addAction(symbolIcon("macwindow", palette().color(QPalette::Text)),
                           video(VideoUIKey::recording_chooseWindow), this, [this] { loadWindows(); });
    else if (windowCastOffered(screen))
        sources->addAction(symbolIcon("macwindow", palette().color(QPalette::Text)),
                           video(VideoUIKey::recording_chooseWindow), this,
                           [this] { coordinator_.startRecording(RecordingTarget::ofWindow(0)); });
    sources->addAction(symbolIcon("display", palette().color(QPalette::Text)),
                       video(VideoUIKey::shared_settings_permission_screen), this, [this] {
                           QScreen *screen = screenUnderMouse();
                           if (!screen) return;
                           const quint32 id = recordingDisplayID(screen);
                           if (id == 0) return;
                           coordinator_.startRecording(RecordingTarget::wholeDisplay(id));
                       });
    newRecording_->setMenu(sources);
    row->addWidget(newRecording_);

    output_ = barButton(bar, {}, QStringLiteral("slider.horizontal.3"));
    output_->setToolTip(video(VideoUIKey::output_settings));
    output_->setAccessibleName(video(VideoUIKey::output_settings));
    output_->setPopupMode(QToolButton::InstantPopup);
    auto *outputMenu = new QMenu(output_);
    // Format and quality of the loaded recording (its length limit belongs to
    // the recorder), 360 wide with 16 of padding, built afresh on each opening.
    connect(outputMenu, &QMenu::aboutToShow, this, [this, outputMenu] {
        outputMenu->clear();
        const auto &project = editor_->project();
        const RecordingOutputSettings current =
            !project          ? RecordingOutputSettings(RecordingOutputFormat::gif, 80, 5)
            : project->output ? *project->output
                              : RecordingOutputSettings(RecordingOutputFormat::mp4, 100, std::nullopt);
        auto *content = new QWidget(outputMenu);
        content->setObjectName(QStringLiteral("video.output.controls"));
        content->setFixedWidth(360);
        auto *grid = new QGridLayout(content);
        grid->setContentsMargins(16, 16, 16, 16);
        grid->setHorizontalSpacing(10);
        grid->setVerticalSpacing(10);
        auto settings = std::make_shared<RecordingOutputSettings>(current);
        grid->addWidget(makeLabel(video(VideoUIKey::output_format), AppFonts::points(11), content), 0, 0);
        auto *formatRow = new QHBoxLayout;
        formatRow->setSpacing(4);
        auto *formats = new QButtonGroup(content);
        for (auto [format, name] :
             {std::pair{RecordingOutputFormat::gif, "GIF"}, {RecordingOutputFormat::mp4, "MP4"}}) {
            auto *button = new QToolButton(content);
            button->setText(QString::fromLatin1(name));
            button->setCheckable(true);
            button->setChecked(current.format == format);
            formats->addButton(button);
            formatRow->addWidget(button);
            connect(button, &QToolButton::clicked, this, [this, settings, format] {
                if (settings->format == format) return;
                settings->format = format;
                editor_->saveOutputSettings(*settings);
            });
        }
        formatRow->addStretch(1);
        grid->addLayout(formatRow, 0, 1, 1, 2);
        grid->addWidget(makeLabel(video(VideoUIKey::output_quality), AppFonts::points(11), content), 1, 0);
        auto *quality = new QSlider(Qt::Horizontal, content);
        quality->setRange(1, 10);
        quality->setPageStep(1);
        quality->setValue(std::clamp(current.quality / 10, 1, 10));
        auto *percent = makeLabel(QString::number(quality->value() * 10) + QLatin1Char('%'), AppFonts::points(11),
                                  content, {TextTone::secondary});
        percent->setMinimumWidth(percent->fontMetrics().horizontalAdvance(QStringLiteral("100%")));
        const auto apply = [this, settings, quality] {
            if (settings->quality == quality->value() * 10) return;
            settings->quality = quality->value() * 10;
            editor_->saveOutputSettings(*settings);
        };
        connect(quality, &QSlider::valueChanged, percent, [percent, quality, apply](int value) {
            percent->setText(QString::number(value * 10) + QLatin1Char('%'));
            // A drag is saved once, when it ends; keys and clicks at once.
            if (!quality->isSliderDown()) apply();
        });
        connect(quality, &QSlider::sliderReleased, this, apply);
        grid->addWidget(quality, 1, 1);
        grid->addWidget(percent, 1, 2);
        auto *action = new QWidgetAction(outputMenu);
        action->setDefaultWidget(content);
        outputMenu->addAction(action);
    });
    output_->setMenu(outputMenu);
    row->addWidget(output_);

    share_ = barButton(bar, video(VideoUIKey::delivery_title), QStringLiteral("square.and.arrow.up"));
    connect(share_, &QToolButton::clicked, this, &VideoWorkspaceView::showDelivery);
    row->addWidget(share_);

    delete_ = barButton(bar, video(VideoUIKey::file_deleteVideo), QStringLiteral("trash"));
    delete_->setToolTip(video(VideoUIKey::file_deleteVideoHint));
    delete_->setObjectName(QStringLiteral("video.deleteVideo"));
    connect(delete_, &QToolButton::clicked, this, [this] {
        if (const auto project = selectedProject()) requestDelete(*project);
    });
    row->addWidget(delete_);
    fileActions_ = barButton(bar, {}, QStringLiteral("ellipsis.circle"));
    fileActions_->setToolTip(video(VideoUIKey::file_actions));
    fileActions_->setAccessibleName(video(VideoUIKey::file_actions));
    fileActions_->setPopupMode(QToolButton::InstantPopup);
    auto *files = new QMenu(fileActions_);
    files->addAction(video(VideoUIKey::file_reveal), this, [this] {
        if (const auto project = selectedProject()) revealInFileManager(coordinator_.store().folder(project->id));
    });
    files->addAction(video(VideoUIKey::file_trashEllipsis), this, [this] {
        if (const auto project = selectedProject()) requestDelete(*project);
    });
    fileActions_->setMenu(files);
    row->addWidget(fileActions_);
    column->addWidget(bar);
    column->addWidget(divider(this, Qt::Horizontal));

    // Library and content.
    auto *main = new QHBoxLayout();
    main->setSpacing(0);
    main_ = main;
    library_ = new QWidget(this);
    library_->setFixedWidth(libraryColumnWidth);
    auto *libraryColumn = new QVBoxLayout(library_);
    libraryColumn->setContentsMargins(8, 8, 8, 8);
    search_ = new QLineEdit(library_);
    search_->setPlaceholderText(video(VideoUIKey::library_search));
    search_->setClearButtonEnabled(true);
    connect(search_, &QLineEdit::textChanged, this, &VideoWorkspaceView::refreshLibrary);
    libraryColumn->addWidget(search_);
    list_ = new QListWidget(library_);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *item) {
        if (listing_ || !item) return;
        if (editor_->exporting()) {
            refreshLibrary();
            return;
        }
        coordinator_.select(QUuid::fromString(item->data(Qt::UserRole).toString()));
        setLibraryPopover(false);
    });
    connect(list_, &QListWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QListWidgetItem *item = list_->itemAt(at);
        if (!item) return;
        const QUuid id = QUuid::fromString(item->data(Qt::UserRole).toString());
        for (const auto &project : coordinator_.projects()) {
            if (project.id != id) continue;
            QMenu menu(this);
            menu.addAction(video(VideoUIKey::file_reveal),
                           [this, id] { revealInFileManager(coordinator_.store().folder(id)); });
            QAction *trash =
                menu.addAction(video(VideoUIKey::file_trashEllipsis), [this, project] { requestDelete(project); });
            trash->setEnabled(coordinator_.isProjectAvailable(id) && !editor_->exporting());
            menu.exec(list_->viewport()->mapToGlobal(at));
            return;
        }
    });
    // Each row leads with the recording's poster, fitted into 56 x 38.
    list_->setIconSize(QSize(56, 38));
    // A narrow column wraps the length and date onto another line rather than cutting them.
    list_->setWordWrap(true);
    list_->setTextElideMode(Qt::ElideNone);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    libraryColumn->addWidget(list_, 1);
    countLine_ = makeLabel({}, AppFonts::points(11), library_, {TextTone::placeholder});
    countLine_->setObjectName(QStringLiteral("video.library.count"));
    countLine_->setContentsMargins(12, 4, 12, 4);
    libraryColumn->addWidget(countLine_);
    main->addWidget(library_);
    libraryDivider_ = divider(this, Qt::Vertical);
    main->addWidget(libraryDivider_);

    content_ = new QStackedWidget(this);
    empty_ = makeEmptyState();
    recovery_ = makeRecoveryState();
    panel_ = new VideoEditorPanel(
        editor_, [this] { return coordinator_.store(); }, content_);
    connect(panel_, &VideoEditorPanel::focusToggleRequested, this, [this] { setFocusedPreview(!focusedPreview_); });
    content_->addWidget(empty_);
    content_->addWidget(recovery_);
    content_->addWidget(panel_);
    main->addWidget(content_, 1);
    column->addLayout(main, 1);

    message_ = makeLabel({}, AppFonts::caption(), this,
                         {TextTone::primary, true, true, false, [] { return QColor(255, 149, 0); }});
    message_->setContentsMargins(8, 8, 8, 8);
    column->addWidget(message_);

    connect(&coordinator_, &RecordingCoordinator::changed, this, &VideoWorkspaceView::coordinatorChanged);
    connect(editor_, &VideoEditorModel::changed, this, &VideoWorkspaceView::editorChanged);
    refreshLibrary();
    refreshBar();
    placeLibrary();
}

VideoWorkspaceView::~VideoWorkspaceView() {
    // The popover must not report its dismissal to a page being torn down.
    if (auto *popup = static_cast<LibraryPopover *>(libraryPopup_)) popup->dismissed = nullptr;
}

std::optional<RecordingProject> VideoWorkspaceView::selectedProject() const {
    const auto selected = coordinator_.selected();
    if (!selected) return std::nullopt;
    for (const auto &project : coordinator_.projects())
        if (project.id == *selected) return project;
    return std::nullopt;
}

// The poster fitted into 56 x 38 with rounded corners; the "film" symbol on
// a faint plate when there is none or it does not read.
QIcon VideoWorkspaceView::posterIcon(const RecordingProject &project) const {
    const double ratio = devicePixelRatioF();
    QPixmap canvas(QSize(56, 38) * ratio);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath rounded;
    const QImage poster(coordinator_.store().media(project.id, QStringLiteral("poster.png")));
    if (!poster.isNull()) {
        const QSizeF fitted = QSizeF(poster.size()).scaled(QSizeF(56, 38), Qt::KeepAspectRatio);
        const QRectF frame(QPointF((56 - fitted.width()) / 2, (38 - fitted.height()) / 2), fitted);
        rounded.addRoundedRect(frame, 4, 4);
        p.setClipPath(rounded);
        p.drawImage(frame, poster);
    } else {
        rounded.addRoundedRect(QRectF(0, 0, 56, 38), 4, 4);
        QColor plate = palette().color(QPalette::WindowText);
        plate.setAlphaF(0.04f);
        p.fillPath(rounded, plate);
        const QColor ink = WorkspaceTheme::current(ThemeColor::secondaryText);
        p.drawPixmap(QRectF(19, 10, 18, 18), symbolPixmap(QStringLiteral("film"), 18, ink, ratio),
                     QRectF(0, 0, 18 * ratio, 18 * ratio));
    }
    p.end();
    return QIcon(canvas);
}

QWidget *VideoWorkspaceView::makeEmptyState() {
    auto *page = new QWidget(this);
    auto *column = new QVBoxLayout(page);
    column->setSpacing(14);
    column->addStretch(1);
    auto *icon = new QLabel(page);
    icon->setPixmap(symbolPixmap(QStringLiteral("video.badge.plus"), 36,
                                 WorkspaceTheme::current(ThemeColor::secondaryText), devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    for (auto [key, font, tone] : {std::tuple{VideoUIKey::empty_title, AppFonts::sectionTitle(), TextTone::primary},
                                   {VideoUIKey::empty_steps, AppFonts::caption(), TextTone::secondary}}) {
        QLabel *label = makeLabel(video(key), font, page, {tone, true});
        label->setAlignment(Qt::AlignCenter);
        column->addWidget(label);
        if (key == VideoUIKey::empty_title) emptyTitle_ = label;
    }
    auto *record = new QPushButton(video(VideoUIKey::empty_record), page);
    record->setObjectName(QStringLiteral("videoEmptyRecord"));
    connect(record, &QPushButton::clicked, this, [this] { coordinator_.toggleRecording(); });
    column->addWidget(record, 0, Qt::AlignCenter);
    QLabel *hint = makeLabel(video(VideoUIKey::empty_hint), AppFonts::caption(), page, {TextTone::placeholder, true});
    hint->setAlignment(Qt::AlignCenter);
    column->addWidget(hint);
    column->addStretch(1);
    return page;
}

QWidget *VideoWorkspaceView::makeRecoveryState() {
    auto *page = new QWidget(this);
    auto *column = new QVBoxLayout(page);
    column->addStretch(1);
    recoveryTitle_ = makeLabel(video(VideoUIKey::recovery_title), AppFonts::sectionTitle(), page);
    recoveryTitle_->setAlignment(Qt::AlignCenter);
    column->addWidget(recoveryTitle_);
    recoveryText_ = makeLabel({}, AppFonts::caption(), page, {TextTone::secondary, true});
    recoveryText_->setAlignment(Qt::AlignCenter);
    column->addWidget(recoveryText_);
    recoveryButton_ = new QPushButton(page);
    connect(recoveryButton_, &QPushButton::clicked, this, [this] {
        if (const auto project = selectedProject()) coordinator_.recoverProject(*project);
    });
    column->addWidget(recoveryButton_, 0, Qt::AlignCenter);
    column->addStretch(1);
    return page;
}

void VideoWorkspaceView::loadSelection() {
    const auto project = selectedProject();
    loadedSelection_ = project ? std::optional<QUuid>(project->id) : std::nullopt;
    loadedPhase_ = project ? std::optional<RecordingPhase>(project->phase) : std::nullopt;
    persisted_ = project ? std::optional<RecordingEdit>(project->edit) : std::nullopt;
    editor_->load(project, coordinator_.store());
    refreshBar();
}

void VideoWorkspaceView::coordinatorChanged() {
    refreshLibrary();
    if (appeared_) {
        const auto project = selectedProject();
        const std::optional<QUuid> id = project ? std::optional<QUuid>(project->id) : std::nullopt;
        const std::optional<RecordingPhase> phase =
            project ? std::optional<RecordingPhase>(project->phase) : std::nullopt;
        // A recovered recording keeps its phase when it was finished: its new length tells.
        const bool rebuilt = project && editor_->project() && editor_->project()->id == project->id &&
                             editor_->project()->duration != project->duration;
        if (id != loadedSelection_ || phase != loadedPhase_ || rebuilt) loadSelection();
        exportAgainIfAsked();
    }
    refreshBar();
}

void VideoWorkspaceView::editorChanged() {
    // Every finished change of a ready recording's edit is written back.
    if (editor_->project() && editor_->project()->phase == RecordingPhase::ready && !editor_->gestureOpen() &&
        !editor_->exporting() && persisted_ != editor_->edit()) {
        persisted_ = editor_->edit();
        if (editor_->timeMap()) editor_->saveEdit();
    }
    exportAgainIfAsked();
    refreshBar();
}

void VideoWorkspaceView::exportAgainIfAsked() {
    // An export a session's end stopped goes on once its recording is here.
    if (!editor_->project() || editor_->project()->phase != RecordingPhase::ready || editor_->exporting()) return;
    if (const auto again = coordinator_.takeExportAgain(editor_->project()->id))
        editor_->exportEditedVideo(again->gif, coordinator_.store(), again->destination);
}

void VideoWorkspaceView::refreshLibrary() {
    listing_ = true;
    list_->clear();
    const QString query = search_->text().trimmed();
    const auto selected = coordinator_.selected();
    int shown = 0;
    for (const auto &project : coordinator_.projects()) {
        if (!query.isEmpty() && !project.title.contains(query, Qt::CaseInsensitive)) continue;
        QString line = project.title + QLatin1Char('\n');
        if (project.phase == RecordingPhase::interrupted)
            line += video(VideoUIKey::library_needsRecovery);
        else
            line += formatVideoTime(project.duration) + QStringLiteral(" · ") +
                    QLocale().toString(project.created.toLocalTime(), QLocale::ShortFormat);
        auto *item = new QListWidgetItem(posterIcon(project), line, list_);
        item->setData(Qt::UserRole, project.id.toString());
        item->setToolTip(project.title);
        if (selected == project.id) list_->setCurrentItem(item);
        ++shown;
    }
    // All recordings, however many the search leaves.
    countLine_->setText(L10n::count(VideoUIKey::library_count, qint64(coordinator_.projects().size())));
    if (shown == 0) {
        auto *item = new QListWidgetItem(
            video(coordinator_.projects().empty() ? VideoUIKey::library_empty : VideoUIKey::library_noResults), list_);
        item->setFlags(Qt::NoItemFlags);
    }
    listing_ = false;
}

void VideoWorkspaceView::refreshBar() {
    const auto project = selectedProject();
    title_->setText(project ? project->title : video(VideoUIKey::shared_shell_page_videos));
    const bool exporting = editor_->exporting();
    newRecording_->setEnabled(!coordinator_.isRecording() && !exporting &&
                              RecordingCoordinator::available(coordinator_.services().screen));
    output_->setVisible(!exporting);
    output_->setEnabled(editor_->project().has_value());
    share_->setVisible(!exporting);
    share_->setEnabled(editor_->player() != nullptr);
    delete_->setEnabled(project && coordinator_.isProjectAvailable(project->id) && !exporting);
    fileActions_->setEnabled(project.has_value());
    if (!project) {
        // "No recordings" only when there are none: beside a list the page
        // asks for a choice, and a recording being prepared says how it stands.
        const auto &active = coordinator_.active();
        if (active && coordinator_.selected() == active->id)
            emptyTitle_->setText(coordinator_.statusText());
        else
            emptyTitle_->setText(
                video(coordinator_.projects().empty() ? VideoUIKey::empty_title : VideoUIKey::library_select));
        content_->setCurrentWidget(empty_);
    } else if (const bool loaded = editor_->project() && editor_->project()->id == project->id;
               project->phase == RecordingPhase::interrupted ||
               (loaded && (editor_->incomplete() || editor_->damaged()))) {
        // An unfinished recording, a finished one with parts that no longer
        // read, or one of which nothing reads: recovery keeps what reads, so
        // it is offered only where something does.
        const bool interrupted = project->phase == RecordingPhase::interrupted;
        const bool unreadable = !interrupted && editor_->damaged();
        recoveryTitle_->setText(video(interrupted ? VideoUIKey::recovery_title : VideoUIKey::recovery_damagedTitle));
        recoveryText_->setText(interrupted  ? project->message
                               : unreadable ? video(VideoUIKey::error_invalidFile)
                                            : video(VideoUIKey::error_incompleteSegments));
        const bool recovering = coordinator_.recovering().contains(project->id);
        recoveryButton_->setText(video(recovering ? VideoUIKey::recovery_progress : VideoUIKey::recovery_action));
        recoveryButton_->setEnabled(!recovering);
        recoveryButton_->setVisible(!unreadable);
        content_->setCurrentWidget(recovery_);
    } else {
        content_->setCurrentWidget(panel_);
    }
    const bool showMessage = !coordinator_.message().isEmpty() && !coordinator_.microphoneIssue();
    message_->setText(coordinator_.message());
    message_->setVisible(showMessage);
}

void VideoWorkspaceView::requestDelete(const RecordingProject &project) {
    setLibraryPopover(false);
    QMessageBox box(QMessageBox::Warning, video(VideoUIKey::delete_title),
                    video(VideoUIKey::delete_message, {project.title}), QMessageBox::NoButton, this);
    QPushButton *trash = box.addButton(video(VideoUIKey::delete_action), QMessageBox::DestructiveRole);
    box.addButton(video(VideoUIKey::shared_ai_action_cancel), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() == trash) deleteConfirmed(project);
}

void VideoWorkspaceView::deleteConfirmed(const RecordingProject &project) {
    if (editor_->project() && editor_->project()->id == project.id) editor_->pausePlayback();
    try {
        coordinator_.deleteProject(project);
    } catch (const std::exception &error) {
        // The coordinator's message line carries the refusal.
        coordinator_.reportMessage(L10n::describe(error));
        return;
    }
    if (editor_->project() && editor_->project()->id == project.id) loadSelection();
}

void VideoWorkspaceView::showDelivery() {
    if (!editor_->project()) return;
    editor_->pausePlayback();
    RecordingProject project = *editor_->project();
    project.edit = editor_->edit();
    // A popup that takes the size of what it shows: the ready row comes
    // after it opened, and a menu keeps the size it opened with (the
    // buttons were squeezed to half their height). It stays on the screen
    // of the button, however it grows.
    auto *popup = new DeliveryPopover(share_);
    auto *content = popup;
    content->setFixedWidth(420);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(makeLabel(video(VideoUIKey::delivery_title), AppFonts::emphasis(), content));
    column->addWidget(
        makeLabel(video(VideoUIKey::delivery_subtitle), AppFonts::caption(), content, {TextTone::secondary, true}));
    const RecordingStore store = coordinator_.store();
    column->addWidget(new VideoDeliveryActions(
        delivery_, [this, project, store] { delivery_->prepare(project, store); }, content));
    QPointer<VideoDeliveryModel> delivery = delivery_;
    popup->closing = [delivery] {
        if (delivery) delivery->cancelPreparation();
    };
    delivery_->prepare(project, store);
    popup->open();
}

void VideoWorkspaceView::loadWindows() {
    std::vector<RecordableWindow> listed;
    try {
        listed = listWindows ? listWindows() : std::vector<RecordableWindow>();
    } catch (const std::exception &error) {
        // The sheet stays closed; the message line says why.
        coordinator_.reportMessage(video(VideoUIKey::error_windows) + L10n::describe(error));
        return;
    }
    windows_ = recordableWindows(listed, QCoreApplication::applicationPid());
    pickingWindow_ = true;
    // A second request replaces the sheet with the later list.
    if (chooser_) {
        chooser_->disconnect(this);
        chooser_->close();
        chooser_->deleteLater();
    }
    chooser_ = new VideoWindowChooser(windows_, this);
    chooser_->chosen = [this](const RecordableWindow &window) { chooseWindow(window); };
    connect(chooser_, &QDialog::finished, this, [this] {
        pickingWindow_ = false;
        if (chooser_) chooser_->deleteLater();
    });
    chooser_->open();
}

void VideoWorkspaceView::chooseWindow(const RecordableWindow &window) {
    pickingWindow_ = false;
    if (chooser_ && chooser_->isVisible()) chooser_->accept();
    coordinator_.startRecording(RecordingTarget::ofWindow(window.windowID));
}

VideoWindowChooser *VideoWorkspaceView::windowChooser() const {
    return chooser_;
}

void VideoWorkspaceView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    coordinator_.reloadProjects();
    appeared_ = true;
    loadSelection();
}

void VideoWorkspaceView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    editor_->setDrawingEffect(std::nullopt);
    editor_->setStatus({});
    editor_->endEditGesture();
    editor_->pausePlayback();
    // The pictures decoded and drawn while the page showed are freed by now,
    // but the heap keeps their pages: a hidden page gives them back, or each
    // visit would leave another full-size picture's worth behind.
    malloc_trim(0);
}

void VideoWorkspaceView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    fitBar();
    const bool wide = width() >= 960;
    if (wide == wide_) return;
    wide_ = wide;
    // A popover opened for the other width class would be out of place.
    setLibraryPopover(false);
    placeLibrary();
}

void VideoWorkspaceView::fitBar() {
    QToolButton *named[] = {libraryButton_, newRecording_, share_, delete_};
    // Measured with their names, as they stand on a wide bar.
    if (!barIconsOnly_) {
        QWidget *bar = libraryButton_->parentWidget();
        const QMargins margins = bar->layout()->contentsMargins();
        barWidth_ = margins.left() + margins.right() + 40; // the title's least
        for (QToolButton *button : bar->findChildren<QToolButton *>(Qt::FindDirectChildrenOnly))
            if (!button->isHidden()) barWidth_ += button->sizeHint().width() + bar->layout()->spacing();
    }
    const bool iconsOnly = width() < barWidth_;
    if (iconsOnly == barIconsOnly_) return;
    barIconsOnly_ = iconsOnly;
    // Too narrow for their names: the symbols, named by their tips, rather than names cut short.
    for (QToolButton *button : named) {
        if (button->accessibleName().isEmpty()) button->setAccessibleName(button->text());
        if (button->toolTip().isEmpty()) button->setToolTip(button->text());
        button->setToolButtonStyle(iconsOnly ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    }
}

bool VideoWorkspaceView::libraryColumnShown() const {
    return wide_ && libraryVisible_ && !focusedPreview_;
}

void VideoWorkspaceView::pressLibraryButton() {
    if (wide_ && !focusedPreview_) {
        libraryVisible_ = !libraryVisible_;
        placeLibrary();
    } else {
        setLibraryPopover(!libraryPopover_);
    }
}

void VideoWorkspaceView::setFocusedPreview(bool focused) {
    focusedPreview_ = focused;
    panel_->setFocusedPreview(focused);
    placeLibrary();
}

void VideoWorkspaceView::setLibraryPopover(bool shown) {
    if (shown == libraryPopover_) return;
    if (!shown) {
        // Hiding reports the dismissal, which puts the panel back.
        if (libraryPopup_ && libraryPopup_->isVisible())
            libraryPopup_->hide();
        else
            libraryPopover_ = false;
        placeLibrary();
        return;
    }
    libraryPopover_ = true;
    if (!libraryPopup_) {
        auto *popup = new LibraryPopover(this);
        popup->setObjectName(QStringLiteral("video.library.popover"));
        popup->dismissed = [this] {
            libraryPopover_ = false;
            placeLibrary();
        };
        libraryPopup_ = popup;
    }
    library_->setMinimumWidth(0);
    library_->setMaximumWidth(QWIDGETSIZE_MAX);
    libraryPopup_->layout()->addWidget(library_);
    library_->show();
    // Below the button, kept on the button's screen.
    QPoint origin = libraryButton_->mapToGlobal(QPoint(0, libraryButton_->height()));
    if (const QScreen *screen = libraryButton_->screen()) {
        const QRect area = screen->availableGeometry();
        origin.setX(
            std::clamp(origin.x(), area.left(), std::max(area.left(), area.right() - libraryPopoverSize.width())));
        origin.setY(std::min(origin.y(), std::max(area.top(), area.bottom() - libraryPopoverSize.height())));
    }
    libraryPopup_->move(origin);
    libraryPopup_->show();
}

void VideoWorkspaceView::placeLibrary() {
    const bool column = libraryColumnShown();
    // The column and the popover share one panel; the column wins.
    if (column && libraryPopover_) setLibraryPopover(false);
    if (!libraryPopover_ && library_->parentWidget() != this) {
        library_->setFixedWidth(libraryColumnWidth);
        main_->insertWidget(0, library_);
    }
    if (!libraryPopover_) library_->setVisible(column);
    libraryDivider_->setVisible(column);
    libraryButton_->setToolTip(
        video(wide_ && !focusedPreview_ ? VideoUIKey::library_toggle : VideoUIKey::library_select));
}

} // namespace tessaron
