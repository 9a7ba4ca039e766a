#include "image/window/image_inspector.h"

#include "image/image_editor/image_editor_selection.h"
#include "image/image_editor/image_editor_watermark.h"
#include "image/window/focused_wheel.h"
#include "image/window/image_edit_keys.h"
#include "image/window/image_editor_style.h"
#include "image/window/image_look_card.h"
#include "image/image_editor/image_look_previews.h"
#include "capture/toolbar/snip_icons.h"
#include "image/document/image_annotation.h"
#include "image/image_editor/image_editor_model.h"
#include "image/render/image_composition.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tessaron {

namespace {
QString text(ImageUIKey key, const QStringList &args = {}) {
    return L10n::image(key, args);
}

QFrame *divider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: palette(mid);"));
    return line;
}

QLabel *titleLabel(const QString &s, QWidget *parent) {
    return makeLabel(s, AppFonts::Points::heading(), parent, {.wraps = true});
}

QLabel *hintLabel(const QString &s, QWidget *parent) {
    return makeLabel(s, AppFonts::Points::caption(), parent, {.tone = TextTone::secondary, .wraps = true});
}

QPushButton *smallButton(const QString &title, const QString &symbol, QWidget *parent) {
    auto *b = new QPushButton(title, parent);
    if (!symbol.isEmpty()) b->setIcon(symbolIcon(symbol, parent->palette().color(QPalette::ButtonText)));
    b->setFont(AppFonts::Points::caption());
    return b;
}

QHBoxLayout *row(QWidget *parent) {
    auto *layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    (void)parent;
    return layout;
}

const ImageLook kLooks[] = {ImageLook::original, ImageLook::report, ImageLook::showcase, ImageLook::card};

ImageUIKey lookKey(ImageLook look) {
    switch (look) {
    case ImageLook::report:
        return ImageUIKey::look_report;
    case ImageLook::showcase:
        return ImageUIKey::look_showcase;
    case ImageLook::card:
        return ImageUIKey::look_card;
    case ImageLook::extend:
        return ImageUIKey::look_extend;
    default:
        return ImageUIKey::look_original;
    }
}

ImageUIKey lookHintKey(ImageLook look) {
    switch (look) {
    case ImageLook::report:
        return ImageUIKey::look_reportHint;
    case ImageLook::showcase:
        return ImageUIKey::look_showcaseHint;
    case ImageLook::card:
        return ImageUIKey::look_cardHint;
    case ImageLook::extend:
        return ImageUIKey::look_extendHint;
    default:
        return ImageUIKey::look_originalHint;
    }
}

// Stored exactly as written, not through a float colour.
const ImageInk kBackgrounds[] = {ImageInk{{1, 1, 1, 1}}, ImageInk{{0.94, 0.95, 0.97, 1}},
                                 ImageInk{{0.83, 0.90, 0.98, 1}}, ImageInk{{0.88, 0.94, 0.90, 1}},
                                 ImageInk{{0.98, 0.93, 0.85, 1}}};

bool usesComputedLayout(const ImageDocument &d) {
    return d.collageMode && *d.collageMode != CollageMode::free;
}

void setPlainText(QPlainTextEdit *editor, const QString &value) {
    if (editor->toPlainText() == value) return;
    const QSignalBlocker block(editor);
    const int cursor = editor->textCursor().position();
    editor->setPlainText(value);
    QTextCursor c = editor->textCursor();
    c.setPosition(std::min<int>(cursor, int(value.size())));
    editor->setTextCursor(c);
}

void setLineText(QLineEdit *field, const QString &value) {
    if (field->text() == value) return;
    const QSignalBlocker block(field);
    field->setText(value);
}
} // namespace

void ImageInspector::SliderRow::set(double v) const {
    const QSignalBlocker block(slider);
    // The whole number, the fraction dropped.
    const qint64 whole = std::isfinite(v) ? qint64(std::trunc(v)) : 0;
    value->setText(QString::number(whole));
    slider->setValue(int(std::lround(std::isfinite(v) ? v : 0)));
}

