// The capture toolbar: which rows and controls show for which tool and host,
// and what each control reports. TESSARON_TOOLBAR_SHOTS=<folder> also saves
// pictures of a few states.
#include "capture/annotations/handwritten_ink.h"
#include "capture/tools/snip_tool_model.h"
#include "capture/toolbar/arrow_style_menu.h"
#include "capture/toolbar/doodle_palette.h"
#include "capture/toolbar/note_ink_swatches.h"
#include "capture/toolbar/snip_icons.h"
#include "capture/toolbar/snip_toolbar_button.h"
#include "capture/toolbar/snip_toolbar_view.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <QLabel>
#include "shortcuts/app_shortcut.h"

#include <QApplication>
#include <QMenu>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using namespace tessaron;

namespace {
struct Host {
    SnipToolModel model;
    std::vector<SnipChange> changes;
    std::vector<SnipExtraAction> extras;
    std::vector<SnipFinishAction> finishes;
    std::unique_ptr<SnipToolbarView> view;

    explicit Host(SnipToolbarOptions options = {}) {
        SnipToolbarCallbacks callbacks{[this](SnipFinishAction a) { finishes.push_back(a); },
                                       [this](const SnipExtraAction &a) { extras.push_back(a); },
                                       [this](const SnipChange &c) { changes.push_back(c); }};
        view = std::make_unique<SnipToolbarView>(&model, options, callbacks);
    }
    void select(PaintKind kind) {
        model.select(kind);
        view->rebuild();
    }
    QWidget *find(const QString &id) const { return view->control(id); }
    QToolButton *button(const QString &id) const { return qobject_cast<QToolButton *>(find(id)); }
    bool selected(const QString &id) const {
        auto *b = qobject_cast<SnipToolbarButton *>(find(id));
        return b && b->isSelectedStyle();
    }
    void shoot(const char *name) const {
        const QByteArray folder = qgetenv("TESSARON_TOOLBAR_SHOTS");
        if (folder.isEmpty()) return;
        view->adjustSize();
        view->grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + QLatin1String(name) + ".png");
    }
};

QStringList actionTexts(QToolButton *button) {
    QStringList texts;
    for (QAction *a : button->menu()->actions())
        if (!a->isSeparator()) texts << a->text();
    return texts;
}
} // namespace

TEST(SnipToolbarTools, ButtonsSelectGroupsAndReport) {
    Host host;
    for (auto kind : SnipToolbarOptions::defaultTools())
        EXPECT_TRUE(host.find(QStringLiteral("snip.tool.") + PaintKinds::rawValue(kind)))
            << PaintKinds::rawValue(kind).toStdString();
    EXPECT_FALSE(host.find("snip.tool.cover"));
    EXPECT_FALSE(host.find("snip.optionsLine")); // selection pointer: no options row
    host.shoot("toolbar-select");

    host.model.select(PaintKind::blur);
    host.view->rebuild();
    host.button("snip.tool.eraser")->click();
    EXPECT_EQ(host.model.kind(), PaintKind::cover);
    ASSERT_EQ(host.changes.size(), 1u);
    EXPECT_EQ(std::get<PaintKind>(host.changes[0]), PaintKind::cover);
    host.view->rebuild();
    EXPECT_TRUE(host.selected("snip.tool.eraser"));
    host.button("snip.tool.mosaic")->click();
    EXPECT_EQ(host.model.kind(), PaintKind::blur);
    host.view->rebuild();
    EXPECT_TRUE(host.selected("snip.tool.mosaic"));

    host.model.setMeasuring(true);
    host.view->rebuild();
    EXPECT_FALSE(host.selected("snip.tool.mosaic"));
    EXPECT_TRUE(host.selected("snip.measure"));
    EXPECT_TRUE(host.find("snip.measure.横向"));
}

