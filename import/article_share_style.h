#pragma once

namespace tessaron {

// The looks in which a draft is shared as a finished article (raw value = case name).
enum class ArticleShareStyle { mint, handwritten, technology, editorial, clean, paper, midnight };

} // namespace tessaron