ImageInspector::ImageInspector(ImageEditorModel *model, std::function<void()> privacyReview, QWidget *parent)
    : QWidget(parent), model_(model), privacyReview_(std::move(privacyReview)) {
    setObjectName(QStringLiteral("image.inspector"));
    setFixedWidth(kWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *picker = new QWidget(this);
    picker->setAccessibleName(text(ImageUIKey::inspector_title));
    auto *pickerRow = new QHBoxLayout(picker);
    pickerRow->setContentsMargins(12, 12, 12, 12);
    pickerRow->setSpacing(0);
    segments_ = new QButtonGroup(this);
    segments_->setExclusive(true);
    pages_ = new QStackedWidget(this);
    const struct {
        ImageInspectorTab tab;
        ImageUIKey title;
        const char *name;
        int spacing;
    } tabs[] = {{ImageInspectorTab::beautify, ImageUIKey::shared_capture_action_beautify, "beautify", 18},
                {ImageInspectorTab::image, ImageUIKey::shared_video_image_title, "image", 16},
                {ImageInspectorTab::notes, ImageUIKey::note_title, "notes", 14}};
    for (const auto &t : tabs) {
        auto *segment = new QToolButton(picker);
        segment->setObjectName(QStringLiteral("image.inspector.tab.") + QLatin1String(t.name));
        segment->setText(text(t.title));
        segment->setCheckable(true);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        segments_->addButton(segment, int(pageTabs_.size()));
        pickerRow->addWidget(segment);
        QWidget *page = addPage(t.tab, t.spacing);
        if (t.tab == ImageInspectorTab::beautify) buildBeautify(page);
        if (t.tab == ImageInspectorTab::image) buildImage(page);
        if (t.tab == ImageInspectorTab::notes) buildNotes(page);
        static_cast<QVBoxLayout *>(page->layout())->addStretch(1);
    }
    connect(segments_, &QButtonGroup::idClicked, this, [this](int index) { setTab(pageTabs_[size_t(index)]); });
    column->addWidget(picker);
    column->addWidget(pages_, 1);

    connect(model_, &ImageEditorModel::documentChanged, this, &ImageInspector::refresh);
    connect(model_, &ImageEditorModel::historyChanged, this, &ImageInspector::refresh);
    connect(&model_->selection(), &ImageEditorSelection::changed, this, &ImageInspector::refresh);
    connect(model_, &ImageEditorModel::busyChanged, this, &ImageInspector::refresh);
    connect(model_, &ImageEditorModel::noteSelectionChanged, this, &ImageInspector::refresh);
    connect(model_, &ImageEditorModel::thumbnailsChanged, this, &ImageInspector::refreshLookPreviews);
    setTab(ImageInspectorTab::beautify);
    takeWheelOnlyWhenFocused(this);
}

QWidget *ImageInspector::addPage(ImageInspectorTab tab, int spacing) {
    auto *scroll = new QScrollArea(pages_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    static const char *names[] = {"beautify", "image", "notes"};
    scroll->setObjectName(QStringLiteral("image.inspector.page.") + QLatin1String(names[int(tab)]));
    auto *page = new QWidget(scroll);
    page->setFont(AppFonts::Points::body());
    // The rows take the panel's width and wrap; the page never scrolls sideways.
    page->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    scroll->viewport()->installEventFilter(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 0, 16, 18);
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignTop);
    scroll->setWidget(page);
    pages_->addWidget(scroll);
    pageTabs_.push_back(tab);
    return page;
}

bool ImageInspector::eventFilter(QObject *watched, QEvent *event) {
    if (watched == extend_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton &&
        extend_->rect().contains(static_cast<QMouseEvent *>(event)->position().toPoint())) {
        model_->matchBackgroundToImage();
        return true;
    }
    if (event->type() == QEvent::Resize)
        if (auto *scroll = qobject_cast<QScrollArea *>(watched->parent()); scroll && scroll->widget())
            scroll->widget()->setFixedWidth(static_cast<QWidget *>(watched)->width());
    return QWidget::eventFilter(watched, event);
}

void ImageInspector::setTab(ImageInspectorTab tab) {
    tab_ = tab;
    for (size_t i = 0; i < pageTabs_.size(); ++i)
        if (pageTabs_[i] == tab) {
            pages_->setCurrentIndex(int(i));
            segments_->button(int(i))->setChecked(true);
        }
    refresh();
}

ImageInspector::SliderRow ImageInspector::sliderRow(QWidget *page, const QString &label, int low, int high,
                                                    std::function<void(int)> write) {
    SliderRow r;
    r.box = new QWidget(page);
    auto *stack = new QVBoxLayout(r.box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(5);
    auto *header = row(r.box);
    header->addWidget(makeLabel(label, AppFonts::Points::body(), r.box));
    header->addStretch(1);
    r.value = makeLabel(QString(), AppFonts::points(12, QFont::Normal, true), r.box, {.tone = TextTone::secondary});
    header->addWidget(r.value);
    stack->addLayout(header);
    r.slider = new QSlider(Qt::Horizontal, r.box);
    r.slider->setRange(low, high);
    r.slider->setSingleStep(1);
    r.slider->setPageStep(1);
    // Every value the slider produces is written at once.
    connect(r.slider, &QSlider::valueChanged, this, [write = std::move(write)](int v) { write(v); });
    stack->addWidget(r.slider);
    return r;
}

// ---- Beautify

void ImageInspector::buildBeautify(QWidget *page) {
    auto *layout = static_cast<QVBoxLayout *>(page->layout());
    const auto add = [&](QWidget *w) {
        layout->addWidget(w);
        freeLayoutRows_.push_back(w);
        return w;
    };
    add(titleLabel(text(ImageUIKey::appearance_title), page));

    auto *grid = new QWidget(page);
    auto *cards = new QGridLayout(grid);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setVerticalSpacing(14);
    int index = 0;
    for (ImageLook look : kLooks) {
        auto *card = new ImageLookCard(text(lookKey(look)), text(lookHintKey(look)), grid);
        card->setObjectName(QStringLiteral("image.look.") + ImageEnums::rawValue(look));
        card->setMinimumWidth(10);
        connect(card, &QAbstractButton::clicked, this, [this, look] {
            model_->applyLook(look); // commits canvas text first through the edit path
            model_->setMode(ImageEditorModel::modeResult);
            refresh();
        });
        cards->addWidget(card, index / 2, index % 2);
        lookCards_.push_back(card);
        ++index;
    }
    add(grid);
    previewsFailed_ = makeLabel(text(ImageUIKey::appearance_noPreview), AppFonts::Points::caption(), page,
                                {.tone = TextTone::secondary, .wraps = true});
    previewsFailed_->setObjectName(QStringLiteral("image.look.noPreview"));
    layout->addWidget(previewsFailed_);
    previewsFailed_->hide();
    add(makeLabel(text(ImageUIKey::appearance_apply), AppFonts::Points::caption(), page,
                  {.tone = TextTone::placeholder, .wraps = true}));
    // The previews of the whole document, rendered off this thread.
    lookPreviews_ = new ImageLookPreviewModel(this);
    connect(lookPreviews_, &ImageLookPreviewModel::changed, this, [this] {
        const auto &images = lookPreviews_->images();
        for (size_t i = 0; i < lookCards_.size(); ++i) {
            const auto it = images.find(kLooks[i]);
            lookCards_[i]->setPreview(it == images.end() ? QImage() : it->second);
        }
        previewsFailed_->setVisible(lookPreviews_->failed() && !usesComputedLayout(model_->document()));
    });

    extend_ = new QFrame(page);
    extend_->setObjectName(QStringLiteral("image.background.extend"));
    extend_->setToolTip(text(ImageUIKey::background_hint));
    extend_->setCursor(Qt::PointingHandCursor);
    extend_->setStyleSheet(QStringLiteral("#image\\.background\\.extend { background: rgba(127,127,127,0.09); "
                                          "border-radius: 8px; }"));
    auto *extendRow = new QHBoxLayout(extend_);
    extendRow->setContentsMargins(10, 10, 10, 10);
    extendRow->setSpacing(8);
    auto *extendIcon = new QLabel(extend_);
    extendIcon->setPixmap(symbolPixmap(QStringLiteral("arrow.up.left.and.arrow.down.right"), 14,
                                       imageEditorAccent(this), devicePixelRatioF()));
    extendRow->addWidget(extendIcon, 0, Qt::AlignVCenter);
    auto *extendTexts = new QVBoxLayout;
    extendTexts->setSpacing(3);
    extendTexts->addWidget(
        makeLabel(text(ImageUIKey::background_extend), AppFonts::Points::body(), extend_, {.wraps = true}));
    extendTexts->addWidget(hintLabel(text(ImageUIKey::background_auto), extend_));
    extendRow->addLayout(extendTexts, 1);
    auto *chevron = new QLabel(extend_);
    chevron->setPixmap(symbolPixmap(QStringLiteral("chevron.right"), 9, palette().color(QPalette::PlaceholderText),
                                    devicePixelRatioF()));
    extendRow->addWidget(chevron, 0, Qt::AlignVCenter);
    extend_->installEventFilter(this);
    add(extend_);

    showTitle_ = new QCheckBox(text(ImageUIKey::canvas_showTitle), page);
    showTitle_->setObjectName(QStringLiteral("image.canvas.showTitle"));
    connect(showTitle_, &QCheckBox::toggled, this, [this](bool on) {
        model_->setShowsCanvasTitle(on);
        model_->setBoardViewport(ImageBoardViewport::fit());
    });
    add(showTitle_);
    cardTitle_ = new QLineEdit(page);
    cardTitle_->setObjectName(QStringLiteral("image.canvas.cardTitle"));
    cardTitle_->setPlaceholderText(text(ImageUIKey::canvas_cardTitle));
    connect(cardTitle_, &QLineEdit::textEdited, this, [this](const QString &t) { model_->setTitle(t); });
    ImageEditKeys::giveHistoryKeysToDocument(cardTitle_, [this](const QString &c) { model_->perform(c); });
    add(cardTitle_);
    cardTitleHint_ = hintLabel(text(ImageUIKey::title_hint), page);
    add(cardTitleHint_);
    add(divider(page));

    backgroundTitle_ = titleLabel(text(ImageUIKey::background_title), page);
    add(backgroundTitle_);
    swatches_ = new QWidget(page);
    auto *swatchRow = new QHBoxLayout(swatches_);
    swatchRow->setContentsMargins(0, 0, 0, 0);
    swatchRow->setSpacing(8);
    int position = 0;
    for (const ImageInk &ink : kBackgrounds) {
        auto *swatch = new QToolButton(swatches_);
        swatch->setObjectName(QStringLiteral("image.background.swatch%1").arg(position++));
        swatch->setToolTip(text(ImageUIKey::background_apply));
        swatch->setAutoRaise(true);
        QPixmap dot(44, 44);
        dot.setDevicePixelRatio(2);
        dot.fill(Qt::transparent);
        {
            QPainter p(&dot);
            p.setRenderHint(QPainter::Antialiasing);
            p.setBrush(ImageInks::color(ink));
            QColor edge = palette().color(QPalette::WindowText);
            edge.setAlphaF(0.15f);
            p.setPen(QPen(edge, 1));
            p.drawEllipse(QRectF(0.5, 0.5, 21, 21));
        }
        swatch->setIcon(dot);
        swatch->setIconSize(QSize(22, 22));
        connect(swatch, &QToolButton::clicked, this, [this, ink] { model_->setAppearanceBackground(ink); });
        swatchRow->addWidget(swatch);
    }
    auto *custom = new QToolButton(swatches_);
    custom->setObjectName(QStringLiteral("image.background.custom"));
    custom->setToolTip(text(ImageUIKey::background_custom));
    custom->setIcon(symbolIcon(QStringLiteral("eyedropper"), palette().color(QPalette::ButtonText)));
    custom->setAutoRaise(true);
    connect(custom, &QToolButton::clicked, this, [this] {
        auto *dialog = new QColorDialog(ImageInks::color(model_->document().appearance.background), this);
        dialog->setWindowTitle(text(ImageUIKey::background_custom));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setOption(QColorDialog::DontUseNativeDialog);
        connect(dialog, &QColorDialog::colorSelected, this, [this](const QColor &c) { model_->setBackgroundColor(c); });
        dialog->open();
    });
    swatchRow->addWidget(custom);
    swatchRow->addStretch(1);
    add(swatches_);

    padding_ = sliderRow(page, text(ImageUIKey::canvas_padding), 0, 120, [this](int v) {
        if (!refreshing_) model_->setPadding(v);
    });
    padding_.slider->setObjectName(QStringLiteral("image.canvas.padding"));
    add(padding_.box);
    radius_ = sliderRow(page, text(ImageUIKey::shared_capture_shape_roundedCorners), 0, 40, [this](int v) {
        if (!refreshing_) model_->setCornerRadius(v);
    });
    radius_.slider->setObjectName(QStringLiteral("image.canvas.radius"));
    add(radius_.box);

    auto *ratioBox = new QWidget(page);
    auto *ratioRow = row(ratioBox);
    ratioBox->setLayout(ratioRow);
    ratioRow->addWidget(makeLabel(text(ImageUIKey::canvas_ratio), AppFonts::Points::body(), ratioBox));
    ratio_ = new QComboBox(ratioBox);
    ratio_->setObjectName(QStringLiteral("image.canvas.ratio"));
    for (const QString &choice : imageRatioTexts())
        ratio_->addItem(choice == imageRatioTexts().front() ? text(ImageUIKey::canvas_automatic) : choice, choice);
    connect(ratio_, &QComboBox::activated, this,
            [this](int index) { model_->setAspectRatio(ratio_->itemData(index).toString()); });
    ratioRow->addWidget(ratio_, 1);
    add(ratioBox);

    gap_ = sliderRow(page, QString(), 0, 100, [this](int v) {
        if (!refreshing_) model_->setGap(v);
    });
    gap_.slider->setObjectName(QStringLiteral("image.canvas.gap"));
    gapLabel_ = gap_.box->findChild<QLabel *>();
    add(gap_.box);
    layoutHint_ = hintLabel(QString(), page);
    add(layoutHint_);
    // The document's watermark, last on the page so the controls above keep their places.
    watermark_ = smallButton(text(ImageUIKey::shared_capture_action_watermark), QString(), page);
    watermark_->setIcon(SnipIcons::icon(QStringLiteral("seal"), page->palette().color(QPalette::ButtonText)));
    watermark_->setObjectName(QStringLiteral("image.inspector.watermark"));
    connect(watermark_, &QPushButton::clicked, this, [this] { model_->watermark().openWatermarkEditor(window()); });
    layout->addWidget(watermark_, 0, Qt::AlignLeft);
}

void ImageInspector::refreshLookPreviews() {
    if (!lookPreviews_) return;
    const ImageDocument &d = model_->document();
    // A computed collage has its own layout; the looks are not offered for it.
    if (usesComputedLayout(d)) {
        previewed_.reset();
        lookPreviews_->cancel();
        previewsFailed_->hide();
        return;
    }
    if (previewed_ && *previewed_ == d && previewedImages_ == model_->images()) return;
    previewed_ = d;
    previewedImages_ = model_->images();
    lookPreviews_->refresh(d, model_->images());
}

void ImageInspector::refreshBeautify() {
    const ImageDocument &d = model_->document();
    const bool free = !usesComputedLayout(d);
    for (QWidget *w : freeLayoutRows_) w->setVisible(free);
    if (!free) return;
    for (size_t i = 0; i < lookCards_.size(); ++i) lookCards_[i]->setChecked(d.appearance.look == kLooks[i]);
    refreshLookPreviews();
    const bool card = d.appearance.look == ImageLook::card;
    const bool showsTitle = d.showsCanvasTitle.value_or(true);
    showTitle_->setVisible(card);
    {
        const QSignalBlocker block(showTitle_);
        showTitle_->setChecked(showsTitle);
    }
    cardTitle_->setVisible(card && showsTitle);
    cardTitleHint_->setVisible(card && showsTitle);
    setLineText(cardTitle_, d.title);
    const bool decorated = d.appearance.look != ImageLook::original;
    backgroundTitle_->setVisible(decorated);
    swatches_->setVisible(decorated);
    padding_.box->setVisible(decorated && !d.collageTracks);
    radius_.box->setVisible(decorated && d.appearance.look != ImageLook::extend);
    padding_.set(d.appearance.padding);
    radius_.set(d.appearance.radius);
    {
        const QSignalBlocker block(ratio_);
        ratio_->setCurrentIndex(ratio_->findData(d.appearance.ratio));
    }
    const bool several = d.pieces.size() >= 2;
    gap_.box->setVisible(several && (d.collageTracks || d.arrangement != ImageArrangement::freeform));
    gapLabel_->setText(text(d.collageTracks ? ImageUIKey::layout_spacing : ImageUIKey::canvas_gap));
    gap_.set(d.gap);
    layoutHint_->setVisible(several);
    layoutHint_->setText(text(d.collageTracks ? ImageUIKey::layout_linkedHint : ImageUIKey::layout_freeHint));
}

// ---- Image

void ImageInspector::buildImage(QWidget *page) {
    auto *layout = static_cast<QVBoxLayout *>(page->layout());
    imageTitle_ = titleLabel(QString(), page);
    imageTitle_->setObjectName(QStringLiteral("image.inspector.imageTitle"));
    layout->addWidget(imageTitle_);

    auto *modes = new QWidget(page);
    auto *modeRow = row(modes);
    modes->setLayout(modeRow);
    auto *annotate = smallButton(text(ImageUIKey::shared_video_annotation_title), QStringLiteral("pencil"), modes);
    annotate->setObjectName(QStringLiteral("image.inspector.annotate"));
    connect(annotate, &QPushButton::clicked, this, [this] { model_->setMode(ImageEditorModel::modeAnnotate); });
    auto *crop = smallButton(text(ImageUIKey::action_crop), QStringLiteral("crop"), modes);
    crop->setObjectName(QStringLiteral("image.inspector.crop"));
    connect(crop, &QPushButton::clicked, this, [this] { model_->toggleCropping(); });
    modeRow->addWidget(annotate);
    modeRow->addWidget(crop);
    modeRow->addStretch(1);
    layout->addWidget(modes);
    privacy_ = smallButton(L10n::capture(CaptureUIKey::privacy_reviewTitle), QStringLiteral("eye.slash"), page);
    privacy_->setObjectName(QStringLiteral("image.inspector.privacy"));
    connect(privacy_, &QPushButton::clicked, this, [this] {
        model_->setMode(ImageEditorModel::modeAnnotate);
        if (privacyReview_) privacyReview_();
    });
    layout->addWidget(privacy_, 0, Qt::AlignLeft);
    layout->addWidget(divider(page));

    sizeGroup_ = new QWidget(page);
    auto *size = new QVBoxLayout(sizeGroup_);
    size->setContentsMargins(0, 0, 0, 0);
    size->setSpacing(8);
    size->addWidget(titleLabel(text(ImageUIKey::image_sizeLayer), sizeGroup_));
    auto *scaleRow = row(sizeGroup_);
    auto *shrink = smallButton(text(ImageUIKey::image_shrink), QString(), sizeGroup_);
    shrink->setObjectName(QStringLiteral("image.inspector.shrink"));
    connect(shrink, &QPushButton::clicked, this, [this] { model_->scaleSelectedPiece(0.9); });
    auto *grow = smallButton(text(ImageUIKey::shared_capture_emphasis_zoom), QString(), sizeGroup_);
    grow->setObjectName(QStringLiteral("image.inspector.grow"));
    connect(grow, &QPushButton::clicked, this, [this] { model_->scaleSelectedPiece(1.1); });
    scaleRow->addWidget(shrink);
    scaleRow->addWidget(grow);
    scaleRow->addStretch(1);
    size->addLayout(scaleRow);
    auto *stackRow = row(sizeGroup_);
    auto *back =
        smallButton(text(ImageUIKey::image_back), QStringLiteral("square.3.layers.3d.bottom.filled"), sizeGroup_);
    back->setObjectName(QStringLiteral("image.inspector.back"));
    connect(back, &QPushButton::clicked, this, [this] { model_->reorderSelection(false); });
    auto *front =
        smallButton(text(ImageUIKey::image_front), QStringLiteral("square.3.layers.3d.top.filled"), sizeGroup_);
    front->setObjectName(QStringLiteral("image.inspector.front"));
    connect(front, &QPushButton::clicked, this, [this] { model_->reorderSelection(true); });
    stackRow->addWidget(back);
    stackRow->addWidget(front);
    stackRow->addStretch(1);
    size->addLayout(stackRow);
    size->addWidget(hintLabel(text(ImageUIKey::image_resizeHint), sizeGroup_));
    size->addWidget(divider(sizeGroup_));
    layout->addWidget(sizeGroup_);

    framingGroup_ = new QWidget(page);
    auto *framing = new QVBoxLayout(framingGroup_);
    framing->setContentsMargins(0, 0, 0, 0);
    framing->setSpacing(8);
    framing->addWidget(titleLabel(text(ImageUIKey::image_framing), framingGroup_));
    auto *segmentRow = row(framingGroup_);
    framing_ = new QButtonGroup(this);
    for (bool fit : {true, false}) {
        auto *segment = new QToolButton(framingGroup_);
        segment->setText(text(fit ? ImageUIKey::framingFit : ImageUIKey::framingFill));
        segment->setObjectName(fit ? QStringLiteral("image.inspector.fit") : QStringLiteral("image.inspector.fill"));
        segment->setCheckable(true);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        framing_->addButton(segment, fit ? 1 : 0);
        segmentRow->addWidget(segment);
    }
    connect(framing_, &QButtonGroup::idClicked, this, [this](int id) {
        const int index = model_->selection().selectedIndex();
        model_->updateDocument(false, [&](ImageDocument &d) { d.pieces[size_t(index)].fitsImageInFrame = id == 1; });
    });
    framing->addLayout(segmentRow);
    const auto writePosition = [this](bool horizontal, int v) {
        if (refreshing_) return;
        const QPointF current = model_->selection().selectedPiece().imagePosition.value_or(QPointF(0.5, 0.5));
        model_->setImagePosition(horizontal ? QPointF(v / 100.0, current.y()) : QPointF(current.x(), v / 100.0));
    };
    positionX_ = sliderRow(framingGroup_, text(ImageUIKey::template_columns), 0, 100,
                           [writePosition](int v) { writePosition(true, v); });
    positionX_.slider->setObjectName(QStringLiteral("image.inspector.positionX"));
    positionY_ = sliderRow(framingGroup_, text(ImageUIKey::template_rows), 0, 100,
                           [writePosition](int v) { writePosition(false, v); });
    positionY_.slider->setObjectName(QStringLiteral("image.inspector.positionY"));
    framing->addWidget(positionX_.box);
    framing->addWidget(positionY_.box);
    layout->addWidget(framingGroup_);

    stepGroup_ = new QWidget(page);
    auto *step = new QVBoxLayout(stepGroup_);
    step->setContentsMargins(0, 0, 0, 0);
    step->setSpacing(8);
    stepTitle_ = new QLineEdit(stepGroup_);
    stepTitle_->setObjectName(QStringLiteral("image.inspector.stepTitle"));
    stepTitle_->setPlaceholderText(text(ImageUIKey::guide_heading));
    connect(stepTitle_, &QLineEdit::textEdited, this, [this](const QString &t) { model_->setStepTitle(t); });
    ImageEditKeys::giveHistoryKeysToDocument(stepTitle_, [this](const QString &c) { model_->perform(c); });
    step->addWidget(stepTitle_);
    auto *moveRow = row(stepGroup_);
    stepUp_ = new QToolButton(stepGroup_);
    stepUp_->setIcon(symbolIcon(QStringLiteral("arrow.up"), palette().color(QPalette::ButtonText)));
    stepUp_->setToolTip(text(ImageUIKey::image_back));
    connect(stepUp_, &QToolButton::clicked, this, [this] { model_->moveSelectedPiece(-1); });
    stepDown_ = new QToolButton(stepGroup_);
    stepDown_->setIcon(symbolIcon(QStringLiteral("arrow.down"), palette().color(QPalette::ButtonText)));
    stepDown_->setToolTip(text(ImageUIKey::image_front));
    connect(stepDown_, &QToolButton::clicked, this, [this] { model_->moveSelectedPiece(1); });
    moveRow->addWidget(stepUp_);
    moveRow->addWidget(stepDown_);
    moveRow->addStretch(1);
    step->addLayout(moveRow);
    layout->addWidget(stepGroup_);

    layout->addWidget(titleLabel(text(ImageUIKey::image_caption), page));
    caption_ = new QPlainTextEdit(page);
    caption_->setObjectName(QStringLiteral("image.inspector.caption"));
    caption_->setFont(AppFonts::Points::body());
    caption_->setFixedHeight(78);
    caption_->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid rgba(127,127,127,0.2); "
                                           "border-radius: 6px; }"));
    connect(caption_, &QPlainTextEdit::textChanged, this, [this] { model_->setCaption(caption_->toPlainText()); });
    ImageEditKeys::giveHistoryKeysToDocument(caption_, [this](const QString &c) { model_->perform(c); });
    layout->addWidget(caption_);
    captionHint_ = hintLabel(QString(), page);
    layout->addWidget(captionHint_);

    removeGroup_ = new QWidget(page);
    auto *removeRow = row(removeGroup_);
    removeGroup_->setLayout(removeRow);
    remove_ = smallButton(QString(), QStringLiteral("trash"), removeGroup_);
    remove_->setObjectName(QStringLiteral("image.inspector.remove"));
    remove_->setStyleSheet(QStringLiteral("QPushButton { color: #d0453a; }"));
    connect(remove_, &QPushButton::clicked, this, [this] { model_->removePieces(); });
    removeRow->addWidget(remove_);
    removeRow->addStretch(1);
    layout->addWidget(removeGroup_);
}

