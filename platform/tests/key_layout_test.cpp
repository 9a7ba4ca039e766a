#include "platform/key_layout.h"

#include <gtest/gtest.h>

using namespace tessaron::platform;

TEST(KeyLayout, MacKeyCodesRoundTripThroughX11) {
    // (mac virtual key code, X11 keycode on an evdev keymap)
    const std::pair<quint16, quint32> cases[] = {
        {0, 38},    // A
        {40, 45},   // K
        {12, 24},   // Q
        {29, 19},   // digit 0
        {18, 10},   // digit 1
        {50, 49},   // grave accent
        {49, 65},   // space
        {36, 36},   // return
        {53, 9},    // escape
        {122, 67},  // F1
        {111, 96},  // F12
        {105, 191}, // F13
        {90, 198},  // F20
        {123, 113}, // left arrow
    };
    for (const auto &[mac, x11] : cases) {
        EXPECT_EQ(x11KeyCodeForMacKeyCode(mac), std::optional<quint8>(static_cast<quint8>(x11))) << mac;
        EXPECT_EQ(macKeyCodeForX11KeyCode(x11), std::optional<quint16>(mac)) << x11;
    }
    EXPECT_FALSE(x11KeyCodeForMacKeyCode(52).has_value());
    EXPECT_FALSE(macKeyCodeForX11KeyCode(3).has_value());
}

TEST(KeyLayout, CharactersComeFromTheLayout) {
    reloadKeyLayout();
    EXPECT_EQ(keyCharacter(40), QStringLiteral("k"));
    EXPECT_EQ(keyCharacter(20), QStringLiteral("3"));
    EXPECT_EQ(keyCharacter(43), QStringLiteral(","));
    EXPECT_EQ(keyCharacter(122), QString()); // F1 has no character
    EXPECT_EQ(keyCharacter(52), QString());  // no such key
}
