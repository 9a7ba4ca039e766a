#include "image/board/collage_appearance_controls.h"

#include "image/window/focused_wheel.h"
#include "image/window/image_edit_keys.h"
#include "image/board/collage_kinds.h"
#include "image/document/image_annotation.h"
#include "image/image_editor/image_editor_model.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "appearance/theme.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tessaron {

namespace {

QString text(ImageUIKey key) {
    return L10n::image(key);
}

QWidget *hairline(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

} // namespace

CollageAppearanceControls::CollageAppearanceControls(ImageEditorModel *model, QWidget *parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("image.collage.appearance"));
    setFixedWidth(296);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    auto *header = new QHBoxLayout;
    header->addWidget(makeLabel(text(ImageUIKey::frame_title), AppFonts::points(12.5, QFont::Medium), this));
    header->addStretch(1);
    auto *equal = new QPushButton(text(ImageUIKey::frame_equal), this);
    equal->setFlat(true);
    equal->setStyleSheet(QStringLiteral("color: %1;").arg(WorkspaceTheme::current(ThemeColor::accent).name()));
    connect(equal, &QPushButton::clicked, this, [this] { model_->setOuterInset(model_->document().gap); });
    header->addWidget(equal);
    column->addLayout(header);

    margin_ = addSlider(column, text(ImageUIKey::frame_outer), 120, [this](int v) { model_->setOuterInset(v); });
    gap_ = addSlider(column, text(ImageUIKey::frame_inner), 80, [this](int v) { model_->setInnerGap(v); });
    radius_ = addSlider(column, text(ImageUIKey::shared_capture_shape_roundedCorners), 64,
                        [this](int v) { model_->editAppearance([v](ImageDocument &d) { d.appearance.radius = v; }); });
    column->addWidget(hairline(this));

    auto *background = new QHBoxLayout;
    background->addWidget(makeLabel(text(ImageUIKey::background_title), AppFonts::points(12), this));
    background->addStretch(1);
    auto *pick = new QToolButton(this);
    pick->setText(QStringLiteral("◐"));
    pick->setToolTip(text(ImageUIKey::background_custom));
    pick->setAccessibleName(text(ImageUIKey::background_custom));
    connect(pick, &QToolButton::clicked, this, [this] {
        const QColor chosen = QColorDialog::getColor(ImageInks::color(model_->document().appearance.background), this,
                                                     text(ImageUIKey::background_custom));
        if (chosen.isValid())
            model_->editAppearance(
                [&chosen](ImageDocument &d) { d.appearance.background = ImageInks::fromColor(chosen); });
    });
    background->addWidget(pick);
    column->addLayout(background);

    const std::pair<ImageUIKey, std::vector<double>> papers[] = {{ImageUIKey::paper_white, {1, 1, 1, 1}},
                                                                 {ImageUIKey::paper_charcoal, {0.19, 0.20, 0.21, 1}},
                                                                 {ImageUIKey::paper_gray, {0.82, 0.83, 0.84, 1}},
                                                                 {ImageUIKey::paper_rose, {0.97, 0.78, 0.79, 1}},
                                                                 {ImageUIKey::paper_apricot, {1.00, 0.81, 0.65, 1}},
                                                                 {ImageUIKey::paper_butter, {0.97, 0.90, 0.64, 1}},
                                                                 {ImageUIKey::paper_sage, {0.76, 0.84, 0.76, 1}},
                                                                 {ImageUIKey::paper_blue, {0.73, 0.83, 0.94, 1}},
                                                                 {ImageUIKey::paper_lilac, {0.76, 0.71, 0.90, 1}}};
    auto *grid = new QGridLayout;
    grid->setSpacing(5);
    int index = 0;
    for (const auto &[key, rgba] : papers) {
        auto *swatch = new QToolButton(this);
        swatch->setFixedSize(24, 24);
        swatch->setCheckable(true);
        swatch->setToolTip(text(key));
        swatch->setAccessibleName(text(key));
        const QColor c = ImageInks::color(ImageInk{rgba});
        swatch->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: 1px solid rgba(0,0,0,40); "
                                             "border-radius: 12px; } QToolButton:checked { border: 2px solid %2; }")
                                  .arg(c.name(), WorkspaceTheme::current(ThemeColor::accent).name()));
        connect(swatch, &QToolButton::clicked, this, [this, ink = rgba] {
            model_->editAppearance([&ink](ImageDocument &d) { d.appearance.background = ImageInk{ink}; });
            refresh();
        });
        swatches_.emplace_back(swatch, rgba);
        grid->addWidget(swatch, index / 9, index % 9);
        ++index;
    }
    column->addLayout(grid);

    posterSection_ = new QWidget(this);
    auto *poster = new QVBoxLayout(posterSection_);
    poster->setContentsMargins(0, 0, 0, 0);
    poster->setSpacing(10);
    poster->addWidget(hairline(posterSection_));
    showTitle_ = new QCheckBox(text(ImageUIKey::canvas_showTitle), posterSection_);
    showTitle_->setFont(AppFonts::points(12));
    connect(showTitle_, &QCheckBox::toggled, this, [this](bool on) {
        if (refreshing_) return;
        model_->setShowsCanvasTitle(on);
        model_->setBoardViewport(ImageBoardViewport::fit());
    });
    poster->addWidget(showTitle_);
    posterFields_ = new QWidget(posterSection_);
    auto *fields = new QVBoxLayout(posterFields_);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(8);
    auto field = [&](ImageUIKey key, ImageEditorModel::PosterField which, int limit) {
        fields->addWidget(makeLabel(text(key), AppFonts::points(10), posterFields_, {TextTone::secondary}));
        auto *edit = new QLineEdit(posterFields_);
        edit->setPlaceholderText(text(key));
        connect(edit, &QLineEdit::textEdited, this,
                [this, which, limit](const QString &t) { model_->setPosterText(t, which, limit); });
        ImageEditKeys::giveHistoryKeysToDocument(edit, [this](const QString &c) { model_->perform(c); });
        fields->addWidget(edit);
        return edit;
    };
    eyebrow_ = field(ImageUIKey::poster_eyebrow, ImageEditorModel::PosterField::eyebrow, 80);
    headline_ = field(ImageUIKey::poster_headline, ImageEditorModel::PosterField::headline, 200);
    subtitle_ = field(ImageUIKey::poster_subtitle, ImageEditorModel::PosterField::subtitle, 240);
    poster->addWidget(posterFields_);
    title_ = new QLineEdit(posterSection_);
    title_->setPlaceholderText(text(ImageUIKey::canvas_cardTitle));
    connect(title_, &QLineEdit::textEdited, this, [this](const QString &t) { model_->setTitle(t); });
    ImageEditKeys::giveHistoryKeysToDocument(title_, [this](const QString &c) { model_->perform(c); });
    poster->addWidget(title_);
    column->addWidget(posterSection_);

    connect(model_, &ImageEditorModel::documentChanged, this, &CollageAppearanceControls::refresh);
    refresh();
    takeWheelOnlyWhenFocused(this);
}