void ImageInspector::refreshImage() {
    const ImageDocument &d = model_->document();
    const ImagePiece &piece = model_->selection().selectedPiece();
    const int index = model_->selection().selectedIndex();
    const size_t selected = model_->selection().selectedIDs().size();
    imageTitle_->setText(selected < 2 ? text(ImageUIKey::image_index, {QString::number(index + 1)})
                                      : text(ImageUIKey::selection_imageCount));
    privacy_->setEnabled(!model_->busy());
    watermark_->setEnabled(!model_->busy());
    sizeGroup_->setVisible(!d.collageMode || *d.collageMode == CollageMode::free);
    const bool fills = piece.fillsFrame == true;
    framingGroup_->setVisible(fills);
    const bool fits = piece.fitsImageInFrame == true;
    framing_->button(fits ? 1 : 0)->setChecked(true);
    positionX_.box->setVisible(!fits);
    positionY_.box->setVisible(!fits);
    const QPointF position = piece.imagePosition.value_or(QPointF(0.5, 0.5));
    positionX_.set(piece.imagePosition ? 100 * position.x() : 50);
    positionY_.set(piece.imagePosition ? 100 * position.y() : 50);
    const bool steps = d.collageMode == CollageMode::steps;
    stepGroup_->setVisible(steps);
    setLineText(stepTitle_, piece.stepTitle.value_or(QString()));
    stepUp_->setEnabled(index > 0);
    stepDown_->setEnabled(index + 1 < int(d.pieces.size()));
    setPlainText(caption_, piece.caption);
    captionHint_->setText(text(steps   ? ImageUIKey::guide_captionHint
                               : fills ? ImageUIKey::image_captionHidden
                                       : ImageUIKey::image_captionHint));
    removeGroup_->setVisible(d.pieces.size() >= 2);
    remove_->setText(text(selected > 1 ? ImageUIKey::image_removeSelected : ImageUIKey::image_removeOne));
}

