#include "image/tools/image_tools_view.h"

#include "image/window/focused_wheel.h"
#include "image/export/heic_codec.h"
#include "ai/translation/text_translation_model.h"
#include "ai/ui/text_translation_window.h"

#include "capture/annotations/annotation_renderer.h"
#include "capture/annotations/paint_item.h"
#include "library/pins/pin_window_stack.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"
#include "platform/user_defaults.h"
#include "controls/feedback_hud.h"
#include "imaging/image_preview_canvas.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <tuple>

namespace tessaron {

namespace {

QString imageText(ImageUIKey key, const QStringList &args = {}) {
    return L10n::image(key, args);
}

QFrame *divider(QWidget *parent, bool vertical = false) {
    auto *line = new QFrame(parent);
    line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

QFont tabularFont(const QFont &base) {
    QFont f = base;
    f.setStyleHint(QFont::Monospace); // digits keep their width as numbers change
    f.setFamilies({base.family(), QStringLiteral("DejaVu Sans Mono")});
    return f;
}

} // namespace

ImageToolsView::ImageToolsView(ImageToolsSession session, std::function<void(bool)> savingChanged,
                               std::function<void()> openAISettings, PinServices pins, AIClientSource ai,
                               QWidget *parent)
    : QDialog(parent), session_(std::move(session)), savingChanged_(std::move(savingChanged)), pins_(std::move(pins)),
      tab_(session_.tab) {
    exporter_ = new ImageExportModel(session_.image, session_.title, this);
    // The remembered target, else the default one for a text not known yet.
    translator_ = TextTranslationModel::forWindow(QString(), session_.title, session_.image, std::move(ai));
    setWindowTitle(imageText(ImageUIKey::tools_title));
    setFixedSize(940, 650);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header: title, tab picker, done.
    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    header->setSpacing(16);
    header->addWidget(makeLabel(imageText(ImageUIKey::tools_title), AppFonts::emphasis(), this));
    auto *picker = new QWidget(this);
    picker->setFixedWidth(340);
    auto *pickerRow = new QHBoxLayout(picker);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setSpacing(0);
    tabs_ = new QButtonGroup(this);
    const std::tuple<ImageToolTab, ImageUIKey, const char *> tabs[] = {
        {ImageToolTab::exportTab, ImageUIKey::tools_size, "tools.tab.export"},
        {ImageToolTab::measure, ImageUIKey::tools_ruler, "tools.tab.measure"},
        {ImageToolTab::translate, ImageUIKey::tools_translate, "tools.tab.translate"}};
    for (const auto &[t, key, name] : tabs) {
        auto *b = new QPushButton(imageText(key), picker);
        b->setCheckable(true);
        b->setAutoDefault(false);
        b->setObjectName(QLatin1String(name));
        tabs_->addButton(b, int(t));
        pickerRow->addWidget(b, 1);
    }
    tabs_->button(int(tab_))->setChecked(true);
    connect(tabs_, &QButtonGroup::idClicked, this, [this](int id) { setTab(ImageToolTab(id)); });
    header->addWidget(picker);
    header->addStretch(1);
    done_ = new QPushButton(imageText(ImageUIKey::action_done), this);
    done_->setAutoDefault(false);
    connect(done_, &QPushButton::clicked, this, &ImageToolsView::reject);
    header->addWidget(done_);
    root->addLayout(header);
    root->addWidget(divider(this));

    // The body: the preview (with the export column) or the translation.
    pages_ = new QStackedWidget(this);
    root->addWidget(pages_, 1);
    auto *previewPage = new QWidget(pages_);
    auto *body = new QHBoxLayout(previewPage);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    pages_->addWidget(previewPage);
    auto *translatePage = new QWidget(pages_);
    auto *translateColumn = new QVBoxLayout(translatePage);
    translateColumn->setContentsMargins(18, 18, 18, 18);
    translation_ = new TextTranslationView(*translator_, std::move(openAISettings), translatePage);
    translation_->setObjectName(QStringLiteral("tools.translation"));
    translateColumn->addWidget(translation_);
    pages_->addWidget(translatePage);

    // The preview column.
    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    auto *top = new QHBoxLayout;
    top->setContentsMargins(12, 12, 12, 12);
    size_ = makeLabel(QString(), AppFonts::caption(), this, {.tone = TextTone::secondary});
    top->addWidget(size_);
    top->addStretch(1);
    modeBar_ = new QWidget(this);
    modeBar_->setMinimumWidth(230);
    modeBar_->setAccessibleName(imageText(ImageUIKey::ruler_direction));
    auto *modeRow = new QHBoxLayout(modeBar_);
    modeRow->setContentsMargins(0, 0, 0, 0);
    modeRow->setSpacing(0);
    modes_ = new QButtonGroup(this);
    for (PixelRulerMode mode : PixelRulerModes::allCases()) {
        auto *b = new QPushButton(PixelRulerModes::title(mode), modeBar_);
        b->setCheckable(true);
        b->setAutoDefault(false);
        modes_->addButton(b, int(mode));
        modeRow->addWidget(b, 1);
    }
    connect(modes_, &QButtonGroup::idClicked, this, [this](int id) { setRulerMode(PixelRulerMode(id)); });
    top->addWidget(modeBar_);
    original_ = new QCheckBox(imageText(ImageUIKey::ruler_original), this);
    connect(original_, &QCheckBox::toggled, this, [this](bool on) {
        showOriginal_ = on;
        refresh();
    });
    top->addWidget(original_);
    zoom_ = new QToolButton(this);
    zoom_->setPopupMode(QToolButton::InstantPopup);
    zoom_->setToolTip(imageText(ImageUIKey::zoom_help));
    auto *zoomMenu = new QMenu(zoom_);
    const auto addZoom = [this, zoomMenu](const QString &text, ImageBoardViewport v) {
        zoomMenu->addAction(text, this, [this, v] {
            viewport_ = v;
            refresh();
        });
    };
    addZoom(imageText(ImageUIKey::shared_video_zoom_fit), ImageBoardViewport::fit());
    addZoom(imageText(ImageUIKey::zoom_fitWidth), ImageBoardViewport::width());
    for (int percent : {50, 100, 200, 400, 800})
        addZoom(ImageBoardViewport::percentLabel(percent / 100.0), ImageBoardViewport::scaled(percent / 100.0));
    zoom_->setMenu(zoomMenu);
    // Room for the longest label beside the menu arrow, which is drawn over the text otherwise.
    int widest = 0;
    for (const QAction *action : zoomMenu->actions())
        widest = std::max(widest, zoom_->fontMetrics().horizontalAdvance(action->text()));
    zoom_->setMinimumWidth(widest + 2 * zoom_->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, zoom_) +
                           8);
    top->addWidget(zoom_);
    column->addLayout(top);

