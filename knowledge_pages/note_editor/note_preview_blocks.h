#pragma once

// The note editor's preview shows diagrams, formulas and the note's own
// pictures as pictures: the Markdown it renders has each Mermaid block, each
// formula and each line that holds nothing but one image reference replaced
// by an image reference of the "tessaron-block" scheme, which the preview
// resolves to the rendered or loaded picture. A front matter is not shown.

#include "knowledge/markdown/math_content.h"
#include "knowledge/markdown/note_image_reference.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace tessaron {

struct NotePreviewBlocks {
    enum class Kind { diagram, formula, picture };
    struct Reference {
        Kind kind;
        qsizetype index;
    };

    QString markdown;
    QStringList diagrams;                    // "tessaron-block:diagram/N" -> Mermaid source
    QList<MathContent::Expression> formulas; // "tessaron-block:formula/N" -> formula
    // "tessaron-block:picture/N" -> a line's only image; the picture is also a
    // link to itself (a click enlarges it) and its caption follows as a paragraph.
    QList<NoteImageReference> pictures;

    // Formulas for which `keepAsText` answers true stay in the text as written
    // (those that cannot be drawn).
    // Line ends as "\n"; a front matter closed by a "---" line is dropped.
    static QString withoutFrontMatter(const QString &note);
    static NotePreviewBlocks make(const QString &text,
                                  const std::function<bool(const MathContent::Expression &)> &keepAsText = {});
    // Only the formulas of a text replaced (for views that draw its pictures
    // and diagrams themselves); nothing else of the text changes.
    static NotePreviewBlocks formulasOf(const QString &text,
                                        const std::function<bool(const MathContent::Expression &)> &keepAsText = {});
    static std::optional<Reference> reference(const QUrl &url);
};

} // namespace tessaron
