#pragma once

// The note editor's preview shows diagrams and formulas as pictures: the
// Markdown it renders has each Mermaid block and each formula replaced by an
// image reference of the "tessaron-block" scheme, which the preview resolves
// to the rendered picture.

#include "knowledge/markdown/math_content.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace tessaron {

struct NotePreviewBlocks {
    enum class Kind { diagram, formula };
    struct Reference {
        Kind kind;
        qsizetype index;
    };

    QString markdown;
    QStringList diagrams;                    // "tessaron-block:diagram/N" -> Mermaid source
    QList<MathContent::Expression> formulas; // "tessaron-block:formula/N" -> formula

    // Formulas for which `keepAsText` answers true stay in the text as written
    // (those that cannot be drawn).
    static NotePreviewBlocks make(const QString &text,
                                  const std::function<bool(const MathContent::Expression &)> &keepAsText = {});
    static std::optional<Reference> reference(const QUrl &url);
};

} // namespace tessaron