    canvas_ = new ImagePreviewCanvas(this);
    column->addWidget(canvas_, 1);

    measureBar_ = new QWidget(this);
    auto *measureRow = new QHBoxLayout(measureBar_);
    measureRow->setContentsMargins(12, 8, 12, 0);
    measureRow->setSpacing(12);
    const QColor ink = palette().color(QPalette::WindowText);
    undo_ = new QToolButton(measureBar_);
    undo_->setIcon(symbolIcon(QStringLiteral("arrow.uturn.backward"), ink));
    undo_->setToolTip(imageText(ImageUIKey::ruler_undo));
    undo_->setAccessibleName(imageText(ImageUIKey::ruler_undo));
    connect(undo_, &QToolButton::clicked, this, [this] { stepRulerHistory(false); });
    redo_ = new QToolButton(measureBar_);
    redo_->setIcon(symbolIcon(QStringLiteral("arrow.uturn.forward"), ink));
    redo_->setToolTip(imageText(ImageUIKey::ruler_redo));
    redo_->setAccessibleName(imageText(ImageUIKey::ruler_redo));
    connect(redo_, &QToolButton::clicked, this, [this] { stepRulerHistory(true); });
    count_ = makeLabel(QString(), AppFonts::caption(), measureBar_, {.tone = TextTone::secondary});
    copyAll_ = new QPushButton(imageText(ImageUIKey::ruler_copy), measureBar_);
    copyAll_->setAutoDefault(false);
    connect(copyAll_, &QPushButton::clicked, this, [this] {
        if (const auto picture = measurementImage()) PinWindowStack::copyImage(*picture, pins_);
    });
    exportAll_ = new QPushButton(imageText(ImageUIKey::ruler_export), measureBar_);
    exportAll_->setAutoDefault(false);
    connect(exportAll_, &QPushButton::clicked, this, [this] {
        if (const auto picture = measurementImage()) presentImageSavePanel(*picture, pins_, this);
    });
    measureRow->addWidget(undo_);
    measureRow->addWidget(redo_);
    measureRow->addWidget(count_);
    measureRow->addStretch(1);
    measureRow->addWidget(copyAll_);
    measureRow->addWidget(exportAll_);
    column->addWidget(measureBar_);

