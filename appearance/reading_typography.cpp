#include "appearance/reading_typography.h"

#include "appearance/app_appearance.h"
#include "appearance/bundled_fonts.h"
#include "localization/generated/knowledge_ui_key.h"
#include "markdown/emoji_advances.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "platform/settings_schema.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tessaron {

namespace NoteTypefaces {

const std::vector<NoteTypeface> &allCases() {
    static const std::vector<NoteTypeface> all = {NoteTypeface::system, NoteTypeface::song,
                                                  NoteTypeface::lorvaniteRegular, NoteTypeface::lorvanite};
    return all;
}

QString rawValue(NoteTypeface t) {
    switch (t) {
    case NoteTypeface::system:
        return QStringLiteral("system");
    case NoteTypeface::song:
        return QStringLiteral("song");
    case NoteTypeface::lorvaniteRegular:
        return QStringLiteral("lorvaniteRegular");
    case NoteTypeface::lorvanite:
        return QStringLiteral("lorvanite");
    }
    return {};
}

std::optional<NoteTypeface> fromRawValue(const QString &raw) {
    for (NoteTypeface t : allCases())
        if (rawValue(t) == raw) return t;
    return std::nullopt;
}

QString title(NoteTypeface t) {
    switch (t) {
    case NoteTypeface::system:
        return L10n::knowledge(KnowledgeUIKey::shared_video_font_system);
    case NoteTypeface::song:
        return L10n::knowledge(KnowledgeUIKey::font_songDefault);
    case NoteTypeface::lorvaniteRegular:
        return L10n::knowledge(KnowledgeUIKey::font_lorvaniteRegular);
    case NoteTypeface::lorvanite:
        return L10n::knowledge(KnowledgeUIKey::shared_capture_font_lorvanite);
    }
    return {};
}

QString fontName(NoteTypeface t) {
    // Handwriting faces that the bundled font list does not ship.
    switch (t) {
    case NoteTypeface::lorvaniteRegular:
        return QStringLiteral("Lorvanite-Regular");
    case NoteTypeface::lorvanite:
        return QStringLiteral("Lorvanite");
    default:
        return {};
    }
}

NoteTypeface resolved(NoteTypeface t) {
    if (t == NoteTypeface::system || t == NoteTypeface::song) return t;
    return BundledFonts::fontIDs().contains(fontName(t)) ? t : NoteTypeface::song;
}

std::vector<NoteTypeface> available() {
    std::vector<NoteTypeface> list;
    for (NoteTypeface t : allCases())
        if (resolved(t) == t) list.push_back(t);
    return list;
}

namespace {
QFont typefaceFont(NoteTypeface t, double size) {
    const double points = KnowledgeTypography::normalisedSize(size);
    QFont f = QApplication::font();
    f.setPointSizeF(points);
    switch (resolved(t)) {
    case NoteTypeface::system:
        return f;
    case NoteTypeface::song: {
        // "Songti SC" where present; the bundled Noto Serif CJK stands in for it.
        BundledFonts::registerAll();
        const QStringList families = QFontDatabase::families();
        for (const QString &candidate : {QStringLiteral("Songti SC"), QStringLiteral("Noto Serif CJK SC")}) {
            if (families.contains(candidate)) {
                f.setFamilies({candidate});
                return f;
            }
        }
        return f;
    }
    default: {
        BundledFonts::registerAll();
        QFont hand(fontName(t));
        hand.setPointSizeF(points);
        if (QFontInfo(hand).family() == hand.family()) return BundledFonts::withFallbacks(hand);
        f.setStyleHint(QFont::Serif);
        return f;
    }
    }
}
} // namespace

QFont font(NoteTypeface t, double size) {
    return markdown::withColourEmoji(typefaceFont(t, size));
}

} // namespace NoteTypefaces

