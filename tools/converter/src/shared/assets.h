// Per-conversion collector of embedded pictures and objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/converter/src/error.h"
#include "tools/converter/src/model/document.h"
#include "tools/converter/src/package/relationships.h"

namespace converter::shared {

inline constexpr std::uint64_t kMaxAssetTotalBytes = 134217728;

class AssetSink {
  public:
    Result<std::uint64_t> add(std::string media_type, std::string name, std::string_view bytes);
    std::vector<model::Asset> take() { return std::move(assets_); }
    const std::vector<model::Asset> &assets() const { return assets_; }

  private:
    std::vector<model::Asset> assets_;
    std::unordered_map<std::string, std::uint64_t> index_;
    std::uint64_t total_ = 0;
};

std::string media_type_for(std::string_view part_name);

Result<std::optional<model::ImageSource>> rel_image_source(package::Package &package,
                                                           const package::Relationships &rels,
                                                           std::string_view source_part, AssetSink &sink,
                                                           std::string_view id);

} // namespace converter::shared