    // Status bar: the export hint, or the live reading or area on the measure tab.
    auto *statusBar = new QWidget(this);
    auto *statusRow = new QHBoxLayout(statusBar);
    statusRow->setContentsMargins(12, 12, 12, 12);
    exportHint_ =
        makeLabel(imageText(ImageUIKey::export_zoomHint), AppFonts::body(), statusBar, {.tone = TextTone::secondary});
    statusText_ = makeLabel(QString(), tabularFont(AppFonts::body()), statusBar,
                            {.tone = TextTone::secondary, .selectable = true});
    statusTag_ = makeLabel(QString(), AppFonts::caption(), statusBar, {.tone = TextTone::placeholder});
    statusCopy_ = new QPushButton(statusBar);
    statusCopy_->setAutoDefault(false);
    statusSecond_ = new QPushButton(statusBar);
    statusSecond_->setAutoDefault(false);
    connect(statusCopy_, &QPushButton::clicked, this, [this] {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (rulerMode_ == PixelRulerMode::area) {
            if (!measurement_) return;
            clipboard->clear();
            clipboard->setText(pixelRegionText(*measurement_));
            FeedbackHUD::showSuccess(imageText(ImageUIKey::ruler_copied));
        } else if (ruler_) {
            clipboard->clear();
            clipboard->setText(ruler_->text());
            FeedbackHUD::showSuccess(imageText(ImageUIKey::shared_capture_ruler_copied));
        }
    });
    connect(statusSecond_, &QPushButton::clicked, this, [this] {
        if (rulerMode_ == PixelRulerMode::area) {
            measurement_.reset();
            refresh();
        } else {
            resetRuler();
        }
    });
    statusRow->addWidget(exportHint_);
    statusRow->addWidget(statusText_);
    statusRow->addWidget(statusTag_);
    statusRow->addStretch(1);
    statusRow->addWidget(statusCopy_);
    statusRow->addWidget(statusSecond_);
    column->addWidget(statusBar);
    body->addLayout(column, 1);

