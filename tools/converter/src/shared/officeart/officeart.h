// OfficeArt BLIP records (Word and PowerPoint 97-2003 pictures) to picture
// bytes: PNG, JPEG, EMF and WMF.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace converter::shared::officeart {

struct Picture {
    std::string bytes;
    const char *media_type = "";
    const char *extension = "";
};

std::optional<Picture> decode_blip(std::uint32_t ver_inst, std::uint32_t type, std::string_view body,
                                   std::uint64_t max_size);
std::optional<Picture> first_blip(std::string_view bytes, std::uint64_t max_size);

} // namespace converter::shared::officeart
