#include "markdown/emoji_advances.h"

#include <QFont>
#include <QFontInfo>
#include <QHash>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QVarLengthArray>

// Qt's font engines are private API; Debian 12 ships Qt 6.4 with them.
#include <QtGui/private/qfont_p.h>
#include <QtGui/private/qfontengine_ft_p.h>
#include <QtGui/private/qfontengine_p.h>

#include <algorithm>
#include <bitset>
#include <memory>

namespace tessaron::markdown {
namespace {

// A multi-font engine's fallback engines are private; an explicit
// instantiation may name them, as the language allows.
struct FallbackEngines {
    using type = QList<QFontEngine *> QFontEngineMulti::*;
    friend type member(FallbackEngines);
};
template <typename Tag, typename Tag::type Member> struct Named {
    friend typename Tag::type member(Tag) { return Member; }
};
template struct Named<FallbackEngines, &QFontEngineMulti::m_engines>;

// A colour bitmap engine that measures each glyph (its advance and its
// box) once. It is
// made as Qt makes a font of another size (initFromFontEngine), so it draws
// and measures exactly as the engine it stands in for.
class KeptAdvancesEngine final : public QFontEngineFT {
  public:
    explicit KeptAdvancesEngine(const QFontEngineFT &original) : QFontEngineFT(original.fontDef) {
        glyphFormat = original.glyphFormat;
    }

    void recalcAdvances(QGlyphLayout *glyphs, ShaperFlags flags) const override {
        QHash<glyph_t, QFixed> &known = flags.testFlag(DesignMetrics) ? designAdvances_ : advances_;
        QVarLengthArray<int, 32> unknown;
        for (int i = 0; i < glyphs->numGlyphs; ++i) {
            const auto found = known.constFind(glyphs->glyphs[i]);
            if (found == known.cend())
                unknown.append(i);
            else
                glyphs->advances[i] = *found;
        }
        if (unknown.isEmpty()) return;
        QVarLengthGlyphLayoutArray measured(int(unknown.size()));
        for (qsizetype k = 0; k < unknown.size(); ++k) measured.glyphs[k] = glyphs->glyphs[unknown[k]];
        QFontEngineFT::recalcAdvances(&measured, flags);
        for (qsizetype k = 0; k < unknown.size(); ++k) {
            glyphs->advances[unknown[k]] = measured.advances[k];
            known.insert(measured.glyphs[k], measured.advances[k]);
        }
    }

    // Laying a line out asks each glyph at a place it may break for its
    // bearings, which come from here.
    glyph_metrics_t boundingBox(glyph_t glyph) override {
        const auto found = boxes_.constFind(glyph);
        if (found != boxes_.cend()) return *found;
        const glyph_metrics_t box = QFontEngineFT::boundingBox(glyph);
        boxes_.insert(glyph, box);
        return box;
    }
    using QFontEngineFT::boundingBox;

  private:
    mutable QHash<glyph_t, QFixed> advances_, designAdvances_;
    QHash<glyph_t, glyph_metrics_t> boxes_;
};

bool emojiPart(char32_t c) {
    return c == 0x200D || c == 0xFE0F || c == 0x20E3 || (c >= 0x2600 && c <= 0x27BF) ||
           (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0xE0020 && c <= 0xE007F);
}

// Emoji that bring Qt to the colour font (faces, people, skin tones, flags,
// symbols), and the text's own first few.
struct Probe {
    std::bitset<QChar::ScriptCount> scripts;
    QList<char32_t> emoji{0x1F600, 0x1F469, 0x1F44D, 0x1F3FD, 0x1F1EB, 0x1F680, 0x2764};
    bool anyEmoji = false;
};

// Whether `text` may hold an emoji: a code point beyond the first plane or
// one of the symbols, joiners and selectors emoji are made of (a quick look
// before the slower one at every code point).
bool mayHoldEmoji(QStringView text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return QChar::isHighSurrogate(u) || u == 0x200D || u == 0xFE0F || u == 0x20E3 || (u >= 0x2600 && u <= 0x27BF);
    });
}

Probe probe(QStringView text) {
    Probe p;
    p.scripts.set(QChar::Script_Common);
    if (!mayHoldEmoji(text)) return p;
    constexpr qsizetype ownEmoji = 16;
    QSet<char32_t> seen;
    for (qsizetype at = 0; at < text.size();) {
        char32_t c = text[at].unicode();
        qsizetype width = 1;
        if (QChar::isHighSurrogate(c) && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[at], text[at + 1]);
            width = 2;
        }
        at += width;
        const QChar::Script script = QChar::script(c);
        // Letters in these scripts share Qt's engine for common text.
        if (script > QChar::Script_Latin) p.scripts.set(script);
        if (!emojiPart(c)) continue;
        p.anyEmoji = true;
        if (c >= 0x1F000 && seen.size() < ownEmoji && !seen.contains(c)) {
            seen.insert(c);
            p.emoji.append(c);
        }
    }
    return p;
}