    // The export column.
    exportColumn_ = new QWidget(this);
    exportColumn_->setFixedWidth(265 + 1);
    auto *exportFrame = new QHBoxLayout(exportColumn_);
    exportFrame->setContentsMargins(0, 0, 0, 0);
    exportFrame->setSpacing(0);
    exportFrame->addWidget(divider(exportColumn_, true));
    auto *exportInner = new QWidget(exportColumn_);
    exportFrame->addWidget(exportInner, 1);
    auto *ex = new QVBoxLayout(exportInner);
    ex->setContentsMargins(18, 18, 18, 18);
    ex->setSpacing(16);
    ex->addWidget(makeLabel(imageText(ImageUIKey::export_copy), AppFonts::emphasis(), exportInner));
    ex->addWidget(makeLabel(imageText(ImageUIKey::export_preserve), AppFonts::caption(), exportInner,
                            {.tone = TextTone::secondary, .wraps = true}));
    auto *formatRow = new QHBoxLayout;
    formatRow->addWidget(makeLabel(imageText(ImageUIKey::export_formatLabel), AppFonts::body(), exportInner));
    format_ = new QComboBox(exportInner);
    format_->setObjectName(QStringLiteral("tools.export.format"));
    for (ImageExportFormat f : ImageExportFormats::available())
        format_->addItem(ImageExportFormats::rawValue(f), int(f));
    connect(format_, &QComboBox::activated, this,
            [this](int index) { exporter_->setFormat(ImageExportFormat(format_->itemData(index).toInt())); });
    formatRow->addWidget(format_, 1);
    ex->addLayout(formatRow);
    // A format missing from the list says why, instead of leaving silently.
    if (const QString heic = HEICCodec::unavailableReason(); !heic.isEmpty()) {
        QLabel *note = makeLabel(heic, AppFonts::caption(), exportInner, {.tone = TextTone::secondary, .wraps = true});
        note->setObjectName(QStringLiteral("tools.export.formatNote"));
        ex->addWidget(note);
    }
    ex->addWidget(divider(exportInner));
    auto *dims = new QHBoxLayout;
    dims->addWidget(makeLabel(imageText(ImageUIKey::export_dimensions), AppFonts::body(), exportInner));
    dims->addStretch(1);
    lock_ = new QCheckBox(imageText(ImageUIKey::export_lockRatio), exportInner);
    lock_->setFont(AppFonts::body());
    connect(lock_, &QCheckBox::toggled, this, [this](bool on) {
        exporter_->setLocked(on);
        if (on) exporter_->widthChanged(exporter_->width());
    });
    dims->addWidget(lock_);
    ex->addLayout(dims);
    auto *fields = new QHBoxLayout;
    fields->setSpacing(8);
    const auto sideField = [&](ImageUIKey label, QLineEdit *&edit, const char *name) {
        auto *box = new QVBoxLayout;
        box->setSpacing(5);
        box->addWidget(makeLabel(imageText(label) + QStringLiteral(" / px"), AppFonts::caption(), exportInner,
                                 {.tone = TextTone::secondary}));
        edit = new QLineEdit(exportInner);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setPlaceholderText(imageText(label));
        edit->setFont(tabularFont(AppFonts::body()));
        edit->setAccessibleName(imageText(ImageUIKey::ruler_pixels) + imageText(label));
        box->addWidget(edit);
        fields->addLayout(box, 1);
    };
    sideField(ImageUIKey::export_width, width_, "tools.export.width");
    fields->addWidget(makeLabel(QStringLiteral("×"), AppFonts::body(), exportInner, {.tone = TextTone::secondary}), 0,
                      Qt::AlignBottom);
    sideField(ImageUIKey::export_height, height_, "tools.export.height");
    connect(width_, &QLineEdit::textEdited, this, [this](const QString &t) { exporter_->widthChanged(t); });
    connect(height_, &QLineEdit::textEdited, this, [this](const QString &t) { exporter_->heightChanged(t); });
    ex->addLayout(fields);
    auto *presets = new QHBoxLayout;
    presets->setSpacing(8);
    if (session_.exportOriginal) {
        presetOriginal_ = new QPushButton(imageText(ImageUIKey::export_sourcePNG), exportInner);
        connect(presetOriginal_, &QPushButton::clicked, this, [this] {
            auto exportOriginal = session_.exportOriginal;
            reject();
            exportOriginal();
        });
    } else {
        presetOriginal_ = new QPushButton(imageText(ImageUIKey::export_originalSize), exportInner);
        presetOriginal_->setToolTip(imageText(ImageUIKey::export_sourcePixels));
        connect(presetOriginal_, &QPushButton::clicked, this, [this] { exporter_->applyScale(1.0); });
    }
    presetOriginal_->setAutoDefault(false);
    // On a line of its own: beside the percentages its title is cut in this column.
    ex->addWidget(presetOriginal_, 0, Qt::AlignLeft);
    for (double factor : {0.75, 0.5}) {
        auto *b = new QPushButton(ImageBoardViewport::percentLabel(factor), exportInner);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, factor] { exporter_->applyScale(factor); });
        presets->addWidget(b);
    }
    ex->addLayout(presets);
    if (session_.originalPixelSize)
        ex->addWidget(makeLabel(
            imageText(ImageUIKey::export_largePreview, {QString::number(session_.originalPixelSize->width()),
                                                        QString::number(session_.originalPixelSize->height())}),
            AppFonts::caption(), exportInner, {.tone = TextTone::secondary, .wraps = true}));
    lossyBlock_ = new QWidget(exportInner);
    auto *lossy = new QVBoxLayout(lossyBlock_);
    lossy->setContentsMargins(0, 0, 0, 0);
    lossy->setSpacing(8);
    lossy->addWidget(divider(lossyBlock_));
    auto *qualityRow = new QHBoxLayout;
    qualityRow->addWidget(makeLabel(imageText(ImageUIKey::export_quality), AppFonts::body(), lossyBlock_));
    qualityRow->addStretch(1);
    qualityValue_ = makeLabel(QString(), tabularFont(AppFonts::body()), lossyBlock_);
    qualityRow->addWidget(qualityValue_);
    lossy->addLayout(qualityRow);
    quality_ = new QSlider(Qt::Horizontal, lossyBlock_);
    quality_->setRange(2, 20); // steps of 0.05 from 0.1 to 1.0
    quality_->setAccessibleName(imageText(ImageUIKey::export_compressionQuality));
    connect(quality_, &QSlider::valueChanged, this, [this](int v) {
        if (std::abs(v * 0.05 - exporter_->quality()) > 1e-9) exporter_->setQuality(v * 0.05);
    });
    lossy->addWidget(quality_);
    auto *fillRow = new QHBoxLayout;
    fillRow->addWidget(makeLabel(imageText(ImageUIKey::export_transparencyFill), AppFonts::body(), lossyBlock_));
    fill_ = new QComboBox(lossyBlock_);
    fill_->addItem(imageText(ImageUIKey::shared_capture_color_white), false);
    fill_->addItem(imageText(ImageUIKey::shared_capture_color_black), true);
    connect(fill_, &QComboBox::activated, this, [this](int index) { exporter_->setDarkBackground(index == 1); });
    fillRow->addWidget(fill_, 1);
    lossy->addLayout(fillRow);
    lossy->addWidget(makeLabel(imageText(ImageUIKey::export_solidHint), AppFonts::caption(), lossyBlock_,
                               {.tone = TextTone::secondary, .wraps = true}));
    ex->addWidget(lossyBlock_);
    pngHint_ = makeLabel(imageText(ImageUIKey::export_pngHint), AppFonts::caption(), exportInner,
                         {.tone = TextTone::secondary, .wraps = true});
    ex->addWidget(pngHint_);
    auto *quick = new QPushButton(imageText(ImageUIKey::export_quickCompress), exportInner);
    quick->setAutoDefault(false);
    connect(quick, &QPushButton::clicked, this, [this] {
        if (format_->findData(int(ImageExportFormat::jpeg)) < 0) return;
        exporter_->setFormat(ImageExportFormat::jpeg);
        exporter_->setQuality(0.75);
        exporter_->scheduleEncode();
    });
    quick->setEnabled(format_->findData(int(ImageExportFormat::jpeg)) >= 0);
    ex->addWidget(quick, 0, Qt::AlignLeft);
    ex->addStretch(1);
    encodingRow_ = new QWidget(exportInner);
    auto *encodingLayout = new QHBoxLayout(encodingRow_);
    encodingLayout->setContentsMargins(0, 0, 0, 0);
    auto *spinner = new QProgressBar(encodingRow_);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(40, 6);
    encodingLayout->addWidget(spinner);
    encodingLayout->addWidget(makeLabel(imageText(ImageUIKey::export_generating), AppFonts::body(), encodingRow_));
    encodingLayout->addStretch(1);
    ex->addWidget(encodingRow_);
    QFont big = tabularFont(AppFonts::sectionTitle());
    encodedSize_ = makeLabel(QString(), big, exportInner);
    encodedSize_->setObjectName(QStringLiteral("tools.export.size"));
    ex->addWidget(encodedSize_);
    comparison_ = makeLabel(QString(), AppFonts::caption(), exportInner, {.tone = TextTone::secondary, .wraps = true});
    ex->addWidget(comparison_);
    exportStatus_ = makeLabel(QString(), AppFonts::caption(), exportInner,
                              {.tone = TextTone::secondary, .wraps = true, .selectable = true});
    ex->addWidget(exportStatus_);
    save_ = new QPushButton(exportInner);
    save_->setObjectName(QStringLiteral("tools.export.save"));
    save_->setDefault(true);
    connect(save_, &QPushButton::clicked, this, [this] { exporter_->save(); });
    ex->addWidget(save_);
    body->addWidget(exportColumn_);

    connect(exporter_, &ImageExportModel::changed, this, &ImageToolsView::refreshExport);
    connect(exporter_, &ImageExportModel::savingChanged, this, [this](bool saving) {
        if (savingChanged_) savingChanged_(saving);
        refresh();
    });
    refresh();
    takeWheelOnlyWhenFocused(this);
    if (tab_ == ImageToolTab::exportTab) exporter_->scheduleEncode();
}