CollageAppearanceControls::~CollageAppearanceControls() = default;

CollageAppearanceControls::Slider CollageAppearanceControls::addSlider(QVBoxLayout *column, const QString &label,
                                                                       int high, std::function<void(int)> write) {
    auto *group = new QVBoxLayout;
    group->setSpacing(5);
    auto *row = new QHBoxLayout;
    row->addWidget(makeLabel(label, AppFonts::points(10), this));
    row->addStretch(1);
    Slider s;
    s.value = makeLabel(QString(), AppFonts::points(10, QFont::Normal, true), this, {TextTone::secondary});
    row->addWidget(s.value);
    group->addLayout(row);
    s.slider = new QSlider(Qt::Horizontal, this);
    s.slider->setRange(0, high);
    s.slider->setAccessibleName(label);
    connect(s.slider, &QSlider::sliderPressed, this, [this] { model_->beginAppearanceDrag(); });
    connect(s.slider, &QSlider::sliderReleased, this, [this] { model_->endAppearanceDrag(); });
    connect(s.slider, &QSlider::valueChanged, this, [this, write](int v) {
        if (!refreshing_) write(v);
    });
    group->addWidget(s.slider);
    column->addLayout(group);
    return s;
}

void CollageAppearanceControls::refresh() {
    refreshing_ = true;
    const ImageDocument &d = model_->document();
    const auto set = [](Slider &s, double v) {
        s.slider->setValue(int(std::lround(v)));
        s.value->setText(QLocale().toString(qlonglong(std::trunc(v))));
    };
    set(margin_, model_->outerInset());
    set(gap_, d.gap);
    set(radius_, d.appearance.radius);
    for (auto &[swatch, rgba] : swatches_) swatch->setChecked(d.appearance.background.rgba == rgba);
    const bool poster = d.collageMode == CollageMode::poster;
    posterSection_->setVisible(poster);
    const bool shows = d.showsCanvasTitle.value_or(true);
    showTitle_->setChecked(shows);
    const bool styled = d.posterStyle && CollageKinds::usesLargeTitle(*d.posterStyle) && d.posterText;
    posterFields_->setVisible(shows && styled);
    title_->setVisible(shows && !styled);
    const auto keep = [](QLineEdit *edit, const QString &value) {
        if (edit->text() != value) edit->setText(value);
    };
    if (d.posterText) {
        keep(eyebrow_, d.posterText->eyebrow);
        keep(headline_, d.posterText->headline);
        keep(subtitle_, d.posterText->subtitle);
    }
    keep(title_, d.title);
    refreshing_ = false;
}

void CollageAppearanceControls::hideEvent(QHideEvent *event) {
    model_->endAppearanceDrag(); // a drag cut short still becomes one undo step
    QWidget::hideEvent(event);
}

} // namespace tessaron
