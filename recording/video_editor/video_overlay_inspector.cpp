#include "recording/video_editor/video_overlay_inspector.h"

#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "recording/video_editor/video_editor_model.h"
#include "recording/overlays/overlay_drawing.h"
#include "recording/project/video_overlay.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace tessaron {

namespace {

QString video(VideoUIKey key, const QStringList &arguments = {}) {
    return L10n::video(key, arguments);
}

// One colour of the palette: a filled circle, ringed in the accent colour
// while it is the overlay's colour.
class ColorSwatch : public QAbstractButton {
  public:
    ColorSwatch(VideoOverlayColor color, QWidget *parent) : QAbstractButton(parent), color_(color) {
        setFixedSize(28, 28);
        setCursor(Qt::PointingHandCursor);
    }
    void setChosen(bool chosen) {
        if (chosen == chosen_) return;
        chosen_ = chosen;
        update();
    }
    bool chosen() const { return chosen_; }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF circle(3, 3, 22, 22);
        QColor outline = WorkspaceTheme::current(ThemeColor::secondaryText);
        outline.setAlphaF(0.4f);
        p.setPen(QPen(outline, 1));
        p.setBrush(overlayColor(color_));
        p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
        if (chosen_) {
            p.setPen(QPen(WorkspaceTheme::current(ThemeColor::accent), 2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(circle.adjusted(-1.5, -1.5, 1.5, 1.5));
        }
    }

  private:
    VideoOverlayColor color_;
    bool chosen_ = false;
};

QLabel *secondary(const QString &text, QWidget *parent) {
    return makeLabel(text, AppFonts::caption(), parent, {TextTone::secondary});
}

QLabel *valueLabel(int width, QWidget *parent) {
    QLabel *label = makeLabel({}, AppFonts::captionCode(), parent, {TextTone::secondary});
    label->setFixedWidth(width);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QFrame *divider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: rgba(127,127,127,102);"));
    return line;
}

QToolButton *symbolButton(const QString &symbol, const QString &help, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setIcon(symbolIcon(symbol, parent->palette().color(QPalette::ButtonText)));
    button->setToolTip(help);
    button->setAccessibleName(help);
    button->setAutoRaise(true);
    return button;
}

bool hasColorRow(VideoOverlayKind kind) {
    return kind == VideoOverlayKind::text || kind == VideoOverlayKind::sticker || kind == VideoOverlayKind::arrow ||
           kind == VideoOverlayKind::rectangle || kind == VideoOverlayKind::number ||
           kind == VideoOverlayKind::redaction;
}

QString seconds(double value) {
    return QLocale().toString(value, 'f', 2);
}

} // namespace

qint64 overlayStepNumber(const QString &text) {
    qsizetype i = 0;
    if (!text.isEmpty() && (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-'))) i = 1;
    if (i >= text.size()) return 1;
    for (qsizetype j = i; j < text.size(); ++j)
        if (text.at(j) < QLatin1Char('0') || text.at(j) > QLatin1Char('9')) return 1;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? value : 1;
}

// The controls of the rows built for one overlay; absent rows stay null.
struct VideoOverlayInspector::Rows {
    QWidget *content = nullptr;
    QLabel *title = nullptr;
    QPlainTextEdit *text = nullptr;
    QComboBox *font = nullptr;
    QToolButton *bold = nullptr;
    QSlider *fontSize = nullptr;
    QLabel *fontSizeValue = nullptr;
    QCheckBox *background = nullptr;
    QLabel *stepLabel = nullptr;
    QToolButton *stepDown = nullptr;
    QToolButton *stepUp = nullptr;
    std::vector<std::pair<VideoOverlayColor, ColorSwatch *>> swatches;
    QSlider *lineWidth = nullptr;
    QSlider *opacity = nullptr;
    QLabel *opacityValue = nullptr;
    QSlider *rotation = nullptr;
    QLabel *rotationValue = nullptr;
    QLineEdit *start = nullptr;
    QLineEdit *end = nullptr;
};

QSize VideoOverlayInspector::panelSize(std::optional<VideoOverlayKind> kind) {
    return QSize(340, kind == VideoOverlayKind::text ? 560 : 450);
}

VideoOverlayInspector::VideoOverlayInspector(VideoEditorModel *editor, QWidget *parent)
    : QWidget(parent), editor_(editor) {
    setObjectName(QStringLiteral("video.overlayInspector"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setAutoFillBackground(true);
    QPalette palette = scroll_->palette();
    palette.setColor(QPalette::Window, WorkspaceTheme::current(ThemeColor::surface));
    scroll_->setPalette(palette);
    column->addWidget(scroll_);
    connect(editor, &VideoEditorModel::changed, this, &VideoOverlayInspector::modelChanged);
    modelChanged();
}

VideoOverlayInspector::~VideoOverlayInspector() = default;

void VideoOverlayInspector::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // A drag cut short by the panel closing is still one undo step.
    if (editor_) editor_->endEditGesture();
}

VideoOverlay VideoOverlayInspector::current() const {
    if (editor_ && snapshot_)
        for (const auto &o : editor_->edit().overlays)
            if (o.id == snapshot_->id) return o;
    return snapshot_ ? *snapshot_ : VideoOverlay();
}

void VideoOverlayInspector::write(const std::function<void(VideoOverlay &)> &change) {
    if (refreshing_ || !editor_ || !snapshot_) return;
    editor_->updateOverlay(snapshot_->id, change);
}

void VideoOverlayInspector::modelChanged() {
    if (!editor_) return;
    const auto selected = editor_->selectedOverlay();
    snapshot_ = selected ? std::make_unique<VideoOverlay>(*selected) : nullptr;
    const bool sameRows =
        rows_ && (selected ? builtID_ == selected->id && builtKind_ == selected->kind : !builtID_ && !builtKind_);
    if (!sameRows) build();
    refresh();
}

QSlider *VideoOverlayInspector::slider(QWidget *parent, int min, int max,
                                       const std::function<void(VideoOverlay &, int)> &set) {
    auto *s = new QSlider(Qt::Horizontal, parent);
    s->setRange(min, max);
    s->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Every value of a drag is stored, so the canvas follows; the drag is one step.
    connect(s, &QSlider::sliderPressed, this, [this] {
        if (editor_) editor_->beginEditGesture();
    });
    connect(s, &QSlider::sliderReleased, this, [this] {
        if (editor_) editor_->endEditGesture();
    });
    connect(s, &QSlider::valueChanged, this,
            [this, set](int value) { write([&](VideoOverlay &o) { set(o, value); }); });
    return s;
}

void VideoOverlayInspector::build() {
    // The old rows may be the sender of the change that led here.
    if (rows_ && rows_->content) {
        rows_->content->hide();
        rows_->content->deleteLater();
    }
    scroll_->takeWidget();
    rows_ = std::make_unique<Rows>();
    builtID_ = snapshot_ ? std::optional<QUuid>(snapshot_->id) : std::nullopt;
    builtKind_ = snapshot_ ? std::optional(snapshot_->kind) : std::nullopt;
    setFixedSize(panelSize(builtKind_));

    auto *content = new QWidget();
    content->setAutoFillBackground(false);
    rows_->content = content;
    Rows &r = *rows_;
    if (!snapshot_) {
        scroll_->setWidget(content);
        return;
    }
    const VideoOverlayKind kind = snapshot_->kind;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);
    const auto row = [column](int spacing = 8) {
        auto *h = new QHBoxLayout();
        h->setSpacing(spacing);
        column->addLayout(h);
        return h;
    };

    // 1. Header.
    {
        auto *h = row();
        r.title = makeLabel({}, AppFonts::emphasis(), content, {TextTone::primary, false, true});
        r.title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        h->addWidget(r.title, 1);
        QToolButton *close =
            symbolButton(QStringLiteral("xmark"), video(VideoUIKey::annotation_closeProperties), content);
        close->setObjectName(QStringLiteral("inspector.close"));
        connect(close, &QToolButton::clicked, this, [this] {
            if (editor_) editor_->setShowingOverlayInspector(false);
        });
        h->addWidget(close);
    }
    if (kind == VideoOverlayKind::text) {
        // 2. Text, 2 to 5 lines high.
        r.text = new QPlainTextEdit(content);
        r.text->setObjectName(QStringLiteral("inspector.text"));
        r.text->setPlaceholderText(video(VideoUIKey::annotation_textPlaceholder));
        r.text->setTabChangesFocus(true);
        r.text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Grows with its text from two lines to five, then scrolls.
        QPlainTextEdit *field = r.text;
        const auto fit = [field] {
            const int lines = std::clamp(field->document()->lineCount(), 2, 5);
            const int frame = 2 * field->frameWidth() + int(2 * field->document()->documentMargin());
            field->setFixedHeight(lines * field->fontMetrics().lineSpacing() + frame);
        };
        fit();
        connect(r.text, &QPlainTextEdit::textChanged, this, [this, fit] {
            fit();
            if (refreshing_ || !editor_ || !snapshot_ || !rows_->text) return;
            editor_->replaceOverlayText(snapshot_->id, rows_->text->toPlainText());
        });
        column->addWidget(r.text);
        // 3. Font and weight.
        auto *h = row();
        r.font = new QComboBox(content);
        r.font->setObjectName(QStringLiteral("inspector.font"));
        r.font->setAccessibleName(video(VideoUIKey::annotation_font));
        const std::pair<VideoUIKey, const char *> fonts[] = {{VideoUIKey::font_system, "system"},
                                                             {VideoUIKey::font_pingfang, "PingFangSC-Regular"},
                                                             {VideoUIKey::font_songti, "SongtiSC-Regular"},
                                                             {VideoUIKey::shared_capture_font_mono, "Menlo-Regular"}};
        for (const auto &[key, value] : fonts) r.font->addItem(video(key), QString::fromLatin1(value));
        connect(r.font, &QComboBox::activated, this, [this](int index) {
            const QString font = rows_->font->itemData(index).toString();
            write([&](VideoOverlay &o) { o.font = font; });
        });
        h->addWidget(r.font, 1);
        r.bold = new QToolButton(content);
        r.bold->setObjectName(QStringLiteral("inspector.bold"));
        r.bold->setText(video(VideoUIKey::annotation_bold));
        r.bold->setCheckable(true);
        connect(r.bold, &QToolButton::clicked, this, [this](bool on) { write([&](VideoOverlay &o) { o.bold = on; }); });
        h->addWidget(r.bold);
        // 4. Size.
        h = row();
        h->addWidget(secondary(video(VideoUIKey::shared_capture_font_size), content));
        r.fontSize = slider(content, 10, 300, [](VideoOverlay &o, int v) { o.fontSize = v / 1000.0; });
        r.fontSize->setObjectName(QStringLiteral("inspector.fontSize"));
        h->addWidget(r.fontSize, 1);
        r.fontSizeValue = valueLabel(48, content);
        r.fontSizeValue->setObjectName(QStringLiteral("inspector.fontSizeValue"));
        h->addWidget(r.fontSizeValue);
        // 5. Dark background.
        r.background = new QCheckBox(video(VideoUIKey::annotation_darkBackground), content);
        r.background->setObjectName(QStringLiteral("inspector.background"));
        connect(r.background, &QCheckBox::clicked, this,
                [this](bool on) { write([&](VideoOverlay &o) { o.background = on; }); });
        column->addWidget(r.background);
    }
    if (kind == VideoOverlayKind::number) {
        // 6. Step number, 1 to 999.
        auto *h = row();
        r.stepLabel = makeLabel({}, AppFonts::body(), content);
        h->addWidget(r.stepLabel);
        h->addStretch(1);
        const auto step = [this](int delta) {
            if (!editor_ || !snapshot_) return;
            const qint64 now = overlayStepNumber(current().text);
            const qint64 next = std::clamp<qint64>(now + delta, 1, 999);
            if (next != now) editor_->setOverlayNumber(snapshot_->id, next);
        };
        r.stepDown = symbolButton(QStringLiteral("minus"), {}, content);
        r.stepDown->setObjectName(QStringLiteral("inspector.stepDown"));
        r.stepUp = symbolButton(QStringLiteral("plus"), {}, content);
        r.stepUp->setObjectName(QStringLiteral("inspector.stepUp"));
        connect(r.stepDown, &QToolButton::clicked, this, [step] { step(-1); });
        connect(r.stepUp, &QToolButton::clicked, this, [step] { step(1); });
        h->addWidget(r.stepDown);
        h->addWidget(r.stepUp);
    }
    if (hasColorRow(kind)) {
        // 7. Colour.
        auto *h = row(10);
        h->addWidget(secondary(video(VideoUIKey::annotation_color), content));
        const std::pair<VideoOverlayColor, VideoUIKey> names[] = {
            {VideoOverlayColor::white, VideoUIKey::color_white}, {VideoOverlayColor::ink, VideoUIKey::color_ink},
            {VideoOverlayColor::coral, VideoUIKey::color_coral}, {VideoOverlayColor::gold, VideoUIKey::color_gold},
            {VideoOverlayColor::teal, VideoUIKey::color_teal},   {VideoOverlayColor::blue, VideoUIKey::color_blue}};
        for (const auto &[color, key] : names) {
            auto *swatch = new ColorSwatch(color, content);
            swatch->setObjectName(QStringLiteral("inspector.color.") + rawValue(color));
            swatch->setToolTip(video(key));
            swatch->setAccessibleName(video(key));
            const VideoOverlayColor chosen = color;
            connect(swatch, &QAbstractButton::clicked, this, [this, chosen] {
                if (editor_ && snapshot_) editor_->setOverlayColor(snapshot_->id, chosen);
            });
            r.swatches.emplace_back(color, swatch);
            h->addWidget(swatch);
        }
        h->addStretch(1);
    }
    if (kind == VideoOverlayKind::arrow || kind == VideoOverlayKind::rectangle) {
        // 8. Line width.
        auto *h = row();
        h->addWidget(secondary(video(VideoUIKey::annotation_lineWidth), content));
        r.lineWidth = slider(content, 10, 250, [](VideoOverlay &o, int v) { o.lineWidth = v / 10000.0; });
        r.lineWidth->setObjectName(QStringLiteral("inspector.lineWidth"));
        h->addWidget(r.lineWidth, 1);
    }
    if (kind != VideoOverlayKind::redaction) {
        // 9. Opacity, or the dimming of a spotlight.
        auto *h = row();
        h->addWidget(secondary(
            video(kind == VideoOverlayKind::spotlight ? VideoUIKey::annotation_dim : VideoUIKey::annotation_opacity),
            content));
        r.opacity = slider(content, 50, 1000, [](VideoOverlay &o, int v) { o.opacity = v / 1000.0; });
        r.opacity->setObjectName(QStringLiteral("inspector.opacity"));
        h->addWidget(r.opacity, 1);
        r.opacityValue = valueLabel(34, content);
        r.opacityValue->setObjectName(QStringLiteral("inspector.opacityValue"));
        h->addWidget(r.opacityValue);
    }
    if (kind != VideoOverlayKind::spotlight && kind != VideoOverlayKind::redaction) {
        // 10. Rotation in whole degrees.
        auto *h = row();
        h->addWidget(secondary(video(VideoUIKey::annotation_rotation), content));
        r.rotation = slider(content, -180, 180, [](VideoOverlay &o, int v) { o.rotation = v; });
        r.rotation->setObjectName(QStringLiteral("inspector.rotation"));
        h->addWidget(r.rotation, 1);
        r.rotationValue = valueLabel(34, content);
        r.rotationValue->setObjectName(QStringLiteral("inspector.rotationValue"));
        h->addWidget(r.rotationValue);
    }
    // 11-14. Timing.
    column->addWidget(divider(content));
    column->addWidget(makeLabel(video(VideoUIKey::annotation_timing), AppFonts::emphasis(), content));
    {
        auto *h = row(6);
        const auto field = [this, content](VideoUIKey title, bool isStart) {
            auto *edit = new QLineEdit(content);
            edit->setObjectName(isStart ? QStringLiteral("inspector.start") : QStringLiteral("inspector.end"));
            edit->setAccessibleName(video(title));
            edit->setPlaceholderText(video(title));
            edit->setFixedWidth(72);
            edit->setAlignment(Qt::AlignRight);
            connect(edit, &QLineEdit::editingFinished, this, [this, edit, isStart] {
                if (!editor_ || !snapshot_ || !edit->isModified()) return;
                edit->setModified(false);
                bool ok = false;
                const double value = QLocale().toDouble(edit->text().trimmed(), &ok);
                if (ok) {
                    if (isStart)
                        editor_->setSelectedOverlayTiming(value, std::nullopt, false);
                    else
                        editor_->setSelectedOverlayTiming(std::nullopt, value, false);
                }
                // The field shows what the editor stored.
                refresh();
            });
            return edit;
        };
        h->addWidget(makeLabel(video(VideoUIKey::annotation_from), AppFonts::body(), content));
        r.start = field(VideoUIKey::annotation_start, true);
        h->addWidget(r.start);
        h->addWidget(makeLabel(video(VideoUIKey::annotation_to), AppFonts::body(), content));
        r.end = field(VideoUIKey::annotation_end, false);
        h->addWidget(r.end);
        h->addWidget(makeLabel(video(VideoUIKey::annotation_seconds), AppFonts::body(), content));
        h->addStretch(1);
    }
    {
        auto *h = row();
        auto *whole = new QToolButton(content);
        whole->setObjectName(QStringLiteral("inspector.entireClip"));
        whole->setText(video(VideoUIKey::annotation_entireClip));
        connect(whole, &QToolButton::clicked, this, [this] {
            if (editor_) editor_->setSelectedOverlayTiming(std::nullopt, std::nullopt, true);
        });
        h->addWidget(whole);
        h->addStretch(1);
        auto *preview = new QToolButton(content);
        preview->setObjectName(QStringLiteral("inspector.preview"));
        preview->setText(video(VideoUIKey::shared_ai_model_preview));
        connect(preview, &QToolButton::clicked, this, [this] {
            if (editor_ && snapshot_) editor_->seek(current().start, true);
        });
        h->addWidget(preview);
    }
    // 15. Hint.
    QLabel *hint = makeLabel(
        video(snapshot_->isRegionEffect() ? VideoUIKey::annotation_regionHelp : VideoUIKey::annotation_canvasHelp),
        AppFonts::caption(), content, {TextTone::secondary, true});
    hint->setObjectName(QStringLiteral("inspector.hint"));
    column->addWidget(hint);
    // 16-17. Actions.
    column->addWidget(divider(content));
    {
        auto *h = row();
        QToolButton *duplicate = symbolButton(QStringLiteral("plus.square.on.square"),
                                              video(VideoUIKey::annotation_duplicateShortcut), content);
        duplicate->setObjectName(QStringLiteral("inspector.duplicate"));
        connect(duplicate, &QToolButton::clicked, this, [this] {
            if (editor_) editor_->duplicateSelectedOverlay();
        });
        QToolButton *front =
            symbolButton(QStringLiteral("square.3.layers.3d.top.filled"), video(VideoUIKey::annotation_front), content);
        front->setObjectName(QStringLiteral("inspector.front"));
        connect(front, &QToolButton::clicked, this, [this] {
            if (editor_) editor_->moveSelectedOverlay(true);
        });
        QToolButton *back = symbolButton(QStringLiteral("square.3.layers.3d.bottom.filled"),
                                         video(VideoUIKey::annotation_back), content);
        back->setObjectName(QStringLiteral("inspector.back"));
        connect(back, &QToolButton::clicked, this, [this] {
            if (editor_) editor_->moveSelectedOverlay(false);
        });
        auto *remove = new QToolButton(content);
        remove->setObjectName(QStringLiteral("inspector.delete"));
        remove->setText(video(VideoUIKey::shared_ai_chat_delete));
        remove->setIcon(symbolIcon(QStringLiteral("trash"), QColor(214, 48, 49)));
        remove->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        remove->setStyleSheet(QStringLiteral("QToolButton { color: rgb(214,48,49); }"));
        connect(remove, &QToolButton::clicked, this, [this] {
            if (editor_) editor_->deleteSelectedOverlay();
        });
        h->addWidget(duplicate);
        h->addWidget(front);
        h->addWidget(back);
        h->addStretch(1);
        h->addWidget(remove);
    }
    column->addStretch(1);
    scroll_->setWidget(content);
}

void VideoOverlayInspector::refresh() {
    if (!rows_ || !snapshot_ || !editor_) return;
    refreshing_ = true;
    Rows &r = *rows_;
    const VideoOverlay o = current();
    const auto setText = [](QLabel *label, const QString &text) {
        if (label && label->text() != text) label->setText(text);
    };
    const auto setSlider = [](QSlider *slider, double value) {
        if (slider && !slider->isSliderDown()) slider->setValue(int(std::lround(value)));
    };
    const QString title = displayTitle(o);
    // One line: the panel's width less its insets and the close button.
    const int room = panelSize(o.kind).width() - 2 * 18 - 8 - 28;
    setText(r.title, r.title->fontMetrics().elidedText(title, Qt::ElideRight, room));
    r.title->setToolTip(title);
    if (r.text && r.text->toPlainText() != o.text) {
        r.text->setPlainText(o.text); // refreshing_ keeps this from writing back
        r.text->moveCursor(QTextCursor::End);
    }
    if (r.font) r.font->setCurrentIndex(r.font->findData(o.font));
    if (r.bold) r.bold->setChecked(o.bold);
    setSlider(r.fontSize, o.fontSize * 1000);
    const auto truncated = [](double v) {
        return std::isfinite(v) ? QString::number(qint64(std::trunc(v))) : QStringLiteral("0");
    };
    setText(r.fontSizeValue,
            video(VideoUIKey::annotation_pixelsValue, {truncated(o.fontSize * editor_->videoSize().height())}));
    if (r.background) r.background->setChecked(o.background);
    if (r.stepLabel) {
        const qint64 n = overlayStepNumber(o.text);
        setText(r.stepLabel, video(VideoUIKey::annotation_stepCount, {o.text}));
        r.stepDown->setEnabled(n > 1);
        r.stepUp->setEnabled(n < 999);
    }
    for (auto &[color, swatch] : r.swatches) swatch->setChosen(color == o.color);
    setSlider(r.lineWidth, o.lineWidth * 10000);
    setSlider(r.opacity, o.opacity * 1000);
    setText(r.opacityValue, video(VideoUIKey::annotation_percentValue, {truncated(o.opacity * 100)}));
    setSlider(r.rotation, o.rotation);
    setText(r.rotationValue, video(VideoUIKey::annotation_degreesValue, {truncated(o.rotation)}));
    // A field being typed into keeps the typed text until it is committed.
    for (auto [field, value] : {std::pair{r.start, o.start}, std::pair{r.end, o.end}})
        if (field && !(field->hasFocus() && field->isModified()) && field->text() != seconds(value))
            field->setText(seconds(value));
    refreshing_ = false;
}

VideoOverlayInspectorPopover::VideoOverlayInspectorPopover(VideoEditorModel *editor, QWidget *parent)
    : QFrame(parent, Qt::Popup), editor_(editor) {
    setObjectName(QStringLiteral("video.overlayInspectorPopover"));
    setFrameShape(QFrame::StyledPanel);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 1);
    inspector_ = new VideoOverlayInspector(editor, this);
    column->addWidget(inspector_);
    connect(editor, &VideoEditorModel::changed, this, &VideoOverlayInspectorPopover::sync);
}

void VideoOverlayInspectorPopover::sync() {
    if (!editor_) return;
    if (editor_->showingOverlayInspector() && !isVisible() && !presenting_) {
        // Opened from a menu that is still closing: shown once it is gone.
        presenting_ = true;
        QTimer::singleShot(0, this, &VideoOverlayInspectorPopover::present);
    } else if (!editor_->showingOverlayInspector() && isVisible()) {
        hide();
    } else if (isVisible() && size() != sizeHint()) {
        adjustSize();
    }
}

void VideoOverlayInspectorPopover::present() {
    presenting_ = false;
    if (!editor_ || !editor_->showingOverlayInspector() || isVisible()) return;
    QWidget *at = anchor ? anchor() : nullptr;
    if (!at) at = parentWidget();
    adjustSize();
    const QSize panel = sizeHint();
    QPoint origin;
    if (at && at->isVisible() && at->width() < panel.width()) {
        origin = at->mapToGlobal(QPoint(at->width() / 2 - panel.width() / 2, at->height() + 4));
    } else if (at) {
        origin = at->mapToGlobal(at->rect().center()) - QPoint(panel.width() / 2, panel.height() / 2);
    }
    if (QScreen *screen = QGuiApplication::screenAt(origin + QPoint(panel.width() / 2, 0))) {
        const QRect area = screen->availableGeometry();
        // Above the anchor when there is no room below it.
        if (at && origin.y() + panel.height() > area.bottom() && at->width() < panel.width())
            origin.setY(at->mapToGlobal(QPoint(0, 0)).y() - panel.height() - 4);
        origin.setX(std::clamp(origin.x(), area.left(), std::max(area.left(), area.right() - panel.width())));
        origin.setY(std::clamp(origin.y(), area.top(), std::max(area.top(), area.bottom() - panel.height())));
    }
    move(origin);
    show();
}

void VideoOverlayInspectorPopover::hideEvent(QHideEvent *event) {
    QFrame::hideEvent(event);
    // Closed by a click elsewhere or Escape: the editor's flag follows.
    if (editor_ && editor_->showingOverlayInspector()) editor_->setShowingOverlayInspector(false);
}

} // namespace tessaron