ImageToolsView::~ImageToolsView() {
    finish();
    // The view reads the model: it goes first.
    delete translation_;
}

void ImageToolsView::setTab(ImageToolTab tab) {
    if (tab == tab_) return;
    tab_ = tab;
    viewport_ = ImageBoardViewport::fit();
    if (tab == ImageToolTab::exportTab)
        if (const auto measured = measurementImage()) exporter_->replaceImage(*measured);
    if (QAbstractButton *b = tabs_->button(int(tab))) b->setChecked(true);
    refresh();
}

void ImageToolsView::resetRuler() {
    ruler_.reset();
    rulerLocked_ = false;
    rulerReset_ = QUuid::createUuid();
    measurement_.reset();
    refresh();
}

void ImageToolsView::record(const std::vector<PixelRulerReading> &old) {
    past_.push_back(old);
    if (int(past_.size()) > kHistoryLimit) past_.erase(past_.begin());
    future_.clear();
}

void ImageToolsView::commitRuler(const PixelRulerReading &r) {
    if (!retainedRulers_.empty() && retainedRulers_.back().start == r.start && retainedRulers_.back().end == r.end)
        return;
    if (int(retainedRulers_.size()) >= kMaxRulers) return;
    const std::vector<PixelRulerReading> old = retainedRulers_;
    retainedRulers_.push_back(r);
    record(old);
    refresh();
}

