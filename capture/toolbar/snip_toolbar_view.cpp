#include "capture/toolbar/snip_toolbar_view.h"

#include "appearance/theme.h"

#include "capture/annotations/handwritten_ink.h"
#include "capture/tools/snip_tool_model.h"
#include "capture/toolbar/arrow_style_menu.h"
#include "capture/toolbar/doodle_palette.h"
#include "capture/toolbar/note_ink_swatches.h"
#include "capture/toolbar/snip_icons.h"
#include "capture/toolbar/snip_toolbar_button.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "appearance/bundled_fonts.h"
#include "controls/font_size_control.h"
#include "shortcuts/shortcut_store.h"

#include <QCollator>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace tessaron {

namespace {
using Style = SnipToolbarButton::Style;

QString cap(CaptureUIKey key, const QStringList &args = {}) {
    return L10n::capture(key, args);
}

// The hints' grey on the toolbar's light panel, in every appearance.
const LabelOptions kHint{.ink = [] { return QColor(0, 0, 0, 140); }};

QFrame *divider(int height) {
    auto *line = new QFrame;
    line->setFrameShape(QFrame::VLine);
    line->setFixedHeight(height);
    line->setStyleSheet(QStringLiteral("color:rgba(0,0,0,0.12);"));
    return line;
}

QHBoxLayout *hbox(QWidget *owner, int spacing) {
    auto *layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A labelled button: symbol and (unless compact) text, at least 26 high.
SnipToolbarButton *labelButton(const Style &style, const QString &symbol, const QString &text, bool compact,
                               const QString &help) {
    auto *button = new SnipToolbarButton(style);
    button->setSymbol(symbol, compact ? QSize(26, 26) : QSize(0, 26), 13);
    if (!compact) button->setText(text);
    button->setToolButtonStyle(compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    button->setFont(AppFonts::body());
    button->setToolTip(help);
    button->setAccessibleName(text);
    return button;
}

QToolButton *menuButton(const QString &title, const QString &identifier) {
    auto *button = new QToolButton;
    button->setObjectName(identifier);
    button->setText(title);
    button->setFont(AppFonts::body());
    button->setAutoRaise(true);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setMenu(new QMenu(button));
    button->setStyleSheet(QStringLiteral("QToolButton{padding:2px 4px;border-radius:5px;}"
                                         "QToolButton:hover{background:rgba(0,0,0,0.08);}"
                                         "QToolButton::menu-indicator{image:none;width:0px;}"));
    return button;
}

QAction *checkedAction(QMenu *menu, const QString &text, bool checked) {
    QAction *action = menu->addAction(text);
    if (checked) action->setIcon(SnipIcons::icon(QStringLiteral("checkmark"), QColor(40, 40, 40)));
    return action;
}

QString formatTitle(ColorFormat format) {
    return ColorFormats::rawValue(format).toUpper();
}

QString numberText(double value) {
    return QLocale().toString(value, 'g', QLocale::FloatingPointShortest);
}

QString toolNameKey(PaintKind kind) {
    switch (kind) {
    case PaintKind::none:
        return cap(CaptureUIKey::tool_select);
    case PaintKind::cover:
        return cap(CaptureUIKey::tool_removeContent);
    case PaintKind::rect:
        return cap(CaptureUIKey::tool_rectangle);
    case PaintKind::ellipse:
        return cap(CaptureUIKey::tool_ellipse);
    case PaintKind::line:
        return cap(CaptureUIKey::tool_line);
    case PaintKind::arrow:
        return cap(CaptureUIKey::tool_arrow);
    case PaintKind::pencil:
        return cap(CaptureUIKey::tool_pen);
    case PaintKind::highlighter:
        return cap(CaptureUIKey::tool_highlight);
    case PaintKind::mosaic:
        return cap(CaptureUIKey::tool_mosaic);
    case PaintKind::blur:
        return cap(CaptureUIKey::tool_blur);
    case PaintKind::text:
        return cap(CaptureUIKey::tool_text);
    case PaintKind::number:
        return cap(CaptureUIKey::tool_number);
    case PaintKind::sticker:
        return cap(CaptureUIKey::tool_sticker);
    case PaintKind::magnifier:
        return cap(CaptureUIKey::tool_magnifier);
    case PaintKind::spotlight:
        return cap(CaptureUIKey::tool_spotlight);
    case PaintKind::eraser:
        return cap(CaptureUIKey::group_erase);
    }
    return {};
}

QString toolHelp(PaintKind kind) {
    switch (kind) {
    case PaintKind::cover:
        return cap(CaptureUIKey::tool_removeHelp);
    case PaintKind::mosaic:
    case PaintKind::blur:
        return cap(CaptureUIKey::group_effectsHelp);
    case PaintKind::text:
        return cap(CaptureUIKey::tool_textHelp);
    case PaintKind::number:
        return cap(CaptureUIKey::tool_numberHelp);
    case PaintKind::sticker:
        return cap(CaptureUIKey::tool_stickerHelp);
    case PaintKind::magnifier:
        return cap(CaptureUIKey::tool_magnifierHelp);
    case PaintKind::spotlight:
        return cap(CaptureUIKey::tool_spotlightHelp);
    case PaintKind::eraser:
        return cap(CaptureUIKey::group_eraseHelp);
    default:
        return toolNameKey(kind);
    }
}

bool textLike(PaintKind kind) {
    return kind == PaintKind::text || kind == PaintKind::number;
}
bool emphasis(PaintKind kind) {
    return kind == PaintKind::magnifier || kind == PaintKind::spotlight;
}
bool contains(const std::vector<PaintKind> &list, PaintKind kind) {
    return std::find(list.begin(), list.end(), kind) != list.end();
}

// Installed families less our own fonts and the serif CJK face, sorted.
const QStringList &installedFamilies() {
    static const QStringList families = [] {
        QSet<QString> excluded{QStringLiteral("Noto Serif CJK SC")};
        for (const auto &entry : BundledFonts::entries()) excluded.insert(entry.family);
        QStringList list;
        for (const QString &family : QFontDatabase::families())
            if (!excluded.contains(family)) list << family;
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::sort(list.begin(), list.end(), collator);
        return list;
    }();
    return families;
}
} // namespace

std::vector<PaintKind> SnipToolbarOptions::defaultTools() {
    return {PaintKind::none,    PaintKind::rect,        PaintKind::ellipse,   PaintKind::line,  PaintKind::arrow,
            PaintKind::pencil,  PaintKind::highlighter, PaintKind::mosaic,    PaintKind::text,  PaintKind::number,
            PaintKind::sticker, PaintKind::magnifier,   PaintKind::spotlight, PaintKind::eraser};
}

std::vector<PaintKind> SnipToolbarOptions::defaultDrawingTools() {
    return {PaintKind::rect,  PaintKind::ellipse, PaintKind::line,
            PaintKind::arrow, PaintKind::pencil,  PaintKind::highlighter};
}

QString SnipToolbarView::stickerSizeTitle(double size) {
    return QString::number(static_cast<long long>(std::trunc(size))) + QStringLiteral(" pt");
}
QString SnipToolbarView::rotationTitle(double degrees) {
    return QString::number(static_cast<long long>(std::isfinite(degrees) ? std::trunc(degrees) : 0)) +
           QStringLiteral("°");
}
QString SnipToolbarView::strengthTitle(double strength) {
    return QString::number(static_cast<long long>(std::isfinite(strength) ? std::trunc(strength) : 0)) +
           QStringLiteral("/10");
}
QString SnipToolbarView::opacityTitle(double opacity) {
    return QString::number(std::llround(std::isfinite(opacity) ? opacity * 100 : 0)) + QStringLiteral("%");
}

SnipToolbarView::SnipToolbarView(SnipToolModel *model, SnipToolbarOptions options, SnipToolbarCallbacks callbacks,
                                 const ShortcutStore *shortcuts, QWidget *parent)
    : QFrame(parent), model_(model), options_(std::move(options)), callbacks_(std::move(callbacks)),
      shortcuts_(shortcuts) {
    setObjectName(QStringLiteral("snip.toolbar"));
    setFixedWidth(static_cast<int>(options_.availableWidth));
    setStyleSheet(QStringLiteral("#snip\\.toolbar{background:rgba(246,246,244,0.97);border:0.5px solid "
                                 "rgba(0,0,0,0.08);border-radius:12px;}"));
    rows_ = new QVBoxLayout(this);
    const int pad = options_.editorMode ? 8 : 6;
    rows_->setContentsMargins(pad, pad, pad, pad);
    connect(model_, &SnipToolModel::changed, this, &SnipToolbarView::scheduleRebuild, Qt::UniqueConnection);
    if (shortcuts_) connect(shortcuts_, &ShortcutStore::configurationChanged, this, &SnipToolbarView::scheduleRebuild);
    rebuild();
}

void SnipToolbarView::scheduleRebuild() {
    if (rebuildPending_) return;
    rebuildPending_ = true;
    // Deferred: the control that changed the model may still be on the stack.
    QTimer::singleShot(0, this, [this] {
        if (rebuildPending_) rebuild();
    });
}

QWidget *SnipToolbarView::control(const QString &identifier) const {
    return findChild<QWidget *>(identifier);
}

QString SnipToolbarView::shortcutText(AppShortcut action) const {
    if (shortcuts_) {
        const auto &overrides = shortcuts_->configuration().overrides;
        const auto it = overrides.find(rawValue(action));
        if (it != overrides.end()) {
            if (!it->chord) return L10n::settings(SettingsUIKey::shortcuts_disabled);
            return it->chord->displayText();
        }
    }
    ShortcutChord chord;
    chord.keyCode = action == AppShortcut::pixelInspector ? 34 : 8;
    chord.modifiers = action == AppShortcut::applyPixelColor ? ShortcutChord::option : 0;
    return chord.displayText();
}

void SnipToolbarView::rebuild() {
    rebuildPending_ = false;
    if (content_) {
        // The button whose click asked for this rebuild may still be on the
        // stack (measure, for one): its row goes once the event loop turns.
        content_->hide();
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    auto *stack = new QVBoxLayout(content_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    stack->addWidget(buildToolRow());
    if (!options_.editorMode) {
        auto *line = new QFrame;
        line->setFrameShape(QFrame::HLine);
        line->setStyleSheet(QStringLiteral("color:rgba(0,0,0,0.10);"));
        stack->addWidget(line);
        if (options_.practice) {
            stack->addWidget(buildPracticeRow());
        } else if (options_.appending || options_.privateCapture) {
            auto *row = new QWidget;
            auto *layout = hbox(row, 3);
            layout->addStretch(1);
            layout->addWidget(buildFinishGroup(false));
            stack->addWidget(row);
        } else {
            stack->addWidget(buildActionRow());
        }
    }
    if (!options_.editorMode && model_->inspectingPixels() && !options_.privateCapture)
        stack->addWidget(buildInspectorRow());
    if (model_->measuring()) stack->addWidget(buildMeasureRow());
    if (model_->kind() != PaintKind::none || model_->isEditingText()) {
        QWidget *optionsRow = buildOptionsRow();
        if (options_.editorMode) optionsRow->setFixedHeight(72);
        stack->addWidget(optionsRow);
    }
    rows_->addWidget(content_);
    content_->show();
    adjustSize();
}

QWidget *SnipToolbarView::toolButton(PaintKind kind) {
    Style style;
    style.selected = PaintKinds::sharesToolGroup(kind, model_->kind()) && !model_->measuring();
    auto *button = new SnipToolbarButton(style);
    button->setObjectName(QStringLiteral("snip.tool.") + PaintKinds::rawValue(kind));
    const int width = options_.availableWidth < 380 ? 26 : 28;
    if (kind == PaintKind::text || kind == PaintKind::number) {
        QFont f = kind == PaintKind::text ? QFont(QStringLiteral("Serif")) : QFont();
        f.setPixelSize(16);
        f.setWeight(QFont::DemiBold);
        button->setFont(f);
        button->setText(kind == PaintKind::text ? QStringLiteral("T") : QStringLiteral("①"));
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    } else {
        button->setSymbol(PaintKinds::symbolName(kind), QSize(width, 28));
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    }
    button->setFixedSize(width, 28);
    button->setAccessibleName(toolNameKey(kind));
    button->setToolTip(toolHelp(kind));
    button->setProperty("selectedTrait", style.selected);
    connect(button, &QToolButton::clicked, this, [this, kind] {
        model_->selectGroup(kind);
        if (callbacks_.changed) callbacks_.changed(model_->kind());
    });
    return button;
}

QWidget *SnipToolbarView::measureButton(bool compact) {
    const bool full = !compact && options_.availableWidth >= 400;
    Style style;
    style.selected = model_->measuring();
    style.horizontalPadding = full ? 6 : 0;
    auto *button = new SnipToolbarButton(style);
    button->setObjectName(QStringLiteral("snip.measure"));
    button->setSymbol(QStringLiteral("ruler"), QSize(28, 28), 13);
    if (full) {
        button->setText(cap(CaptureUIKey::action_measure));
        button->setFont(AppFonts::body());
    } else {
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    }
    button->setAccessibleName(cap(CaptureUIKey::action_measure));
    button->setToolTip(cap(CaptureUIKey::ruler_help));
    connect(button, &QToolButton::clicked, this, [this] {
        if (callbacks_.extra) callbacks_.extra(SnipExtraAction::of(SnipExtraAction::Kind::measure));
    });
    return button;
}

QWidget *SnipToolbarView::inspectorButton() {
    Style style;
    style.selected = model_->inspectingPixels();
    auto *button = new SnipToolbarButton(style);
    button->setObjectName(QStringLiteral("snip.pixelInspector"));
    button->setSymbol(QStringLiteral("eyedropper"), QSize(28, 28), 13);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setAccessibleName(cap(CaptureUIKey::loupe_title));
    button->setToolTip(cap(CaptureUIKey::loupe_toggleHelp) + QStringLiteral(" · ") +
                       shortcutText(AppShortcut::pixelInspector));
    connect(button, &QToolButton::clicked, this, [this] {
        if (callbacks_.changed) callbacks_.changed(SnipChanges::pixelInspector);
    });
    return button;
}

QWidget *SnipToolbarView::buildEditGroup() {
    auto *group = new QWidget;
    auto *layout = hbox(group, 4);
    layout->addWidget(divider(18));
    struct Entry {
        const char *symbol;
        const QString &command;
        bool enabled;
        CaptureUIKey help, label;
        const char *id;
    } entries[] = {{"arrow.uturn.backward", SnipChanges::undo, model_->canUndo(), CaptureUIKey::edit_undoHelp,
                    CaptureUIKey::edit_undo, "snip.undo"},
                   {"arrow.uturn.forward", SnipChanges::redo, model_->canRedo(), CaptureUIKey::edit_redoHelp,
                    CaptureUIKey::edit_redo, "snip.redo"}};
    for (const auto &e : entries) {
        auto *button = new SnipToolbarButton(Style{});
        button->setObjectName(QString::fromLatin1(e.id));
        button->setSymbol(QString::fromLatin1(e.symbol), QSize(28, 28));
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setEnabled(e.enabled);
        button->setToolTip(cap(e.help));
        button->setAccessibleName(cap(e.label));
        const QString command = e.command;
        connect(button, &QToolButton::clicked, this, [this, command] {
            if (callbacks_.changed) callbacks_.changed(command);
        });
        layout->addWidget(button);
    }
    group->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return group;
}

QWidget *SnipToolbarView::buildToolLine(bool compactMeasure, bool twoLines) {
    const bool instruments = !options_.editorMode && !options_.practice;
    auto *row = new QWidget;
    if (!twoLines) {
        auto *layout = hbox(row, 3);
        for (auto kind : options_.tools) layout->addWidget(toolButton(kind));
        if (instruments) {
            layout->addWidget(measureButton(compactMeasure));
            if (!options_.privateCapture) layout->addWidget(inspectorButton());
        }
        layout->addSpacing(6);
        layout->addStretch(1);
        layout->addWidget(buildEditGroup());
        return row;
    }
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *first = new QHBoxLayout;
    first->setSpacing(4);
    auto *second = new QHBoxLayout;
    second->setSpacing(4);
    for (size_t i = 0; i < options_.tools.size(); ++i)
        (i < 9 ? first : second)->addWidget(toolButton(options_.tools[i]));
    first->addStretch(1);
    if (instruments) {
        second->addWidget(measureButton(false));
        if (!options_.privateCapture) second->addWidget(inspectorButton());
    }
    second->addStretch(1);
    second->addWidget(buildEditGroup());
    column->addLayout(first);
    column->addLayout(second);
    return row;
}

QWidget *SnipToolbarView::buildToolRow() {
    const int room = static_cast<int>(options_.availableWidth) - 2 * (options_.editorMode ? 8 : 6);
    for (bool compact : {false, true}) {
        QWidget *line = buildToolLine(compact, false);
        if (line->sizeHint().width() <= room) return line;
        delete line;
    }
    return buildToolLine(false, true);
}

QWidget *SnipToolbarView::buildActionGroups(bool compact) {
    Style style;
    style.horizontalPadding = 3;
    const bool busy = !model_->items().empty() || model_->isEditingText();
    auto extra = [this](SnipExtraAction::Kind kind) {
        return [this, kind] {
            if (callbacks_.extra) callbacks_.extra(SnipExtraAction::of(kind));
        };
    };
    auto captureGroup = new QWidget;
    auto *capture = hbox(captureGroup, 3);
    auto *scrolling =
        labelButton(style, QStringLiteral("rectangle.expand.vertical"), cap(CaptureUIKey::action_scrolling), compact,
                    cap(CaptureUIKey::action_scrollingHelp));
    scrolling->setObjectName(QStringLiteral("snip.scrolling"));
    scrolling->setEnabled(!busy);
    connect(scrolling, &QToolButton::clicked, this, extra(SnipExtraAction::Kind::scrolling));
    auto *recording = labelButton(style, QStringLiteral("record.circle"), cap(CaptureUIKey::action_record), compact,
                                  cap(CaptureUIKey::action_recordHelp));
    recording->setObjectName(QStringLiteral("snip.recording"));
    recording->setEnabled(!busy);
    connect(recording, &QToolButton::clicked, this, extra(SnipExtraAction::Kind::recording));
    auto *ocr = labelButton(style, QStringLiteral("text.viewfinder"), QStringLiteral("OCR"), compact,
                            cap(CaptureUIKey::action_ocrHelp));
    ocr->setObjectName(QStringLiteral("snip.ocr"));
    ocr->setAccessibleName(cap(CaptureUIKey::action_ocrLabel));
    connect(ocr, &QToolButton::clicked, this, [this] {
        if (callbacks_.finish) callbacks_.finish(SnipFinishAction::ocr);
    });
    for (auto *b : {scrolling, recording, ocr}) capture->addWidget(b);

    auto sharingGroup = new QWidget;
    auto *sharing = hbox(sharingGroup, 3);
    auto *card = labelButton(style, QStringLiteral("rectangle.stack"), cap(CaptureUIKey::card_action), compact,
                             cap(CaptureUIKey::card_actionHelp));
    card->setObjectName(QStringLiteral("snip.card"));
    connect(card, &QToolButton::clicked, this, extra(SnipExtraAction::Kind::card));
    Style watermarkStyle = style;
    watermarkStyle.selected = std::any_of(model_->items().begin(), model_->items().end(),
                                          [](const PaintItemRef &i) { return i->watermark != nullptr; });
    auto *watermark = labelButton(watermarkStyle, QStringLiteral("seal"), cap(CaptureUIKey::action_watermark), compact,
                                  cap(CaptureUIKey::action_watermarkHelp));
    watermark->setObjectName(QStringLiteral("snip.watermark"));
    connect(watermark, &QToolButton::clicked, this, extra(SnipExtraAction::Kind::watermark));
    auto *editor = labelButton(style, QStringLiteral("slider.horizontal.3"), cap(CaptureUIKey::action_beautify),
                               compact, cap(CaptureUIKey::action_editorHelp));
    editor->setObjectName(QStringLiteral("snip.editor"));
    // Named by what it does: its label alone says nothing of the editor it opens.
    editor->setAccessibleDescription(cap(CaptureUIKey::action_editorHelp));
    connect(editor, &QToolButton::clicked, this, extra(SnipExtraAction::Kind::editor));
    auto *ask = labelButton(style, QStringLiteral("sparkles"), cap(CaptureUIKey::action_askAI), compact,
                            cap(CaptureUIKey::action_askAIHelp));
    ask->setObjectName(QStringLiteral("snip.ask"));
    connect(ask, &QToolButton::clicked, this, extra(SnipExtraAction::Kind::ask));
    for (auto *b : {card, watermark, editor, ask}) sharing->addWidget(b);

    auto *more = new SnipToolbarButton(Style{});
    more->setObjectName(QStringLiteral("snip.more"));
    more->setSymbol(QStringLiteral("ellipsis"), QSize(28, 26));
    more->setToolButtonStyle(Qt::ToolButtonIconOnly);
    more->setToolTip(cap(CaptureUIKey::more_help));
    more->setAccessibleName(cap(CaptureUIKey::more_label));
    more->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(more);
    const QColor ink(40, 40, 40);
    QAction *share =
        menu->addAction(SnipIcons::icon(QStringLiteral("arrow.up.forward.app"), ink), cap(CaptureUIKey::more_share));
    share->setObjectName(QStringLiteral("snip.more.share"));
    connect(share, &QAction::triggered, this, extra(SnipExtraAction::Kind::share));
    QAction *vault =
        menu->addAction(SnipIcons::icon(QStringLiteral("lock.shield"), ink), cap(CaptureUIKey::more_vault));
    vault->setObjectName(QStringLiteral("snip.more.vault"));
    connect(vault, &QAction::triggered, this, extra(SnipExtraAction::Kind::vault));
    menu->addSeparator();
    if (options_.lastWatermarkStored) {
        QAction *last = menu->addAction(SnipIcons::icon(QStringLiteral("clock.arrow.circlepath"), ink),
                                        cap(CaptureUIKey::more_lastWatermark));
        last->setObjectName(QStringLiteral("snip.more.lastWatermark"));
        connect(last, &QAction::triggered, this, extra(SnipExtraAction::Kind::lastWatermark));
        menu->addSeparator();
    }
    QAction *redact =
        menu->addAction(SnipIcons::icon(QStringLiteral("eye.slash"), ink), cap(CaptureUIKey::more_redact));
    redact->setObjectName(QStringLiteral("snip.more.redact"));
    connect(redact, &QAction::triggered, this, extra(SnipExtraAction::Kind::redact));
    QMenu *palette = menu->addMenu(cap(CaptureUIKey::more_palette));
    for (auto format : PaletteFormats::allCases())
        connect(palette->addAction(PaletteFormats::title(format)), &QAction::triggered, this, [this, format] {
            if (callbacks_.extra) callbacks_.extra(SnipExtraAction::paletteExport(format));
        });
    menu->addSeparator();
    QAction *clear = menu->addAction(SnipIcons::icon(QStringLiteral("trash"), ink), cap(CaptureUIKey::more_clear));
    clear->setObjectName(QStringLiteral("snip.more.clear"));
    clear->setEnabled(!model_->items().empty());
    connect(clear, &QAction::triggered, this, [this] {
        if (callbacks_.changed) callbacks_.changed(SnipChanges::clear);
    });
    more->setMenu(menu);

    // One row, or the capture group above the sharing group and the menu.
    auto *groups = new QWidget;
    auto *oneLine = hbox(groups, 2);
    oneLine->addWidget(captureGroup);
    oneLine->addWidget(sharingGroup);
    oneLine->addWidget(more);
    return groups;
}

QWidget *SnipToolbarView::buildFinishGroup(bool compact) {
    Style style;
    style.horizontalPadding = 3;
    auto *group = new QWidget;
    auto *layout = hbox(group, 2);
    auto finish = [this](SnipFinishAction action) {
        return [this, action] {
            if (callbacks_.finish) callbacks_.finish(action);
        };
    };
    const bool plain = !options_.appending && !options_.privateCapture;
    if (plain) {
        auto *write = labelButton(style, QStringLiteral("sparkles"), cap(CaptureUIKey::action_write), compact,
                                  cap(CaptureUIKey::action_writeHelp));
        write->setObjectName(QStringLiteral("snip.createDocument"));
        connect(write, &QToolButton::clicked, this, [this] {
            if (callbacks_.extra) callbacks_.extra(SnipExtraAction::of(SnipExtraAction::Kind::createDocument));
        });
        auto *collect = labelButton(style, QStringLiteral("tray.and.arrow.down"), cap(CaptureUIKey::action_collect),
                                    compact, cap(CaptureUIKey::action_collectHelp));
        collect->setObjectName(QStringLiteral("snip.collect"));
        connect(collect, &QToolButton::clicked, this, [this] {
            if (callbacks_.extra) callbacks_.extra(SnipExtraAction::of(SnipExtraAction::Kind::knowledge));
        });
        const bool iconOnly = compact || options_.availableWidth < 500;
        auto *pin = labelButton(style, QStringLiteral("pin"), cap(CaptureUIKey::action_pin), iconOnly,
                                cap(CaptureUIKey::action_pinHelp));
        pin->setObjectName(QStringLiteral("snip.pin"));
        if (iconOnly) pin->setFixedSize(20, 26);
        connect(pin, &QToolButton::clicked, this, finish(SnipFinishAction::pin));
        auto *save = labelButton(style, QStringLiteral("square.and.arrow.down"), cap(CaptureUIKey::action_save),
                                 iconOnly, cap(CaptureUIKey::action_saveHelp));
        save->setObjectName(QStringLiteral("snip.save"));
        save->setAccessibleName(cap(CaptureUIKey::action_saveLabel));
        if (iconOnly) save->setFixedSize(20, 26);
        connect(save, &QToolButton::clicked, this, finish(SnipFinishAction::save));
        for (auto *b : {write, collect, pin, save}) layout->addWidget(b);
    }
    Style primary;
    primary.prominent = true;
    primary.horizontalPadding = 7;
    const bool isPrivate = options_.privateCapture;
    auto *copy = labelButton(primary, isPrivate ? QStringLiteral("lock.shield") : QStringLiteral("doc.on.doc"),
                             isPrivate            ? cap(CaptureUIKey::action_saveVault)
                             : options_.appending ? cap(CaptureUIKey::action_append)
                                                  : cap(CaptureUIKey::action_copy),
                             false,
                             isPrivate            ? cap(CaptureUIKey::action_saveVaultHelp)
                             : options_.appending ? cap(CaptureUIKey::action_appendHelp)
                                                  : cap(CaptureUIKey::action_copyHelp));
    copy->setObjectName(QStringLiteral("snip.copy"));
    connect(copy, &QToolButton::clicked, this, finish(SnipFinishAction::copy));
    layout->addWidget(copy);
    Style cancelStyle;
    cancelStyle.tint = Qt::red;
    auto *cancel = new SnipToolbarButton(cancelStyle);
    cancel->setObjectName(QStringLiteral("snip.cancel"));
    cancel->setSymbol(QStringLiteral("xmark"), QSize(26, 26));
    cancel->setToolButtonStyle(Qt::ToolButtonIconOnly);
    cancel->setToolTip(cap(CaptureUIKey::action_cancelHelp));
    cancel->setAccessibleName(cap(CaptureUIKey::action_cancel));
    connect(cancel, &QToolButton::clicked, this, finish(SnipFinishAction::cancel));
    layout->addWidget(cancel);
    group->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return group;
}

QWidget *SnipToolbarView::buildActionRow() {
    const int room = static_cast<int>(options_.availableWidth) - 12;
    for (bool compact : {false, true}) {
        auto *row = new QWidget;
        auto *layout = hbox(row, 3);
        layout->addWidget(buildActionGroups(compact));
        layout->addStretch(1);
        layout->addWidget(divider(18));
        layout->addWidget(buildFinishGroup(compact));
        if (row->sizeHint().width() <= room) return row;
        delete row;
    }
    auto *row = new QWidget;
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *first = new QHBoxLayout;
    first->addWidget(buildActionGroups(true));
    first->addStretch(1);
    auto *second = new QHBoxLayout;
    second->addStretch(1);
    second->addWidget(buildFinishGroup(false));
    column->addLayout(first);
    column->addLayout(second);
    return row;
}

QWidget *SnipToolbarView::buildPracticeRow() {
    auto *row = new QWidget;
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *hint = makeLabel(L10n::settings(SettingsUIKey::practice_toolbarHint), AppFonts::caption());
    hint->setStyleSheet(QStringLiteral("color:%1;").arg(snipAccent().name()));
    column->addWidget(hint);
    auto *buttons = new QHBoxLayout;
    Style prominent;
    prominent.prominent = true;
    prominent.horizontalPadding = 7;
    auto *extract = labelButton(prominent, QStringLiteral("text.viewfinder"),
                                L10n::settings(SettingsUIKey::practice_extract), false, QString());
    extract->setObjectName(QStringLiteral("snip.ocr"));
    connect(extract, &QToolButton::clicked, this, [this] {
        if (callbacks_.finish) callbacks_.finish(SnipFinishAction::ocr);
    });
    Style plain;
    plain.horizontalPadding = 7;
    auto *copy = labelButton(plain, QStringLiteral("doc.on.doc"), cap(CaptureUIKey::action_copy), false, QString());
    connect(copy, &QToolButton::clicked, this, [this] {
        if (callbacks_.finish) callbacks_.finish(SnipFinishAction::copy);
    });
    Style red;
    red.tint = Qt::red;
    auto *cancel = new SnipToolbarButton(red);
    cancel->setSymbol(QStringLiteral("xmark"), QSize(26, 26));
    cancel->setToolButtonStyle(Qt::ToolButtonIconOnly);
    cancel->setAccessibleName(cap(CaptureUIKey::action_cancel));
    connect(cancel, &QToolButton::clicked, this, [this] {
        if (callbacks_.finish) callbacks_.finish(SnipFinishAction::cancel);
    });
    buttons->addWidget(extract);
    buttons->addStretch(1);
    buttons->addWidget(copy);
    buttons->addWidget(cancel);
    column->addLayout(buttons);
    return row;
}

QWidget *SnipToolbarView::buildInspectorRow() {
    auto *row = new QWidget;
    auto *layout = hbox(row, 8);
    layout->addWidget(makeLabel(cap(CaptureUIKey::loupe_title), AppFonts::body()));
    auto *format = menuButton(formatTitle(model_->format()), QStringLiteral("snip.pixelFormat"));
    format->setToolTip(cap(CaptureUIKey::color_formatHelp));
    for (auto f : ColorFormats::allCases())
        connect(format->menu()->addAction(formatTitle(f)), &QAction::triggered, this, [this, f] {
            model_->setFormat(f);
            model_->notify();
            if (callbacks_.changed) callbacks_.changed(SnipChanges::pixelFormat);
        });
    layout->addWidget(format);
    Style style;
    style.horizontalPadding = 4;
    auto *copy = new SnipToolbarButton(style);
    copy->setObjectName(QStringLiteral("snip.copyPixelColor"));
    copy->setSymbol(QStringLiteral("doc.on.doc"), QSize(24, 24));
    copy->setToolButtonStyle(Qt::ToolButtonIconOnly);
    copy->setAccessibleName(L10n::settings(SettingsUIKey::shortcuts_pixelColor));
    copy->setToolTip(L10n::settings(SettingsUIKey::shortcuts_pixelColor) + QStringLiteral(" · ") +
                     shortcutText(AppShortcut::pixelColor));
    connect(copy, &QToolButton::clicked, this, [this] {
        if (callbacks_.changed) callbacks_.changed(SnipChanges::copyPixelColor);
    });
    layout->addWidget(copy);
    auto *apply = new SnipToolbarButton(style);
    apply->setObjectName(QStringLiteral("snip.applyPixelColor"));
    apply->setText(cap(CaptureUIKey::loupe_apply));
    apply->setFont(AppFonts::body());
    apply->setToolButtonStyle(Qt::ToolButtonTextOnly);
    apply->setToolTip(cap(CaptureUIKey::loupe_applyHelp) + QStringLiteral(" · ") +
                      shortcutText(AppShortcut::applyPixelColor));
    connect(apply, &QToolButton::clicked, this, [this] {
        if (callbacks_.changed) callbacks_.changed(SnipChanges::applyPixelColor);
    });
    layout->addWidget(apply);
    layout->addStretch(1);
    return row;
}

QWidget *SnipToolbarView::buildMeasureRow() {
    auto *row = new QWidget;
    auto *layout = hbox(row, 8);
    layout->addStretch(1);
    for (auto mode : {PixelRulerMode::horizontal, PixelRulerMode::vertical, PixelRulerMode::free}) {
        Style style;
        style.selected = model_->rulerMode() == mode;
        style.horizontalPadding = 8;
        auto *button = new SnipToolbarButton(style);
        button->setObjectName(QStringLiteral("snip.measure.") + PixelRulerModes::rawValue(mode));
        button->setText(PixelRulerModes::title(mode));
        button->setFont(AppFonts::body());
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        connect(button, &QToolButton::clicked, this, [this, mode] {
            model_->setRulerMode(mode);
            if (callbacks_.changed) callbacks_.changed(mode);
        });
        layout->addWidget(button);
    }
    auto *hint = makeLabel(model_->rulerMode() == PixelRulerMode::free ? cap(CaptureUIKey::ruler_freeHint)
                                                                       : cap(CaptureUIKey::ruler_clickHint),
                           AppFonts::caption(), nullptr, kHint);
    hint->setObjectName(QStringLiteral("snip.measure.hint"));
    layout->addWidget(hint);
    layout->addStretch(1);
    return row;
}

QWidget *SnipToolbarView::buildOptionsRow() {
    auto *row = new QWidget;
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    const PaintKind kind = model_->kind();
    auto changed = [this](const SnipChange &value) {
        if (callbacks_.changed) callbacks_.changed(value);
    };
    if (kind == PaintKind::sticker) {
        auto *palette = new DoodlePalette(
            model_->sticker(),
            {DoodleSticker::arrow, DoodleSticker::curvedArrow, DoodleSticker::check, DoodleSticker::star,
             DoodleSticker::pin, DoodleSticker::warning, DoodleSticker::idea, DoodleSticker::thumbsUp},
            [this](DoodleSticker s) { model_->setSticker(s); }, [changed] { changed(PaintKind::sticker); });
        palette->setObjectName(QStringLiteral("snip.stickerPalette"));
        column->addWidget(palette);
    }
    if (model_->erasingGroupSelected() || model_->obscuringGroupSelected()) {
        auto *modes = new QWidget;
        modes->setObjectName(QStringLiteral("snip.groupModes"));
        auto *layout = hbox(modes, 6);
        const auto pair = model_->erasingGroupSelected() ? std::pair{PaintKind::cover, PaintKind::eraser}
                                                         : std::pair{PaintKind::mosaic, PaintKind::blur};
        for (PaintKind k : {pair.first, pair.second}) {
            Style style;
            style.selected = model_->kind() == k;
            style.tint = snipAccent();
            style.horizontalPadding = 6;
            auto *button = new SnipToolbarButton(style);
            button->setObjectName(QStringLiteral("snip.group.") + PaintKinds::rawValue(k));
            button->setToolButtonStyle(Qt::ToolButtonTextOnly);
            // Members are named by what they do to the capture.
            button->setText(k == PaintKind::cover    ? cap(CaptureUIKey::group_removeContent)
                            : k == PaintKind::eraser ? cap(CaptureUIKey::group_eraseAnnotations)
                            : k == PaintKind::blur   ? cap(CaptureUIKey::tool_blur)
                                                     : cap(CaptureUIKey::tool_mosaic));
            button->setFont(AppFonts::body());
            button->setContentsMargins(0, 2, 0, 2);
            connect(button, &QToolButton::clicked, this, [this, k, changed] {
                model_->select(k);
                changed(k);
            });
            layout->addWidget(button);
        }
        layout->addStretch(1);
        column->addWidget(modes);
        const QString groupHint = model_->kind() == PaintKind::cover    ? cap(CaptureUIKey::group_removeHint)
                                  : model_->kind() == PaintKind::eraser ? cap(CaptureUIKey::group_eraseHint)
                                  : model_->rectangularEffect()         ? cap(CaptureUIKey::privacy_dragHint)
                                                                        : cap(CaptureUIKey::effect_brush);
        QLabel *hint = makeLabel(groupHint, AppFonts::caption(), nullptr, kHint);
        hint->setObjectName(QStringLiteral("snip.groupHint"));
        hint->setToolTip(groupHint);
        column->addWidget(hint);
    }
    if (kind != PaintKind::none && kind != PaintKind::eraser) {
        auto *scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("snip.optionsLine"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(buildOptionsLine());
        scroll->setFixedHeight(26);
        scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
        scroll->viewport()->setAutoFillBackground(false);
        scroll->widget()->setObjectName(QStringLiteral("snip.optionsContent"));
        scroll->widget()->setStyleSheet(QStringLiteral("#snip\\.optionsContent{background:transparent;}"));
        column->addWidget(scroll);
    }
    if (model_->isEditingText()) {
        auto *bar = new QWidget;
        bar->setObjectName(QStringLiteral("snip.textEditingBar"));
        bar->setFixedHeight(18);
        auto *layout = hbox(bar, 6);
        layout->addWidget(makeLabel(cap(CaptureUIKey::text_editHint), AppFonts::caption(), nullptr, kHint));
        layout->addStretch(1);
        Style style;
        style.horizontalPadding = 4;
        auto *finish = new SnipToolbarButton(style);
        finish->setObjectName(QStringLiteral("snip.commitText"));
        finish->setText(cap(CaptureUIKey::text_finish));
        finish->setFont(AppFonts::body());
        finish->setToolButtonStyle(Qt::ToolButtonTextOnly);
        connect(finish, &QToolButton::clicked, this, [changed] { changed(SnipChanges::commitText); });
        layout->addWidget(finish);
        column->addWidget(bar);
    }
    return row;
}

QWidget *SnipToolbarView::buildOptionsLine() {
    auto *line = new QWidget;
    auto *layout = hbox(line, 6);
    const PaintKind kind = model_->kind();
    SnipToolModel *m = model_;
    auto changed = [this](const SnipChange &value) {
        if (callbacks_.changed) callbacks_.changed(value);
    };
    const bool obscuring = m->obscuringGroupSelected();

    // Colours.
    if (!obscuring && !emphasis(kind)) {
        if (textLike(kind)) layout->addWidget(makeLabel(cap(CaptureUIKey::text_fill), AppFonts::body()));
        std::vector<std::pair<QColor, QString>> colours;
        if (kind == PaintKind::sticker) {
            for (const auto &ink : HandwrittenInk::palette()) colours.emplace_back(ink.color, colorPresetName(ink.id));
        } else {
            int n = 1;
            for (const QColor &c : SnipToolModel::swatchColors())
                colours.emplace_back(c, cap(CaptureUIKey::color_number, {QString::number(n++)}));
        }
        int index = 0;
        for (const auto &[colour, name] : colours) {
            ++index;
            if (kind != PaintKind::sticker && colour == QColor(Qt::black)) {
                auto *ink = new ScreenshotInkButton(
                    m->color(), [m](const QColor &c) { m->setColor(c); }, [changed](const QColor &c) { changed(c); });
                layout->addWidget(ink);
                continue;
            }
            auto *swatch = new QToolButton;
            swatch->setObjectName(QStringLiteral("snip.swatch.%1").arg(index));
            swatch->setFixedSize(21, 21);
            swatch->setAutoRaise(true);
            swatch->setAccessibleName(name);
            QPixmap dot(42, 42);
            dot.fill(Qt::transparent);
            {
                QPainter p(&dot);
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(QPen(QColor(0, 0, 0, 46), 1));
                p.setBrush(colour);
                p.drawEllipse(QRectF(6.5, 6.5, 29, 29));
                if (m->color() == colour) {
                    p.setPen(QPen(snipAccent(), 2));
                    p.setBrush(Qt::NoBrush);
                    p.drawEllipse(QRectF(1, 1, 40, 40));
                }
            }
            dot.setDevicePixelRatio(2);
            swatch->setIcon(QIcon(dot));
            swatch->setIconSize(QSize(21, 21));
            swatch->setProperty("swatchSelected", m->color() == colour);
            const QColor c = colour;
            connect(swatch, &QToolButton::clicked, this, [m, c, changed] {
                m->setColor(c);
                changed(c);
            });
            layout->addWidget(swatch);
        }
        layout->addWidget(divider(14));
    }

    // Sticker size and turn.
    if (kind == PaintKind::sticker) {
        auto *size = menuButton(stickerSizeTitle(m->stickerSize()), QStringLiteral("snip.stickerSize"));
        for (double s : {32.0, 48.0, 64.0, 96.0, 128.0})
            connect(size->menu()->addAction(stickerSizeTitle(s)), &QAction::triggered, this, [m, s, changed] {
                m->setStickerSize(s);
                changed(SnipChanges::stickerStyle);
            });
        layout->addWidget(size);
        auto *turn = menuButton(rotationTitle(m->stickerRotation()), QStringLiteral("snip.stickerTurn"));
        turn->setToolTip(cap(CaptureUIKey::sticker_orientationHelp));
        auto turnBy = [m, changed](double by) {
            return [m, by, changed] {
                m->setStickerRotation(normalisedStickerAngle(m->stickerRotation() + by));
                changed(SnipChanges::stickerStyle);
            };
        };
        connect(turn->menu()->addAction(cap(CaptureUIKey::sticker_rotateLeft)), &QAction::triggered, this, turnBy(-15));
        connect(turn->menu()->addAction(cap(CaptureUIKey::sticker_rotateRight)), &QAction::triggered, this, turnBy(15));
        connect(turn->menu()->addAction(cap(CaptureUIKey::sticker_rotateQuarter)), &QAction::triggered, this,
                turnBy(90));
        connect(turn->menu()->addAction(cap(CaptureUIKey::sticker_flip)), &QAction::triggered, this, [m, changed] {
            m->setStickerMirrored(!m->stickerMirrored());
            changed(SnipChanges::stickerStyle);
        });
        turn->menu()->addSeparator();
        connect(turn->menu()->addAction(cap(CaptureUIKey::sticker_reset)), &QAction::triggered, this, [m, changed] {
            m->setStickerRotation(0);
            m->setStickerMirrored(false);
            changed(SnipChanges::stickerStyle);
        });
        layout->addWidget(turn);
        layout->addWidget(makeLabel(cap(CaptureUIKey::sticker_handlesHint), AppFonts::caption(), nullptr, kHint));
    }

    // Emphasis.
    auto choiceButtons = [&](const QString &caption, std::initializer_list<double> values, double current,
                             std::function<QString(double)> title, std::function<void(double)> set, const QString &hint,
                             const QString &idPrefix) {
        layout->addWidget(makeLabel(caption, AppFonts::caption(), nullptr, kHint));
        for (double v : values) {
            Style style;
            style.selected = current == v;
            auto *button = new SnipToolbarButton(style);
            button->setObjectName(idPrefix + QString::number(v));
            button->setText(title(v));
            button->setFont(AppFonts::body());
            button->setToolButtonStyle(Qt::ToolButtonTextOnly);
            connect(button, &QToolButton::clicked, this, [set, v, changed] {
                set(v);
                changed(SnipChanges::emphasisStyle);
            });
            layout->addWidget(button);
        }
        layout->addWidget(makeLabel(hint, AppFonts::caption(), nullptr, kHint));
    };
    if (kind == PaintKind::magnifier)
        choiceButtons(
            cap(CaptureUIKey::emphasis_zoom), {1.5, 2, 3, 4}, m->magnifierZoom(),
            [](double v) { return numberText(v) + QStringLiteral("×"); }, [m](double v) { m->setMagnifierZoom(v); },
            cap(CaptureUIKey::emphasis_zoomHint), QStringLiteral("snip.zoom."));
    if (kind == PaintKind::spotlight)
        choiceButtons(
            cap(CaptureUIKey::emphasis_dim), {0.35, 0.55, 0.75}, m->spotlightOpacity(),
            [](double v) { return QString::number(static_cast<int>(v * 100 + 1e-9)) + QStringLiteral("%"); },
            [m](double v) { m->setSpotlightOpacity(v); }, cap(CaptureUIKey::emphasis_spotlightHint),
            QStringLiteral("snip.dim."));

    // Cover fill.
    if (kind == PaintKind::cover) {
        auto *fill =
            menuButton(m->backgroundCover() ? cap(CaptureUIKey::privacy_background) : cap(CaptureUIKey::privacy_solid),
                       QStringLiteral("snip.coverFill"));
        connect(fill->menu()->addAction(cap(CaptureUIKey::privacy_backgroundHelp)), &QAction::triggered, this,
                [m] { m->setBackgroundCover(true); });
        connect(fill->menu()->addAction(cap(CaptureUIKey::privacy_solidHelp)), &QAction::triggered, this,
                [m] { m->setBackgroundCover(false); });
        layout->addWidget(fill);
    }

    // Effect shape, strength and opacity.
    if (obscuring) {
        auto *shape =
            menuButton(m->rectangularEffect() ? cap(CaptureUIKey::effect_rectangle) : cap(CaptureUIKey::effect_brush),
                       QStringLiteral("snip.effectShape"));
        connect(shape->menu()->addAction(cap(CaptureUIKey::effect_rectangle)), &QAction::triggered, this,
                [m] { m->setRectangularEffect(true); });
        connect(shape->menu()->addAction(cap(CaptureUIKey::effect_brush)), &QAction::triggered, this,
                [m] { m->setRectangularEffect(false); });
        layout->addWidget(shape);
        auto slider = [&](const QString &caption, int steps, int value, const QString &help, const QString &id,
                          std::function<void(int)> set, const QString &valueText) {
            layout->addWidget(makeLabel(caption, AppFonts::body()));
            auto *s = new QSlider(Qt::Horizontal);
            s->setObjectName(id);
            s->setRange(0, steps);
            s->setValue(value);
            s->setFixedWidth(95);
            s->setToolTip(help);
            auto *text = makeLabel(valueText, AppFonts::code());
            text->setFixedWidth(34);
            // While a drag runs the toolbar is not rebuilt under the slider.
            connect(s, &QSlider::sliderPressed, this, [this, changed] {
                disconnect(model_, &SnipToolModel::changed, this, &SnipToolbarView::scheduleRebuild);
                changed(SnipChanges::effectBegin);
            });
            connect(s, &QSlider::valueChanged, this, [set, changed](int v) {
                set(v);
                changed(SnipChanges::effect);
            });
            connect(s, &QSlider::sliderReleased, this, [this, changed] {
                connect(model_, &SnipToolModel::changed, this, &SnipToolbarView::scheduleRebuild, Qt::UniqueConnection);
                changed(SnipChanges::effectEnd);
                scheduleRebuild();
            });
            layout->addWidget(s);
            layout->addWidget(text);
        };
        slider(
            cap(CaptureUIKey::effect_strength), 9, static_cast<int>(std::lround(m->effectStrength())) - 1,
            kind == PaintKind::blur ? cap(CaptureUIKey::effect_blurHelp) : cap(CaptureUIKey::effect_mosaicHelp),
            QStringLiteral("snip.effectStrength"), [m](int v) { m->setEffectStrength(v + 1); },
            strengthTitle(m->effectStrength()));
        slider(
            cap(CaptureUIKey::effect_opacity), 20, static_cast<int>(std::lround(m->effectOpacity() * 20)),
            cap(CaptureUIKey::effect_opacityHelp), QStringLiteral("snip.effectOpacity"),
            [m](int v) { m->setEffectOpacity(v * 0.05); }, opacityTitle(m->effectOpacity()));
    }

    // Text style or shape.
    if (textLike(kind)) {
        auto *font = menuButton(PaintItem::fontTitle(m->fontName()), QStringLiteral("snip.font"));
        font->setToolTip(cap(CaptureUIKey::font_menuHelp));
        QMenu *menu = font->menu();
        const QString serif = QString::fromLatin1(PaintItem::kDefaultTextFont);
        connect(checkedAction(menu, cap(CaptureUIKey::font_defaultSerif), m->fontName() == serif), &QAction::triggered,
                this, [m, serif, changed] {
                    m->setFontName(serif);
                    changed(SnipChanges::font);
                });
        menu->addSection(cap(CaptureUIKey::font_handwriting));
        for (const auto &entry : BundledFonts::entries()) {
            const QString id = entry.id;
            connect(checkedAction(menu, entry.label, m->fontName() == id), &QAction::triggered, this, [m, id, changed] {
                m->setFontName(id);
                changed(SnipChanges::font);
            });
        }
        menu->addSeparator();
        connect(checkedAction(menu, cap(CaptureUIKey::font_system), !m->fontName()), &QAction::triggered, this,
                [m, changed] {
                    m->setFontName(std::nullopt);
                    changed(SnipChanges::font);
                });
        for (const QString &family : installedFamilies())
            connect(checkedAction(menu, family, m->fontName() == family), &QAction::triggered, this,
                    [m, family, changed] {
                        m->setFontName(family);
                        changed(family);
                    });
        layout->addWidget(font);

        if (kind == PaintKind::text) {
            const QString backdropTitle = !m->textBackground()                       ? cap(CaptureUIKey::text_backdrop)
                                          : m->textBackdrop() == TextBackdrop::plain ? cap(CaptureUIKey::backdrop_plain)
                                          : m->textBackdrop() == TextBackdrop::marker
                                              ? cap(CaptureUIKey::backdrop_marker)
                                          : m->textBackdrop() == TextBackdrop::brush ? cap(CaptureUIKey::backdrop_brush)
                                                                                     : cap(CaptureUIKey::backdrop_tape);
            auto *backdrop = menuButton(backdropTitle, QStringLiteral("snip.backdrop"));
            backdrop->setToolTip(cap(CaptureUIKey::text_backdropHelp));
            QMenu *bm = backdrop->menu();
            connect(bm->addAction(cap(CaptureUIKey::text_noBackdrop)), &QAction::triggered, this, [m, changed] {
                m->setTextBackground(std::nullopt);
                changed(SnipChanges::style);
            });
            const std::pair<TextBackdrop, CaptureUIKey> styles[] = {
                {TextBackdrop::plain, CaptureUIKey::backdrop_plain},
                {TextBackdrop::marker, CaptureUIKey::backdrop_marker},
                {TextBackdrop::brush, CaptureUIKey::backdrop_brush},
                {TextBackdrop::tape, CaptureUIKey::backdrop_tape}};
            for (const auto &[b, key] : styles) {
                const TextBackdrop chosen = b;
                connect(bm->addAction(cap(key)), &QAction::triggered, this, [m, chosen, changed] {
                    m->setTextBackdrop(chosen);
                    if (!m->textBackground()) m->setTextBackground(HandwrittenInk::palette()[4].color);
                    changed(SnipChanges::style);
                });
            }
            bm->addSeparator();
            bm->addSection(cap(CaptureUIKey::text_backdropColor));
            for (const auto &ink : HandwrittenInk::palette()) {
                const QColor c = ink.color;
                connect(bm->addAction(colorPresetName(ink.id)), &QAction::triggered, this, [m, c, changed] {
                    m->setTextBackground(c);
                    changed(SnipChanges::style);
                });
            }
            layout->addWidget(backdrop);
        }

        auto *size = new FontSizeControl(m->fontSize(), [m, changed](double v) {
            m->setFontSize(v);
            changed(SnipChanges::style);
        });
        size->setObjectName(QStringLiteral("snip.fontSize"));
        size->setFixedSize(70, 22);
        layout->addWidget(size);
        for (bool isBold : {true, false}) {
            Style style;
            style.selected = isBold ? m->bold() : m->italic();
            auto *button = new SnipToolbarButton(style);
            button->setObjectName(isBold ? QStringLiteral("snip.bold") : QStringLiteral("snip.italic"));
            button->setSymbol(isBold ? QStringLiteral("bold") : QStringLiteral("italic"), QSize(22, 22), 12);
            button->setToolButtonStyle(Qt::ToolButtonIconOnly);
            button->setToolTip(isBold ? cap(CaptureUIKey::text_boldHelp) : cap(CaptureUIKey::text_italicHelp));
            connect(button, &QToolButton::clicked, this, [m, isBold, changed] {
                if (isBold)
                    m->setBold(!m->bold());
                else
                    m->setItalic(!m->italic());
                changed(SnipChanges::style);
            });
            layout->addWidget(button);
        }

        auto *more = menuButton(QString(), QStringLiteral("snip.textMore"));
        more->setIcon(SnipIcons::icon(QStringLiteral("slider.horizontal.3"), QColor(40, 40, 40)));
        more->setToolTip(cap(CaptureUIKey::text_more));
        QMenu *mm = more->menu();
        QAction *underline = mm->addAction(cap(CaptureUIKey::text_underline));
        underline->setCheckable(true);
        underline->setChecked(m->underline());
        connect(underline, &QAction::toggled, this, [m, changed](bool on) {
            m->setUnderline(on);
            changed(SnipChanges::style);
        });
        QMenu *align = mm->addMenu(cap(CaptureUIKey::text_alignment));
        const std::pair<Qt::Alignment, CaptureUIKey> aligns[] = {{Qt::AlignLeft, CaptureUIKey::text_alignLeft},
                                                                 {Qt::AlignHCenter, CaptureUIKey::text_alignCenter},
                                                                 {Qt::AlignRight, CaptureUIKey::text_alignRight}};
        for (const auto &[a, key] : aligns) {
            const Qt::Alignment chosen = a;
            connect(align->addAction(cap(key)), &QAction::triggered, this, [m, chosen, changed] {
                m->setAlignment(chosen);
                changed(SnipChanges::style);
            });
        }
        QMenu *background = mm->addMenu(cap(CaptureUIKey::text_background));
        const std::pair<std::optional<QColor>, CaptureUIKey> backgrounds[] = {
            {std::nullopt, CaptureUIKey::color_clear},
            {QColor(Qt::white), CaptureUIKey::color_white},
            {QColor(Qt::black), CaptureUIKey::color_black},
            {SnipToolModel::swatchColors()[2], CaptureUIKey::color_yellow}};
        for (const auto &[c, key] : backgrounds) {
            const std::optional<QColor> chosen = c;
            connect(background->addAction(cap(key)), &QAction::triggered, this, [m, chosen, changed] {
                m->setTextBackground(chosen);
                changed(SnipChanges::style);
            });
        }
        mm->addSeparator();
        connect(mm->addAction(cap(CaptureUIKey::text_reset)), &QAction::triggered, this, [m, changed] {
            m->resetTextStyle();
            changed(SnipChanges::style);
        });
        layout->addWidget(more);

        auto *outline = menuButton(cap(CaptureUIKey::text_outline), QStringLiteral("snip.outline"));
        outline->setToolTip(cap(CaptureUIKey::text_outlineHelp));
        QMenu *om = outline->menu();
        connect(checkedAction(om, cap(CaptureUIKey::text_noOutline), !m->outlineColor()), &QAction::triggered, this,
                [m, changed] {
                    m->setOutlineColor(std::nullopt);
                    changed(SnipChanges::outline);
                });
        const std::pair<QColor, CaptureUIKey> outlineColours[] = {
            {QColor(Qt::white), CaptureUIKey::color_white},
            {QColor(Qt::black), CaptureUIKey::color_black},
            {SnipToolModel::swatchColors()[0], CaptureUIKey::color_red},
            {SnipToolModel::swatchColors()[2], CaptureUIKey::color_yellow},
            {SnipToolModel::swatchColors()[4], CaptureUIKey::color_blue}};
        for (const auto &[c, key] : outlineColours) {
            const QColor chosen = c;
            const bool checked = m->outlineColor() && m->outlineColor()->toRgb() == chosen.toRgb();
            connect(checkedAction(om, cap(key), checked), &QAction::triggered, this, [m, chosen, changed] {
                m->setOutlineColor(chosen);
                changed(chosen);
            });
        }
        om->addSeparator();
        const std::pair<TextOutlineWeight, CaptureUIKey> weights[] = {
            {TextOutlineWeight::thin, CaptureUIKey::outline_thin},
            {TextOutlineWeight::medium, CaptureUIKey::outline_medium},
            {TextOutlineWeight::thick, CaptureUIKey::outline_thick}};
        for (const auto &[w, key] : weights) {
            const TextOutlineWeight chosen = w;
            connect(checkedAction(om, cap(CaptureUIKey::text_outlineWeight, {cap(key)}),
                                  m->outlineColor() && m->outlineWeight() == chosen),
                    &QAction::triggered, this, [m, chosen, changed] {
                        m->setOutlineWeight(chosen);
                        if (!m->outlineColor()) m->setOutlineColor(QColor(Qt::white));
                        changed(SnipChanges::outline);
                    });
        }
        layout->addWidget(outline);
    } else if (contains(options_.drawingTools, kind)) {
        if (kind == PaintKind::rect) {
            auto *corners = menuButton(m->cornerRadius() == 0 ? cap(CaptureUIKey::shape_squareCorners)
                                                              : cap(CaptureUIKey::shape_roundedCorners),
                                       QStringLiteral("snip.corners"));
            for (double r : {0.0, 8.0, 16.0}) {
                const QString title = r == 0   ? cap(CaptureUIKey::shape_squareCorners)
                                      : r == 8 ? cap(CaptureUIKey::shape_softCorners)
                                               : cap(CaptureUIKey::shape_largeCorners);
                connect(corners->menu()->addAction(title), &QAction::triggered, this, [m, r, changed] {
                    m->setCornerRadius(r);
                    changed(SnipChanges::shapeStyle);
                });
            }
            layout->addWidget(corners);
        }
        if (kind == PaintKind::arrow)
            layout->addWidget(new ArrowStyleMenu(
                m->arrowStyle(), [m](ArrowStyle s) { m->setArrowStyle(s); },
                [changed] { changed(SnipChanges::shapeStyle); }));
        auto *stroke = menuButton(numberText(m->lineWidth()) + QStringLiteral(" pt"), QStringLiteral("snip.stroke"));
        stroke->setToolTip(cap(CaptureUIKey::shape_strokeWidth));
        for (double w : {0.5, 1.0, 1.5, 2.0})
            connect(stroke->menu()->addAction(numberText(w) + QStringLiteral(" pt")), &QAction::triggered, this,
                    [m, w, changed] {
                        m->setLineWidth(w);
                        changed(w);
                    });
        layout->addWidget(stroke);
    }

    // Colour format (with the standard lists: the cover).
    if (kind != PaintKind::sticker && !textLike(kind) && !obscuring && !emphasis(kind) &&
        !contains(options_.drawingTools, kind)) {
        auto *format = menuButton(formatTitle(m->format()), QStringLiteral("snip.colorFormat"));
        format->setToolTip(cap(CaptureUIKey::color_formatHelp));
        for (auto f : ColorFormats::allCases())
            connect(format->menu()->addAction(ColorFormats::rawValue(f)), &QAction::triggered, this, [m, f] {
                m->setFormat(f);
                m->notify();
            });
        layout->addWidget(format);
    }

    if (!m->hint().isEmpty()) {
        auto *hint = makeLabel(m->hint(), AppFonts::body(), nullptr, kHint);
        hint->setObjectName(QStringLiteral("snip.hint"));
        layout->addWidget(hint);
    }
    layout->addStretch(1);
    line->adjustSize();
    return line;
}

} // namespace tessaron
