#pragma once

// How far an OCR reading is from a window's text, as the OCR tests and
// benches count it: the edits that turn one into the other in order, and
// the characters wrong whatever their order (what no order can mend).

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

namespace tessaron::testing {

inline size_t editDistance(const std::u32string &a, const std::u32string &b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = row[j];
            row[j] = next;
        }
    }
    return row[b.size()];
}

// The two texts compared as bags of characters: the longer's length less
// the characters they share.
inline size_t orderFreeErrors(std::u32string a, std::u32string b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    std::u32string common;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(common));
    return std::max(a.size(), b.size()) - common.size();
}

} // namespace tessaron::testing