namespace NoteInks {

const std::vector<NoteInk> &allCases() {
    static const std::vector<NoteInk> all = {NoteInk::automatic, NoteInk::black,    NoteInk::softBlack,
                                             NoteInk::charcoal,  NoteInk::graphite, NoteInk::gray};
    return all;
}

QString rawValue(NoteInk ink) {
    switch (ink) {
    case NoteInk::automatic:
        return QStringLiteral("automatic");
    case NoteInk::black:
        return QStringLiteral("black");
    case NoteInk::softBlack:
        return QStringLiteral("softBlack");
    case NoteInk::charcoal:
        return QStringLiteral("charcoal");
    case NoteInk::graphite:
        return QStringLiteral("graphite");
    case NoteInk::gray:
        return QStringLiteral("gray");
    }
    return {};
}

std::optional<NoteInk> fromRawValue(const QString &raw) {
    for (NoteInk i : allCases())
        if (rawValue(i) == raw) return i;
    return std::nullopt;
}

QColor color(NoteInk ink, bool dark) {
    double c = 0;
    switch (ink) {
    case NoteInk::automatic:
        return QApplication::palette().color(QPalette::Text);
    case NoteInk::black:
        c = 0.0;
        break;
    case NoteInk::softBlack:
        c = 0.13;
        break;
    case NoteInk::charcoal:
        c = 0.22;
        break;
    case NoteInk::graphite:
        c = 0.31;
        break;
    case NoteInk::gray:
        c = 0.42;
        break;
    }
    if (dark) c = 1 - 0.65 * c;
    return QColor::fromRgbF(static_cast<float>(c), static_cast<float>(c), static_cast<float>(c));
}

} // namespace NoteInks

KnowledgeTypography::KnowledgeTypography(platform::UserDefaults &defaults) : defaults_(defaults) {}
KnowledgeTypography::KnowledgeTypography() : defaults_(platform::UserDefaults::standard()) {}

double KnowledgeTypography::normalisedSize(double size) {
    if (!std::isfinite(size)) return 12;
    return std::clamp(size, 12.0, 24.0);
}

KnowledgeTypography::Value KnowledgeTypography::value() const {
    Value v;
    v.typeface =
        NoteTypefaces::fromRawValue(platform::Settings::readingTypeface.read(defaults_)).value_or(NoteTypeface::song);
    v.size = normalisedSize(platform::Settings::readingFontSize.read(defaults_));
    v.ink = NoteInks::fromRawValue(platform::Settings::readingInk.read(defaults_)).value_or(NoteInk::automatic);
    return v;
}

void KnowledgeTypography::setValue(const Value &value) {
    platform::Settings::readingTypeface.write(NoteTypefaces::rawValue(value.typeface), defaults_);
    platform::Settings::readingFontSize.write(normalisedSize(value.size), defaults_);
    platform::Settings::readingInk.write(NoteInks::rawValue(value.ink), defaults_);
}

DocumentTypographyButton::DocumentTypographyButton(KnowledgeTypography::Value value, QString scope, bool inkEditable,
                                                   QWidget *parent)
    : QWidget(parent), value_(value), scope_(std::move(scope)) {
    Q_UNUSED(inkEditable);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    button_ = new QToolButton(this);
    button_->setText(QStringLiteral("Aa"));
    button_->setAutoRaise(true);
    button_->setToolTip(L10n::shell(ShellUIKey::typography_title));
    button_->setAccessibleName(L10n::shell(ShellUIKey::typography_title));
    layout->addWidget(button_);
    connect(button_, &QToolButton::clicked, this, [this] {
        if (popover_ && popover_->isVisible())
            popover_->hide();
        else
            openPopover();
    });
}

void DocumentTypographyButton::setValue(const KnowledgeTypography::Value &value) {
    value_ = value;
    refresh();
}

void DocumentTypographyButton::reset() {
    value_ = KnowledgeTypography::Value{};
    refresh();
    emit valueChanged(value_);
}

void DocumentTypographyButton::openPopover() {
    if (!popover_) buildPopover();
    refresh();
    popover_->adjustSize();
    popover_->move(button_->mapToGlobal(QPoint(button_->width() / 2 - popover_->width() / 2, button_->height())));
    popover_->show();
}

