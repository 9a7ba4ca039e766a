#include "tools/converter/src/package/archive.h"

#include <iconv.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "tools/converter/src/package/ole.h"
#include "tools/converter/src/shared/unicode.h"
#include "tools/converter/src/shared/binary.h"

namespace converter::package {

namespace {
using shared::binary::u16;
using shared::binary::u32;
using shared::binary::u64;

std::string cp437_to_utf8(std::string_view s) {
    bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return std::string(s);
    iconv_t cd = iconv_open("UTF-8", "CP437");
    if (cd == reinterpret_cast<iconv_t>(-1)) return shared::utf8_lossy(s);
    std::string out(s.size() * 4 + 4, '\0');
    char *in = const_cast<char *>(s.data());
    size_t inleft = s.size();
    char *o = out.data();
    size_t oleft = out.size();
    size_t r = iconv(cd, &in, &inleft, &o, &oleft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return shared::utf8_lossy(s);
    out.resize(out.size() - oleft);
    return out;
}

ConvertError not_zip(const std::string &why) {
    return ConvertError::malformed("not a readable zip archive: " + why);
}

// zlib allocations go through operator new so they count against the budget.
voidpf z_alloc(voidpf, uInt items, uInt size) {
    return ::operator new(static_cast<std::size_t>(items) * size, std::nothrow);
}
void z_free(voidpf, voidpf p) {
    ::operator delete(p);
}

} // namespace

Result<Package> Package::open(std::string_view bytes) {
    if (bytes.size() < 22) return not_zip("file too small");
    // End of central directory: the last signature in the final 64 KiB + 22 bytes.
    std::size_t lo = bytes.size() > 65557 ? bytes.size() - 65557 : 0;
    std::size_t eocd = std::string_view::npos;
    for (std::size_t i = bytes.size() - 22 + 1; i-- > lo;) {
        if (u32(bytes, i) == 0x06054b50) {
            eocd = i;
            break;
        }
    }
    if (eocd == std::string_view::npos) return not_zip("no end of central directory");
    std::uint64_t count = u16(bytes, eocd + 10);
    std::uint64_t cd_size = u32(bytes, eocd + 12);
    std::uint64_t cd_offset = u32(bytes, eocd + 16);
    // ZIP64 locator just before the end record.
    if (eocd >= 20 && u32(bytes, eocd - 20) == 0x07064b50) {
        std::uint64_t z64 = u64(bytes, eocd - 20 + 8);
        if (shared::binary::fits(bytes.size(), z64, 56) && u32(bytes, z64) == 0x06064b50) {
            count = u64(bytes, z64 + 32);
            cd_size = u64(bytes, z64 + 40);
            cd_offset = u64(bytes, z64 + 48);
        }
    }
    if (count > kMaxEntryCount)
        return ConvertError::resource_limit("max_entry_count",
                                            "archive contains " + std::to_string(count) + " entries");
    if (cd_offset > bytes.size() || cd_size > bytes.size() - cd_offset)
        return not_zip("central directory out of bounds");

    Package pkg;
    pkg.bytes_ = bytes;
    pkg.entries_.reserve(static_cast<std::size_t>(count));
    std::size_t p = static_cast<std::size_t>(cd_offset);
    std::size_t end = static_cast<std::size_t>(cd_offset + cd_size);
    for (std::uint64_t k = 0; k < count; ++k) {
        if (p + 46 > end || u32(bytes, p) != 0x02014b50) return not_zip("invalid central directory header");
        ZipEntry e;
        e.flags = u16(bytes, p + 8);
        e.method = u16(bytes, p + 10);
        e.crc = u32(bytes, p + 16);
        e.compressed_size = u32(bytes, p + 20);
        e.uncompressed_size = u32(bytes, p + 24);
        std::size_t nlen = u16(bytes, p + 28), xlen = u16(bytes, p + 30), clen = u16(bytes, p + 32);
        e.local_offset = u32(bytes, p + 42);
        if (p + 46 + nlen + xlen + clen > end) return not_zip("invalid central directory header");
        std::string_view raw_name = bytes.substr(p + 46, nlen);
        e.name = (e.flags & 0x800) ? shared::utf8_lossy(raw_name) : cp437_to_utf8(raw_name);
        // ZIP64 extra field.
        std::size_t x = p + 46 + nlen, xend = x + xlen;
        while (x + 4 <= xend) {
            std::uint16_t id = u16(bytes, x), sz = u16(bytes, x + 2);
            if (x + 4 + sz > xend) break;
            if (id == 0x0001) {
                std::size_t q = x + 4, qend = q + sz;
                if (e.uncompressed_size == 0xFFFFFFFF && q + 8 <= qend) e.uncompressed_size = u64(bytes, q), q += 8;
                if (e.compressed_size == 0xFFFFFFFF && q + 8 <= qend) e.compressed_size = u64(bytes, q), q += 8;
                if (e.local_offset == 0xFFFFFFFF && q + 8 <= qend) e.local_offset = u64(bytes, q), q += 8;
            }
            x += 4 + sz;
        }
        p += 46 + nlen + xlen + clen;
        pkg.index_.emplace(e.name, pkg.entries_.size()); // first entry of a name wins
        pkg.entries_.push_back(std::move(e));
    }
    return pkg;
}

static std::string_view strip_slashes(std::string_view name) {
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    return name;
}

bool Package::has_part(std::string_view name) const {
    return index_.count(std::string(strip_slashes(name))) > 0;
}

void Package::forget(std::string_view name) {
    cache_.erase(std::string(strip_slashes(name)));
}

Result<std::optional<SharedBytes>> Package::part(std::string_view requested) {
    std::string name(strip_slashes(requested));
    if (auto it = cache_.find(name); it != cache_.end()) return std::optional<SharedBytes>(it->second);
    auto it = index_.find(name);
    if (it == index_.end()) return std::optional<SharedBytes>();
    const ZipEntry &e = entries_[it->second];
    auto unreadable = [&](const std::string &why) {
        return ConvertError::malformed_part(name, "unreadable archive entry: " + why);
    };
    if (e.flags & 0x1) return unreadable("entry is encrypted");
    if (e.method != 0 && e.method != 8) return unreadable("unsupported compression method " + std::to_string(e.method));
    if (!shared::binary::fits(bytes_.size(), e.local_offset, 30) || u32(bytes_, e.local_offset) != 0x04034b50)
        return unreadable("invalid local file header");
    if (e.uncompressed_size > kMaxEntryBytes)
        return ConvertError::resource_limit(
            "max_entry_bytes", name + " declares " + std::to_string(e.uncompressed_size) + " decompressed bytes");
    std::size_t lo = static_cast<std::size_t>(e.local_offset);
    std::size_t data = lo + 30 + u16(bytes_, lo + 26) + u16(bytes_, lo + 28);
    if (data > bytes_.size()) return unreadable("invalid local file header");
    std::uint64_t remaining = total_ < kMaxTotalBytes ? kMaxTotalBytes - total_ : 0;
    std::uint64_t allowance = std::min<std::uint64_t>(remaining, kMaxEntryBytes);
    std::size_t avail = bytes_.size() - data;
    std::size_t csize = static_cast<std::size_t>(std::min<std::uint64_t>(e.compressed_size, avail));
    auto corrupt = [&](const std::string &why) {
        return ConvertError::malformed_part(name, "corrupt archive entry: " + why);
    };
    auto over = [&]() {
        if (remaining >= kMaxEntryBytes)
            return ConvertError::resource_limit("max_entry_bytes", name + " exceeds the decompression cap");
        return ConvertError::resource_limit("max_total_bytes",
                                            name + " exceeds the archive's remaining decompression budget");
    };

    auto out = std::make_shared<std::string>();
    if (e.method == 0) {
        if (e.compressed_size > avail) return corrupt("unexpected end of file");
        std::uint64_t n = e.compressed_size;
        if (n > allowance) return over();
        out->assign(bytes_.substr(data, static_cast<std::size_t>(n)));
    } else {
        z_stream zs{};
        zs.zalloc = z_alloc;
        zs.zfree = z_free;
        if (inflateInit2(&zs, -15) != Z_OK) return corrupt("inflate initialisation failed");
        zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes_.data() + data));
        zs.avail_in = static_cast<uInt>(std::min<std::size_t>(csize, 0x7FFFFFFF));
        std::uint64_t cap = allowance + 1;
        out->reserve(static_cast<std::size_t>(std::min<std::uint64_t>({e.uncompressed_size, cap, 64u << 20})));
        char buf[65536];
        int rc = Z_OK;
        bool exceeded = false;
        while (rc != Z_STREAM_END) {
            zs.next_out = reinterpret_cast<Bytef *>(buf);
            zs.avail_out = sizeof buf;
            rc = inflate(&zs, Z_NO_FLUSH);
            std::size_t got = sizeof buf - zs.avail_out;
            if (out->size() + got > cap) {
                out->append(buf, static_cast<std::size_t>(cap - out->size()));
                exceeded = true;
                break;
            }
            out->append(buf, got);
            if (rc == Z_STREAM_END) break;
            if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
                inflateEnd(&zs);
                return corrupt("unexpected end of compressed data");
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                std::string msg = zs.msg ? zs.msg : "invalid deflate data";
                inflateEnd(&zs);
                return corrupt(msg);
            }
            if (got == 0 && zs.avail_in == 0) {
                inflateEnd(&zs);
                return corrupt("unexpected end of compressed data");
            }
        }
        inflateEnd(&zs);
        if (exceeded || out->size() > allowance) return over();
    }
    if (out->size() > allowance) return over();
    std::uint32_t crc = 0;
    {
        // crc32 takes at most uInt bytes at a time.
        const char *d = out->data();
        std::size_t left = out->size();
        uLong c = crc32(0L, Z_NULL, 0);
        while (left > 0) {
            uInt chunk = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
            c = crc32(c, reinterpret_cast<const Bytef *>(d), chunk);
            d += chunk;
            left -= chunk;
        }
        crc = static_cast<std::uint32_t>(c);
    }
    if (crc != e.crc) return corrupt("invalid checksum");
    total_ += out->size();
    SharedBytes shared = out;
    cache_.emplace(name, shared);
    return std::optional<SharedBytes>(shared);
}

