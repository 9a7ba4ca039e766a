#include "image/board/collage_controls.h"

#include "image/image_editor/image_editor_selection.h"
#include "image/image_editor/image_editor_export.h"
#include "image/window/focused_wheel.h"
#include "image/board/board_text.h"
#include "image/board/collage_appearance_controls.h"
#include "image/board/collage_kinds.h"
#include "image/board/poster_text.h"
#include "image/board/step_guide_ai_view.h"
#include "image/board/step_guide_session.h"
#include "image/document/image_annotation.h"
#include "image/document/image_project_coding.h"
#include "image/image_editor/image_editor_model.h"
#include "image/render/image_composition.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "appearance/theme.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tessaron {

namespace {

const PosterStyle kPosterTiles[] = {PosterStyle::magazine, PosterStyle::travel, PosterStyle::artbook,
                                    PosterStyle::minimal};

QString text(ImageUIKey key) {
    return L10n::image(key);
}

QColor accent() {
    return WorkspaceTheme::current(ThemeColor::accent);
}

QToolButton *tab(const QString &title, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setText(title);
    b->setCheckable(true);
    b->setAutoRaise(true);
    b->setFont(AppFonts::points(12));
    b->setFixedHeight(28);
    b->setStyleSheet(
        QStringLiteral("QToolButton { padding: 0 9px; border: none; border-radius: 5px; }"
                       "QToolButton:checked { color: %1; background: %2; }")
            .arg(accent().name(),
                 QStringLiteral("rgba(%1,%2,%3,26)").arg(accent().red()).arg(accent().green()).arg(accent().blue())));
    return b;
}

QScrollArea *strip(QWidget *content, int height, QWidget *parent) {
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFixedHeight(height);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return scroll;
}

} // namespace

CollageControls::CollageControls(ImageEditorModel *model, AIClientSource ai, QWidget *parent)
    : QWidget(parent), model_(model), ai_(std::move(ai)) {
    setObjectName(QStringLiteral("image.collage.bar"));
    setAutoFillBackground(true);
    build();
    connect(model_, &ImageEditorModel::documentChanged, this, &CollageControls::refresh);
    connect(&model_->selection(), &ImageEditorSelection::changed, this, &CollageControls::refresh);
    connect(model_, &ImageEditorModel::busyChanged, this, &CollageControls::refresh);
    connect(model_, &ImageEditorModel::thumbnailsChanged, this, [this] {
        tilesKey_.clear();
        refresh();
    });
    refresh();
}

ImageDocument CollageControls::withTemplate(ImageDocument d, CollageTemplate templ) {
    d.collageTemplate = templ;
    if (d.collageTracks) d.collageTracks = CollageTracks{};
    return d;
}