TEST(SnipToolbarTools, WidthsUndoAndShortcutTooltips) {
    struct Case {
        double width;
        int button;
    } cases[] = {{379.9, 26}, {380, 28}};
    for (const auto &c : cases) {
        SnipToolbarOptions options;
        options.availableWidth = c.width;
        Host host(options);
        EXPECT_EQ(host.find("snip.tool.rect")->width(), c.button) << c.width;
    }
    Host narrow([] {
        SnipToolbarOptions o;
        o.availableWidth = 420;
        return o;
    }());
    // Nine tools on the first line when no single line fits.
    narrow.view->show();
    auto top = [&](const char *id) { return narrow.find(id)->mapTo(narrow.view.get(), QPoint(0, 0)).y(); };
    EXPECT_EQ(top("snip.tool.text"), top("snip.tool.none"));
    EXPECT_GT(top("snip.tool.number"), top("snip.tool.none"));

    Host host;
    EXPECT_FALSE(host.find("snip.undo")->isEnabled());
    host.model.setCanRedo(true);
    host.view->rebuild();
    host.button("snip.redo")->click();
    ASSERT_EQ(host.changes.size(), 1u);
    EXPECT_TRUE(SnipChanges::isText(host.changes[0], SnipChanges::redo));
    EXPECT_FALSE(host.model.canUndo());
    EXPECT_TRUE(host.find("snip.pixelInspector")
                    ->toolTip()
                    .endsWith(QStringLiteral(" · ") + host.view->shortcutText(AppShortcut::pixelInspector)));
    EXPECT_FALSE(host.view->shortcutText(AppShortcut::pixelInspector).isEmpty());
    host.button("snip.pixelInspector")->click();
    EXPECT_TRUE(SnipChanges::isText(host.changes.back(), SnipChanges::pixelInspector));
    host.button("snip.measure")->click();
    ASSERT_EQ(host.extras.size(), 1u);
    EXPECT_EQ(host.extras[0].kind, SnipExtraAction::Kind::measure);
}

TEST(SnipToolbarOptionsRow, GroupsPerTool) {
    Host host;
    host.select(PaintKind::eraser);
    EXPECT_TRUE(host.find("snip.groupModes"));
    EXPECT_FALSE(host.find("snip.optionsLine"));
    // Members are named by what they do; the hint follows the member and the effect's shape.
    const auto hint = [&] { return qobject_cast<QLabel *>(host.find("snip.groupHint"))->text(); };
    EXPECT_EQ(host.button("snip.group.cover")->text(), L10n::capture(CaptureUIKey::group_removeContent));
    EXPECT_EQ(host.button("snip.group.eraser")->text(), L10n::capture(CaptureUIKey::group_eraseAnnotations));
    EXPECT_EQ(hint(), L10n::capture(CaptureUIKey::group_eraseHint));
    host.model.setRectangularEffect(false);
    host.select(PaintKind::blur);
    EXPECT_EQ(hint(), L10n::capture(CaptureUIKey::effect_brush));

    host.select(PaintKind::cover);
    EXPECT_TRUE(host.find("snip.groupModes"));
    EXPECT_TRUE(host.find("snip.inkButton")); // replaces the black swatch
    EXPECT_TRUE(host.find("snip.coverFill"));
    EXPECT_TRUE(host.find("snip.colorFormat"));
    EXPECT_EQ(actionTexts(host.button("snip.colorFormat")), (QStringList{"rgb", "hex", "rgbaHex", "hsl", "int"}));
    host.model.setBackgroundCover(true);
    host.button("snip.coverFill")->menu()->actions().at(1)->trigger();
    EXPECT_FALSE(host.model.backgroundCover());
    EXPECT_TRUE(host.changes.empty()); // the fill choice reports nothing
    host.shoot("toolbar-cover");

    host.select(PaintKind::number);
    for (const char *id : {"snip.font", "snip.fontSize", "snip.bold", "snip.italic", "snip.textMore", "snip.outline"})
        EXPECT_TRUE(host.find(id)) << id;
    EXPECT_FALSE(host.find("snip.backdrop"));
    host.select(PaintKind::text);
    EXPECT_TRUE(host.find("snip.backdrop"));
    host.model.setEditingText(true);
    host.view->rebuild();
    host.shoot("toolbar-text");
    host.button("snip.commitText")->click();
    EXPECT_TRUE(SnipChanges::isText(host.changes.back(), SnipChanges::commitText));

    host.select(PaintKind::sticker);
    EXPECT_TRUE(host.find("snip.stickerPalette"));
    EXPECT_FALSE(host.find("snip.inkButton"));
    EXPECT_EQ(host.button("snip.stickerSize")->text(), QStringLiteral("64 pt"));
    host.shoot("toolbar-sticker");

    host.select(PaintKind::magnifier);
    EXPECT_TRUE(host.selected("snip.zoom.2"));
    host.model.setMagnifierZoom(2.5);
    host.view->rebuild();
    EXPECT_FALSE(host.selected("snip.zoom.2"));
    host.button("snip.zoom.3")->click();
    EXPECT_EQ(host.model.magnifierZoom(), 3);
    EXPECT_TRUE(SnipChanges::isText(host.changes.back(), SnipChanges::emphasisStyle));

    host.select(PaintKind::arrow);
    auto *arrows = host.view->findChild<ArrowStyleMenu *>();
    ASSERT_TRUE(arrows);
    const size_t before = host.changes.size();
    arrows->pick(ArrowStyle::open); // already chosen: nothing happens
    EXPECT_EQ(host.changes.size(), before);
    arrows->pick(ArrowStyle::hollow);
    EXPECT_EQ(host.model.arrowStyle(), ArrowStyle::hollow);
    EXPECT_TRUE(SnipChanges::isText(host.changes.back(), SnipChanges::shapeStyle));
    host.button("snip.stroke")->menu()->actions().at(0)->trigger();
    EXPECT_EQ(std::get<double>(host.changes.back()), 0.5);
    host.shoot("toolbar-arrow");

    host.select(PaintKind::mosaic);
    EXPECT_TRUE(host.find("snip.effectStrength"));
    EXPECT_FALSE(host.find("snip.swatch.1"));
    host.shoot("toolbar-mosaic");
}

