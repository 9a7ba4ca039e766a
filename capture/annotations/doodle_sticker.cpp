#include "capture/annotations/doodle_sticker.h"

#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <QPainter>
#include <QPainterPath>

#include <array>

namespace tessaron {

namespace {
struct StickerRow {
    DoodleSticker sticker;
    const char *raw;
    CaptureUIKey title;
    // Commands in the design square: M(x,y) L(x,y) C(x,y; c1x,c1y; c2x,c2y) E(x,y,w,h).
    const char *path;
};

const std::array<StickerRow, 25> kStickers{{
    {DoodleSticker::smile, "smile", CaptureUIKey::sticker_smile,
     "M(49,10) C(52,90; 98,8; 103,88) C(49,10; 0,94; 0,14) M(33,36) C(33,43; 30,31; 29,44) C(33,36; 36,44; 36,34) "
     "M(66,35) C(65,43; 63,30; 62,43) C(66,35; 69,44; 69,33) M(26,59) C(75,56; 37,83; 65,79)"},
    {DoodleSticker::heart, "heart", CaptureUIKey::sticker_heart,
     "M(49,85) C(15,27; 26,65; 7,46) C(49,32; 24,7; 44,17) C(85,28; 56,12; 77,12) C(49,85; 95,47; 68,73) M(24,32) "
     "C(34,26; 24,25; 29,23)"},
    {DoodleSticker::star, "star", CaptureUIKey::sticker_star,
     "M(50,9) L(61,36) L(91,36) L(68,55) L(78,87) L(50,68) L(22,87) L(32,55) L(9,36) L(39,35) L(50,9) M(46,42) "
     "L(39,52)"},
    {DoodleSticker::check, "check", CaptureUIKey::sticker_check,
     "M(12,48) L(25,38) L(43,60) L(77,13) L(89,23) L(44,87) L(12,48)"},
    {DoodleSticker::checklist, "checklist", CaptureUIKey::sticker_todo,
     "M(23,14) L(79,12) L(82,89) L(20,87) L(23,14) M(34,8) L(34,22) M(66,7) L(66,21) M(30,39) L(34,43) L(41,33) "
     "M(49,39) L(70,38) M(30,57) L(34,61) L(41,51) M(49,57) L(71,56) M(32,75) L(36,75) M(49,75) L(67,74)"},
    {DoodleSticker::idea, "idea", CaptureUIKey::sticker_idea,
     "M(39,71) C(25,38; 38,58; 24,56) C(77,38; 26,9; 76,8) C(62,71; 79,55; 62,61) L(39,71) M(40,79) L(62,78) M(44,86) "
     "C(59,85; 48,92; 56,91) M(49,70) L(46,43) L(54,50) L(60,42) M(12,39) L(6,38) M(20,16) L(15,10) M(50,6) L(50,2) "
     "M(81,17) L(87,11) M(88,40) L(95,39)"},
    {DoodleSticker::flag, "flag", CaptureUIKey::sticker_target,
     "M(24,90) C(27,11; 26,61; 24,33) M(28,17) C(82,17; 47,4; 60,31) L(80,55) C(27,54; 57,69; 47,40) M(15,91) C(41,91; "
     "25,87; 34,88)"},
    {DoodleSticker::bubble, "bubble", CaptureUIKey::sticker_discuss,
     "M(24,73) C(25,17; 4,66; 4,24) C(89,34; 48,7; 83,14) C(49,72; 96,59; 81,76) L(25,89) L(28,72) M(29,40) L(69,38) "
     "M(30,52) L(57,51)"},
    {DoodleSticker::plane, "plane", CaptureUIKey::sticker_send,
     "M(9,36) L(91,12) L(66,88) L(48,58) L(9,36) M(48,58) L(91,12) M(48,58) L(37,77) L(36,51) L(91,12)"},
    {DoodleSticker::coffee, "coffee", CaptureUIKey::sticker_break,
     "M(19,40) C(72,39; 37,43; 54,42) L(68,70) C(23,71; 62,88; 28,88) L(19,40) M(73,45) C(70,68; 97,35; 96,73) "
     "M(12,90) C(83,88; 35,95; 66,94) M(35,29) C(38,7; 45,20; 27,17) M(53,29) C(57,8; 64,21; 47,16)"},
    {DoodleSticker::bookmark, "bookmark", CaptureUIKey::sticker_bookmark,
     "M(27,13) L(75,11) L(74,89) L(50,70) L(25,90) L(27,13) M(39,32) L(64,31) M(39,44) L(58,43)"},
    {DoodleSticker::arrow, "arrow", CaptureUIKey::sticker_here,
     "M(9,27) C(70,60; 12,56; 39,69) L(65,47) L(93,61) L(71,82) L(72,69) C(9,27; 42,78; 13,65)"},
    {DoodleSticker::curvedArrow, "curvedArrow", CaptureUIKey::sticker_curve,
     "M(12,20) C(85,56; 9,61; 39,82) M(68,51) L(87,55) L(81,74)"},
    {DoodleSticker::loopArrow, "loopArrow", CaptureUIKey::sticker_loop,
     "M(9,80) C(50,34; 48,91; 72,45) C(49,62; 25,20; 20,64) C(85,16; 68,61; 78,40) M(69,25) L(85,14) L(91,34)"},
    {DoodleSticker::sparkle, "sparkle", CaptureUIKey::sticker_sparkle,
     "M(47,10) C(13,49; 46,33; 36,47) C(48,86; 37,50; 46,62) C(82,49; 50,62; 59,51) C(47,10; 59,46; 50,34) M(78,12) "
     "L(79,28) M(70,20) L(87,20)"},
    {DoodleSticker::pin, "pin", CaptureUIKey::sticker_pin,
     "M(35,12) L(72,24) L(64,29) L(57,51) L(67,67) L(21,51) L(38,44) L(44,23) L(35,12) M(42,59) L(30,88)"},
    {DoodleSticker::warning, "warning", CaptureUIKey::sticker_warning,
     "M(49,12) C(56,18; 52,9; 54,13) L(90,80) C(82,88; 93,87; 87,88) L(15,88) C(12,75; 7,88; 8,81) L(49,12) M(50,35) "
     "L(50,59) M(50,72) L(50,74)"},
    {DoodleSticker::question, "question", CaptureUIKey::sticker_question,
     "M(29,31) C(73,34; 28,8; 76,9) C(48,63; 72,48; 48,46) M(48,78) L(48,81)"},
    {DoodleSticker::clock, "clock", CaptureUIKey::sticker_time,
     "M(50,10) C(50,91; 103,10; 103,91) C(50,10; -3,91; -3,10) M(50,26) L(49,52) L(69,64) M(49,17) L(49,21) M(82,50) "
     "L(78,50) M(50,82) L(50,78) M(17,50) L(21,50)"},
    {DoodleSticker::calendar, "calendar", CaptureUIKey::sticker_calendar,
     "M(16,23) L(85,21) L(86,88) L(14,88) L(16,23) M(32,11) L(32,32) M(68,11) L(68,31) M(16,41) L(84,40) M(29,55) "
     "L(35,55) M(47,55) L(53,55) M(66,55) L(72,55) M(29,72) L(35,72) M(47,72) L(53,72)"},
    {DoodleSticker::paperclip, "paperclip", CaptureUIKey::sticker_attachment,
     "M(69,35) L(42,73) C(21,57; 29,89; 9,73) L(49,17) C(80,41; 67,-2; 94,21) L(48,85) C(22,86; 41,94; 29,92) M(59,27) "
     "L(31,65) C(39,69; 27,72; 35,76) L(64,35)"},
    {DoodleSticker::link, "link", CaptureUIKey::sticker_link,
     "M(42,65) L(32,76) C(14,55; 13,95; -1,70) L(35,34) C(59,46; 49,20; 67,34) M(58,35) L(68,24) C(86,45; 87,5; "
     "101,30) L(65,66) C(41,54; 51,80; 33,66) M(35,65) L(65,35)"},
    {DoodleSticker::target, "target", CaptureUIKey::sticker_focus,
     "E(12,12,76,76) E(28,28,44,44) M(49,51) L(85,15) M(71,15) L(86,14) L(85,29)"},
    {DoodleSticker::thumbsUp, "thumbsUp", CaptureUIKey::sticker_approve,
     "M(16,46) L(30,46) L(30,86) L(16,85) L(16,46) M(30,50) C(50,12; 48,39; 48,25) C(60,43; 65,8; 66,29) L(80,43) "
     "C(81,78; 94,44; 84,60) C(30,82; 79,91; 50,87)"},
    {DoodleSticker::lightning, "lightning", CaptureUIKey::sticker_speed,
     "M(57,9) L(21,54) L(46,54) L(39,91) L(81,40) L(55,40) L(57,9)"},
}};

// Reads "X(a,b; c,d; ...)" commands. The table is fixed, so a malformed entry
// is a programming error; parsing simply stops there.
QPainterPath parse(const char *text) {
    QPainterPath path;
    const QByteArray src(text);
    int i = 0;
    auto number = [&](double &out) {
        while (i < src.size() && (src[i] == ' ' || src[i] == ',' || src[i] == ';')) ++i;
        int start = i;
        if (i < src.size() && src[i] == '-') ++i;
        while (i < src.size() && ((src[i] >= '0' && src[i] <= '9') || src[i] == '.')) ++i;
        bool ok = false;
        out = src.mid(start, i - start).toDouble(&ok);
        return ok;
    };
    while (i < src.size()) {
        const char op = src[i];
        if (op == ' ') {
            ++i;
            continue;
        }
        i += 2; // the letter and "("
        double v[6] = {};
        const int count = op == 'C' ? 6 : op == 'E' ? 4 : 2;
        for (int k = 0; k < count; ++k)
            if (!number(v[k])) return path;
        while (i < src.size() && src[i] != ')') ++i;
        ++i;
        switch (op) {
        case 'M':
            path.moveTo(v[0], v[1]);
            break;
        case 'L':
            path.lineTo(v[0], v[1]);
            break;
        case 'C':
            path.cubicTo(v[2], v[3], v[4], v[5], v[0], v[1]);
            break;
        case 'E':
            path.addEllipse(QRectF(v[0], v[1], v[2], v[3]));
            break;
        default:
            return path;
        }
    }
    return path;
}
} // namespace

namespace DoodleStickers {
const std::vector<DoodleSticker> &allCases() {
    static const std::vector<DoodleSticker> all = [] {
        std::vector<DoodleSticker> v;
        for (const auto &row : kStickers) v.push_back(row.sticker);
        return v;
    }();
    return all;
}

QString rawValue(DoodleSticker sticker) {
    return QString::fromLatin1(kStickers[static_cast<size_t>(sticker)].raw);
}

std::optional<DoodleSticker> fromRawValue(const QString &raw) {
    for (const auto &row : kStickers)
        if (raw == QLatin1String(row.raw)) return row.sticker;
    return std::nullopt;
}

QString title(DoodleSticker sticker) {
    return L10n::capture(kStickers[static_cast<size_t>(sticker)].title);
}

QPainterPath path(DoodleSticker sticker) {
    return parse(kStickers[static_cast<size_t>(sticker)].path);
}

void draw(QPainter &painter, DoodleSticker sticker, const QRectF &rect, const QColor &color) {
    painter.save();
    painter.translate(rect.topLeft());
    painter.scale(rect.width() / 100, rect.height() / 100);
    QPen pen(color, 2.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path(sticker));
    painter.restore();
}
} // namespace DoodleStickers

} // namespace tessaron
