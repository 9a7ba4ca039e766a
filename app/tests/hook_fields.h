#pragma once

// Walks the fields of a plain hook table (an aggregate of std::function
// fields, with perhaps a flag, a text or an object pointer) without naming
// them, so a field added later is seen by the composition test without
// anyone remembering to list it there.

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessaron::testing {

// Converts to any field type, for counting the fields an aggregate accepts;
// as an lvalue, so that a required reference counts too.
struct AnyField {
    template <typename T> operator T &() const;
};

template <std::size_t> using Field = AnyField;

template <typename T, std::size_t... I> constexpr bool takesFields(std::index_sequence<I...>) {
    return requires {
        T{Field<I>{}...};
    };
}

// The most initialisers the aggregate takes: counted down, since a table
// with two required references takes neither none nor one. One past the
// largest table fieldsSet walks, so a longer one fails the build.
template <typename T, std::size_t N = 19> constexpr std::size_t fieldCount() {
    if constexpr (N == 0 || takesFields<T>(std::make_index_sequence<N>{}))
        return N;
    else
        return fieldCount<T, N - 1>();
}

template <typename T> struct IsShared : std::false_type {};
template <typename T> struct IsShared<std::shared_ptr<T>> : std::true_type {};

template <typename T> struct IsFunction : std::false_type {};
template <typename R, typename... A> struct IsFunction<std::function<R(A...)>> : std::true_type {};

// Whether a field holds something: a callable, an object, a text, a set flag.
template <typename F> bool fieldSet(const F &field) {
    if constexpr (IsFunction<F>::value)
        return bool(field);
    else if constexpr (std::is_pointer_v<F> || IsShared<F>::value)
        return field != nullptr;
    else if constexpr (std::is_same_v<F, QString>)
        return !field.isEmpty();
    else if constexpr (std::is_same_v<F, bool>)
        return field;
    else if constexpr (std::is_abstract_v<F> || !std::is_copy_constructible_v<F>)
        return true; // a required reference to a service (no copyable table holds one by value): no table without it
    else
        static_assert(!sizeof(F), "a hook table holds callables, object pointers, texts and flags");
}

namespace detail {
template <typename... F> std::vector<bool> setFlags(const F &...fields) {
    return {fieldSet(fields)...};
}
} // namespace detail

// For each field in declaration order: whether it is set.
template <typename T> std::vector<bool> fieldsSet(const T &table) {
    constexpr std::size_t n = fieldCount<T>();
    using detail::setFlags;
    // clang-format off
    if constexpr (n == 1) { const auto &[a] = table; return setFlags(a); }
    else if constexpr (n == 2) { const auto &[a, b] = table; return setFlags(a, b); }
    else if constexpr (n == 3) { const auto &[a, b, c] = table; return setFlags(a, b, c); }
    else if constexpr (n == 4) { const auto &[a, b, c, d] = table; return setFlags(a, b, c, d); }
    else if constexpr (n == 5) { const auto &[a, b, c, d, e] = table; return setFlags(a, b, c, d, e); }
    else if constexpr (n == 6) { const auto &[a, b, c, d, e, f] = table; return setFlags(a, b, c, d, e, f); }
    else if constexpr (n == 7) { const auto &[a, b, c, d, e, f, g] = table; return setFlags(a, b, c, d, e, f, g); }
    else if constexpr (n == 8) { const auto &[a, b, c, d, e, f, g, h] = table; return setFlags(a, b, c, d, e, f, g, h); }
    else if constexpr (n == 9) { const auto &[a, b, c, d, e, f, g, h, i] = table; return setFlags(a, b, c, d, e, f, g, h, i); }
    else if constexpr (n == 10) { const auto &[a, b, c, d, e, f, g, h, i, j] = table; return setFlags(a, b, c, d, e, f, g, h, i, j); }
    else if constexpr (n == 11) { const auto &[a, b, c, d, e, f, g, h, i, j, k] = table; return setFlags(a, b, c, d, e, f, g, h, i, j, k); }
    else if constexpr (n == 12) { const auto &[a, b, c, d, e, f, g, h, i, j, k, l] = table; return setFlags(a, b, c, d, e, f, g, h, i, j, k, l); }
    else if constexpr (n == 13) { const auto &[a, b, c, d, e, f, g, h, i, j, k, l, m] = table; return setFlags(a, b, c, d, e, f, g, h, i, j, k, l, m); }
    else if constexpr (n == 14) { const auto &[a, b, c, d, e, f, g, h, i, j, k, l, m, o] = table; return setFlags(a, b, c, d, e, f, g, h, i, j, k, l, m, o); }
    else if constexpr (n == 15) { const auto &[a, b, c, d, e, f, g, h, i, j, k, l, m, o, p] = table; return setFlags(a, b, c, d, e, f, g, h, i, j, k, l, m, o, p); }
    else if constexpr (n == 16) { const auto &[a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q] = table; return setFlags(a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q); }
    else if constexpr (n == 17) { const auto &[a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r] = table; return setFlags(a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r); }
    else if constexpr (n == 18) { const auto &[a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s] = table; return setFlags(a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s); }
    else static_assert(n >= 1 && n <= 18, "extend fieldsSet for this table");
    // clang-format on
}

} // namespace tessaron::testing