void DocumentTypographyButton::buildPopover() {
    popover_ = new QFrame(this, Qt::Popup);
    static_cast<QFrame *>(popover_)->setFrameShape(QFrame::StyledPanel);
    popover_->setFixedWidth(290 + 36);
    auto *column = new QVBoxLayout(popover_);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);

    auto *heading = new QLabel(L10n::shell(ShellUIKey::typography_title), popover_);
    QFont hf = heading->font();
    hf.setPointSizeF(12.5);
    hf.setWeight(QFont::Medium);
    heading->setFont(hf);
    column->addWidget(heading);

    auto *pickerRow = new QHBoxLayout();
    pickerRow->addWidget(new QLabel(L10n::shell(ShellUIKey::shared_knowledge_shared_video_annotation_font), popover_));
    typefacePicker_ = new QComboBox(popover_);
    pickerRow->addWidget(typefacePicker_, 1);
    column->addLayout(pickerRow);
    connect(typefacePicker_, &QComboBox::activated, this, [this](int index) {
        const auto t = NoteTypefaces::fromRawValue(typefacePicker_->itemData(index).toString());
        if (!t) return;
        value_.typeface = *t;
        refresh();
        emit valueChanged(value_);
    });

    substitution_ = new QLabel(L10n::shell(ShellUIKey::typography_substitution), popover_);
    substitution_->setWordWrap(true);
    QFont small = substitution_->font();
    small.setPointSizeF(10);
    substitution_->setFont(small);
    substitution_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(substitution_);

    auto *sizeRow = new QHBoxLayout();
    sizeRow->addWidget(new QLabel(L10n::shell(ShellUIKey::shared_capture_font_size), popover_));
    sizeRow->addStretch(1);
    sizeStepper_ = new QSpinBox(popover_);
    sizeStepper_->setRange(12, 24);
    sizeStepper_->setSuffix(QStringLiteral(" pt"));
    sizeStepper_->setAlignment(Qt::AlignRight);
    sizeRow->addWidget(sizeStepper_);
    column->addLayout(sizeRow);
    connect(sizeStepper_, &QSpinBox::valueChanged, this, [this](int v) {
        if (static_cast<int>(value_.size) == v) return;
        value_.size = v;
        refresh();
        emit valueChanged(value_);
    });

    sample_ = new QLabel(L10n::shell(ShellUIKey::typography_sample), popover_);
    sample_->setWordWrap(true);
    sample_->setMinimumHeight(40);
    sample_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(sample_);

    auto *divider = new QFrame(popover_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    auto *footer = new QHBoxLayout();
    auto *scope = new QLabel(scope_, popover_);
    scope->setWordWrap(true);
    scope->setFont(small);
    scope->setForegroundRole(QPalette::PlaceholderText);
    footer->addWidget(scope, 1);
    resetButton_ = new QPushButton(L10n::shell(ShellUIKey::typography_reset), popover_);
    footer->addWidget(resetButton_);
    column->addLayout(footer);
    connect(resetButton_, &QPushButton::clicked, this, &DocumentTypographyButton::reset);
}

void DocumentTypographyButton::refresh() {
    if (!popover_) return;
    const QSignalBlocker blockPicker(typefacePicker_), blockSize(sizeStepper_);
    typefacePicker_->clear();
    for (NoteTypeface t : NoteTypefaces::available())
        typefacePicker_->addItem(NoteTypefaces::title(t), NoteTypefaces::rawValue(t));
    const bool substituted = NoteTypefaces::resolved(value_.typeface) != value_.typeface;
    if (substituted) {
        typefacePicker_->addItem(
            L10n::shell(ShellUIKey::typography_unavailable, {NoteTypefaces::title(value_.typeface)}),
            NoteTypefaces::rawValue(value_.typeface));
        if (auto *model = qobject_cast<QStandardItemModel *>(typefacePicker_->model()))
            model->item(typefacePicker_->count() - 1)->setEnabled(false);
    }
    typefacePicker_->setCurrentIndex(typefacePicker_->findData(NoteTypefaces::rawValue(value_.typeface)));
    substitution_->setVisible(substituted);
    sizeStepper_->setValue(static_cast<int>(value_.size));
    sample_->setFont(NoteTypefaces::font(value_.typeface, value_.size));
    // A wrapped label does not grow by itself inside a fixed-width popup.
    const QRect needed =
        QFontMetrics(sample_->font()).boundingRect(QRect(0, 0, 290, 100000), Qt::TextWordWrap, sample_->text());
    sample_->setMinimumHeight(std::max(40, needed.height() + 4));
    if (popover_->isVisible()) popover_->adjustSize();
    QPalette pal = sample_->palette();
    pal.setColor(QPalette::WindowText, NoteInks::color(value_.ink, applicationIsDark()));
    sample_->setPalette(pal);
    resetButton_->setEnabled(!(value_ == KnowledgeTypography::Value{}));
}

} // namespace tessaron
