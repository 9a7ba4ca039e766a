#include "image/watermark/watermark_editor_view.h"

#include "image/window/focused_wheel.h"
#include "image/document/image_document.h"
#include "image/watermark/brand_stamp_picker.h"
#include "image/watermark/watermark_canvas.h"
#include "image/watermark/watermark_editor_model.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tessaron {

namespace {

QString text(ImageUIKey key, const QStringList &arguments = {}) {
    return L10n::image(key, arguments);
}

QColor primary(const QWidget *w, double alpha) {
    QColor c = w->palette().color(QPalette::WindowText);
    c.setAlphaF(float(alpha));
    return c;
}

QLabel *caption(const QString &title, QWidget *parent) {
    return makeLabel(title, AppFonts::Points::caption(), parent, {.tone = TextTone::secondary});
}

QLabel *valueLabel(QWidget *parent) {
    auto *label = makeLabel(QString(), AppFonts::Points::body(), parent, {.tone = TextTone::secondary});
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QWidget *hline(QWidget *parent, bool vertical = false) {
    auto *line = new QWidget(parent);
    line->setAutoFillBackground(true);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, primary(parent, 0.1));
    line->setPalette(pal);
    if (vertical)
        line->setFixedWidth(1);
    else
        line->setFixedHeight(1);
    return line;
}

// Draws a text on one line in `box`, shrinking it down to `minimumScale` when it does not fit.
void drawShrunk(QPainter &p, const QString &s, QFont font, const QRectF &box, double minimumScale) {
    const double natural = QFontMetricsF(font).horizontalAdvance(s);
    if (natural > box.width() && natural > 0) {
        const double factor = std::max(minimumScale, box.width() / natural);
        font.setPointSizeF(font.pointSizeF() * factor);
    }
    p.setFont(font);
    p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine,
               QFontMetricsF(font).elidedText(s, Qt::ElideRight, box.width()));
}

// Lays a text out centred on at most two lines.
void drawTwoLines(QPainter &p, const QString &s, const QFont &font, const QRectF &box) {
    QTextLayout layout(s, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    for (int n = 0; n < 2; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(box.width());
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    layout.draw(&p, box.topLeft());
}

// A text preset: a swatch with its turned sample over its title.
class PresetButton : public QAbstractButton {
  public:
    PresetButton(const QString &name, QWidget *parent) : QAbstractButton(parent), name_(name) {
        setObjectName(QStringLiteral("watermark.preset.") + name);
        setCursor(Qt::PointingHandCursor);
        setText(WatermarkEditorView::presetTitle(name));
        setAccessibleName(text());
        setToolTip(L10n::image(ImageUIKey::watermark_presetHint, {text()}));
        setFont(AppFonts::Points::body());
        setFixedWidth(75);
    }
    QSize sizeHint() const override { return {75, 42 + 8 + 2 * QFontMetrics(font()).height()}; }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        const QRectF swatch(0, 0, width(), 42);
        QPainterPath shape;
        shape.addRoundedRect(swatch, 6, 6);
        p.fillPath(shape, primary(this, isDown() ? 0.08 : 0.04));
        p.save();
        p.translate(swatch.center());
        p.rotate(name_ == QStringLiteral("署名") ? 0 : -20);
        p.setPen(WorkspaceTheme::current(ThemeColor::secondaryText));
        drawShrunk(p, WatermarkEditorView::presetSample(name_), AppFonts::Points::body(), QRectF(-32.5, -10, 65, 20),
                   0.6);
        p.restore();
        p.setPen(palette().color(QPalette::WindowText));
        drawTwoLines(p, text(), font(), QRectF(0, 50, width(), height() - 50));
    }

  private:
    QString name_;
};

// A content tab in the settings navigation style.
class ContentTab : public QAbstractButton {
  public:
    ContentTab(WatermarkContent content, QWidget *parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("watermark.content.") + WatermarkContents::rawValue(content));
        setText(WatermarkContents::title(content));
        setAccessibleName(text());
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setFont(AppFonts::Points::body());
        setMinimumHeight(28);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {60, 28}; }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
        const bool selected = isChecked();
        const double alpha = selected ? (isDown() ? 0.18 : 0.1) : (isDown() ? 0.08 : underMouse() ? 0.04 : 0);
        QColor fill = selected ? accent : palette().color(QPalette::WindowText);
        fill.setAlphaF(float(alpha));
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(shape, fill);
        p.setPen(selected ? accent : palette().color(QPalette::WindowText));
        drawShrunk(p, text(), font(), QRectF(rect()).adjusted(4, 0, -4, 0), 0.8);
    }
};