// ---- Notes

void ImageInspector::buildNotes(QWidget *page) {
    auto *layout = static_cast<QVBoxLayout *>(page->layout());
    layout->addWidget(titleLabel(text(ImageUIKey::note_prompt), page));
    layout->addWidget(hintLabel(text(ImageUIKey::note_hint), page));
    auto *select = smallButton(text(ImageUIKey::note_selectRegion), QStringLiteral("text.bubble"), page);
    select->setObjectName(QStringLiteral("image.note.selectRegion"));
    connect(select, &QPushButton::clicked, this, [this] { model_->beginNoteSelection(); });
    layout->addWidget(select, 0, Qt::AlignLeft);
    noteList_ = new QWidget(page);
    noteListLayout_ = new QVBoxLayout(noteList_);
    noteListLayout_->setContentsMargins(0, 0, 0, 0);
    noteListLayout_->setSpacing(6);
    layout->addWidget(noteList_);
    noteText_ = new QPlainTextEdit(page);
    noteText_->setObjectName(QStringLiteral("image.note.text"));
    noteText_->setFont(AppFonts::Points::body());
    noteText_->setFixedHeight(100);
    connect(noteText_, &QPlainTextEdit::textChanged, this, [this] { model_->setNoteText(noteText_->toPlainText()); });
    ImageEditKeys::giveHistoryKeysToDocument(noteText_, [this](const QString &c) { model_->perform(c); });
    layout->addWidget(noteText_);
    noteActions_ = new QWidget(page);
    auto *actions = row(noteActions_);
    noteActions_->setLayout(actions);
    auto *collect = smallButton(text(ImageUIKey::shared_ai_selection_collect), QString(), noteActions_);
    collect->setObjectName(QStringLiteral("image.note.collect"));
    connect(collect, &QPushButton::clicked, this, [this] { model_->sendNoteRegion(false); });
    actions->addWidget(collect);
    auto *ask = smallButton(text(ImageUIKey::shared_ai_selection_ask), QString(), noteActions_);
    ask->setObjectName(QStringLiteral("image.note.ask"));
    connect(ask, &QPushButton::clicked, this, [this] { model_->sendNoteRegion(true); });
    actions->addWidget(ask);
    actions->addStretch(1);
    auto *trash = new QToolButton(noteActions_);
    trash->setObjectName(QStringLiteral("image.note.delete"));
    trash->setIcon(symbolIcon(QStringLiteral("trash"), palette().color(QPalette::ButtonText)));
    connect(trash, &QToolButton::clicked, this, [this] { model_->removeSelectedNote(); });
    actions->addWidget(trash);
    layout->addWidget(noteActions_);
    noteSaveHint_ = hintLabel(text(ImageUIKey::note_saveHint), page);
    layout->addWidget(noteSaveHint_);
}

