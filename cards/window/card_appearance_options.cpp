#include "cards/window/card_appearance_options.h"

#include "cards/document/capture_card_look.h"
#include "cards/layout/capture_card_layout.h"
#include "cards/layout/card_fonts.h"
#include "cards/render/card_illustration.h"
#include "cards/window/capture_card_model.h"
#include "cards/window/card_style_tile.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "appearance/shared_view_styles.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QCollator>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessaron {

namespace {

QString cap(CaptureUIKey key, const QStringList &arguments = {}) {
    return L10n::capture(key, arguments);
}

QString typefaceTitle(CaptureCardTypeface face) {
    switch (face) {
    case CaptureCardTypeface::templateFace:
        return cap(CaptureUIKey::card_followTemplate);
    case CaptureCardTypeface::song:
        return cap(CaptureUIKey::card_fontSong);
    case CaptureCardTypeface::sans:
        return cap(CaptureUIKey::card_fontSans);
    case CaptureCardTypeface::wenkai:
    case CaptureCardTypeface::vanite:
        break;
    }
    return cap(CaptureUIKey::font_wenkai);
}

QIcon illustrationIcon(CaptureCardIllustration illustration, const QColor &color) {
    return symbolIcon(illustrationSymbolName(illustration), color, 14);
}

QPushButton *plainButton(QWidget *parent) {
    auto *b = new QPushButton(parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

} // namespace

double CaptureCardAppearanceOptions::effectiveBodySize(const CaptureCardDocument &d, const CaptureCardLayout *layout) {
    if (d.bodyFontSize) return *d.bodyFontSize;
    // Only the first paragraph or bullet of the layout tells.
    auto layoutSize = [layout]() -> std::optional<double> {
        if (!layout) return std::nullopt;
        for (const CaptureCardPage &page : layout->pages)
            for (const CaptureCardBlock &block : page.blocks) {
                if (block.kind != CardContentKind::paragraph && block.kind != CardContentKind::bullet) continue;
                if (!block.text || block.text->attributes.empty()) return std::nullopt;
                const double size = block.text->attributes.front().font.pointSizeF();
                return size > 0 ? std::optional<double>(size) : std::nullopt;
            }
        return std::nullopt;
    };
    if (const auto size = layoutSize()) return *size;
    return d.mode == CaptureCardMode::text ? d.fontSize : 19;
}

double CaptureCardAppearanceOptions::effectiveTitleSize(const CaptureCardDocument &d, const CaptureCardLayout *layout) {
    if (d.titleFontSize) return *d.titleFontSize;
    return layout ? layout->titleSize : 38;
}

bool CaptureCardAppearanceOptions::isDefaultTypography(const CaptureCardDocument &d) {
    return !d.systemFontFamily && !d.bodyFontSize && !d.titleFontSize &&
           (!d.typeface || d.typeface == CaptureCardTypeface::templateFace) && d.fontSize == 18;
}

CaptureCardAppearanceOptions::CaptureCardAppearanceOptions(CaptureCardModel &model, QWidget *parent)
    : QWidget(parent), model_(model) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);
    const QColor ink = palette().color(QPalette::WindowText);

