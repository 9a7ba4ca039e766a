#pragma once

#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessaron {

// The key protocol: every key catalog is an `enum class` whose traits give its
// string table, raw keys (declaration order) and the lookup back from a raw key.
// Specialisations are generated from the key lists in localization/catalogs/.
template <typename Key> struct LocalizedTextKeyTraits;

template <typename Key> QString rawValue(Key key) {
    return QString::fromLatin1(LocalizedTextKeyTraits<Key>::rawValue(key));
}
template <typename Key> std::optional<Key> fromRawValue(QStringView raw) {
    return LocalizedTextKeyTraits<Key>::fromRawValue(raw);
}
template <typename Key> const std::vector<Key> &allCases() {
    return LocalizedTextKeyTraits<Key>::allCases();
}
template <typename Key> QString table() {
    return QString::fromLatin1(LocalizedTextKeyTraits<Key>::table);
}

namespace detail {
// Exact-match index over a catalog's raw keys (built once per catalog).
class RawKeyIndex {
  public:
    RawKeyIndex(const char *const *raw, std::size_t count);
    ~RawKeyIndex();
    RawKeyIndex(const RawKeyIndex &) = delete;
    RawKeyIndex &operator=(const RawKeyIndex &) = delete;
    int find(QStringView raw) const; // -1 when absent
  private:
    struct Impl;
    Impl *impl_;
};
} // namespace detail

} // namespace tessaron