QSlider *slider(QWidget *parent, int minimum, int maximum, const QString &accessible) {
    auto *s = new QSlider(Qt::Horizontal, parent);
    s->setRange(minimum, maximum);
    s->setAccessibleName(accessible);
    return s;
}

QHBoxLayout *valueRow(const QString &title, QLabel *value, QWidget *parent) {
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(makeLabel(title, AppFonts::Points::body(), parent));
    row->addStretch(1);
    row->addWidget(value);
    return row;
}

} // namespace

const std::vector<QString> &WatermarkEditorView::presetNames() {
    static const std::vector<QString> names = {QStringLiteral("署名"), QStringLiteral("内部资料"),
                                               QStringLiteral("草稿预览")};
    return names;
}

const std::vector<int> &WatermarkEditorView::angleStops() {
    static const std::vector<int> stops = {-45, 0, 45};
    return stops;
}

QString WatermarkEditorView::presetTitle(const QString &name) {
    if (name == QStringLiteral("内部资料")) return text(ImageUIKey::watermark_internal);
    if (name == QStringLiteral("草稿预览")) return text(ImageUIKey::watermark_draft);
    return text(ImageUIKey::watermark_signature);
}

QString WatermarkEditorView::presetSample(const QString &name) {
    if (name == QStringLiteral("内部资料")) return text(ImageUIKey::watermark_internalSample);
    if (name == QStringLiteral("署名")) return text(ImageUIKey::watermark_signatureSample);
    return text(ImageUIKey::watermark_draftText);
}

QString WatermarkEditorView::storedText(const QString &edited) {
    QString s = edited;
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return cutToCharacters(s, WatermarkStyle::kMaxTextCharacters);
}

int WatermarkEditorView::transparencyPercent(double opacity) {
    return int(std::round((1 - opacity) * 100));
}