Result<std::optional<SharedBytes>> Package::optional_part(std::string_view name) {
    auto r = part(name);
    if (!r.ok()) {
        if (r.error().kind() == ConvertError::Kind::ResourceLimit) return std::move(r.error());
        return std::optional<SharedBytes>(); // "skipping unreadable part"
    }
    return std::move(r).value();
}

Result<std::optional<Element>> Package::optional_xml_part(std::string_view name) {
    CONV_TRY(auto bytes, optional_part(name));
    if (!bytes) return std::optional<Element>();
    auto tree = parse_xml(**bytes);
    if (!tree.ok()) {
        if (tree.error().kind() == ConvertError::Kind::ResourceLimit) return std::move(tree.error());
        return std::optional<Element>(); // "skipping corrupt part"
    }
    return std::optional<Element>(std::move(tree).value());
}

Result<Element> Package::required_xml_part(std::string_view name) {
    CONV_TRY(auto bytes, part(name));
    if (!bytes) return ConvertError::missing_part(std::string(name));
    return parse_xml(**bytes);
}

std::optional<ConvertError> probe_ole(std::string_view bytes) {
    static const unsigned char sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (bytes.size() < 8 || std::memcmp(bytes.data(), sig, 8) != 0) return std::nullopt;
    auto cf = CompoundFile::open(bytes);
    if (cf && (cf->has_stream("EncryptionInfo") || cf->has_stream("EncryptedPackage")))
        return ConvertError::encrypted();
    return ConvertError::malformed("OLE compound document where an OOXML package was expected (legacy binary format?)");
}

