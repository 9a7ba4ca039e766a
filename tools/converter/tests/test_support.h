// Small writers for test inputs: ZIP archives (stored or deflated) and OLE2
// compound files, so tests can build documents part by part.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace converter::testing {

#ifdef CONVERTER_TEST_DATA
// A fixture file of tests/data, whole.
inline std::string read_data(const std::string &name) {
    std::ifstream in(std::string(CONVERTER_TEST_DATA) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
#endif

struct ZipPart {
    std::string name;
    std::string data;
    bool deflate = true;
    // When set, the central directory declares this uncompressed size instead of the real one.
    long long declared_size = -1;
    bool corrupt_crc = false;
};

inline void put16(std::string &s, unsigned v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string &s, unsigned long v) {
    put16(s, static_cast<unsigned>(v & 0xFFFF));
    put16(s, static_cast<unsigned>((v >> 16) & 0xFFFF));
}

inline std::string deflate_raw(const std::string &data) {
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out;
    out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 16);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// A raw deflate stream of `count` zero bytes, built without holding them all.
inline std::string deflate_zeros(std::size_t count, unsigned long &crc) {
    z_stream zs{};
    deflateInit2(&zs, 1, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string chunk(1 << 20, '\0');
    std::string out;
    char buf[1 << 16];
    crc = crc32(0, Z_NULL, 0);
    std::size_t left = count;
    while (left > 0) {
        std::size_t n = std::min(left, chunk.size());
        crc = crc32(crc, reinterpret_cast<const Bytef *>(chunk.data()), static_cast<uInt>(n));
        left -= n;
        zs.next_in = reinterpret_cast<Bytef *>(chunk.data());
        zs.avail_in = static_cast<uInt>(n);
        int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            zs.next_out = reinterpret_cast<Bytef *>(buf);
            zs.avail_out = sizeof buf;
            deflate(&zs, flush);
            out.append(buf, sizeof buf - zs.avail_out);
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
    return out;
}

// Writes a ZIP archive; `raw` entries carry already-compressed data.
struct RawEntry {
    std::string name;
    std::string compressed;
    unsigned long crc;
    unsigned long long size;
    unsigned method;
};

inline std::string zip_raw(const std::vector<RawEntry> &entries) {
    std::string out, cd;
    for (const auto &e : entries) {
        std::size_t offset = out.size();
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0x800);
        put16(out, e.method);
        put16(out, 0);
        put16(out, 0);
        put32(out, e.crc);
        put32(out, e.compressed.size());
        put32(out, static_cast<unsigned long>(e.size));
        put16(out, static_cast<unsigned>(e.name.size()));
        put16(out, 0);
        out += e.name;
        out += e.compressed;
        put32(cd, 0x02014b50);
        put16(cd, 20);
        put16(cd, 20);
        put16(cd, 0x800);
        put16(cd, e.method);
        put16(cd, 0);
        put16(cd, 0);
        put32(cd, e.crc);
        put32(cd, e.compressed.size());
        put32(cd, static_cast<unsigned long>(e.size));
        put16(cd, static_cast<unsigned>(e.name.size()));
        put16(cd, 0);
        put16(cd, 0);
        put16(cd, 0);
        put16(cd, 0);
        put32(cd, 0);
        put32(cd, offset);
        cd += e.name;
    }
    std::size_t cd_offset = out.size();
    out += cd;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<unsigned>(entries.size()));
    put16(out, static_cast<unsigned>(entries.size()));
    put32(out, cd.size());
    put32(out, cd_offset);
    put16(out, 0);
    return out;
}

inline std::string zip(const std::vector<ZipPart> &parts) {
    std::vector<RawEntry> entries;
    for (const auto &p : parts) {
        RawEntry e;
        e.name = p.name;
        e.crc = crc32(0, reinterpret_cast<const Bytef *>(p.data.data()), static_cast<uInt>(p.data.size()));
        if (p.corrupt_crc) e.crc ^= 0x5A5A5A5A;
        e.size = p.declared_size >= 0 ? static_cast<unsigned long long>(p.declared_size) : p.data.size();
        e.method = p.deflate ? 8 : 0;
        e.compressed = p.deflate ? deflate_raw(p.data) : p.data;
        entries.push_back(std::move(e));
    }
    return zip_raw(entries);
}

inline const char *kContentTypes =
    "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";

inline std::string rels(const std::vector<std::pair<std::string, std::string>> &id_type_target_pairs,
                        const std::vector<std::string> &types) {
    std::string s = "<?xml version=\"1.0\"?><Relationships "
                    "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (std::size_t i = 0; i < id_type_target_pairs.size(); ++i)
        s += "<Relationship Id=\"" + id_type_target_pairs[i].first + "\" Type=\"" + types[i] + "\" Target=\"" +
             id_type_target_pairs[i].second + "\"/>";
    return s + "</Relationships>";
}

inline const std::string kRelBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
inline const std::string kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// A Word package from a body (the inside of w:body) and optional extra parts.
inline std::string docx(const std::string &body, std::vector<ZipPart> extra = {},
                        const std::string &document_rels = "") {
    std::string doc = "<?xml version=\"1.0\"?><w:document xmlns:w=\"" + kW +
                      "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                      "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\" "
                      "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
                      "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
                      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><w:body>" +
                      body + "</w:body></w:document>";
    std::vector<ZipPart> parts = {
        {"[Content_Types].xml", kContentTypes},
        {"_rels/.rels", rels({{"rId1", "word/document.xml"}}, {kRelBase + "officeDocument"})},
        {"word/document.xml", doc},
    };
    if (!document_rels.empty()) parts.push_back({"word/_rels/document.xml.rels", document_rels});
    for (auto &p : extra) parts.push_back(std::move(p));
    return zip(parts);
}

// A minimal OLE2 compound file holding the given streams in its root storage.
inline std::string compound_file(const std::vector<std::pair<std::string, std::string>> &streams) {
    // Layout: header, sector 0 = FAT, sector 1 = directory (4 entries per 512 bytes,
    // so up to 3 streams), then stream data sectors (each stream padded to 4096+ so
    // it lives in the regular FAT, not the mini stream).
    std::vector<std::string> data;
    for (const auto &s : streams) {
        std::string d = s.second;
        if (d.size() < 4096) d.resize(4096, '\0');
        data.push_back(d);
    }
    std::vector<unsigned> fat = {0xFFFFFFFD, 0xFFFFFFFE};
    std::vector<unsigned> starts;
    unsigned next = 2;
    for (const auto &d : data) {
        unsigned n = static_cast<unsigned>((d.size() + 511) / 512);
        starts.push_back(next);
        for (unsigned i = 0; i < n; ++i) fat.push_back(i + 1 < n ? next + i + 1 : 0xFFFFFFFE);
        next += n;
    }
    fat.resize(128, 0xFFFFFFFF);
    std::string h(512, '\0');
    const unsigned char sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    for (int i = 0; i < 8; ++i) h[i] = static_cast<char>(sig[i]);
    auto set16 = [&](std::string &s, std::size_t o, unsigned v) {
        s[o] = static_cast<char>(v & 0xFF);
        s[o + 1] = static_cast<char>((v >> 8) & 0xFF);
    };
    auto set32 = [&](std::string &s, std::size_t o, unsigned v) {
        set16(s, o, v & 0xFFFF);
        set16(s, o + 2, v >> 16);
    };
    set16(h, 0x18, 0x3E);
    set16(h, 0x1A, 3);
    set16(h, 0x1C, 0xFFFE);
    set16(h, 0x1E, 9);
    set16(h, 0x20, 6);
    set32(h, 0x2C, 1);
    set32(h, 0x30, 1);
    set32(h, 0x38, 4096);
    set32(h, 0x3C, 0xFFFFFFFE);
    set32(h, 0x44, 0xFFFFFFFE);
    for (int i = 0; i < 109; ++i) set32(h, 0x4C + 4 * static_cast<std::size_t>(i), i == 0 ? 0 : 0xFFFFFFFF);
    std::string fat_sec(512, '\0');
    for (std::size_t i = 0; i < 128; ++i) set32(fat_sec, 4 * i, fat[i]);
    std::string dir(512, '\0');
    auto entry = [&](std::size_t idx, const std::string &name, unsigned type, unsigned left, unsigned right,
                     unsigned child, unsigned start, unsigned size) {
        std::size_t o = idx * 128;
        for (std::size_t i = 0; i < name.size(); ++i) set16(dir, o + 2 * i, static_cast<unsigned char>(name[i]));
        set16(dir, o + 64, static_cast<unsigned>((name.size() + 1) * 2));
        dir[o + 66] = static_cast<char>(type);
        dir[o + 67] = 1;
        set32(dir, o + 68, left);
        set32(dir, o + 72, right);
        set32(dir, o + 76, child);
        set32(dir, o + 116, start);
        set32(dir, o + 120, size);
    };
    // Root, children chained through right siblings.
    entry(0, "Root Entry", 5, 0xFFFFFFFF, 0xFFFFFFFF, streams.empty() ? 0xFFFFFFFF : 1, 0xFFFFFFFE, 0);
    for (std::size_t i = 0; i < streams.size(); ++i)
        entry(i + 1, streams[i].first, 2, 0xFFFFFFFF,
              i + 1 < streams.size() ? static_cast<unsigned>(i + 2) : 0xFFFFFFFF, 0xFFFFFFFF, starts[i],
              static_cast<unsigned>(data[i].size()));
    std::string out = h + fat_sec + dir;
    for (auto &d : data) {
        d.resize((d.size() + 511) / 512 * 512, '\0');
        out += d;
    }
    return out;
}

} // namespace converter::testing
