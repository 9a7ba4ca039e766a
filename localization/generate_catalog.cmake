# Generates the C++ enumeration of one key catalog from its key list.
# Usage: cmake -DNAME=<EnumName> -DTABLE=<table> -DSNAKE=<file_name> -DKEYS=<file.keys> -DOUT_DIR=<dir> -P generate_catalog.cmake
cmake_minimum_required(VERSION 3.25)
# Key list lines: case_name<TAB>raw.key<TAB>argument_count, in declaration order.
# The header holds only the enumeration; the raw keys live in the .cpp file.

file(STRINGS "${KEYS}" lines ENCODING UTF-8)
set(keywords alignas alignof and asm auto bitand bitor bool break case catch char class compl
    concept const constexpr continue default delete do double else enum explicit export extern
    false float for friend goto if inline int long mutable namespace new noexcept not nullptr
    operator or private protected public register return short signed sizeof static struct
    switch template this throw true try typedef typeid typename union unsigned using virtual
    void volatile while xor)

set(cases "")
set(raws "")
set(args "")
set(count 0)
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  string(REPLACE "\t" ";" fields "${line}")
  list(LENGTH fields n)
  if(NOT n EQUAL 3)
    message(FATAL_ERROR "${KEYS}: malformed line '${line}'")
  endif()
  list(GET fields 0 case_name)
  list(GET fields 1 raw)
  list(GET fields 2 argc)
  if(case_name IN_LIST keywords)
    set(case_name "${case_name}_")
  endif()
  string(APPEND cases "    ${case_name},\n")
  string(APPEND raws "    \"${raw}\",\n")
  string(APPEND args "${argc},")
  math(EXPR count "${count} + 1")
endforeach()

set(snake "${SNAKE}")

set(header "// Generated from ${NAME}.keys; do not edit.
#pragma once

#include \"localization/localized_text_key.h\"

namespace tessaron {

enum class ${NAME} : std::uint16_t {
${cases}};

template <> struct LocalizedTextKeyTraits<${NAME}> {
    static constexpr const char *table = \"${TABLE}\";
    static constexpr std::size_t count = ${count};
    static const char *rawValue(${NAME} key);
    static std::optional<${NAME}> fromRawValue(QStringView raw);
    static const std::vector<${NAME}> &allCases();
    static int argumentCount(${NAME} key);
};

} // namespace tessaron
")

set(source "// Generated from ${NAME}.keys; do not edit.
#include \"localization/generated/${snake}.h\"

namespace tessaron {
namespace {
const char *const kRaw[] = {
${raws}};
const unsigned char kArgs[] = {${args}};
} // namespace

const char *LocalizedTextKeyTraits<${NAME}>::rawValue(${NAME} key) {
    return kRaw[static_cast<std::size_t>(key)];
}

std::optional<${NAME}> LocalizedTextKeyTraits<${NAME}>::fromRawValue(QStringView raw) {
    static const detail::RawKeyIndex index(kRaw, count);
    const int found = index.find(raw);
    if (found < 0) return std::nullopt;
    return static_cast<${NAME}>(found);
}

const std::vector<${NAME}> &LocalizedTextKeyTraits<${NAME}>::allCases() {
    static const std::vector<${NAME}> cases = [] {
        std::vector<${NAME}> all;
        all.reserve(count);
        for (std::size_t i = 0; i < count; ++i) all.push_back(static_cast<${NAME}>(i));
        return all;
    }();
    return cases;
}

int LocalizedTextKeyTraits<${NAME}>::argumentCount(${NAME} key) {
    return kArgs[static_cast<std::size_t>(key)];
}

} // namespace tessaron
")

file(MAKE_DIRECTORY "${OUT_DIR}")
# Write only on change so that dependants are not rebuilt needlessly.
function(write_if_changed path)
  set(old "")
  if(EXISTS "${path}")
    file(READ "${path}" old)
  endif()
  if(NOT old STREQUAL "${ARGV1}")
    file(WRITE "${path}" "${ARGV1}")
  endif()
endfunction()
write_if_changed("${OUT_DIR}/${snake}.h" "${header}")
write_if_changed("${OUT_DIR}/${snake}.cpp" "${source}")