// ---------------------------------------------------------------- paths

namespace path {

std::string decode_component(std::string_view segment) {
    std::string bytes;
    bytes.reserve(segment.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] == '%' && i + 2 < segment.size() && hex(segment[i + 1]) >= 0 && hex(segment[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hex(segment[i + 1]) * 16 + hex(segment[i + 2])));
            i += 2;
        } else {
            bytes.push_back(segment[i]);
        }
    }
    return shared::utf8_lossy(bytes);
}

Result<Target> resolve(std::string_view base, std::string_view reference) {
    Target t;
    std::string_view ref = reference;
    if (auto h = ref.find('#'); h != std::string_view::npos) {
        t.fragment = decode_component(ref.substr(h + 1));
        ref = ref.substr(0, h);
    }
    if (auto q = ref.find('?'); q != std::string_view::npos) ref = ref.substr(0, q);
    if (ref.empty()) {
        t.path = std::string(base);
        return t;
    }
    std::vector<std::string> segs;
    auto split = [](std::string_view s, auto &&f) {
        std::size_t start = 0;
        for (;;) {
            std::size_t e = s.find('/', start);
            f(s.substr(start, e == std::string_view::npos ? std::string_view::npos : e - start));
            if (e == std::string_view::npos) break;
            start = e + 1;
        }
    };
    if (ref.front() != '/') {
        std::size_t last = base.rfind('/');
        if (last != std::string_view::npos)
            split(base.substr(0, last), [&](std::string_view s) {
                if (!s.empty()) segs.emplace_back(s);
            });
    }
    std::optional<ConvertError> err;
    split(ref, [&](std::string_view s) {
        if (err || s.empty() || s == ".") return;
        if (s == "..") {
            if (!segs.empty()) segs.pop_back();
            return;
        }
        std::string d = decode_component(s);
        if (d.find('/') != std::string::npos || d.find('\\') != std::string::npos) {
            err = ConvertError::malformed("percent-encoded separator in package reference segment " +
                                          shared::debug_quote(s));
            return;
        }
        if (d == "." || d == "..") {
            err = ConvertError::malformed("percent-encoded traversal in package reference segment " +
                                          shared::debug_quote(s));
            return;
        }
        segs.push_back(std::move(d));
    });
    if (err) return std::move(*err);
    for (std::size_t i = 0; i < segs.size(); ++i) {
        if (i) t.path += '/';
        t.path += segs[i];
    }
    return t;
}

} // namespace path

} // namespace converter::package