void ImageInspector::refreshNotes() {
    const ImagePiece &piece = model_->selection().selectedPiece();
    QString key = piece.id.toString();
    for (const ImageRegionNote &n : piece.notes) key += n.id.toString() + n.text;
    if (key != noteListKey_) {
        noteListKey_ = key;
        while (QLayoutItem *item = noteListLayout_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        int number = 0;
        for (const ImageRegionNote &n : piece.notes) {
            auto *b = new QPushButton(noteList_);
            b->setObjectName(QStringLiteral("image.note.row%1").arg(number));
            b->setFlat(true);
            b->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 4px; }"));
            b->setIcon(symbolIcon(QStringLiteral("text.bubble"), palette().color(QPalette::ButtonText)));
            const QString body = n.text.isEmpty() ? text(ImageUIKey::note_empty) : n.text;
            // Two lines at most: the first line of the text, elided to the panel.
            const QString line = QString::number(++number) + QStringLiteral(" · ") + body.simplified();
            const QFontMetrics metrics(b->font());
            b->setText(metrics.elidedText(line, Qt::ElideRight, 2 * (kWidth - 70)));
            b->setToolTip(body);
            connect(b, &QPushButton::clicked, this, [this, id = n.id] { model_->selectNote(id); });
            noteListLayout_->addWidget(b);
        }
    }
    const std::optional<ImageRegionNote> note = model_->selectedNote();
    noteText_->setVisible(note.has_value());
    noteActions_->setVisible(note.has_value());
    noteSaveHint_->setVisible(note.has_value());
    if (note) setPlainText(noteText_, note->text);
}

void ImageInspector::refresh() {
    if (refreshing_) return;
    refreshing_ = true;
    switch (tab_) {
    case ImageInspectorTab::beautify:
        refreshBeautify();
        break;
    case ImageInspectorTab::image:
        refreshImage();
        break;
    case ImageInspectorTab::notes:
        refreshNotes();
        break;
    }
    refreshing_ = false;
}

} // namespace tessaron
