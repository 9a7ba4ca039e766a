#pragma once

// The brand stamp a watermark draws, with its raw-value reader (the artwork
// lives with the watermark tools).

#include <QString>

#include <optional>

namespace tessaron {

enum class BrandStamp { round, square, label };
// Exactly "round", "square" or "label".
std::optional<BrandStamp> brandStampFromRawValue(const QString &raw);

} // namespace tessaron