QImage CollageControls::tilePreview(const ImageDocument &d, const QSizeF &size, double dpr,
                                    const QHash<QUuid, QImage> &thumbnails) {
    QImage out((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(dpr);
    out.fill(Qt::transparent);
    ImageLayout layout;
    try {
        layout = ImageComposition::layout(d);
    } catch (const std::exception &) {
        return out; // background and border only
    }
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double cw = layout.size.width(), ch = layout.size.height();
    const double s = std::min((size.width() - 8) / cw, (size.height() - 8) / ch);
    p.translate((size.width() - cw * s) / 2, (size.height() - ch * s) / 2);
    p.scale(s, s);
    p.fillRect(QRectF(0, 0, cw, ch), ImageInks::color(d.appearance.background));
    const bool styleTile = !thumbnails.isEmpty();
    for (size_t i = 0; i < layout.pieces.size() && i < d.pieces.size(); ++i) {
        const QRectF f = layout.pieces[i].image;
        const ImagePiece &piece = d.pieces[i];
        const QImage thumb = thumbnails.value(piece.id);
        if (styleTile && !thumb.isNull()) {
            p.save();
            const double r = ImageComposition::cornerRadius(d, f);
            QPainterPath clip;
            clip.addRoundedRect(f, r, r);
            p.setClipPath(clip, Qt::IntersectClip);
            const QSizeF S = CompositionLayout::sourceSize(piece);
            QRectF drawn;
            if (piece.fitsImageInFrame.value_or(false)) {
                const double k = std::min(f.width() / S.width(), f.height() / S.height());
                drawn = QRectF(QPointF(), S * k);
                drawn.moveCenter(f.center());
            } else {
                double z = piece.imageZoom.value_or(1);
                if (!std::isfinite(z) || z < 1) z = 1;
                z = std::min(z, 5.0);
                const QPointF pos = piece.imagePosition.value_or(QPointF(0.5, 0.5));
                const double k = std::max(f.width() / S.width(), f.height() / S.height()) * z;
                drawn = QRectF(f.left() - pos.x() * (S.width() * k - f.width()),
                               f.top() - pos.y() * (S.height() * k - f.height()), S.width() * k, S.height() * k);
            }
            p.drawImage(drawn, thumb);
            p.restore();
            continue;
        }
        QColor grey(142, 142, 147);
        grey.setAlphaF(i == 0 ? 0.65f : 0.40f);
        p.fillRect(f, grey);
        if (f.width() * s >= 12 && f.height() * s >= 12) {
            QFont font = AppFonts::points(8 / s, QFont::Medium);
            p.setFont(font);
            p.setPen(Qt::white);
            p.drawText(f, Qt::AlignCenter, QLocale().toString(qlonglong(i + 1)));
        }
    }
    if (layout.title) {
        const QRectF T = *layout.title;
        const QColor ink = ImageInks::contrastingTextColor(d.appearance.background);
        if (d.posterText && d.posterStyle && CollageKinds::usesLargeTitle(*d.posterStyle))
            PosterTextDrawing::draw(p, *d.posterText, *d.posterStyle, ink, T);
        else
            p.fillRect(QRectF(T.left() + 12, T.center().y(), T.width() * 0.5, 2 / s), ink);
    }
    return out;
}

QToolButton *CollageControls::tile(const QString &title) {
    auto *b = new QToolButton(this);
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setAutoRaise(true);
    b->setCheckable(true);
    b->setToolTip(title);
    b->setAccessibleName(title);
    b->setFont(AppFonts::points(12));
    // The whole title shows: a tile grows with its text.
    b->setText(title);
    b->setMinimumWidth(std::max(78, QFontMetrics(b->font()).horizontalAdvance(title) + 14));
    return b;
}

void CollageControls::build() {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(6);

    auto *rowBox = new QWidget(this);
    auto *row = new QHBoxLayout(rowBox);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(12);
    rowBox->setFixedHeight(30);
    column->addWidget(rowBox);

    auto *tabs = new QWidget(rowBox);
    auto *tabRow = new QHBoxLayout(tabs);
    tabRow->setContentsMargins(0, 0, 0, 0);
    tabRow->setSpacing(4);
    modes_ = new QButtonGroup(this);
    modes_->setExclusive(false);
    for (CollageMode mode : ImageEnums::allCases<CollageMode>()) {
        QToolButton *b = tab(CollageKinds::title(mode), tabs);
        b->setObjectName(QStringLiteral("image.collage.mode.") + ImageEnums::rawValue(mode));
        modes_->addButton(b, int(mode));
        tabRow->addWidget(b);
    }
    connect(modes_, &QButtonGroup::idClicked, this, [this](int id) {
        model_->setCollageMode(CollageMode(id));
        refresh(); // the clicked tab's own check state follows the document
    });
    row->addWidget(tabs);

    zoomGroup_ = new QWidget(rowBox);
    zoomGroup_->setToolTip(text(ImageUIKey::photo_zoomHint));
    auto *zoomRow = new QHBoxLayout(zoomGroup_);
    zoomRow->setContentsMargins(0, 0, 0, 0);
    zoomRow->setSpacing(5);
    zoom_ = new QSlider(Qt::Horizontal, zoomGroup_);
    zoom_->setRange(100, 500);
    zoom_->setFixedWidth(72);
    zoom_->setAccessibleName(text(ImageUIKey::photo_zoom));
    zoomValue_ = makeLabel(QString(), AppFonts::points(12, QFont::Normal, true), zoomGroup_);
    zoomValue_->setFixedWidth(40);
    zoomValue_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto *reset = new QToolButton(zoomGroup_);
    reset->setText(QStringLiteral("↺"));
    reset->setAutoRaise(true);
    reset->setToolTip(text(ImageUIKey::photo_reset));
    reset->setAccessibleName(text(ImageUIKey::photo_reset));
    zoomRow->addWidget(zoom_);
    zoomRow->addWidget(zoomValue_);
    zoomRow->addWidget(reset);
    connect(zoom_, &QSlider::sliderPressed, this, [this] { model_->beginPositionDrag(); });
    connect(zoom_, &QSlider::sliderReleased, this, [this] { model_->endPositionDrag(false); });
    connect(zoom_, &QSlider::valueChanged, this, [this](int v) {
        if (!refreshing_) model_->zoomImage(v / 100.0, QPointF(0.5, 0.5));
    });
    connect(reset, &QToolButton::clicked, this, [this] { model_->resetImageFraming(); });
    row->addWidget(zoomGroup_);

    framing_ = new QComboBox(rowBox);
    framing_->setToolTip(text(ImageUIKey::layout_linkedHint));
    framing_->setAccessibleName(text(ImageUIKey::layout_framing));
    framing_->addItem(text(ImageUIKey::layout_aligned), true);
    framing_->addItem(QString(), false);
    // Its second title is set on each refresh: the list keeps room for the longer one.
    framing_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(framing_, &QComboBox::activated, this,
            [this](int index) { model_->setLinkedCollage(framing_->itemData(index).toBool()); });
    row->addWidget(framing_);

    appearance_ = new QToolButton(rowBox);
    appearance_->setObjectName(QStringLiteral("image.collage.settings"));
    appearance_->setCheckable(true);
    appearance_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(appearance_, &QToolButton::clicked, this, [this] {
        // The appearance panel as a popover under its button.
        auto *popover = new QFrame(this, Qt::Popup);
        popover->setAttribute(Qt::WA_DeleteOnClose);
        popover->setFrameShape(QFrame::StyledPanel);
        popover->setAutoFillBackground(true);
        auto *box = new QVBoxLayout(popover);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(new CollageAppearanceControls(model_, popover));
        popover->adjustSize();
        const QPoint below = appearance_->mapToGlobal(QPoint(0, 0));
        popover->move(below.x(), below.y() - popover->sizeHint().height() - 4);
        connect(popover, &QObject::destroyed, this, [this] {
            if (appearance_) appearance_->setChecked(false);
        });
        appearance_->setChecked(true);
        popover->show();
    });
    row->addWidget(appearance_);

    auto *ratioLabel = makeLabel(text(ImageUIKey::canvas_ratio), AppFonts::points(12), rowBox);
    ratio_ = new QComboBox(rowBox);
    for (const QString &r : imageRatioTexts())
        ratio_->addItem(r == QStringLiteral("自动") ? text(ImageUIKey::canvas_automatic) : r, r);
    ratio_->setProperty("label", QVariant::fromValue<QObject *>(ratioLabel));
    connect(ratio_, &QComboBox::activated, this, [this](int index) {
        model_->setAspectRatio(ratio_->itemData(index).toString());
        model_->setBoardViewport(ImageBoardViewport::fit());
    });
    row->addWidget(ratioLabel);
    row->addWidget(ratio_);
    row->addStretch(1);

    second_ = new QStackedWidget(this);
    column->addWidget(second_);

    templates_ = new QWidget;
    auto *templateRow = new QHBoxLayout(templates_);
    templateRow->setContentsMargins(12, 0, 12, 0);
    templateRow->setSpacing(8);
    for (CollageTemplate t : ImageEnums::allCases<CollageTemplate>()) {
        QToolButton *b = tile(CollageKinds::title(t));
        b->setObjectName(QStringLiteral("image.collage.template.") + ImageEnums::rawValue(t));
        connect(b, &QToolButton::clicked, this, [this, t] {
            model_->setCollageTemplate(t);
            model_->setBoardViewport(ImageBoardViewport::fit());
            refresh();
        });
        templateTiles_.push_back(b);
        templateRow->addWidget(b);
    }
    templateRow->addStretch(1);
    second_->addWidget(strip(templates_, 76, second_));

    posters_ = new QWidget;
    auto *posterRow = new QHBoxLayout(posters_);
    posterRow->setContentsMargins(12, 0, 12, 0);
    posterRow->setSpacing(8);
    for (PosterStyle style : kPosterTiles) {
        QToolButton *b = tile(CollageKinds::title(style));
        b->setObjectName(QStringLiteral("image.collage.poster.") + ImageEnums::rawValue(style));
        connect(b, &QToolButton::clicked, this, [this, style] {
            model_->applyPosterStyle(style);
            model_->setBoardViewport(ImageBoardViewport::fit());
            refresh();
        });
        posterTiles_.push_back(b);
        posterRow->addWidget(b);
    }
    posterRow->addStretch(1);
    second_->addWidget(strip(posters_, 92, second_));

    auto segmented = [this](QButtonGroup *&group, const std::vector<std::pair<QString, int>> &choices, int width,
                            const QString &label) {
        auto *box = new QWidget;
        auto *line = new QHBoxLayout(box);
        line->setContentsMargins(12, 0, 12, 0);
        line->setSpacing(0);
        group = new QButtonGroup(this);
        auto *inner = new QWidget(box);
        inner->setAccessibleName(label);
        inner->setMaximumWidth(width);
        auto *innerRow = new QHBoxLayout(inner);
        innerRow->setContentsMargins(0, 0, 0, 0);
        innerRow->setSpacing(2);
        for (const auto &[title, id] : choices) {
            auto *b = new QPushButton(title, inner);
            b->setCheckable(true);
            group->addButton(b, id);
            innerRow->addWidget(b);
        }
        line->addWidget(inner);
        line->addSpacing(12);
        line->addStretch(1);
        return box;
    };
    std::vector<std::pair<QString, int>> layouts;
    for (StepGuideLayout l : ImageEnums::allCases<StepGuideLayout>())
        layouts.emplace_back(CollageKinds::title(l), int(l));
    stepsRow_ = segmented(stepLayouts_, layouts, 360, text(ImageUIKey::guide_title));
    // The guide's two exports beside its layouts.
    auto *stepsLine = static_cast<QHBoxLayout *>(stepsRow_->layout());
    auto *html = new QPushButton(text(ImageUIKey::guide_html), stepsRow_);
    html->setObjectName(QStringLiteral("image.guide.html"));
    auto *knowledge = new QPushButton(text(ImageUIKey::guide_knowledge), stepsRow_);
    knowledge->setObjectName(QStringLiteral("image.guide.knowledge"));
    stepsLine->insertWidget(stepsLine->count() - 1, html);
    stepsLine->insertWidget(stepsLine->count() - 1, knowledge);
    auto *scan = new QPushButton(text(ImageUIKey::guide_ocr), stepsRow_);
    scan->setObjectName(QStringLiteral("image.guide.ocr"));
    stepsLine->insertWidget(stepsLine->count() - 1, scan);
    connect(scan, &QPushButton::clicked, this, [this] { model_->recognizeStepText(); });
    auto *ai = new QPushButton(text(ImageUIKey::guide_ai), stepsRow_);
    ai->setObjectName(QStringLiteral("image.guide.ai"));
    stepsLine->insertWidget(stepsLine->count() - 1, ai);
    connect(ai, &QPushButton::clicked, this, [this] {
        // One session per use, on the document as it is now.
        model_->endTitleEditing();
        auto session =
            std::make_shared<StepGuideSession>(model_->document(), model_->images(), ai_.settings(), model_->ocr());
        auto *sheet = new StepGuideAIView(session, model_, window());
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->open();
    });
    connect(html, &QPushButton::clicked, this, [this] { model_->exporter().exportGuide(false); });
    connect(knowledge, &QPushButton::clicked, this, [this] { model_->exporter().exportGuide(true); });
    guideExports_ = {html, knowledge, scan, ai};
    connect(stepLayouts_, &QButtonGroup::idClicked, this,
            [this](int id) { model_->setStepLayout(StepGuideLayout(id)); });
    second_->addWidget(stepsRow_);
    stitchRow_ = segmented(stitch_,
                           {{text(ImageUIKey::stitch_vertical), int(ImageArrangement::vertical)},
                            {text(ImageUIKey::stitch_horizontal), int(ImageArrangement::horizontal)}},
                           220, text(ImageUIKey::stitch_direction));
    stitch_->setExclusive(false);
    connect(stitch_, &QButtonGroup::idClicked, this, [this](int id) {
        model_->setArrangement(ImageArrangement(id));
        model_->setBoardViewport(ImageBoardViewport::fit());
        refresh();
    });
    second_->addWidget(stitchRow_);
    takeWheelOnlyWhenFocused(this);
}

void CollageControls::refreshTiles() {
    const ImageDocument &d = model_->document();
    const double dpr = devicePixelRatioF();
    // Tiles are drawn from the document with their value applied; only redrawn when it changed.
    ImageDocument keyed = d;
    keyed.collageTemplate.reset();
    keyed.title.clear();
    const QString key = QString::fromLatin1(ImageProjectCoding::encode(keyed).toBase64()) + QString::number(dpr);
    if (key == tilesKey_) return;
    tilesKey_ = key;
    for (size_t i = 0; i < templateTiles_.size(); ++i) {
        const CollageTemplate t = ImageEnums::allCases<CollageTemplate>()[i];
        const QImage preview = tilePreview(withTemplate(d, t), QSizeF(58, 42), dpr, {});
        templateTiles_[i]->setIcon(QIcon(QPixmap::fromImage(preview)));
        templateTiles_[i]->setIconSize(QSize(58, 42));
    }
    for (size_t i = 0; i < posterTiles_.size(); ++i) {
        ImageDocument copy = d;
        CollageKinds::applyPosterStyle(copy, kPosterTiles[i]);
        const QImage preview = tilePreview(copy, QSizeF(58, 58), dpr, model_->thumbnails());
        posterTiles_[i]->setIcon(QIcon(QPixmap::fromImage(preview)));
        posterTiles_[i]->setIconSize(QSize(58, 58));
    }
}

void CollageControls::refresh() {
    refreshing_ = true;
    const ImageDocument &d = model_->document();
    const CollageMode mode = d.collageMode.value_or(CollageMode::free);
    for (QAbstractButton *b : modes_->buttons()) {
        const bool selected = modes_->id(b) == int(mode);
        b->setChecked(selected);
        b->setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    }
    const bool zooms = model_->selectedImageFillsFrame();
    zoomGroup_->setVisible(zooms);
    if (zooms) {
        const double z = model_->selection().selectedPiece().imageZoom.value_or(1);
        zoom_->setValue(int(std::lround(z * 100)));
        zoomValue_->setText(QString::number(qint64(std::trunc(z * 100))) + QLatin1Char('%'));
    }
    framing_->setVisible(mode != CollageMode::steps);
    appearance_->setVisible(mode != CollageMode::steps);
    appearance_->setText(text(mode == CollageMode::poster ? ImageUIKey::poster_settings : ImageUIKey::frame_title) +
                         QStringLiteral(" ▾"));
    framing_->setItemText(1, text(mode == CollageMode::free ? ImageUIKey::layout_unlinked : ImageUIKey::framingFit));
    framing_->setCurrentIndex(d.collageTracks ? 0 : 1);
    const bool ratios = mode == CollageMode::layout || mode == CollageMode::poster || d.collageTracks;
    ratio_->setVisible(ratios);
    if (auto *label = qobject_cast<QWidget *>(ratio_->property("label").value<QObject *>())) label->setVisible(ratios);
    ratio_->setCurrentIndex(std::max(0, ratio_->findData(d.appearance.ratio)));

    second_->setVisible(mode != CollageMode::free);
    switch (mode) {
    case CollageMode::layout:
        second_->setCurrentIndex(0);
        break;
    case CollageMode::poster:
        second_->setCurrentIndex(1);
        break;
    case CollageMode::steps:
        second_->setCurrentIndex(2);
        break;
    case CollageMode::stitch:
        second_->setCurrentIndex(3);
        break;
    case CollageMode::free:
        break;
    }
    for (size_t i = 0; i < templateTiles_.size(); ++i)
        templateTiles_[i]->setChecked(d.collageTemplate == ImageEnums::allCases<CollageTemplate>()[i]);
    for (size_t i = 0; i < posterTiles_.size(); ++i) posterTiles_[i]->setChecked(d.posterStyle == kPosterTiles[i]);
    if (QAbstractButton *b = stepLayouts_->button(int(d.stepLayout.value_or(StepGuideLayout::vertical))))
        b->setChecked(true);
    for (QAbstractButton *b : stitch_->buttons()) b->setChecked(stitch_->id(b) == int(d.arrangement));
    if (mode == CollageMode::layout || mode == CollageMode::poster) refreshTiles();
    for (QWidget *w : guideExports_) w->setEnabled(!model_->busy());
    second_->setFixedHeight(mode == CollageMode::poster ? 92 : mode == CollageMode::layout ? 76 : 30);
    refreshing_ = false;
}

} // namespace tessaron
