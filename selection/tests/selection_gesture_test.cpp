// Which input of another application asks for the toolbar and which
// dismisses it, and where the panel goes beside the selection.
#include "selection/selection_gesture.h"
#include "selection/selection_panel.h"

#include <gtest/gtest.h>

using namespace tessaron;
using platform::SelectionInputEvent;
using Type = SelectionInputEvent::Type;
using D = SelectionGestureDecision;
namespace Mods = platform::SelectionModifiers;

namespace {
SelectionInputEvent event(Type type, quint16 key = 0, QString character = {}, quint64 modifiers = 0, int clicks = 0,
                          QPointF at = {}) {
    SelectionInputEvent e;
    e.type = type;
    e.keyCode = key;
    e.character = std::move(character);
    e.modifiers = modifiers;
    e.clickCount = clicks;
    e.pointer = at;
    return e;
}
} // namespace

TEST(SelectionGesture, KeysThatSelect) {
    struct Case {
        quint16 key;
        QString character;
        quint64 modifiers;
        D expected;
    };
    const Case cases[] = {
        {115, {}, Mods::shift, D::schedule}, // Home
        {116, {}, Mods::shift, D::schedule}, // Page Up
        {119, {}, Mods::shift, D::schedule}, // End
        {121, {}, Mods::shift, D::schedule}, // Page Down
        {123, {}, Mods::shift, D::schedule}, // Left
        {124, {}, Mods::shift, D::schedule}, // Right
        {125, {}, Mods::shift, D::schedule}, // Down
        {126, {}, Mods::shift, D::schedule}, // Up
        {123, {}, 0, D::ignore},             // Left alone moves the caret
        {0, QStringLiteral("a"), Mods::shift, D::ignore},
        {0, QStringLiteral("a"), Mods::command, D::schedule}, // Ctrl+A
        // The symbol counts, not the position: AZERTY's A sits where Q is on US keyboards.
        {12, QStringLiteral("a"), Mods::command, D::schedule},
        {0, QStringLiteral("q"), Mods::command, D::ignore},
        {0, QStringLiteral("a"), Mods::option, D::ignore},
        {8, QStringLiteral("c"), Mods::command, D::ignore},
    };
    for (const Case &c : cases) {
        SelectionGestureState state;
        EXPECT_EQ(decideGlobalEvent(event(Type::keyUp, c.key, c.character, c.modifiers), state, false, true),
                  c.expected)
            << c.key << " " << c.character.toStdString() << " " << c.modifiers;
    }
}

TEST(SelectionGesture, PressAndRelease) {
    struct Case {
        std::optional<QPointF> press;
        QPointF release;
        int clicks;
        D expected;
    };
    const Case cases[] = {
        {QPointF(100, 100), QPointF(100, 100), 1, D::ignore},   // a single click
        {QPointF(100, 100), QPointF(100, 100), 2, D::schedule}, // a double click without movement
        {QPointF(100, 100), QPointF(103, 100), 1, D::ignore},   // exactly 3 points
        {QPointF(100, 100), QPointF(103.1, 100), 1, D::schedule},
        {QPointF(100, 100), QPointF(102.2, 102.2), 1, D::schedule}, // 3.11 points diagonally
        {std::nullopt, QPointF(300, 300), 1, D::ignore},            // no press seen since the last release
        {std::nullopt, QPointF(300, 300), 3, D::schedule},
    };
    for (const Case &c : cases) {
        SelectionGestureState state;
        if (c.press) {
            EXPECT_EQ(decideGlobalEvent(event(Type::leftDown, 0, {}, 0, c.clicks, *c.press), state, false, true),
                      D::dismiss);
        }
        EXPECT_EQ(decideGlobalEvent(event(Type::leftUp, 0, {}, 0, c.clicks, c.release), state, false, true),
                  c.expected);
        EXPECT_FALSE(state.mouseDown); // the release clears the press
    }
}

TEST(SelectionGesture, WhatDismissesAndWhatIsIgnored) {
    SelectionGestureState state;
    for (Type type : {Type::rightDown, Type::keyDown, Type::scrollWheel, Type::leftDown})
        EXPECT_EQ(decideGlobalEvent(event(type), state, false, true), D::dismiss);
    // Modifier changes always reach the watching, even while a menu is tracked.
    EXPECT_EQ(decideGlobalEvent(event(Type::flagsChanged), state, true, false), D::refreshWatching);
    // While a menu of ours is tracked nothing requests or dismisses.
    for (Type type : {Type::rightDown, Type::keyDown, Type::leftUp, Type::keyUp})
        EXPECT_EQ(decideGlobalEvent(event(type, 123, {}, Mods::shift, 2), state, true, true), D::ignore);
    // With the toolbar switched off every other event dismisses.
    EXPECT_EQ(decideGlobalEvent(event(Type::keyUp, 123, {}, Mods::shift), state, false, false), D::dismiss);
}

TEST(SelectionPanelPlacement, BesideTheAnchorInsideTheVisibleFrame) {
    const QRectF frame(0, 25, 1280, 775); // a panel above, the frame's bottom at 800
    struct Case {
        QPointF anchor;
        QSizeF size;
        QPointF origin;
        double span = 0; // the selection's lines above the anchor
    };
    const Case cases[] = {
        {{640, 300}, {400, 40}, {440, 314}},  // centred, top 14 below the anchor
        {{640, 760}, {400, 40}, {440, 700}},  // would come within 8 of the bottom: bottom 20 above the anchor
        {{640, 740}, {400, 38}, {440, 754}},  // exactly 8 above the bottom still fits below
        {{10, 300}, {400, 40}, {8, 314}},     // kept 8 inside on the left
        {{1275, 300}, {400, 40}, {872, 314}}, // and on the right
        {{640, 30}, {400, 40}, {440, 44}},
        {{640, 300}, {1400, 40}, {-128, 314}}, // wider than the frame: pinned 8 from its right edge
        {{640, 300}, {400, 900}, {440, 33}},   // taller than the frame: the top margin wins
        // Under two lines 36 high near the bottom: above both of them, not over the second.
        {{640, 760}, {400, 40}, {440, 664}, 36},
        {{640, 300}, {400, 40}, {440, 314}, 36}, // below them, the lines change nothing
    };
    for (const Case &c : cases)
        EXPECT_EQ(selectionPanelOrigin(c.anchor, c.size, frame, c.span), c.origin)
            << c.anchor.x() << "," << c.anchor.y() << " " << c.size.width() << "x" << c.size.height();
}