WatermarkEditorView::WatermarkEditorView(WatermarkEditorModel *model, Actions actions, QWidget *parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("watermark.editor"));
    setMinimumSize(820, 580);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, WorkspaceTheme::current(ThemeColor::windowBackground));
    setPalette(pal);
    setFont(AppFonts::Points::body());

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header.
    auto *header = new QHBoxLayout;
    header->setContentsMargins(20, 20, 20, 20);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(
        makeLabel(text(ImageUIKey::shared_capture_action_watermark), AppFonts::points(14, QFont::DemiBold), this));
    titles->addWidget(caption(text(ImageUIKey::watermark_subtitle), this));
    header->addLayout(titles);
    header->addStretch(1);
    show_ = new QCheckBox(text(ImageUIKey::watermark_show), this);
    show_->setObjectName(QStringLiteral("watermark.show"));
    connect(show_, &QCheckBox::toggled, this, [this](bool on) { edit([on](WatermarkStyle &s) { s.enabled = on; }); });
    header->addWidget(show_);
    root->addLayout(header);
    root->addWidget(hline(this));

    // Main row: preview, divider, controls.
    auto *main = new QHBoxLayout;
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    auto *previewArea = new QVBoxLayout;
    previewArea->setContentsMargins(12, 12, 12, 12);
    previewArea->setSpacing(0);
    canvas_ = new WatermarkCanvas(this);
    canvas_->setObjectName(QStringLiteral("watermark.canvas"));
    canvas_->setAccessibleName(text(ImageUIKey::watermark_canvasLabel));
    canvas_->setImage(model_->image());
    canvas_->setCanvasSize(model_->size());
    canvas_->changed = [this](const WatermarkStyle &style) { model_->setStyle(style); };
    previewArea->addWidget(canvas_, 1);
    auto *gestures = caption(text(ImageUIKey::watermark_gestures), this);
    gestures->setAlignment(Qt::AlignHCenter);
    previewArea->addWidget(gestures);
    main->addLayout(previewArea, 1);
    main->addWidget(hline(this, true));

    auto *scroll = new QScrollArea(this);
    scroll->setFixedWidth(275);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *controls = new QWidget(scroll);
    controls->setObjectName(QStringLiteral("watermark.controls"));
    auto *column = new QVBoxLayout(controls);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(20);

    // Text presets.
    auto *presets = new QVBoxLayout;
    presets->setSpacing(10);
    presets->addWidget(caption(text(ImageUIKey::watermark_presets), controls));
    auto *presetRow = new QHBoxLayout;
    presetRow->setSpacing(6);
    for (const QString &name : presetNames()) {
        auto *b = new PresetButton(name, controls);
        connect(b, &QAbstractButton::clicked, this, [this, name] { model_->setStyle(WatermarkStyle::preset(name)); });
        presetRow->addWidget(b, 0, Qt::AlignTop);
    }
    presetRow->addStretch(1);
    presets->addLayout(presetRow);
    column->addLayout(presets);

    // Brand stamps.
    stamps_ = new BrandStampPicker(controls);
    stamps_->chosen = [this](const WatermarkStyle &style) { model_->setStyle(style); };
    column->addWidget(stamps_);

    // Content tabs and the section of the chosen kind.
    auto *tabBar = new QWidget(controls);
    tabBar->setObjectName(QStringLiteral("watermark.content"));
    tabBar->setAccessibleName(text(ImageUIKey::watermark_content));
    tabBar->setAutoFillBackground(false);
    auto *tabRow = new QHBoxLayout(tabBar);
    tabRow->setContentsMargins(3, 3, 3, 3);
    tabRow->setSpacing(2);
    for (WatermarkContent content : WatermarkContents::allCases()) {
        auto *tab = new ContentTab(content, tabBar);
        connect(tab, &QAbstractButton::clicked, this, [this, content] { selectContent(content); });
        tabs_.push_back(tab);
        tabRow->addWidget(tab, 1);
    }
    column->addWidget(tabBar);

    textSection_ = new QWidget(controls);
    auto *textColumn = new QVBoxLayout(textSection_);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(8);
    text_ = new QLineEdit(textSection_);
    text_->setObjectName(QStringLiteral("watermark.text"));
    text_->setPlaceholderText(text(ImageUIKey::watermark_placeholder));
    text_->setAccessibleName(text(ImageUIKey::watermark_placeholder));
    connect(text_, &QLineEdit::textEdited, this, [this](const QString &edited) {
        const QString stored = storedText(edited);
        edit([&stored](WatermarkStyle &s) { s.text = stored; });
        if (stored != edited) {
            const QSignalBlocker block(text_);
            text_->setText(stored);
        }
    });
    textColumn->addWidget(text_);
    auto *inkRow = new QHBoxLayout;
    inkRow->setSpacing(0);
    inkRow->addWidget(
        makeLabel(text(ImageUIKey::shared_video_annotation_color), AppFonts::Points::body(), textSection_));
    inkRow->addStretch(1);
    auto *inks = new QButtonGroup(this);
    for (bool lightInk : {false, true}) {
        auto *b = new QToolButton(textSection_);
        b->setObjectName(lightInk ? QStringLiteral("watermark.light") : QStringLiteral("watermark.dark"));
        b->setText(text(lightInk ? ImageUIKey::watermark_light : ImageUIKey::watermark_dark));
        b->setCheckable(true);
        inks->addButton(b);
        connect(b, &QToolButton::clicked, this,
                [this, lightInk] { edit([lightInk](WatermarkStyle &s) { s.light = lightInk; }); });
        inkRow->addWidget(b);
        (lightInk ? light_ : dark_) = b;
    }
    textColumn->addLayout(inkRow);
    column->addWidget(textSection_);

    logoSection_ = new QWidget(controls);
    auto *logoColumn = new QVBoxLayout(logoSection_);
    logoColumn->setContentsMargins(0, 0, 0, 0);
    logoColumn->setSpacing(6);
    logoButton_ = new QToolButton(logoSection_);
    logoButton_->setObjectName(QStringLiteral("watermark.chooseLogo"));
    logoButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    logoButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    logoButton_->setFont(AppFonts::points(11));
    logoButton_->setIconSize(QSize(20, 20));
    connect(logoButton_, &QToolButton::clicked, this, [this] {
        if (actions_.chooseLogo) actions_.chooseLogo();
    });
    logoColumn->addWidget(logoButton_);
    logoColumn->addWidget(caption(text(ImageUIKey::watermark_formats), logoSection_));
    column->addWidget(logoSection_);

    // Transparency.
    auto *transparency = new QVBoxLayout;
    transparency->setSpacing(6);
    opacityValue_ = valueLabel(controls);
    transparency->addLayout(valueRow(text(ImageUIKey::watermark_transparency), opacityValue_, controls));
    opacity_ = slider(controls, 0, 100, text(ImageUIKey::watermark_opacityLabel));
    opacity_->setObjectName(QStringLiteral("watermark.opacity"));
    connect(opacity_, &QSlider::valueChanged, this,
            [this](int v) { edit([v](WatermarkStyle &s) { s.opacity = 1 - v / 100.0; }); });
    transparency->addWidget(opacity_);
    auto *ends = new QHBoxLayout;
    ends->addWidget(caption(text(ImageUIKey::watermark_clear), controls));
    ends->addStretch(1);
    ends->addWidget(caption(text(ImageUIKey::shared_capture_color_clear), controls));
    transparency->addLayout(ends);
    column->addLayout(transparency);

    // Size and angle.
    auto *geometry = new QVBoxLayout;
    geometry->setSpacing(6);
    sizeValue_ = valueLabel(controls);
    geometry->addLayout(valueRow(text(ImageUIKey::watermark_size), sizeValue_, controls));
    size_ = slider(controls, 50, 1400, text(ImageUIKey::watermark_sizeLabel));
    size_->setObjectName(QStringLiteral("watermark.size"));
    connect(size_, &QSlider::valueChanged, this,
            [this](int v) { edit([v](WatermarkStyle &s) { s.scale = v / 1000.0; }); });
    geometry->addWidget(size_);
    angleValue_ = valueLabel(controls);
    geometry->addLayout(valueRow(text(ImageUIKey::watermark_angle), angleValue_, controls));
    angle_ = slider(controls, -180, 180, text(ImageUIKey::watermark_angleLabel));
    angle_->setObjectName(QStringLiteral("watermark.angle"));
    connect(angle_, &QSlider::valueChanged, this, [this](int v) { edit([v](WatermarkStyle &s) { s.angle = v; }); });
    geometry->addWidget(angle_);
    auto *stops = new QHBoxLayout;
    stops->setSpacing(4);
    for (int stop : angleStops()) {
        auto *b = new QPushButton(QStringLiteral("%1°").arg(stop), controls);
        b->setObjectName(QStringLiteral("watermark.angleStop.%1").arg(stop));
        connect(b, &QPushButton::clicked, this, [this, stop] { edit([stop](WatermarkStyle &s) { s.angle = stop; }); });
        stops->addWidget(b, 1);
    }
    geometry->addLayout(stops);
    column->addLayout(geometry);

    // Tiling and position.
    auto *tiling = new QVBoxLayout;
    tiling->setSpacing(10);
    tile_ = new QCheckBox(text(ImageUIKey::watermark_tile), controls);
    tile_->setObjectName(QStringLiteral("watermark.tile"));
    connect(tile_, &QCheckBox::toggled, this, [this](bool on) { edit([on](WatermarkStyle &s) { s.tiled = on; }); });
    tiling->addWidget(tile_);
    spacingRow_ = new QWidget(controls);
    auto *spacingColumn = new QVBoxLayout(spacingRow_);
    spacingColumn->setContentsMargins(0, 0, 0, 0);
    spacingColumn->setSpacing(6);
    spacingColumn->addWidget(caption(text(ImageUIKey::watermark_spacing), spacingRow_));
    spacing_ = slider(spacingRow_, 200, 2000, text(ImageUIKey::watermark_spacingLabel));
    spacing_->setObjectName(QStringLiteral("watermark.spacing"));
    connect(spacing_, &QSlider::valueChanged, this,
            [this](int v) { edit([v](WatermarkStyle &s) { s.spacing = v / 1000.0; }); });
    spacingColumn->addWidget(spacing_);
    tiling->addWidget(spacingRow_);
    auto *positions = new QHBoxLayout;
    positions->setSpacing(4);
    auto *centre = new QPushButton(text(ImageUIKey::shared_capture_text_alignCenter), controls);
    centre->setObjectName(QStringLiteral("watermark.centre"));
    connect(centre, &QPushButton::clicked, this, [this] { edit([](WatermarkStyle &s) { s.center = {0.5, 0.5}; }); });
    auto *corner = new QPushButton(text(ImageUIKey::watermark_bottomRight), controls);
    corner->setObjectName(QStringLiteral("watermark.bottomRight"));
    connect(corner, &QPushButton::clicked, this, [this] { edit([](WatermarkStyle &s) { s.center = {0.78, 0.9}; }); });
    positions->addWidget(centre, 1);
    positions->addWidget(corner, 1);
    tiling->addLayout(positions);
    column->addLayout(tiling);

    message_ = makeLabel(QString(), AppFonts::Points::caption(), controls,
                         {.wraps = true, .ink = [] { return QColor(Qt::red); }});
    message_->setObjectName(QStringLiteral("watermark.message"));
    column->addWidget(message_);
    column->addStretch(1);
    scroll->setWidget(controls);
    // The column is as wide as its widest row plus the scroll bar, which
    // shows whenever the window is shorter than the controls.
    scroll->setFixedWidth(
        std::max(275, controls->minimumSizeHint().width() + scroll->verticalScrollBar()->sizeHint().width()));
    main->addWidget(scroll);
    root->addLayout(main, 1);
    root->addWidget(hline(this));

    // Footer.
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(16, 16, 16, 16);
    remove_ = new QPushButton(text(ImageUIKey::watermark_remove), this);
    remove_->setObjectName(QStringLiteral("watermark.remove"));
    remove_->setVisible(model_->existing());
    connect(remove_, &QPushButton::clicked, this, [this] {
        if (actions_.apply) actions_.apply(std::nullopt);
    });
    footer->addWidget(remove_);
    footer->addStretch(1);
    auto *cancel = new QPushButton(text(ImageUIKey::shared_ai_action_cancel), this);
    cancel->setObjectName(QStringLiteral("watermark.cancel"));
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (actions_.cancel) actions_.cancel();
    });
    footer->addWidget(cancel);
    apply_ = new QPushButton(text(ImageUIKey::watermark_apply), this);
    apply_->setObjectName(QStringLiteral("watermark.apply"));
    apply_->setDefault(true);
    apply_->setAutoDefault(true);
    apply_->setShortcut(QKeySequence(Qt::Key_Return));
    connect(apply_, &QPushButton::clicked, this, [this] {
        if (actions_.apply && model_->style().isApplicable()) actions_.apply(model_->style());
    });
    footer->addWidget(apply_);
    root->addLayout(footer);

    connect(model_, &WatermarkEditorModel::styleChanged, this, &WatermarkEditorView::refresh);
    connect(model_, &WatermarkEditorModel::messageChanged, this, &WatermarkEditorView::refresh);
    refresh();
    takeWheelOnlyWhenFocused(this);
}