    illustrationRow_ = new QWidget(this);
    {
        auto *row = new QHBoxLayout(illustrationRow_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(makeLabel(cap(CaptureUIKey::card_illustration), AppFonts::Points::body(), illustrationRow_,
                                 {.tone = TextTone::secondary}));
        row->addStretch(1);
        illustration_ = plainButton(illustrationRow_);
        illustration_->setObjectName(QStringLiteral("card.illustration"));
        connect(illustration_, &QPushButton::clicked, this, [this] { showIllustrations(); });
        row->addWidget(illustration_);
        auto *shuffle = new QToolButton(illustrationRow_);
        shuffle->setAutoRaise(true);
        shuffle->setIcon(symbolIcon(QStringLiteral("arrow.triangle.2.circlepath"), ink, 14));
        shuffle->setToolTip(cap(CaptureUIKey::card_changeIllustration));
        shuffle->setAccessibleName(cap(CaptureUIKey::card_changeIllustration));
        shuffle->setObjectName(QStringLiteral("card.shuffleIllustration"));
        connect(shuffle, &QToolButton::clicked, this, [this] {
            CaptureCardDocument d = model_.document();
            shuffleIllustration(d);
            model_.setDocument(d);
        });
        row->addWidget(shuffle);
    }
    column->addWidget(illustrationRow_);

    auto *content = new QWidget();
    auto *rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 8, 0, 0);
    rows->setSpacing(10);
    {
        auto *row = new QHBoxLayout();
        row->addWidget(makeLabel(cap(CaptureUIKey::card_typeface), AppFonts::Points::body(), content,
                                 {.tone = TextTone::secondary}));
        row->addStretch(1);
        typeface_ = plainButton(content);
        typeface_->setObjectName(QStringLiteral("card.typeface"));
        typeface_->setMaximumWidth(170);
        connect(typeface_, &QPushButton::clicked, this, [this] { showFonts(); });
        row->addWidget(typeface_);
        rows->addLayout(row);
    }
    body_ = makeSizeControl(cap(CaptureUIKey::card_bodySize), false, 12, 32);
    body_.row->setParent(content);
    rows->addWidget(body_.row);
    title_ = makeSizeControl(cap(CaptureUIKey::card_titleSize), true, 22, 56);
    title_.row->setParent(content);
    rows->addWidget(title_.row);
    rows->addWidget(makeLabel(cap(CaptureUIKey::card_typographyHint), AppFonts::Points::caption(), content,
                              {.tone = TextTone::secondary, .wraps = true}));
    reset_ = plainButton(content);
    reset_->setText(cap(CaptureUIKey::card_resetTypography));
    reset_->setObjectName(QStringLiteral("card.resetTypography"));
    connect(reset_, &QPushButton::clicked, this, [this] {
        CaptureCardDocument d = model_.document();
        d.systemFontFamily.reset();
        d.typeface.reset();
        d.bodyFontSize.reset();
        d.titleFontSize.reset();
        d.fontSize = 18;
        model_.setDocument(d);
    });
    rows->addWidget(reset_, 0, Qt::AlignLeft);
    auto *typography = new FullRowDisclosure(cap(CaptureUIKey::card_typography), content, 0, 28, this);
    typography->setObjectName(QStringLiteral("card.typography"));
    typography->setExpanded(true);
    column->addWidget(typography);

    connect(&model_, &CaptureCardModel::changed, this, [this] { refresh(); });
    refresh();
}

