#include "tools/converter/src/shared/officeart/officeart.h"
#include "tools/converter/src/shared/binary.h"

#include <zlib.h>

#include <vector>

namespace converter::shared::officeart {

namespace {
using shared::binary::u16;
using shared::binary::u32;

std::optional<std::string> inflate_capped(std::string_view in, std::uint64_t cap) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return std::nullopt;
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    std::string out;
    char buf[65536];
    int rc = Z_OK;
    while (out.size() < cap) {
        zs.next_out = reinterpret_cast<Bytef *>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        std::size_t got = sizeof buf - zs.avail_out;
        out.append(buf, std::min<std::uint64_t>(got, cap - out.size()));
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK) {
            inflateEnd(&zs);
            return std::nullopt;
        }
        if (got == 0 && zs.avail_in == 0) break;
    }
    inflateEnd(&zs);
    return out;
}
} // namespace

std::optional<Picture> decode_blip(std::uint32_t ver_inst, std::uint32_t type, std::string_view body,
                                   std::uint64_t max_size) {
    std::uint32_t inst = ver_inst >> 4;
    if (type == 0xF01D || type == 0xF01E) {
        std::size_t skip = (inst == 0x46B || inst == 0x6E1 || inst == 0x6E3) ? 33 : 17;
        if (body.size() < skip) return std::nullopt;
        Picture p;
        p.bytes = std::string(body.substr(skip));
        p.media_type = type == 0xF01E ? "image/png" : "image/jpeg";
        p.extension = type == 0xF01E ? "png" : "jpg";
        return p;
    }
    if (type == 0xF01A || type == 0xF01B) {
        std::size_t id = (inst == 0x3D5 || inst == 0x217) ? 32 : 16;
        if (body.size() < id + 34) return std::nullopt;
        std::uint32_t size = u32(body, id);
        auto compression = static_cast<unsigned char>(body[id + 32]);
        std::string_view rest = body.substr(id + 34);
        Picture p;
        p.media_type = type == 0xF01A ? "image/emf" : "image/wmf";
        p.extension = type == 0xF01A ? "emf" : "wmf";
        if (compression != 0) {
            p.bytes = std::string(rest);
        } else {
            auto data = inflate_capped(rest, std::min<std::uint64_t>(max_size, size));
            if (!data) return std::nullopt;
            p.bytes = std::move(*data);
        }
        return p;
    }
    return std::nullopt;
}

std::optional<Picture> first_blip(std::string_view bytes, std::uint64_t max_size) {
    std::vector<std::pair<std::size_t, std::string_view>> stack{{0, bytes}};
    std::size_t examined = 0;
    while (!stack.empty()) {
        auto &[pos, range] = stack.back();
        if (range.size() - pos < 8) {
            stack.pop_back();
            continue;
        }
        std::uint32_t vi = u16(range, pos), type = u16(range, pos + 2), len = u32(range, pos + 4);
        if (len > range.size() - pos - 8) {
            stack.pop_back();
            continue;
        }
        std::string_view body = range.substr(pos + 8, len);
        pos += 8 + len;
        if (++examined > 10000 || stack.size() > 16) return std::nullopt;
        if (auto p = decode_blip(vi, type, body, max_size)) return p;
        if (type == 0xF007) {
            if (body.size() >= 34) {
                std::size_t start = 36 + static_cast<unsigned char>(body[33]);
                if (start < body.size()) stack.emplace_back(0, body.substr(start));
            }
        } else if ((vi & 0xF) == 0xF) {
            stack.emplace_back(0, body);
        }
    }
    return std::nullopt;
}

} // namespace converter::shared::officeart
