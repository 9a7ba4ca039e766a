// OLE2 compound files (Office 97-2003 documents, encrypted OOXML wrappers),
// read leniently from memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/converter/src/error.h"

namespace converter::package {

class CompoundFile {
  public:
    struct Entry {
        std::string name;      // UTF-8
        std::uint8_t type = 0; // 1 storage, 2 stream, 5 root
        std::uint32_t left = 0xFFFFFFFF, right = 0xFFFFFFFF, child = 0xFFFFFFFF;
        std::uint32_t start = 0;
        std::uint64_t size = 0;
    };

    // None when the bytes cannot be read as a compound file; `error` then says why.
    static std::optional<CompoundFile> open(std::string_view bytes, std::string *error = nullptr);

    // Names of the root storage's children, in directory-tree order.
    std::vector<std::string> root_entries() const;
    bool has_stream(std::string_view name) const;
    // Reads a stream of the root storage; at most `limit` bytes. Returns false
    // and sets `error` when the stream is absent ("not found") or damaged.
    bool read_stream(std::string_view name, std::uint64_t limit, std::string &out, std::string &error) const;

  private:
    const Entry *find_root_child(std::string_view name) const;
    enum class ChainFault { None, Cycle, OutOfRange };
    ChainFault chain(std::uint32_t start, const std::vector<std::uint32_t> &fat, std::vector<std::uint32_t> &out) const;
    std::string_view sector(std::uint32_t n) const;

    std::string_view bytes_;
    std::uint32_t shift_ = 9;
    std::uint32_t mini_shift_ = 6;
    std::uint32_t mini_cutoff_ = 4096;
    std::vector<std::uint32_t> fat_;
    std::vector<std::uint32_t> minifat_;
    std::vector<Entry> dir_;
    std::string ministream_;
};

} // namespace converter::package