void WatermarkEditorView::keyPressEvent(QKeyEvent *event) {
    // Escape reaches here only when no drag on the canvas took it.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (actions_.cancel) actions_.cancel();
        return;
    }
    QWidget::keyPressEvent(event);
}

void WatermarkEditorView::edit(const std::function<void(WatermarkStyle &)> &change) {
    WatermarkStyle next = model_->style();
    change(next);
    model_->setStyle(next);
}

void WatermarkEditorView::selectContent(WatermarkContent content) {
    const WatermarkStyle &current = model_->style();
    if (content == current.content) return refresh();
    if (content == WatermarkContent::stamp && !current.stamp) {
        model_->setStyle(WatermarkStyle::stampPreset(BrandStamp::round));
        return;
    }
    edit([content](WatermarkStyle &s) { s.content = content; });
}

void WatermarkEditorView::refresh() {
    const WatermarkStyle &s = model_->style();
    canvas_->setStyle(s);
    stamps_->setStyle(s);
    {
        const QSignalBlocker block(show_);
        show_->setChecked(s.enabled);
    }
    const auto &contents = WatermarkContents::allCases();
    for (size_t i = 0; i < tabs_.size(); ++i) tabs_[i]->setChecked(contents[i] == s.content);
    textSection_->setVisible(s.content == WatermarkContent::text);
    logoSection_->setVisible(s.content == WatermarkContent::logo);
    if (text_->text() != s.text) {
        const QSignalBlocker block(text_);
        text_->setText(s.text);
    }
    dark_->setChecked(!s.light);
    light_->setChecked(s.light);
    const QImage logo = s.logo ? WatermarkStyle::logoImage(*s.logo) : QImage();
    logoButton_->setText(text(s.logo ? ImageUIKey::watermark_replaceLogo : ImageUIKey::watermark_chooseLogo));
    if (!logo.isNull())
        logoButton_->setIcon(
            QIcon(QPixmap::fromImage(logo.scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation))));
    else
        logoButton_->setIcon(symbolIcon(QStringLiteral("photo.badge.plus"), palette().color(QPalette::ButtonText), 20));

    const int transparency = transparencyPercent(s.opacity);
    opacityValue_->setText(QStringLiteral("%1%").arg(transparency));
    sizeValue_->setText(QStringLiteral("%1%").arg(int(std::trunc(s.scale * 100))));
    angleValue_->setText(QStringLiteral("%1°").arg(int(std::trunc(s.angle))));
    for (auto [slider, value] :
         {std::pair{opacity_, transparency}, std::pair{size_, int(std::lround(s.scale * 1000))},
          std::pair{angle_, int(std::lround(s.angle))}, std::pair{spacing_, int(std::lround(s.spacing * 1000))}}) {
        if (slider->value() == value) continue;
        const QSignalBlocker block(slider);
        slider->setValue(value);
    }
    {
        const QSignalBlocker block(tile_);
        tile_->setChecked(s.tiled);
    }
    spacingRow_->setVisible(s.tiled);
    message_->setText(model_->message());
    message_->setVisible(!model_->message().isEmpty());
    apply_->setEnabled(s.isApplicable());
}

} // namespace tessaron