void ImageToolsView::stepRulerHistory(bool redo) {
    auto &from = redo ? future_ : past_;
    auto &to = redo ? past_ : future_;
    if (from.empty()) return;
    std::vector<PixelRulerReading> version = std::move(from.back());
    from.pop_back();
    to.push_back(retainedRulers_);
    retainedRulers_ = std::move(version);
    resetRuler();
}

void ImageToolsView::deleteLastRuler() {
    if (!retainedRulers_.empty()) {
        const std::vector<PixelRulerReading> old = retainedRulers_;
        retainedRulers_.pop_back();
        record(old);
    }
    resetRuler();
}

void ImageToolsView::setRulerMode(PixelRulerMode mode) {
    rulerMode_ = mode;
    resetRuler();
}

std::optional<QImage> ImageToolsView::measurementImage() const {
    const QImage &source = session_.image;
    if (source.isNull()) return std::nullopt;
    const QSizeF pixels(source.width(), source.height());
    const QSizeF logical = session_.logicalSize.value_or(pixels);
    if (retainedRulers_.empty()) return source.copy();
    const QSizeF perPoint(pixels.width() / logical.width(), pixels.height() / logical.height());
    std::vector<PaintItemRef> items;
    for (const PixelRulerReading &r : retainedRulers_) {
        const QPointF a(r.start.x() / perPoint.width(), r.start.y() / perPoint.height());
        const QPointF b(r.end.x() / perPoint.width(), r.end.y() / perPoint.height());
        auto item = std::make_shared<PaintItem>(PaintKind::line, QColor(255, 59, 48), a, 0.5);
        item->points = {a, b};
        item->measurement = PixelRulerMark{perPoint};
        items.push_back(item);
    }
    return renderAnnotations(source, items, nullptr, logical);
}

