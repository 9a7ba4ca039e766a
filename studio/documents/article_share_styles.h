#pragma once

// The seven article share styles: colours, flags, typeface and style sheet,
// and the file name of a shared article.

#include "import/article_share_style.h"
#include "appearance/note_typography_cases.h"

#include <QString>

#include <optional>
#include <vector>

namespace tessaron::ArticleShareStyles {

const std::vector<ArticleShareStyle> &allCases();
QString rawValue(ArticleShareStyle style);
std::optional<ArticleShareStyle> fromRawValue(const QString &raw);
QString title(ArticleShareStyle style);
QString detail(ArticleShareStyle style);
QString paper(ArticleShareStyle style);
QString ink(ArticleShareStyle style);
QString accent(ArticleShareStyle style);
bool isDark(ArticleShareStyle style);
bool groupsSections(ArticleShareStyle style);
bool groupsImages(ArticleShareStyle style);
NoteTypeface typeface(ArticleShareStyle style, NoteTypeface draftTypeface);
QString css(ArticleShareStyle style);
// A title as a file name safe on common file systems, without extension.
QString filename(const QString &title);

} // namespace tessaron::ArticleShareStyles
