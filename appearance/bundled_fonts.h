#pragma once

#include <QFont>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace tessaron {

// The application's own fonts, shipped in the resource folder "Fonts" and
// registered for this process only.
namespace BundledFonts {

struct Entry {
    QString id;    // PostScript name
    QString label; // shown to the user
    QString family;
    QString fileName;    // without ".ttf"; equal to the PostScript name
    QString licenseName; // ends in "-OFL"

    // The file in the resource folder, none when missing.
    std::optional<QString> url() const;
};

// The Kai-style regular font and the thin handwriting font, those present.
const std::vector<Entry> &entries();
QSet<QString> fontIDs();

// Registers the entries (and the CJK serif and sans faces shipped beside
// them) once per process; later calls return at once. Any thread.
void registerAll();

// The thin handwriting font with the Kai-style font as fallback; any other
// font unchanged.
QFont withFallbacks(const QFont &font);

// The family registered for a font file, after registerAll(); empty when none.
QString registeredFamily(const QString &fileName);

// The faces drawn layouts (cards, compositions) are set in, so a page looks
// the same on every machine.
enum class Face { sans, serif, kai };
// The registered family of a face (registering first); the sans face falls
// back to the system's "Noto Sans CJK SC", the others are empty when missing.
QString faceFamily(Face face);
// A font for drawn layouts: `pointSize` points, unhinted and kerned.
QFont layoutFont(const QString &family, double pointSize, QFont::Weight weight);

} // namespace BundledFonts

} // namespace tessaron