QImage ImageToolsView::shownImage() const {
    if (tab_ == ImageToolTab::measure) return session_.image;
    if (showOriginal_) return exporter_->image();
    return exporter_->result() ? exporter_->result()->image : exporter_->image();
}

QString ImageToolsView::sizeLabel() const {
    const bool preview = tab_ != ImageToolTab::measure && !showOriginal_ && exporter_->result();
    const QImage shown = shownImage();
    return imageText(preview ? ImageUIKey::export_preview : ImageUIKey::export_original) + QStringLiteral(" · ") +
           QString::number(shown.width()) + QStringLiteral(" × ") + QString::number(shown.height()) +
           QStringLiteral(" px");
}

void ImageToolsView::applyCanvas() {
    ImagePreviewInputs in;
    in.image = shownImage();
    in.viewport = viewport_;
    in.viewportChanged = [this](const ImageBoardViewport &v) {
        viewport_ = v;
        refresh();
    };
    const bool measuring = tab_ == ImageToolTab::measure;
    in.measuring = measuring;
    in.measurement = measurement_;
    in.measured = [this](const std::optional<QRectF> &m) {
        measurement_ = m;
        refresh();
    };
    in.rulerMode = rulerMode_;
    in.ruler = ruler_;
    in.rulerChanged = [this](const std::optional<PixelRulerReading> &r, bool locked) {
        ruler_ = r;
        rulerLocked_ = locked;
        refresh();
    };
    in.rulerModeChanged = [this](PixelRulerMode mode) {
        rulerMode_ = mode;
        refresh();
    };
    if (measuring) in.retainedRulers = retainedRulers_;
    in.rulerCommitted = [this](const PixelRulerReading &r) { commitRuler(r); };
    in.rulerUndo = [this](bool redo) { stepRulerHistory(redo); };
    in.rulerDelete = [this] { deleteLastRuler(); };
    in.rulerReset = rulerReset_;
    in.previous = [] {};
    in.next = [] {};
    in.close = [] {};
    canvas_->apply(in);
}

void ImageToolsView::refresh() {
    pages_->setCurrentIndex(tab_ == ImageToolTab::translate ? 1 : 0);
    const bool measuring = tab_ == ImageToolTab::measure;
    const bool saving = exporter_->saving();
    for (QAbstractButton *b : tabs_->buttons()) b->setEnabled(!saving);
    done_->setEnabled(!saving);
    size_->setText(sizeLabel());
    modeBar_->setVisible(measuring);
    if (QAbstractButton *b = modes_->button(int(rulerMode_))) b->setChecked(true);
    original_->setVisible(!measuring);
    zoom_->setText(viewport_.label());
    measureBar_->setVisible(measuring);
    undo_->setEnabled(!past_.empty());
    redo_->setEnabled(!future_.empty());
    count_->setText(imageText(ImageUIKey::ruler_retainedCount, {QString::number(retainedRulers_.size())}));
    copyAll_->setEnabled(!retainedRulers_.empty());
    exportAll_->setEnabled(!retainedRulers_.empty());
    exportColumn_->setVisible(!measuring);
    exportColumn_->setEnabled(!saving);

    // Status bar.
    exportHint_->setVisible(!measuring);
    bool reading = false;
    if (measuring) {
        if (rulerMode_ != PixelRulerMode::area) {
            if (ruler_) {
                reading = true;
                statusText_->setText(ruler_->text());
                statusTag_->setText(imageText(rulerLocked_               ? ImageUIKey::ruler_kept
                                              : ruler_->reachesImageEdge ? ImageUIKey::ruler_edges
                                                                         : ImageUIKey::ruler_automatic));
                statusCopy_->setText(imageText(ImageUIKey::ruler_copyShortcut));
                statusSecond_->setText(imageText(ImageUIKey::ruler_restart));
            } else {
                statusText_->setText(imageText(ImageUIKey::ruler_freeHint));
            }
        } else if (measurement_ && measurement_->width() > 0 && measurement_->height() > 0) {
            reading = true;
            statusText_->setText(pixelRegionText(*measurement_));
            statusTag_->clear();
            statusCopy_->setText(imageText(ImageUIKey::ruler_copySize));
            statusSecond_->setText(imageText(ImageUIKey::ruler_clear));
        } else {
            statusText_->setText(imageText(ImageUIKey::ruler_regionHint));
        }
    }
    statusText_->setVisible(measuring);
    statusTag_->setVisible(reading && rulerMode_ != PixelRulerMode::area);
    statusCopy_->setVisible(reading);
    statusSecond_->setVisible(reading);
    refreshExport();
}

