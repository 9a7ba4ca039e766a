// The converter's one error type and the Result values every reader returns.
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace converter {

class ConvertError {
  public:
    enum class Kind { Unsupported, Malformed, Encrypted, ResourceLimit, MissingPart, Io };

    static ConvertError unsupported(std::string text);
    static ConvertError malformed(std::string detail);
    static ConvertError malformed_part(std::string part, std::string detail);
    static ConvertError encrypted();
    // `limit` is one of the fixed identifiers ("max_xml_depth", ...).
    static ConvertError resource_limit(const char *limit, std::string detail);
    static ConvertError missing_part(std::string name);
    static ConvertError io(int error_number);

    Kind kind() const { return kind_; }
    const std::string &text() const { return text_; } // Unsupported, MissingPart text; Malformed/ResourceLimit detail
    const std::optional<std::string> &part() const { return part_; }
    const char *limit() const { return limit_; }
    int error_number() const { return errno_; }

    // The display text users see on standard error.
    std::string display() const;

  private:
    Kind kind_ = Kind::Malformed;
    std::string text_;
    std::optional<std::string> part_;
    const char *limit_ = "";
    int errno_ = 0;
};

// A value or the first error that stopped its computation.
template <class T> class Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(ConvertError error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T &value() & { return std::get<0>(v_); }
    const T &value() const & { return std::get<0>(v_); }
    T &&value() && { return std::get<0>(std::move(v_)); }
    T *operator->() { return &std::get<0>(v_); }
    T &operator*() { return std::get<0>(v_); }
    ConvertError &error() { return std::get<1>(v_); }
    const ConvertError &error() const { return std::get<1>(v_); }

  private:
    std::variant<T, ConvertError> v_;
};

// Result of an operation with no value.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() {
    return Status(Unit{});
}

} // namespace converter

// Propagate the error of a Result, or bind its value.
#define CONV_CAT2(a, b) a##b
#define CONV_CAT(a, b) CONV_CAT2(a, b)
#define CONV_TRY_IMPL(tmp, decl, expr)                                                                                 \
    auto tmp = (expr);                                                                                                 \
    if (!tmp.ok()) return std::move(tmp.error());                                                                      \
    decl = std::move(tmp).value()
#define CONV_TRY(decl, expr) CONV_TRY_IMPL(CONV_CAT(conv_try_, __LINE__), decl, expr)
#define CONV_CHECK(expr)                                                                                               \
    do {                                                                                                               \
        auto conv_chk_ = (expr);                                                                                       \
        if (!conv_chk_.ok()) return std::move(conv_chk_.error());                                                      \
    } while (0)