CaptureCardAppearanceOptions::SizeControl
CaptureCardAppearanceOptions::makeSizeControl(const QString &label, bool title, double low, double high) {
    SizeControl c;
    c.row = new QWidget(this);
    auto *column = new QVBoxLayout(c.row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto *header = new QHBoxLayout();
    header->addWidget(makeLabel(label, AppFonts::Points::body(), c.row, {.tone = TextTone::secondary}));
    c.follow = makeLabel(cap(CaptureUIKey::card_followTemplate), AppFonts::Points::caption(), c.row,
                         {.tone = TextTone::placeholder});
    header->addWidget(c.follow);
    header->addStretch(1);
    const QColor ink = palette().color(QPalette::WindowText);
    c.minus = new QToolButton(c.row);
    c.minus->setAutoRaise(true);
    c.minus->setIcon(symbolIcon(QStringLiteral("minus"), ink, 12));
    c.minus->setAccessibleName(cap(CaptureUIKey::card_decreaseSize, {label}));
    c.value = makeLabel({}, AppFonts::points(12, QFont::Normal, true), c.row);
    c.value->setFixedWidth(22);
    c.value->setAlignment(Qt::AlignCenter);
    c.plus = new QToolButton(c.row);
    c.plus->setAutoRaise(true);
    c.plus->setIcon(symbolIcon(QStringLiteral("plus"), ink, 12));
    c.plus->setAccessibleName(cap(CaptureUIKey::card_increaseSize, {label}));
    header->addWidget(c.minus);
    header->addWidget(c.value);
    header->addWidget(c.plus);
    column->addLayout(header);
    c.slider = new QSlider(Qt::Horizontal, c.row);
    c.slider->setRange(int(low), int(high));
    c.slider->setSingleStep(1);
    c.slider->setAccessibleName(label);
    c.slider->setObjectName(title ? QStringLiteral("card.titleSize") : QStringLiteral("card.bodySize"));
    column->addWidget(c.slider);
    auto store = [this, title](double value) {
        CaptureCardDocument d = model_.document();
        (title ? d.titleFontSize : d.bodyFontSize) = value;
        model_.setDocument(d);
    };
    auto effective = [this, title] {
        return title ? effectiveTitleSize(model_.document(), model_.layout())
                     : effectiveBodySize(model_.document(), model_.layout());
    };
    connect(c.minus, &QToolButton::clicked, this, [store, effective, low] { store(std::max(effective() - 1, low)); });
    connect(c.plus, &QToolButton::clicked, this, [store, effective, high] { store(std::min(effective() + 1, high)); });
    connect(c.slider, &QSlider::valueChanged, this, [store, effective](int value) {
        if (int(effective()) != value) store(value);
    });
    return c;
}

void CaptureCardAppearanceOptions::refreshSize(SizeControl &c, bool title, double low, double high) {
    const CaptureCardDocument &d = model_.document();
    const double size = title ? effectiveTitleSize(d, model_.layout()) : effectiveBodySize(d, model_.layout());
    c.follow->setVisible(!(title ? d.titleFontSize : d.bodyFontSize));
    c.value->setText(QString::number(qint64(size)));
    c.minus->setEnabled(low < size);
    c.plus->setEnabled(size < high);
    const QSignalBlocker block(c.slider);
    c.slider->setValue(int(size));
}

void CaptureCardAppearanceOptions::refresh() {
    const CaptureCardDocument &d = model_.document();
    illustrationRow_->setVisible(d.mode == CaptureCardMode::knowledge);
    const QColor ink = palette().color(QPalette::WindowText);
    illustration_->setIcon(illustrationIcon(resolvedIllustration(d), ink));
    illustration_->setText(illustrationTitle(d.illustration.value_or(CaptureCardIllustration::automatic)) +
                           QStringLiteral("  \u25BE"));
    const QString name = d.systemFontFamily ? QFontDatabase::font(*d.systemFontFamily, QString(), 12).family()
                                            : typefaceTitle(d.typeface.value_or(CaptureCardTypeface::templateFace));
    typeface_->setText(typeface_->fontMetrics().elidedText(name, Qt::ElideRight, 150) + QStringLiteral("  \u25BE"));
    typeface_->setToolTip(name);
    body_.row->setVisible(d.mode != CaptureCardMode::image);
    refreshSize(body_, false, 12, 32);
    refreshSize(title_, true, 22, 56);
    reset_->setEnabled(!isDefaultTypography(d));
}

void CaptureCardAppearanceOptions::showIllustrations() {
    auto *panel = new QWidget();
    panel->setFixedWidth(296 - 24);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(makeLabel(cap(CaptureUIKey::card_illustration), AppFonts::Points::heading(), panel));
    const CaptureCardIllustration current = model_.document().illustration.value_or(CaptureCardIllustration::automatic);
    const QColor ink = palette().color(QPalette::WindowText);
    auto choose = [this](CaptureCardIllustration illustration) {
        CaptureCardDocument d = model_.document();
        d.illustration = illustration;
        model_.setDocument(d);
        if (auto *popup = window()->findChild<QFrame *>(QStringLiteral("card.illustrationPopover"))) popup->close();
    };
    auto *top = new QHBoxLayout();
    for (CaptureCardIllustration i : {CaptureCardIllustration::automatic, CaptureCardIllustration::none}) {
        auto *b = new QPushButton(i == current ? symbolIcon(QStringLiteral("checkmark.circle.fill"),
                                                            WorkspaceTheme::current(ThemeColor::accent), 14)
                                               : illustrationIcon(i, ink),
                                  illustrationTitle(i), panel);
        b->setObjectName(QStringLiteral("card.illustration.") + rawValue(i));
        connect(b, &QPushButton::clicked, this, [choose, i] { choose(i); });
        top->addWidget(b);
    }
    top->addStretch(1);
    column->addLayout(top);
    auto *grid = new QGridLayout();
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(8);
    int index = 0;
    for (CaptureCardIllustration i : drawableIllustrations()) {
        auto *cell = new QToolButton(panel);
        cell->setObjectName(QStringLiteral("card.illustration.") + rawValue(i));
        cell->setAutoRaise(true);
        cell->setCheckable(true);
        cell->setChecked(i == current);
        cell->setFixedSize(62, 70);
        cell->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        cell->setFont(AppFonts::Points::caption());
        cell->setText(illustrationTitle(i));
        cell->setToolTip(illustrationTitle(i));
        QImage drawing(QSize(160, 160), QImage::Format_ARGB32_Premultiplied);
        drawing.setDevicePixelRatio(2);
        drawing.fill(Qt::transparent);
        {
            QPainter p(&drawing);
            p.setRenderHint(QPainter::Antialiasing);
            drawCardIllustration(p, i, ink, QPointF(8, 10));
        }
        cell->setIcon(QIcon(QPixmap::fromImage(drawing)));
        cell->setIconSize(QSize(48, 48));
        connect(cell, &QToolButton::clicked, this, [choose, i] { choose(i); });
        grid->addWidget(cell, index / 4, index % 4);
        ++index;
    }
    column->addLayout(grid);
    column->addWidget(makeLabel(cap(CaptureUIKey::card_illustrationHint), AppFonts::Points::caption(), panel,
                                {.tone = TextTone::secondary, .wraps = true}));
    cardPopover(illustration_, panel, 12)->setObjectName(QStringLiteral("card.illustrationPopover"));
}

void CaptureCardAppearanceOptions::showFonts() {
    const CaptureCardDocument &d = model_.document();
    const CaptureCardTypeface preset =
        d.typeface && *d.typeface != CaptureCardTypeface::vanite ? *d.typeface : CaptureCardTypeface::wenkai;
    auto *panel = new QWidget();
    panel->setFixedSize(250 - 16, 310 - 16);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *search = new QLineEdit(panel);
    search->setObjectName(QStringLiteral("card.fontSearch"));
    search->setPlaceholderText(cap(CaptureUIKey::card_searchFonts));
    column->addWidget(search);
    auto *scroll = new QScrollArea(panel);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *list = new QWidget();
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);

    struct Family {
        QString id, label;
    };
    std::vector<Family> families;
    for (const QString &name : QFontDatabase::families())
        if (!name.startsWith(QLatin1Char('.'))) families.push_back({name, name});
    QCollator collator;
    std::sort(families.begin(), families.end(),
              [&collator](const Family &a, const Family &b) { return collator.compare(a.label, b.label) < 0; });

    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
    auto close = [this] {
        if (auto *popup = window()->findChild<QFrame *>(QStringLiteral("card.fontPopover"))) popup->close();
    };
    auto row = [&](const QString &title, const QFont &font, bool selected, std::function<void()> action) {
        auto *b = new QPushButton(title, list);
        b->setFlat(true);
        b->setFont(font);
        b->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 4px 5px; }"));
        if (selected) {
            b->setIcon(symbolIcon(QStringLiteral("checkmark"), accent, 12));
            b->setLayoutDirection(Qt::RightToLeft);
        }
        connect(b, &QPushButton::clicked, this, [action, close] {
            action();
            close();
        });
        rows->addWidget(b);
        return b;
    };
    std::vector<std::pair<QWidget *, QString>> presetRows, familyRows;
    for (CaptureCardTypeface face : offeredTypefaces()) {
        const QFont font = cardfonts::typeface(face, 13, false).value_or(AppFonts::points(13));
        const bool selected = !d.systemFontFamily && face == preset;
        QWidget *b = row(typefaceTitle(face), font, selected, [this, face] {
            CaptureCardDocument doc = model_.document();
            doc.systemFontFamily.reset();
            if (face == CaptureCardTypeface::templateFace)
                doc.typeface.reset();
            else
                doc.typeface = face;
            model_.setDocument(doc);
        });
        presetRows.emplace_back(b, typefaceTitle(face));
    }
    auto *installed = makeLabel(cap(CaptureUIKey::card_installedFonts), AppFonts::Points::caption(), list,
                                {.tone = TextTone::secondary});
    installed->setContentsMargins(5, 5, 5, 5);
    rows->addWidget(installed);
    for (const Family &family : families) {
        QFont font(family.id);
        font.setPointSizeF(13);
        const QString id = family.id;
        QWidget *b = row(family.label, font, d.systemFontFamily == family.id, [this, id] {
            CaptureCardDocument doc = model_.document();
            doc.typeface.reset();
            doc.systemFontFamily = id;
            model_.setDocument(doc);
        });
        familyRows.emplace_back(b, family.label);
    }
    auto *none = makeLabel(cap(CaptureUIKey::card_noMatchingFonts), AppFonts::Points::body(), list,
                           {.tone = TextTone::secondary});
    none->setContentsMargins(6, 6, 6, 6);
    rows->addWidget(none);
    rows->addStretch(1);
    auto filter = [presetRows, familyRows, installed, none](const QString &query) {
        bool anyPreset = false, anyFamily = false;
        for (const auto &[w, title] : presetRows) {
            const bool shown = query.isEmpty() || title.contains(query, Qt::CaseInsensitive);
            w->setVisible(shown);
            anyPreset |= shown;
        }
        for (const auto &[w, title] : familyRows) {
            const bool shown = query.isEmpty() || title.contains(query, Qt::CaseInsensitive);
            w->setVisible(shown);
            anyFamily |= shown;
        }
        installed->setVisible(anyFamily);
        none->setVisible(!anyFamily && !anyPreset);
    };
    filter(QString());
    connect(search, &QLineEdit::textChanged, panel, filter);
    cardPopover(typeface_, panel, 8)->setObjectName(QStringLiteral("card.fontPopover"));
}

} // namespace tessaron