void ImageToolsView::refreshExport() {
    ImageExportModel &m = *exporter_;
    if (!width_->hasFocus() || width_->text() != m.width()) width_->setText(m.width());
    if (!height_->hasFocus() || height_->text() != m.height()) height_->setText(m.height());
    lock_->blockSignals(true);
    lock_->setChecked(m.locked());
    lock_->blockSignals(false);
    format_->setCurrentIndex(format_->findData(int(m.format())));
    const bool lossy = ImageExportFormats::isLossy(m.format());
    lossyBlock_->setVisible(lossy);
    pngHint_->setVisible(!lossy);
    qualityValue_->setText(QString::number(qint64(std::floor(m.quality() * 100 + 1e-9))) + QStringLiteral("%"));
    quality_->blockSignals(true);
    quality_->setValue(int(std::lround(m.quality() / 0.05)));
    quality_->blockSignals(false);
    fill_->setCurrentIndex(m.darkBackground() ? 1 : 0);
    encodingRow_->setVisible(m.encoding());
    encodedSize_->setVisible(bool(m.result()));
    comparison_->setVisible(false);
    if (m.result()) {
        const qint64 c = m.result()->data.size();
        encodedSize_->setText(L10n::bytes(c));
        if (m.baselineBytes() && *m.baselineBytes() > 0) {
            const qint64 b = *m.baselineBytes();
            const double p = (1 - double(c) / double(b)) * 100;
            const QString first = imageText(ImageUIKey::export_baseline, {L10n::bytes(b)});
            const QString second = p >= 0 ? imageText(ImageUIKey::export_reduction, {QString::number(qint64(p))})
                                          : imageText(ImageUIKey::export_increase);
            comparison_->setText(first + QStringLiteral(" · ") + second);
            comparison_->setVisible(true);
        }
    }
    exportStatus_->setVisible(!m.status().isEmpty());
    exportStatus_->setText(m.status());
    save_->setText(m.saving() ? imageText(ImageUIKey::export_progress)
                              : imageText(ImageUIKey::shared_vault_export_copyMenu));
    save_->setIcon(m.saving()
                       ? symbolIcon(QStringLiteral("square.and.arrow.down"), palette().color(QPalette::ButtonText))
                       : QIcon());
    save_->setEnabled(m.canSave());
    size_->setText(sizeLabel());
    applyCanvas();
}

void ImageToolsView::finish() {
    if (finished_) return;
    finished_ = true;
    if (session_.retainMeasurements) session_.retainMeasurements(retainedRulers_);
    exporter_->cancel();
    translator_->cancel();
}

void ImageToolsView::reject() {
    if (exporter_->saving()) return; // a running save keeps the sheet open
    finish();
    QDialog::reject();
}

void ImageToolsView::closeEvent(QCloseEvent *event) {
    if (exporter_->saving()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace tessaron
