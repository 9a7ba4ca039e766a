#include "capture/picker/handwritten_picker.h"

#include "imaging/image_encoding.h"
#include "appearance/theme.h"

#include "capture/annotations/annotation_renderer.h"
#include "capture/annotations/handwritten_ink.h"
#include "capture/toolbar/doodle_palette.h"
#include "capture/toolbar/snip_icons.h"
#include "capture/toolbar/snip_toolbar_button.h"
#include "capture/tools/snip_tool_model.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "appearance/bundled_fonts.h"

#include <QBuffer>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStackedWidget>
#include <QTabBar>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QColorSpace>
#include "core/text.h"

#include <cmath>

namespace tessaron {

namespace {
QString kn(KnowledgeUIKey key) {
    return L10n::knowledge(key);
}

QByteArray encodePng(const QImage &image) {
    return encodePNG(image);
}

QString trimmedLabel(const QString &text) {
    return text.trimmed();
}

// The trimmed text cut to its first 40 user-perceived characters.
QString keptLabel(const QString &text) {
    return core::graphemes(trimmedLabel(text)).mid(0, HandwrittenPicker::kMaximumLabelLength).join(QString());
}

// The label as a text annotation, centred in a box as wide as it needs
// (100 to 420 points), on the backdrop that fills that box only, with 12
// points of clear margin left and right and 8 above and below; at 2 pixels a
// point.
QImage labelImage(const QString &text, TextBackdrop backdrop, const QColor &color, const QString &fontName) {
    const QString kept = keptLabel(text);
    if (kept.isEmpty()) throw StickerImageError();
    PaintItem item(PaintKind::text, QColor::fromRgbF(0.16f, 0.19f, 0.18f), QPointF(12, 8), 1.5);
    item.text = kept;
    item.fontSize = 28;
    if (!fontName.isEmpty()) item.fontName = fontName;
    item.alignment = Qt::AlignHCenter;
    QTextLayout measure(kept, item.textFont(), annotationTextDevice());
    measure.beginLayout();
    QTextLine line = measure.createLine();
    if (line.isValid()) line.setLineWidth(1e6);
    measure.endLayout();
    const double natural = line.isValid() ? line.naturalTextWidth() : 0;
    item.textWidth = std::clamp(std::ceil(natural) + 28, 100.0, 420.0);
    const double textHeight = std::ceil(item.measuredTextHeight());
    const QSizeF canvas(item.textWidth + 24, textHeight + 16);
    QImage image(QSize(int(canvas.width() * 2), int(canvas.height() * 2)), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) throw StickerImageError();
    image.setColorSpace(QColorSpace::SRgb);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(2, 2);
    const QColor c = color.toRgb();
    const QColor wash = QColor::fromRgbF(c.redF() * 0.24f + 0.76f, c.greenF() * 0.24f + 0.76f,
                                         c.blueF() * 0.24f + 0.76f, c.alphaF() * 0.24f + 0.76f);
    TextBackdrops::draw(p, backdrop, QRectF(12, 8, item.textWidth, textHeight), wash, 1.0);
    drawPaintItem(p, item, AnnotationCanvas{canvas, nullptr, nullptr});
    return image;
}

} // namespace

StickerImageError::StickerImageError() : StudioMediaError(StudioMediaError::invalid) {}

namespace {

class PreviewPanel : public QWidget {
  public:
    explicit PreviewPanel(HandwrittenPicker *picker) : picker_(picker) { setFixedHeight(96); }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(128, 128, 128, 31), 1));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        const QColor ink = HandwrittenInk::palette()[picker_->ink()].color;
        if (picker_->tab() == 0) {
            const QRectF square(width() / 2.0 - 32, height() / 2.0 - 32, 64, 64);
            p.translate(square.center());
            p.rotate(picker_->rotation());
            if (picker_->mirrored()) p.scale(-1, 1);
            p.translate(-square.center());
            DoodlePreview::paint(p, picker_->sticker(), ink, square);
            return;
        }
        const QString text =
            trimmedLabel(picker_->label()).isEmpty() ? kn(KnowledgeUIKey::doodle_placeholder) : picker_->label();
        try {
            const QImage image = labelImage(text, picker_->backdrop(), ink, picker_->font());
            const QRectF room = QRectF(rect()).adjusted(16, 16, -16, -16);
            const QSizeF size = QSizeF(image.size()).scaled(room.size(), Qt::KeepAspectRatio);
            p.drawImage(QRectF(room.center() - QPointF(size.width() / 2, size.height() / 2), size), image);
        } catch (const StickerImageError &) {
            // The panel stays empty.
        }
    }

  private:
    HandwrittenPicker *picker_;
};
} // namespace

