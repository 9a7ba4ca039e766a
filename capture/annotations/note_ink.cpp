#include "capture/annotations/note_ink.h"

#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <cmath>

namespace tessaron::NoteInks {

QString hex(NoteInk ink) {
    return QString::fromLatin1(noteInkHex(ink));
}

QString title(NoteInk ink) {
    switch (ink) {
    case NoteInk::automatic:
        return L10n::knowledge(KnowledgeUIKey::ink_default);
    case NoteInk::black:
        return L10n::knowledge(KnowledgeUIKey::ink_black);
    case NoteInk::softBlack:
        return L10n::knowledge(KnowledgeUIKey::ink_softBlack);
    case NoteInk::charcoal:
        return L10n::knowledge(KnowledgeUIKey::ink_charcoal);
    case NoteInk::graphite:
        return L10n::knowledge(KnowledgeUIKey::shared_capture_ink_graphite);
    case NoteInk::gray:
        return L10n::knowledge(KnowledgeUIKey::ink_gray);
    }
    return {};
}

QColor colorFromCode(const QString &code) {
    const QString rest = code.mid(1);
    quint32 value = 0;
    if (!rest.isEmpty()) {
        bool ok = false;
        const uint parsed = rest.toUInt(&ok, 16);
        // toUInt also accepts a sign, blanks and "0x"; the code allows digits only.
        bool digitsOnly = rest.size() <= 8;
        for (QChar c : rest)
            digitsOnly =
                digitsOnly && (c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')));
        value = ok && digitsOnly ? parsed : 0;
    }
    return QColor::fromRgbF(((value >> 16) & 0xff) / 255.0f, ((value >> 8) & 0xff) / 255.0f, (value & 0xff) / 255.0f,
                            1.0f);
}

QColor baseColor(NoteInk ink) {
    return colorFromCode(hex(ink));
}

QColor codeColor(NoteInk ink, bool dark) {
    if (ink == NoteInk::automatic) return dark ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
    const QColor base = baseColor(ink);
    if (!dark) return base;
    return QColor::fromRgbF(1 - 0.65f * base.redF(), 1 - 0.65f * base.greenF(), 1 - 0.65f * base.blueF(), 1.0f);
}

std::optional<NoteInk> matching(const QColor &c) {
    if (!c.isValid()) return std::nullopt;
    const QColor rgb = c.toRgb();
    if (rgb.alphaF() <= 0.999f) return std::nullopt;
    for (auto ink : allCases()) {
        if (ink == NoteInk::automatic) continue;
        const QColor b = baseColor(ink);
        if (std::abs(b.redF() - rgb.redF()) < 0.002f && std::abs(b.greenF() - rgb.greenF()) < 0.002f &&
            std::abs(b.blueF() - rgb.blueF()) < 0.002f)
            return ink;
    }
    return std::nullopt;
}

} // namespace tessaron::NoteInks