void keepAt(QList<QFontEngine *> &engines, qsizetype at) {
    QFontEngine *engine = engines.at(at);
    if (!engine || engine->type() != QFontEngine::Freetype) return;
    auto *original = static_cast<QFontEngineFT *>(engine);
    if (!original->isScalableBitmap() || dynamic_cast<KeptAdvancesEngine *>(original)) return;
    auto kept = std::make_unique<KeptAdvancesEngine>(*original);
    if (!kept->initFromFontEngine(original)) return;
    kept->ref.ref();
    engines[at] = kept.release();
    // The font cache keeps its own hold on the original.
    if (!original->ref.deref()) delete original;
}

QFontEngineMulti *multiEngine(const QFont &font, int script) {
    QFontEngine *engine = QFontPrivate::get(font)->engineForScript(script);
    return engine && engine->type() == QFontEngine::Multi ? static_cast<QFontEngineMulti *>(engine) : nullptr;
}

void keep(const QFont &font, const Probe &p) {
    for (int script = 0; script < QChar::ScriptCount; ++script) {
        if (!p.scripts.test(size_t(script))) continue;
        QFontEngineMulti *multi = multiEngine(font, script);
        if (!multi) continue;
        QList<QFontEngine *> &engines = multi->*member(FallbackEngines{});
        const auto keptOne = [&engines] {
            return std::any_of(engines.cbegin(), engines.cend(),
                               [](QFontEngine *e) { return dynamic_cast<KeptAdvancesEngine *>(e) != nullptr; });
        };
        // Looking an emoji up loads the fallback engine that draws it; a
        // lookup walks the fallback list, so once a colour font is kept it
        // is not done again.
        if (!keptOne())
            for (char32_t c : p.emoji) (void)multi->glyphIndex(c);
        for (qsizetype at = 0; at < engines.size(); ++at) keepAt(engines, at);
    }
}

} // namespace

QFont withColourEmoji(QFont font) {
    // The colour emoji font the program installs with itself.
    static const QString colourEmoji = QStringLiteral("Noto Color Emoji");
    QStringList families = font.families();
    if (families.isEmpty()) families.append(font.family());
    if (families.contains(colourEmoji)) return font;
    // A family fontconfig knows by another name ("Sans Serif") is no family
    // of Qt's own: the next in the list would be taken as the font itself.
    // It is named by the family it stands for.
    const QString primary = QFontInfo(font).family();
    if (primary == colourEmoji) return font;
    if (!primary.isEmpty()) families.front() = primary;
    families.append(colourEmoji);
    font.setFamilies(families);
    return font;
}

void keepEmojiAdvances(const QFont &font, QStringView text) {
    keep(font, probe(text));
}

void keepEmojiAdvances(const QTextDocument &document, int from, int to) {
    const QTextBlock last = to < 0 ? document.lastBlock() : document.findBlock(to);
    QList<QFont> done;
    for (QTextBlock block = document.findBlock(from); block.isValid(); block = block.next()) {
        const QString text = block.text();
        const Probe p = probe(text);
        if (p.anyEmoji)
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QFont font = it.fragment().charFormat().font().resolve(document.defaultFont());
                if (done.contains(font)) continue;
                done.append(font);
                keep(font, p);
            }
        if (block == last) break;
    }
}

bool keepsEmojiAdvances(const QFont &font, QStringView text) {
    const Probe p = probe(text);
    bool any = false;
    for (int script = 0; script < QChar::ScriptCount; ++script) {
        if (!p.scripts.test(size_t(script))) continue;
        QFontEngineMulti *multi = multiEngine(font, script);
        if (!multi) continue;
        for (char32_t c : p.emoji) {
            const glyph_t glyph = multi->glyphIndex(c);
            if (!glyph) continue;
            QFontEngine *engine = multi->engine(int(glyph >> 24));
            if (engine->type() != QFontEngine::Freetype || !static_cast<QFontEngineFT *>(engine)->isScalableBitmap())
                continue;
            if (!dynamic_cast<KeptAdvancesEngine *>(engine)) return false;
            any = true;
        }
    }
    return any;
}

} // namespace tessaron::markdown
