#include "recording/video_editor/video_editor_panel.h"

#include "capture/annotations/doodle_sticker.h"
#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "recording/video_editor/video_editor_model.h"
#include "recording/video_editor/video_editor_pickers.h"
#include "recording/video_editor/video_overlay_inspector.h"
#include "recording/video_editor/video_overlay_time_track.h"
#include "recording/video_editor/video_player_control.h"
#include "recording/video_editor/video_preview_surface.h"
#include "recording/video_editor/video_timeline.h"
#include "recording/overlays/overlay_composition.h"
#include "recording/overlays/overlay_drawing.h"
#include "recording/overlays/video_sticker_library.h"
#include "recording/overlays/video_sticker_template.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSlider>
#include <QStackedLayout>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace tessaron {

namespace {

QString video(VideoUIKey key) {
    return L10n::video(key);
}

} // namespace

QToolButton *VideoEditorPanel::toolButton(const QString &text, const QString &symbol, std::function<void()> action) {
    auto *button = new QToolButton(this);
    button->setText(text);
    if (!symbol.isEmpty() && hasSymbol(symbol)) {
        button->setIcon(symbolIcon(symbol, palette().color(QPalette::ButtonText)));
        button->setToolButtonStyle(text.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    }
    button->setAutoRaise(true);
    if (action) connect(button, &QToolButton::clicked, this, std::move(action));
    return button;
}

VideoEditorPanel::VideoEditorPanel(VideoEditorModel *editor, std::function<RecordingStore()> store, QWidget *parent)
    : QWidget(parent), editor_(editor), store_(std::move(store)) {
    stickers_ = new VideoStickerLibrary(VideoStickerLibrary::defaultRoot(), this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    // Header: overlay tools, layers, presentation, undo and redo.
    tools_ = new QWidget(this);
    auto *header = new QHBoxLayout(tools_);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(6);
    const auto add = [this](VideoOverlayKind kind) {
        return [this, kind] {
            if (editor_) editor_->addOverlay(kind, DoodleSticker::star);
        };
    };
    // Six controls: text, the image menu, stickers, the shapes menu,
    // spotlight and redaction. Eight labelled buttons in a row were cut to
    // "Rec…gle" and "Ste…ber" in a window 980 wide.
    const auto pullDown = [this](const QString &text, const QString &symbol) {
        auto *button = toolButton(text, symbol, {});
        button->setMenu(new QMenu(button));
        button->setPopupMode(QToolButton::InstantPopup);
        return button;
    };
    header->addWidget(
        toolButton(video(VideoUIKey::shared_capture_tool_text), "textformat", add(VideoOverlayKind::text)));
    auto *image = pullDown(video(VideoUIKey::image_title), "photo");
    image->menu()->addAction(symbolIcon("folder", palette().color(QPalette::WindowText)),
                             video(VideoUIKey::image_choose), this, [this] { chooseImage(); });
    image->menu()->addAction(symbolIcon("doc.on.clipboard", palette().color(QPalette::WindowText)),
                             video(VideoUIKey::image_paste), this, [this] { pasteImage(); });
    header->addWidget(image);
    auto *stickers = toolButton(video(VideoUIKey::sticker_title), "face.smiling", {});
    stickers->setObjectName(QStringLiteral("video.sticker.title"));
    stickerPicker_ = new VideoStickerPicker(editor, stickers_, this);
    // Import closes the picker first; paste closes it only when nothing went wrong.
    stickerPicker_->importImage = [this] {
        stickerPicker_->hide();
        chooseImage();
    };
    stickerPicker_->pasteImage = [this] {
        // As an imported one, a picture pasted in the picker is kept among the user's stickers.
        pasteImage(true);
        if (editor_ && editor_->status().isEmpty()) stickerPicker_->hide();
    };
    connect(stickers, &QToolButton::clicked, this, [this, stickers] {
        if (stickerPicker_->isVisible())
            stickerPicker_->hide();
        else
            stickerPicker_->present(stickers);
    });
    header->addWidget(stickers);
    auto *shapes = pullDown(video(VideoUIKey::annotation_title), "pencil.tip.crop.circle");
    for (auto [key, symbol, kind] :
         {std::tuple{VideoUIKey::shared_capture_tool_arrow, "arrow.up.right", VideoOverlayKind::arrow},
          {VideoUIKey::shared_capture_tool_rectangle, "rectangle", VideoOverlayKind::rectangle},
          {VideoUIKey::annotation_step, "1.circle", VideoOverlayKind::number}})
        shapes->menu()->addAction(symbolIcon(QString::fromLatin1(symbol), palette().color(QPalette::WindowText)),
                                  video(key), this, add(kind));
    header->addWidget(shapes);
    auto *spotlight =
        toolButton(video(VideoUIKey::annotation_spotlight), "light.max", add(VideoOverlayKind::spotlight));
    spotlight->setToolTip(video(VideoUIKey::annotation_spotlightHint));
    header->addWidget(spotlight);
    auto *redact = toolButton(video(VideoUIKey::annotation_redact), "eye.slash", add(VideoOverlayKind::redaction));
    redact->setToolTip(video(VideoUIKey::annotation_redactHint));
    header->addWidget(redact);
    layers_ = toolButton({}, "square.3.layers.3d", {});
    layers_->setToolTip(video(VideoUIKey::layers_hint));
    layers_->setAccessibleName(video(VideoUIKey::layers_title));
    layers_->setPopupMode(QToolButton::InstantPopup);
    layers_->setMenu(new QMenu(layers_));
    connect(layers_->menu(), &QMenu::aboutToShow, this, [this] {
        QMenu *menu = layers_->menu();
        menu->clear();
        if (!editor_) return;
        for (const auto &o : editor_->edit().overlays) {
            const QUuid id = o.id;
            const double start = o.start;
            menu->addAction(displayTitle(o), this, [this, id, start] {
                if (!editor_) return;
                editor_->selectOverlay(id);
                editor_->seek(start, false);
            });
        }
    });
    header->addWidget(layers_);
    header->addStretch(1);
    presentation_ = new VideoPresentationPicker(editor, this);
    header->addWidget(presentation_);
    undo_ = toolButton({}, "arrow.uturn.backward", [this] {
        if (editor_) editor_->undo();
    });
    undo_->setToolTip(video(VideoUIKey::edit_undo));
    undo_->setAccessibleName(video(VideoUIKey::edit_undo));
    redo_ = toolButton({}, "arrow.uturn.forward", [this] {
        if (editor_) editor_->redo();
    });
    redo_->setToolTip(video(VideoUIKey::edit_redo));
    redo_->setAccessibleName(video(VideoUIKey::edit_redo));
    header->addWidget(undo_);
    header->addWidget(redo_);
    column->addWidget(tools_);

    // Preview, or what stands in for it.
    auto *stack = new QWidget(this);
    auto *stackLayout = new QStackedLayout(stack);
    stackLayout->setStackingMode(QStackedLayout::StackAll);
    surface_ = new VideoPreviewSurface(editor, true, stack);
    surface_->setToolTip(video(VideoUIKey::edit_hint));
    placeholder_ = makeLabel({}, AppFonts::caption(), stack, {TextTone::secondary, true});
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeholder_->setStyleSheet(QStringLiteral("color: #d0d0d0;"));
    stackLayout->addWidget(placeholder_);
    stackLayout->addWidget(surface_);
    placeholder_->raise();
    column->addWidget(stack, 1);

    // Transport.
    auto *transport = new QHBoxLayout();
    transport->setSpacing(6);
    auto *back = toolButton({}, "backward.end", [this] {
        if (editor_) editor_->stepFrame(-1);
    });
    back->setToolTip(video(VideoUIKey::preview_previousShortcut));
    play_ = toolButton({}, "play.fill", [this] {
        if (editor_) editor_->togglePlayback();
    });
    play_->setToolTip(video(VideoUIKey::preview_playShortcut));
    play_->setAccessibleName(video(VideoUIKey::preview_playPause));
    auto *next = toolButton({}, "forward.end", [this] {
        if (editor_) editor_->stepFrame(1);
    });
    next->setToolTip(video(VideoUIKey::preview_nextShortcut));
    time_ = makeLabel(QStringLiteral("00:00.0 / 00:00.0"), AppFonts::captionCode(), this, {TextTone::secondary});
    transport->addWidget(back);
    transport->addWidget(play_);
    transport->addWidget(next);
    transport->addWidget(time_);
    transport->addStretch(1);
    copyFrame_ = toolButton(video(VideoUIKey::frame_copy), "photo.on.rectangle", [this] {
        if (editor_) editor_->copyCurrentFrame();
    });
    copyFrame_->setToolTip(video(VideoUIKey::frame_copyHint));
    copyFrame_->setAccessibleName(video(VideoUIKey::frame_copy));
    transport->addWidget(copyFrame_);
    zoom_ = new QComboBox(this);
    zoom_->setObjectName(QStringLiteral("video.preview.zoom"));
    zoom_->setAccessibleName(video(VideoUIKey::preview_zoom));
    for (auto zoom : allVideoPreviewZooms()) zoom_->addItem(pickerLabel(zoom), int(zoom));
    zoom_->setMinimumWidth(92);
    connect(zoom_, &QComboBox::activated, this,
            [this](int index) { surface_->setZoom(VideoPreviewZoom(zoom_->itemData(index).toInt())); });
    transport->addWidget(zoom_);
    focus_ = toolButton({}, "rectangle.expand.vertical", [this] { emit focusToggleRequested(); });
    focus_->setObjectName(QStringLiteral("video.preview.focus"));
    transport->addWidget(focus_);
    auto *large = toolButton({}, "arrow.up.left.and.arrow.down.right", [this] {
        if (editor_ && store_) editor_->openPreviewWindow(store_());
    });
    large->setToolTip(video(VideoUIKey::preview_windowHint));
    large->setAccessibleName(video(VideoUIKey::preview_window));
    large->setObjectName(QStringLiteral("video.preview.window"));
    transport->addWidget(large);
    surface_->keepAsSticker = [this](const QImage &image, const QString &title) {
        stickers_->importImage(image, title);
    };
    surface_->openLarge = [this] {
        if (editor_ && store_) editor_->openPreviewWindow(store_());
    };
    export_ = toolButton(video(VideoUIKey::export_title), "arrow.down.to.line", [this] {
        if (!editor_ || !store_) return;
        const auto &project = editor_->project();
        const bool gif = project && project->output && project->output->format == RecordingOutputFormat::gif;
        editor_->exportEditedVideo(gif, store_());
    });
    export_->setToolTip(video(VideoUIKey::export_hint));
    auto *exportMenu = new QMenu(export_);
    exportMenu->addAction(symbolIcon("film", palette().color(QPalette::Text)), video(VideoUIKey::export_mp4), this,
                          [this] {
                              if (editor_ && store_) editor_->exportEditedVideo(false, store_());
                          });
    exportMenu->addAction(symbolIcon("photo.stack", palette().color(QPalette::Text)), video(VideoUIKey::export_gif),
                          this, [this] {
                              if (editor_ && store_) editor_->exportEditedVideo(true, store_());
                          });
    export_->setMenu(exportMenu);
    export_->setPopupMode(QToolButton::MenuButtonPopup);
    cancelExport_ = toolButton(video(VideoUIKey::export_cancel), {}, [this] {
        if (editor_) editor_->cancelExport();
    });
    transport->addWidget(export_);
    transport->addWidget(cancelExport_);
    column->addLayout(transport);

    // Lower area: edit row, timeline, clip information or the overlay's controls.
    auto *lowerDivider = new QFrame(this);
    lowerDivider->setFrameShape(QFrame::HLine);
    lowerDivider->setStyleSheet(QStringLiteral("color: rgba(127,127,127,102);"));
    lowerDivider_ = lowerDivider;
    column->addWidget(lowerDivider_);
    lower_ = new QWidget(this);
    auto *lower = new QVBoxLayout(lower_);
    lower->setContentsMargins(0, 5, 0, 5);
    lower->setSpacing(8);
    auto *editRow = new QHBoxLayout();
    editRow->setSpacing(8);
    split_ = toolButton(video(VideoUIKey::edit_split), "scissors", [this] {
        if (editor_) editor_->splitAtPlayhead();
    });
    split_->setToolTip(video(VideoUIKey::edit_splitHint));
    deleteClip_ = toolButton(video(VideoUIKey::edit_deleteClip), "trash", [this] {
        if (editor_) editor_->deleteSelectedClip();
    });
    deleteClip_->setToolTip(video(VideoUIKey::edit_deleteHint));
    restore_ = toolButton({}, "arrow.counterclockwise", {});
    restore_->setToolTip(video(VideoUIKey::edit_restoreCuts));
    restore_->setAccessibleName(video(VideoUIKey::edit_restoreCuts));
    restore_->setPopupMode(QToolButton::InstantPopup);
    restore_->setMenu(new QMenu(restore_));
    connect(restore_->menu(), &QMenu::aboutToShow, this, [this] {
        QMenu *menu = restore_->menu();
        menu->clear();
        if (!editor_) return;
        for (const auto &range : editor_->edit().removedRanges) {
            const RecordingSpan span = range;
            menu->addAction(video(VideoUIKey::edit_restorePrefix) + formatVideoTime(span.start) + QChar(0x2013) +
                                formatVideoTime(span.end),
                            this, [this, span] {
                                if (editor_) editor_->restoreRemovedRange(span);
                            });
        }
    });
    editRow->addWidget(split_);
    editRow->addWidget(deleteClip_);
    editRow->addWidget(restore_);
    editRow->addStretch(1);
    speed_ = new QComboBox(this);
    speed_->setToolTip(video(VideoUIKey::edit_speedHint));
    speed_->setAccessibleName(video(VideoUIKey::edit_speed));
    for (double s : {0.5, 1.0, 1.5, 2.0}) speed_->addItem(QString::number(s) + QChar(0x00D7), s);
    connect(speed_, &QComboBox::activated, this, [this](int index) {
        if (editor_) editor_->setSpeed(speed_->itemData(index).toDouble());
    });
    editRow->addWidget(speed_);
    mute_ = new QCheckBox(video(VideoUIKey::sticker_mute), this);
    connect(mute_, &QCheckBox::clicked, this, [this](bool on) {
        if (editor_) editor_->setMuted(on);
    });
    editRow->addWidget(mute_);
    auto *quick = toolButton(video(VideoUIKey::edit_quick), "wand.and.stars", {});
    auto *quickMenu = new QMenu(quick);
    connect(quickMenu, &QMenu::aboutToShow, this, [this, quickMenu] {
        quickMenu->clear();
        if (!editor_) return;
        const std::pair<VideoQuickAction, VideoUIKey> actions[] = {
            {VideoQuickAction::trimHead, VideoUIKey::quick_trimHead},
            {VideoQuickAction::trimTail, VideoUIKey::quick_trimTail},
            {VideoQuickAction::nearby, VideoUIKey::quick_nearby},
            {VideoQuickAction::demo, VideoUIKey::quick_demo}};
        for (const auto &[action, key] : actions) {
            QAction *item = quickMenu->addAction(video(key), this, [this, action] {
                if (editor_) editor_->applyQuickAction(action);
            });
            item->setEnabled(editor_->canApplyQuickAction(action));
        }
        quickMenu->addSeparator();
        quickMenu->addAction(video(VideoUIKey::edit_setStart), this, [this] {
            if (editor_) editor_->setTrimStart(editor_->position());
        });
        quickMenu->addAction(video(VideoUIKey::edit_setEnd), this, [this] {
            if (editor_) editor_->setTrimEnd(editor_->position());
        });
        quickMenu->addAction(video(VideoUIKey::edit_reset), this, [this] {
            if (editor_) editor_->resetEdit();
        });
    });
    quick->setMenu(quickMenu);
    quick->setPopupMode(QToolButton::InstantPopup);
    editRow->addWidget(quick);
    lower->addLayout(editRow);
    timeline_ = new VideoTimeline(editor, true, lower_);
    lower->addWidget(timeline_);
    auto *clipRow = new QHBoxLayout();
    clipInfo_ = makeLabel({}, AppFonts::caption(), lower_, {TextTone::secondary});
    clipRow->addWidget(clipInfo_);
    clipRow->addStretch(1);
    clipKept_ =
        makeLabel(video(VideoUIKey::timeline_originalKept), AppFonts::caption(), lower_, {TextTone::placeholder});
    clipRow->addWidget(clipKept_);
    lower->addLayout(clipRow);
    track_ = new VideoOverlayTimeTrack(editor, lower_);
    lower->addWidget(track_);
    dock_ = new QWidget(lower_);
    buildDock(dock_);
    lower->addWidget(dock_);
    column->addWidget(lower_);

    status_ = makeLabel({}, AppFonts::caption(), this, {TextTone::secondary, true, true, true});
    column->addWidget(status_);

    connect(editor, &VideoEditorModel::changed, this, &VideoEditorPanel::refresh);
    setFocusedPreview(false);
    refresh();
}

void VideoEditorPanel::setFocusedPreview(bool focused) {
    focused_ = focused;
    lowerDivider_->setVisible(!focused);
    lower_->setVisible(!focused);
    surface_->setAllowsOverlayEditing(!focused);
    focus_->setIcon(symbolIcon(focused ? "rectangle.compress.vertical" : "rectangle.expand.vertical",
                               palette().color(QPalette::ButtonText)));
    focus_->setToolTip(video(focused ? VideoUIKey::preview_return : VideoUIKey::preview_focusHint));
    focus_->setAccessibleName(video(focused ? VideoUIKey::preview_return : VideoUIKey::preview_focus));
}

void VideoEditorPanel::buildDock(QWidget *dock) {
    auto *row = new QHBoxLayout(dock);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    color_ = new QComboBox(dock);
    color_->setAccessibleName(video(VideoUIKey::annotation_color));
    color_->setToolTip(video(VideoUIKey::annotation_colorHint));
    const std::pair<VideoOverlayColor, VideoUIKey> colors[] = {
        {VideoOverlayColor::white, VideoUIKey::color_white}, {VideoOverlayColor::ink, VideoUIKey::color_ink},
        {VideoOverlayColor::coral, VideoUIKey::color_coral}, {VideoOverlayColor::gold, VideoUIKey::color_gold},
        {VideoOverlayColor::teal, VideoUIKey::color_teal},   {VideoOverlayColor::blue, VideoUIKey::color_blue}};
    for (const auto &[c, key] : colors) {
        QPixmap swatch(14, 14);
        swatch.fill(overlayColor(c));
        color_->addItem(QIcon(swatch), video(key), int(c));
    }
    connect(color_, &QComboBox::activated, this, [this](int index) {
        if (!editor_ || !editor_->selectedOverlay()) return;
        editor_->setOverlayColor(editor_->selectedOverlay()->id, VideoOverlayColor(color_->itemData(index).toInt()));
    });
    row->addWidget(color_);
    const auto slider = [this, dock, row](VideoUIKey label, int min, int max,
                                          std::function<void(VideoOverlay &, int)> set) {
        // The names keep their width; the sliders give way in a narrow window.
        auto *name = makeLabel(video(label), AppFonts::caption(), dock, {TextTone::secondary});
        name->setMinimumWidth(name->sizeHint().width());
        row->addWidget(name);
        auto *s = new QSlider(Qt::Horizontal, dock);
        s->setRange(min, max);
        s->setMinimumWidth(56);
        s->setMaximumWidth(110);
        connect(s, &QSlider::sliderPressed, this, [this] {
            if (editor_) editor_->beginEditGesture();
        });
        connect(s, &QSlider::sliderReleased, this, [this] {
            if (editor_) editor_->endEditGesture();
        });
        connect(s, &QSlider::valueChanged, this, [this, set](int value) {
            if (refreshing_ || !editor_ || !editor_->selectedOverlay()) return;
            editor_->updateOverlay(editor_->selectedOverlay()->id, [&](VideoOverlay &o) { set(o, value); });
        });
        row->addWidget(s);
        return s;
    };
    opacity_ = slider(VideoUIKey::annotation_opacity, 0, 100, [](VideoOverlay &o, int v) { o.opacity = v / 100.0; });
    fontSize_ =
        slider(VideoUIKey::shared_capture_font_size, 10, 200, [](VideoOverlay &o, int v) { o.fontSize = v / 1000.0; });
    bold_ = new QCheckBox(video(VideoUIKey::annotation_bold), dock);
    connect(bold_, &QCheckBox::clicked, this, [this](bool on) {
        if (editor_ && editor_->selectedOverlay())
            editor_->updateOverlay(editor_->selectedOverlay()->id, [on](VideoOverlay &o) { o.bold = on; });
    });
    background_ = new QCheckBox(video(VideoUIKey::annotation_background), dock);
    connect(background_, &QCheckBox::clicked, this, [this](bool on) {
        if (editor_ && editor_->selectedOverlay())
            editor_->updateOverlay(editor_->selectedOverlay()->id, [on](VideoOverlay &o) { o.background = on; });
    });
    row->addWidget(bold_);
    row->addWidget(background_);
    editText_ = toolButton(video(VideoUIKey::annotation_editText), {}, [this] {
        if (!editor_ || !editor_->selectedOverlay()) return;
        const VideoOverlay o = *editor_->selectedOverlay();
        editor_->pausePlayback();
        editor_->seek(o.start, false);
        editor_->setEditingTextID(o.id);
    });
    editText_->setToolTip(video(VideoUIKey::annotation_doubleClick));
    row->addWidget(editText_);
    auto *front = toolButton({}, "square.3.layers.3d.top.filled", [this] {
        if (editor_) editor_->moveSelectedOverlay(true);
    });
    front->setToolTip(video(VideoUIKey::annotation_front));
    row->addWidget(front);
    auto *back = toolButton({}, "square.3.layers.3d.bottom.filled", [this] {
        if (editor_) editor_->moveSelectedOverlay(false);
    });
    back->setToolTip(video(VideoUIKey::annotation_back));
    row->addWidget(back);
    properties_ = toolButton({}, "slider.horizontal.3", [this] {
        if (editor_) editor_->setShowingOverlayInspector(!editor_->showingOverlayInspector());
    });
    properties_->setObjectName(QStringLiteral("video.annotation.properties"));
    properties_->setAccessibleName(video(VideoUIKey::annotation_properties));
    properties_->setToolTip(video(VideoUIKey::annotation_propertiesHint));
    row->addWidget(properties_);
    inspector_ = new VideoOverlayInspectorPopover(editor_, this);
    inspector_->anchor = [this]() -> QWidget * {
        if (properties_->isVisible()) return properties_;
        return surface_;
    };
    row->addStretch(1);
    auto *remove = toolButton(video(VideoUIKey::annotation_delete), "trash", [this] {
        if (editor_) editor_->deleteSelectedOverlay();
    });
    remove->setToolTip(video(VideoUIKey::annotation_deleteSelected));
    row->addWidget(remove);
}

void VideoEditorPanel::setPlaceholder(const QString &text) {
    placeholder_->setText(text);
    placeholder_->setVisible(!text.isEmpty());
}

void VideoEditorPanel::chooseImage() {
    if (!editor_ || !editor_->canAddOverlay()) {
        if (editor_) editor_->setStatus(video(VideoUIKey::error_addOverlay));
        return;
    }
    const QString path = QFileDialog::getOpenFileName(
        this, video(VideoUIKey::image_choose), {},
        QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.heic *.heif *.bmp *.webp *.tif *.tiff)"));
    if (path.isEmpty() || !editor_) return;
    try {
        const QImage image = loadOverlayImage(path);
        // A picture chosen once is kept among the user's stickers.
        stickers_->importImage(image, QFileInfo(path).completeBaseName());
        editor_->addImageOverlay(image);
    } catch (const std::exception &error) {
        editor_->setStatus(video(VideoUIKey::error_addImage) + L10n::describe(error));
    }
}

// The clipboard's picture, else the first image file it holds.
void VideoEditorPanel::pasteImage(bool keepAsSticker) {
    if (!editor_ || !editor_->canAddOverlay()) {
        if (editor_) editor_->setStatus(video(VideoUIKey::error_addOverlay));
        return;
    }
    QImage image;
    if (const QMimeData *data = QGuiApplication::clipboard()->mimeData()) {
        if (data->hasImage()) image = qvariant_cast<QImage>(data->imageData());
        if (image.isNull())
            for (const QUrl &url : data->urls()) {
                if (!url.isLocalFile()) continue;
                try {
                    image = loadOverlayImage(url.toLocalFile());
                } catch (const std::exception &) {
                    // Not a picture: the next file may be one.
                    continue;
                }
                if (!image.isNull()) break;
            }
    }
    if (image.isNull()) {
        editor_->setStatus(video(VideoUIKey::image_clipboardEmpty));
        return;
    }
    try {
        if (keepAsSticker) stickers_->importImage(image, video(VideoUIKey::image_clipboardName));
    } catch (const std::exception &error) {
        editor_->setStatus(video(VideoUIKey::error_addImage) + L10n::describe(error));
        return;
    }
    editor_->addImageOverlay(image);
}

void VideoEditorPanel::refresh() {
    if (!editor_) return;
    refreshing_ = true;
    const auto &edit = editor_->edit();
    const bool exporting = editor_->exporting();
    const bool hasPlayer = editor_->player() != nullptr;
    if (hasPlayer)
        setPlaceholder({});
    else if (editor_->loading())
        setPlaceholder(video(VideoUIKey::preview_loading));
    else if (editor_->project() && editor_->project()->phase == RecordingPhase::ready && !editor_->status().isEmpty())
        setPlaceholder(editor_->status()); // the load failed: why, rather than a wait that never ends
    else if (editor_->project())
        setPlaceholder(editor_->project()->message.trimmed().isEmpty() ? video(VideoUIKey::preview_preparing)
                                                                       : editor_->project()->message);
    play_->setIcon(symbolIcon(editor_->playing() ? "pause.fill" : "play.fill", palette().color(QPalette::ButtonText)));
    const auto map = editor_->timeMap();
    time_->setText(formatVideoTime(map ? map->outputTime(editor_->position()) : 0) + QStringLiteral(" / ") +
                   formatVideoTime(map ? map->duration() : 0));
    undo_->setEnabled(!editor_->undoStack().empty() && !exporting);
    redo_->setEnabled(!editor_->redoStack().empty() && !exporting);
    layers_->setVisible(!edit.overlays.empty());
    presentation_->refresh();
    speed_->setCurrentIndex(speed_->findData(edit.speed));
    mute_->setChecked(edit.muted);
    // A recording without sound has nothing to mute.
    mute_->setEnabled(editor_->hasSound() && !exporting);
    split_->setEnabled(editor_->canSplit());
    deleteClip_->setEnabled(editor_->canDeleteClip());
    restore_->setVisible(!edit.removedRanges.empty());
    export_->setVisible(!exporting);
    const bool tooShort = editor_->tooShort();
    export_->setEnabled(hasPlayer && !tooShort);
    export_->setToolTip(video(tooShort ? VideoUIKey::error_tooShort : VideoUIKey::export_hint));
    cancelExport_->setVisible(exporting);
    copyFrame_->setEnabled(hasPlayer && !editor_->copyingFrame() && !exporting);
    lower_->setEnabled(!exporting);
    tools_->setEnabled(!exporting);
    const auto selected = editor_->selectedOverlay();
    dock_->setVisible(selected.has_value());
    track_->setVisible(selected.has_value());
    clipInfo_->setVisible(!selected);
    clipKept_->setVisible(!selected);
    if (const auto clip = editor_->selectedClip())
        clipInfo_->setText(video(VideoUIKey::timeline_originalPrefix) + formatVideoTime(clip->start) + QChar(0x2013) +
                           formatVideoTime(clip->end));
    else
        clipInfo_->setText(video(VideoUIKey::timeline_hint));
    if (selected) {
        color_->setCurrentIndex(color_->findData(int(selected->color)));
        opacity_->setValue(int(std::lround(selected->opacity * 100)));
        fontSize_->setValue(int(std::lround(selected->fontSize * 1000)));
        const bool textual = selected->kind == VideoOverlayKind::text;
        fontSize_->setEnabled(textual);
        bold_->setChecked(selected->bold);
        bold_->setEnabled(textual || selected->kind == VideoOverlayKind::number);
        background_->setChecked(selected->background);
        background_->setEnabled(textual);
        editText_->setEnabled(textual || selected->kind == VideoOverlayKind::number);
        opacity_->setEnabled(selected->kind != VideoOverlayKind::redaction);
    }
    status_->setText(editor_->status());
    status_->setVisible(!editor_->status().isEmpty());
    refreshing_ = false;
}

} // namespace tessaron
