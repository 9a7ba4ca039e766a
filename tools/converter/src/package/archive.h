// ZIP packages: parts read with zlib raw inflate under per-entry and
// package-wide decompression budgets, cached once read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/converter/src/error.h"
#include "tools/converter/src/package/xml.h"

namespace converter::package {

using SharedBytes = std::shared_ptr<const std::string>;

inline constexpr std::uint64_t kMaxEntryCount = 100000;
inline constexpr std::uint64_t kMaxEntryBytes = 134217728;
inline constexpr std::uint64_t kMaxTotalBytes = 536870912;

struct ZipEntry {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_offset = 0;
};

class Package {
  public:
    // The bytes are not copied; they must outlive the package.
    static Result<Package> open(std::string_view bytes);
    static Result<Package> open(const char *bytes) { return open(std::string_view(bytes)); }
    static Result<Package> open(std::string &&bytes) = delete; // would dangle

    Result<std::optional<SharedBytes>> part(std::string_view name);
    bool has_part(std::string_view name) const;
    Result<std::optional<SharedBytes>> optional_part(std::string_view name);
    Result<std::optional<Element>> optional_xml_part(std::string_view name);
    Result<Element> required_xml_part(std::string_view name);
    // Lets go of a part read once (a worksheet after its pass), so its bytes
    // are freed with the last holder; it still counts against the budget.
    void forget(std::string_view name);

    std::size_t entry_count() const { return entries_.size(); }
    const std::vector<ZipEntry> &entries() const { return entries_; }
    std::uint64_t decompressed_total() const { return total_; }

  private:
    std::string_view bytes_;
    std::vector<ZipEntry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
    std::unordered_map<std::string, SharedBytes> cache_;
    std::uint64_t total_ = 0;
};

// After a failed Package::open: tells an encrypted Office document or a legacy
// compound file apart from other input.
std::optional<ConvertError> probe_ole(std::string_view bytes);

namespace path {

struct Target {
    std::string path;
    std::optional<std::string> fragment;
};

Result<Target> resolve(std::string_view base, std::string_view reference);
std::string decode_component(std::string_view segment);

} // namespace path

} // namespace converter::package