double stickerImageSide(double rotation) {
    const double theta = normalisedStickerAngle(rotation) * M_PI / 180;
    return 172 / (std::abs(std::sin(theta)) + std::abs(std::cos(theta)));
}

QByteArray renderStickerImage(DoodleSticker sticker, const QColor &ink, double rotation, bool mirrored) {
    QImage image(192, 192, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    image.fill(Qt::transparent);
    const double s = stickerImageSide(rotation);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(96, 96);
    p.rotate(normalisedStickerAngle(rotation));
    if (mirrored) p.scale(-1, 1);
    DoodleStickers::draw(p, sticker, QRectF(-s / 2, -s / 2, s, s), ink);
    p.end();
    return encodePng(image);
}

StickerAttachment renderTextLabelAttachment(const QString &text, TextBackdrop backdrop, const QColor &ink,
                                            const QString &fontName) {
    const QByteArray png = encodePng(labelImage(text, backdrop, ink, fontName));
    if (png.isEmpty()) throw StickerImageError();
    return {keptLabel(text), png};
}

QStringList HandwrittenPicker::typefaceIDs() {
    QStringList ids;
    for (const auto &entry : BundledFonts::entries()) ids << entry.id;
    ids << QString::fromLatin1(PaintItem::kDefaultTextFont);
    return ids;
}

HandwrittenPicker::HandwrittenPicker(std::function<void(const StickerAttachment &)> insert,
                                     std::function<void(const QString &)> insertEmoji, std::function<void()> dismiss,
                                     QWidget *parent)
    : QWidget(parent), insert_(std::move(insert)), insertEmoji_(std::move(insertEmoji)), dismiss_(std::move(dismiss)),
      // The first face the menu offers (the serif CJK face when none of ours is present).
      font_(typefaceIDs().front()) {
    setFixedSize(340, 550);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    auto *title = new QLabel(kn(KnowledgeUIKey::doodle_title));
    title->setFont(AppFonts::pixels(13, QFont::Medium));
    header->addWidget(title);
    header->addStretch(1);
    auto *close = new QToolButton;
    close->setObjectName(QStringLiteral("handwritten.close"));
    close->setAutoRaise(true);
    close->setIcon(SnipIcons::icon(QStringLiteral("xmark"), QColor(60, 60, 60)));
    close->setAccessibleName(kn(KnowledgeUIKey::doodle_close));
    connect(close, &QToolButton::clicked, this, [this] {
        if (dismiss_) dismiss_();
    });
    header->addWidget(close);
    column->addLayout(header);

    auto *tabs = new QTabBar;
    tabs->setObjectName(QStringLiteral("handwritten.tabs"));
    tabs->addTab(kn(KnowledgeUIKey::shared_capture_sticker_title));
    tabs->addTab(kn(KnowledgeUIKey::doodle_brushText));
    tabs->setAccessibleName(kn(KnowledgeUIKey::doodle_type));
    connect(tabs, &QTabBar::currentChanged, this, [this](int i) { setTab(i); });
    column->addWidget(tabs);

    preview_ = new PreviewPanel(this);
    column->addWidget(preview_);

    pages_ = new QStackedWidget;
    // Sticker page.
    auto *stickerPage = new QWidget;
    auto *stickerColumn = new QVBoxLayout(stickerPage);
    stickerColumn->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setFixedHeight(160);
    scroll->setWidgetResizable(true);
    auto *grid = new QWidget;
    auto *cells = new QGridLayout(grid);
    cells->setSpacing(6);
    int i = 0;
    for (auto sticker : DoodleStickers::allCases()) {
        auto *button = new QToolButton;
        button->setObjectName(QStringLiteral("handwritten.sticker.") + DoodleStickers::rawValue(sticker));
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setMinimumSize(10, 38);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setToolTip(DoodleStickers::title(sticker));
        button->setAccessibleName(DoodleStickers::title(sticker));
        auto *preview = new DoodlePreview(sticker, HandwrittenInk::palette()[0].color, button);
        preview->setObjectName(QStringLiteral("preview"));
        preview->setGeometry(12, 4, 30, 30);
        connect(button, &QToolButton::clicked, this, [this, sticker] { setSticker(sticker); });
        cells->addWidget(button, i / 5, i % 5);
        ++i;
    }
    scroll->setWidget(grid);
    stickerColumn->addWidget(scroll);
    auto *turnRow = new QHBoxLayout;
    turnRow->setSpacing(8);
    auto *caption = new QLabel(kn(KnowledgeUIKey::shared_video_annotation_rotation));
    caption->setFont(AppFonts::caption());
    turnRow->addWidget(caption);
    rotationSlider_ = new QSlider(Qt::Horizontal);
    rotationSlider_->setObjectName(QStringLiteral("handwritten.rotation"));
    rotationSlider_->setRange(-12, 12); // steps of 15 degrees
    rotationSlider_->setAccessibleName(kn(KnowledgeUIKey::doodle_rotation));
    connect(rotationSlider_, &QSlider::valueChanged, this, [this](int v) { setRotation(v * 15.0); });
    turnRow->addWidget(rotationSlider_, 1);
    rotationText_ = new QLabel;
    rotationText_->setFixedWidth(32);
    turnRow->addWidget(rotationText_);
    auto *flip = new QToolButton;
    flip->setAutoRaise(true);
    flip->setIcon(SnipIcons::icon(QStringLiteral("arrow.left.and.right.righttriangle.left.righttriangle.right"),
                                  QColor(60, 60, 60)));
    flip->setToolTip(kn(KnowledgeUIKey::shared_capture_sticker_flip));
    flip->setAccessibleName(flip->toolTip());
    connect(flip, &QToolButton::clicked, this, [this] { setMirrored(!mirrored_); });
    turnRow->addWidget(flip);
    auto *reset = new QToolButton;
    reset->setAutoRaise(true);
    reset->setIcon(SnipIcons::icon(QStringLiteral("arrow.counterclockwise"), QColor(60, 60, 60)));
    reset->setToolTip(kn(KnowledgeUIKey::shared_capture_sticker_reset));
    reset->setAccessibleName(reset->toolTip());
    connect(reset, &QToolButton::clicked, this, [this] { resetOrientation(); });
    turnRow->addWidget(reset);
    stickerColumn->addLayout(turnRow);
    pages_->addWidget(stickerPage);

    // Label page.
    auto *labelPage = new QWidget;
    auto *labelColumn = new QVBoxLayout(labelPage);
    labelColumn->setContentsMargins(0, 0, 0, 0);
    labelField_ = new QLineEdit(kn(KnowledgeUIKey::doodle_defaultText));
    labelField_->setObjectName(QStringLiteral("handwritten.label"));
    labelField_->setPlaceholderText(kn(KnowledgeUIKey::doodle_input));
    connect(labelField_, &QLineEdit::textChanged, this, [this] { refresh(); });
    labelColumn->addWidget(labelField_);
    auto *backdrops = new QHBoxLayout;
    backdrops->setSpacing(6);
    const std::pair<TextBackdrop, CaptureUIKey> offered[] = {{TextBackdrop::marker, CaptureUIKey::backdrop_marker},
                                                             {TextBackdrop::brush, CaptureUIKey::backdrop_brush},
                                                             {TextBackdrop::tape, CaptureUIKey::backdrop_tape}};
    for (const auto &[b, key] : offered) {
        auto *button = new QToolButton;
        button->setObjectName(QStringLiteral("handwritten.backdrop.") + TextBackdrops::rawValue(b));
        button->setText(L10n::capture(key));
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setMinimumHeight(40);
        const TextBackdrop chosen = b;
        connect(button, &QToolButton::clicked, this, [this, chosen] { setBackdrop(chosen); });
        backdrops->addWidget(button);
    }
    labelColumn->addLayout(backdrops);
    fontMenu_ = new QComboBox;
    fontMenu_->setObjectName(QStringLiteral("handwritten.font"));
    fontMenu_->setToolTip(kn(KnowledgeUIKey::shared_video_annotation_font));
    for (const auto &entry : BundledFonts::entries()) fontMenu_->addItem(entry.label, entry.id);
    fontMenu_->addItem(kn(KnowledgeUIKey::shared_video_font_songti), QString::fromLatin1(PaintItem::kDefaultTextFont));
    connect(fontMenu_, &QComboBox::currentIndexChanged, this, [this](int index) {
        font_ = fontMenu_->itemData(index).toString();
        refresh();
    });
    labelColumn->addWidget(fontMenu_);
    labelColumn->addStretch(1);
    pages_->addWidget(labelPage);
    pages_->setMinimumHeight(pages_->sizeHint().height());
    column->addWidget(pages_);

    // Inks.
    auto *inkRow = new QHBoxLayout;
    inkRow->setSpacing(12);
    auto *inkCaption = new QLabel;
    inkCaption->setObjectName(QStringLiteral("handwritten.inkCaption"));
    inkCaption->setFont(AppFonts::caption());
    inkRow->addWidget(inkCaption);
    for (int k = 0; k < static_cast<int>(HandwrittenInk::palette().size()); ++k) {
        auto *button = new QToolButton;
        button->setObjectName(QStringLiteral("handwritten.ink.%1").arg(k));
        button->setAutoRaise(true);
        button->setFixedSize(26, 26);
        button->setToolTip(HandwrittenInk::palette()[k].id);
        button->setAccessibleName(HandwrittenInk::palette()[k].id);
        connect(button, &QToolButton::clicked, this, [this, k] { setInk(k); });
        inkRow->addWidget(button);
    }
    inkRow->addStretch(1);
    column->addLayout(inkRow);

    errorLabel_ = new QLabel;
    errorLabel_->setObjectName(QStringLiteral("handwritten.error"));
    errorLabel_->setFont(AppFonts::caption());
    errorLabel_->setStyleSheet(QStringLiteral("color:red;"));
    errorLabel_->setWordWrap(true);
    column->addWidget(errorLabel_);
    column->addStretch(0);

    auto *bottom = new QHBoxLayout;
    auto *hint = new QLabel;
    hint->setObjectName(QStringLiteral("handwritten.hint"));
    hint->setFont(AppFonts::caption());
    hint->setWordWrap(true);
    bottom->addWidget(hint, 1);
    insertButton_ = new QPushButton(kn(KnowledgeUIKey::style_insert));
    insertButton_->setObjectName(QStringLiteral("handwritten.insert"));
    insertButton_->setDefault(true);
    connect(insertButton_, &QPushButton::clicked, this, [this] { insertSelection(); });
    bottom->addWidget(insertButton_);
    column->addLayout(bottom);

    emojiRow_ = new QWidget;
    auto *emoji = new QHBoxLayout(emojiRow_);
    emoji->setSpacing(18);
    emoji->addStretch(1);
    for (const QString &e : {QStringLiteral("💡"), QStringLiteral("📌"), QStringLiteral("✅"), QStringLiteral("📝"),
                             QStringLiteral("🌱"), QStringLiteral("☕️")}) {
        auto *button = new QToolButton;
        button->setAutoRaise(true);
        button->setText(e);
        button->setFont(AppFonts::pixels(20));
        connect(button, &QToolButton::clicked, this, [this, e] { this->insertEmoji(e); });
        emoji->addWidget(button);
    }
    emoji->addStretch(1);
    column->addWidget(emojiRow_);
    refresh();
}

QString HandwrittenPicker::label() const {
    return labelField_->text();
}
void HandwrittenPicker::setLabel(const QString &text) {
    labelField_->setText(text);
}

void HandwrittenPicker::setTab(int tab) {
    tab_ = tab == 1 ? 1 : 0;
    if (auto *tabs = findChild<QTabBar *>(QStringLiteral("handwritten.tabs")); tabs && tabs->currentIndex() != tab_)
        tabs->setCurrentIndex(tab_);
    refresh();
}
void HandwrittenPicker::setInk(int index) {
    if (index >= 0 && index < static_cast<int>(HandwrittenInk::palette().size())) ink_ = index;
    refresh();
}
void HandwrittenPicker::setSticker(DoodleSticker sticker) {
    sticker_ = sticker;
    refresh();
}
void HandwrittenPicker::setRotation(double degrees) {
    rotation_ = std::clamp(std::round(degrees / 15) * 15, -180.0, 180.0);
    refresh();
}
void HandwrittenPicker::setMirrored(bool mirrored) {
    mirrored_ = mirrored;
    refresh();
}
void HandwrittenPicker::resetOrientation() {
    rotation_ = 0;
    mirrored_ = false;
    refresh();
}
void HandwrittenPicker::setBackdrop(TextBackdrop backdrop) {
    if (backdrop != TextBackdrop::plain) backdrop_ = backdrop;
    refresh();
}

bool HandwrittenPicker::insertEnabled() const {
    if (tab_ == 0) return true;
    const QString trimmed = trimmedLabel(label());
    return !trimmed.isEmpty() && trimmed.size() <= kMaximumLabelLength;
}

void HandwrittenPicker::insertSelection() {
    if (!insertEnabled()) return;
    const QColor ink = HandwrittenInk::palette()[ink_].color;
    try {
        StickerAttachment attachment;
        if (tab_ == 0) {
            attachment.title = DoodleStickers::title(sticker_);
            attachment.png = renderStickerImage(sticker_, ink, rotation_, mirrored_);
            if (attachment.png.isEmpty()) throw StickerImageError();
        } else {
            attachment = renderTextLabelAttachment(label(), backdrop_, ink, font_);
        }
        if (insert_) insert_(attachment);
    } catch (const std::exception &failure) {
        error_ = L10n::describe(failure);
        refresh();
        return;
    }
    if (dismiss_) dismiss_();
}

void HandwrittenPicker::insertEmoji(const QString &emoji) {
    if (insertEmoji_) insertEmoji_(emoji + QLatin1Char(' '));
    if (dismiss_) dismiss_();
}

void HandwrittenPicker::refresh() {
    const QColor ink = HandwrittenInk::palette()[ink_].color;
    pages_->setCurrentIndex(tab_);
    emojiRow_->setVisible(tab_ == 0);
    rotationSlider_->blockSignals(true);
    rotationSlider_->setValue(static_cast<int>(std::lround(rotation_ / 15)));
    rotationSlider_->blockSignals(false);
    rotationText_->setText(QString::number(static_cast<long long>(std::lround(rotation_))) + QStringLiteral("°"));
    for (auto sticker : DoodleStickers::allCases()) {
        auto *button =
            findChild<QToolButton *>(QStringLiteral("handwritten.sticker.") + DoodleStickers::rawValue(sticker));
        if (!button) continue;
        button->setChecked(sticker == sticker_);
        if (auto *preview = button->findChild<DoodlePreview *>()) preview->setColor(ink);
    }
    for (auto b : {TextBackdrop::marker, TextBackdrop::brush, TextBackdrop::tape})
        if (auto *button =
                findChild<QToolButton *>(QStringLiteral("handwritten.backdrop.") + TextBackdrops::rawValue(b))) {
            button->setChecked(b == backdrop_);
            // The backdrop's own shape in the ink, under the label.
            QPixmap swatch(160, 28);
            swatch.fill(Qt::transparent);
            QPainter p(&swatch);
            p.setRenderHint(QPainter::Antialiasing);
            TextBackdrops::draw(p, b, QRectF(0, 0, 160, 28), ink);
            p.end();
            swatch.setDevicePixelRatio(2);
            button->setIcon(QIcon(swatch));
            button->setIconSize(QSize(80, 14));
            button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        }
    const int fontIndex = fontMenu_->findData(font_);
    if (fontIndex >= 0 && fontMenu_->currentIndex() != fontIndex) fontMenu_->setCurrentIndex(fontIndex);
    for (int k = 0; k < static_cast<int>(HandwrittenInk::palette().size()); ++k) {
        auto *button = findChild<QToolButton *>(QStringLiteral("handwritten.ink.%1").arg(k));
        QPixmap dot(52, 52);
        dot.fill(Qt::transparent);
        QPainter p(&dot);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor c = HandwrittenInk::palette()[k].color;
        if (k == ink_) {
            QColor ring = c;
            ring.setAlphaF(0.5f);
            p.setPen(QPen(ring, 2));
            p.drawEllipse(QRectF(1, 1, 50, 50));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QRectF(6, 6, 40, 40));
        if (k == ink_) SnipIcons::icon(QStringLiteral("checkmark"), Qt::white).paint(&p, QRect(16, 16, 20, 20));
        p.end();
        dot.setDevicePixelRatio(2);
        button->setIcon(QIcon(dot));
        button->setIconSize(QSize(26, 26));
    }
    findChild<QLabel *>(QStringLiteral("handwritten.inkCaption"))
        ->setText(tab_ == 0 ? kn(KnowledgeUIKey::doodle_stroke) : kn(KnowledgeUIKey::shared_capture_text_backdrop));
    findChild<QLabel *>(QStringLiteral("handwritten.hint"))
        ->setText(tab_ == 0 ? kn(KnowledgeUIKey::doodle_editHint) : kn(KnowledgeUIKey::doodle_imageHint));
    errorLabel_->setText(error_);
    errorLabel_->setVisible(!error_.isEmpty());
    insertButton_->setEnabled(insertEnabled());
    preview_->update();
}

} // namespace tessaron