TEST(SnipToolbarOptionsRow, TextMenusWriteTheModel) {
    Host host;
    host.select(PaintKind::text);
    auto trigger = [&](const char *id, const QString &text) {
        for (QAction *a : host.button(id)->menu()->actions())
            if (a->text() == text) {
                a->trigger();
                return true;
            }
        return false;
    };
    ASSERT_TRUE(trigger("snip.backdrop", L10n::capture(CaptureUIKey::backdrop_tape)));
    EXPECT_EQ(host.model.textBackdrop(), TextBackdrop::tape);
    ASSERT_TRUE(host.model.textBackground());
    EXPECT_EQ(*host.model.textBackground(), HandwrittenInk::palette()[4].color);
    ASSERT_TRUE(trigger("snip.outline",
                        L10n::capture(CaptureUIKey::text_outlineWeight, {L10n::capture(CaptureUIKey::outline_thick)})));
    EXPECT_EQ(host.model.outlineColor(), QColor(Qt::white));
    EXPECT_EQ(host.model.outlineWeight(), TextOutlineWeight::thick);
    ASSERT_TRUE(trigger("snip.font", L10n::capture(CaptureUIKey::font_system)));
    EXPECT_FALSE(host.model.fontName());
    EXPECT_TRUE(SnipChanges::isText(host.changes.back(), SnipChanges::font));
}

