#include "tools/converter/src/shared/assets.h"

#include "tools/converter/src/shared/unicode.h"

namespace converter::shared {

Result<std::uint64_t> AssetSink::add(std::string media_type, std::string name, std::string_view bytes) {
    if (auto it = index_.find(name); it != index_.end()) return it->second;
    total_ += bytes.size();
    if (total_ > kMaxAssetTotalBytes)
        return ConvertError::resource_limit("max_asset_total_bytes", "embedded assets exceed the retained-byte cap");
    std::uint64_t id = assets_.size();
    index_.emplace(name, id);
    assets_.push_back(model::Asset{id, std::move(media_type), std::move(name), std::string(bytes)});
    return id;
}

std::string media_type_for(std::string_view part_name) {
    std::size_t dot = part_name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string ext = ascii_lower(part_name.substr(dot + 1));
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "bmp") return "image/bmp";
    if (ext == "tif" || ext == "tiff") return "image/tiff";
    if (ext == "webp") return "image/webp";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "emf") return "image/emf";
    if (ext == "wmf") return "image/wmf";
    return "application/octet-stream";
}

Result<std::optional<model::ImageSource>> rel_image_source(package::Package &package,
                                                           const package::Relationships &rels,
                                                           std::string_view source_part, AssetSink &sink,
                                                           std::string_view id) {
    using R = std::optional<model::ImageSource>;
    const package::Relationship *r = rels.get(id);
    if (!r) return R();
    if (r->external) {
        if (r->target.empty()) return R();
        return R(model::ImageSource::from_url(r->target));
    }
    CONV_TRY(auto tb, package::rel_target_bytes(package, rels, source_part, id));
    if (!tb) return R();
    CONV_TRY(std::uint64_t asset, sink.add(media_type_for(tb->part), tb->part, *tb->bytes));
    return R(model::ImageSource::from_asset(asset));
}

} // namespace converter::shared