TEST(SnipToolbarHosts, EditorPrivateAppendingPractice) {
    SnipToolbarOptions editor;
    editor.editorMode = true;
    Host e(editor);
    EXPECT_FALSE(e.find("snip.measure"));
    EXPECT_FALSE(e.find("snip.pixelInspector"));
    EXPECT_FALSE(e.find("snip.copy"));
    e.select(PaintKind::rect);
    EXPECT_EQ(e.find("snip.optionsLine")->parentWidget()->height(), 72);

    SnipToolbarOptions vault;
    vault.privateCapture = true;
    Host v(vault);
    v.model.setInspectingPixels(true);
    v.view->rebuild();
    EXPECT_FALSE(v.find("snip.pixelInspector"));
    EXPECT_FALSE(v.find("snip.copyPixelColor"));
    EXPECT_FALSE(v.find("snip.pin"));
    EXPECT_EQ(v.button("snip.copy")->text(), L10n::capture(CaptureUIKey::action_saveVault));
    v.button("snip.copy")->click();
    EXPECT_EQ(v.finishes, std::vector<SnipFinishAction>{SnipFinishAction::copy});

    SnipToolbarOptions appending;
    appending.appending = true;
    Host a(appending);
    EXPECT_EQ(a.button("snip.copy")->text(), L10n::capture(CaptureUIKey::action_append));
    EXPECT_FALSE(a.find("snip.collect"));
    EXPECT_TRUE(a.find("snip.cancel"));

    SnipToolbarOptions practice;
    practice.practice = true;
    practice.appending = true;
    Host p(practice);
    EXPECT_FALSE(p.find("snip.measure"));
    p.button("snip.ocr")->click();
    EXPECT_EQ(p.finishes, std::vector<SnipFinishAction>{SnipFinishAction::ocr});

    Host plain;
    plain.model.setInspectingPixels(true);
    plain.view->rebuild();
    EXPECT_TRUE(plain.find("snip.copyPixelColor"));
    plain.shoot("toolbar-inspector");
    EXPECT_FALSE(plain.find("snip.scrolling")->isEnabled() == false);
    auto item = std::make_shared<PaintItem>(PaintKind::rect, Qt::red, QPointF(), 1);
    plain.model.setItems({item});
    plain.view->rebuild();
    EXPECT_FALSE(plain.find("snip.scrolling")->isEnabled());
    EXPECT_FALSE(plain.find("snip.recording")->isEnabled());
    plain.button("snip.card")->click();
    EXPECT_EQ(plain.extras.back().kind, SnipExtraAction::Kind::card);
}

TEST(SnipToolbarPieces, TitlesPaletteInkAndIcons) {
    struct Case {
        QString got, expected;
    } cases[] = {{SnipToolbarView::rotationTitle(-37.8), "-37°"},
                 {SnipToolbarView::stickerSizeTitle(63.9), "63 pt"},
                 {SnipToolbarView::opacityTitle(0.845), "85%"},
                 {SnipToolbarView::strengthTitle(9.99), "9/10"},
                 {SnipToolbarView::opacityTitle(0.5), "50%"}};
    for (const auto &c : cases) EXPECT_EQ(c.got, c.expected);

    DoodleSticker chosen = DoodleSticker::star;
    int changes = 0;
    DoodlePalette palette(
        chosen, {DoodleSticker::star, DoodleSticker::check}, [&](DoodleSticker s) { chosen = s; }, [&] { ++changes; });
    EXPECT_EQ(palette.allButtonText(), L10n::capture(CaptureUIKey::sticker_allCount, {"25"}));
    palette.pick(DoodleSticker::clock);
    EXPECT_EQ(chosen, DoodleSticker::clock);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(palette.allButtonText(), DoodleStickers::title(DoodleSticker::clock));

    QColor colour = QColor(1, 2, 3);
    std::vector<QColor> reported;
    ScreenshotInkButton ink(
        colour, [&](const QColor &c) { colour = c; }, [&](const QColor &c) { reported.push_back(c); });
    EXPECT_FALSE(ink.matchesInk());
    ink.pick(NoteInk::charcoal);
    EXPECT_EQ(colour, NoteInks::baseColor(NoteInk::charcoal));
    EXPECT_EQ(reported.size(), 1u);
    EXPECT_TRUE(ink.matchesInk());
    EXPECT_EQ(NoteInkSwatches(std::nullopt, false, {}).swatchCount(), 5);
    EXPECT_EQ(NoteInkSwatches(std::nullopt, true, {}).swatchCount(), 6);
    EXPECT_TRUE(NoteInkSwatches::helpText(NoteInk::gray).endsWith(QStringLiteral(" · #6B6B6B")));

    // Every symbol the tools name has a drawing.
    for (auto kind : PaintKinds::allCases()) EXPECT_TRUE(SnipIcons::contains(PaintKinds::symbolName(kind)));
    EXPECT_FALSE(SnipIcons::icon("rectangle", Qt::black).isNull());
    EXPECT_TRUE(SnipIcons::svg("no.such.symbol", Qt::black).isEmpty());
    for (auto style : ArrowStyles::allCases()) {
        const QImage picture = ArrowStyleMenu::picture(style);
        int ink = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) ink += qAlpha(picture.pixel(x, y)) > 0;
        EXPECT_GT(ink, 10) << ArrowStyles::rawValue(style).toStdString();
    }
}
