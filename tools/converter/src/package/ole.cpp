#include "tools/converter/src/package/ole.h"

#include <algorithm>
#include <cstring>

#include "tools/converter/src/shared/unicode.h"
#include "tools/converter/src/shared/binary.h"

namespace converter::package {

namespace {
using shared::binary::u16;
using shared::binary::u32;
constexpr std::uint32_t kEnd = 0xFFFFFFFE;
constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kNone = 0xFFFFFFFF;

} // namespace

std::string_view CompoundFile::sector(std::uint32_t n) const {
    std::uint64_t size = 1ULL << shift_;
    std::uint64_t off = (static_cast<std::uint64_t>(n) + 1) << shift_;
    if (off >= bytes_.size()) return {};
    return bytes_.substr(static_cast<std::size_t>(off),
                         static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes_.size() - off)));
}

CompoundFile::ChainFault CompoundFile::chain(std::uint32_t start, const std::vector<std::uint32_t> &fat,
                                             std::vector<std::uint32_t> &out) const {
    out.clear();
    std::uint32_t cur = start;
    while (cur != kEnd && cur != kFree) {
        if (cur >= fat.size()) return ChainFault::OutOfRange;
        // A chain longer than the table has visited some sector twice.
        if (out.size() >= fat.size()) return ChainFault::Cycle;
        out.push_back(cur);
        cur = fat[cur];
    }
    return ChainFault::None;
}

std::optional<CompoundFile> CompoundFile::open(std::string_view bytes, std::string *error) {
    auto refuse = [&](const char *why) -> std::optional<CompoundFile> {
        if (error) *error = why;
        return std::nullopt;
    };
    static const unsigned char sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (bytes.size() < 512 || std::memcmp(bytes.data(), sig, 8) != 0) return refuse("invalid compound file header");
    CompoundFile cf;
    cf.bytes_ = bytes;
    cf.shift_ = u16(bytes, 0x1E);
    if (cf.shift_ != 9 && cf.shift_ != 12) cf.shift_ = 9;
    cf.mini_shift_ = u16(bytes, 0x20);
    if (cf.mini_shift_ != 6) cf.mini_shift_ = 6;
    cf.mini_cutoff_ = u32(bytes, 0x38);
    if (cf.mini_cutoff_ == 0 || cf.mini_cutoff_ > (1u << 20)) cf.mini_cutoff_ = 4096;
    std::uint32_t first_dir = u32(bytes, 0x30);
    std::uint32_t first_minifat = u32(bytes, 0x3C);
    std::uint32_t first_difat = u32(bytes, 0x44);
    std::uint32_t num_difat = u32(bytes, 0x48);
    std::uint64_t max_sectors = bytes.size() >> cf.shift_;
    std::uint32_t per_sector = (1u << cf.shift_) / 4;

    // FAT sector list from the header's DIFAT and the DIFAT chain.
    std::vector<std::uint32_t> fat_sectors;
    for (int i = 0; i < 109; ++i) {
        std::uint32_t s = u32(bytes, 0x4C + 4 * static_cast<std::size_t>(i));
        if (s < kEnd - 3) fat_sectors.push_back(s);
    }
    std::uint32_t d = first_difat;
    for (std::uint32_t k = 0; k < num_difat && d < kEnd - 3 && k <= max_sectors; ++k) {
        std::string_view sec = cf.sector(d);
        if (sec.size() < (1u << cf.shift_)) break;
        for (std::uint32_t i = 0; i + 1 < per_sector; ++i) {
            std::uint32_t s = u32(sec, 4 * i);
            if (s < kEnd - 3) fat_sectors.push_back(s);
        }
        d = u32(sec, 4 * (per_sector - 1));
    }
    if (fat_sectors.size() > max_sectors + 1) return refuse("more allocation table sectors than the file holds");
    for (std::uint32_t s : fat_sectors) {
        std::string_view sec = cf.sector(s);
        for (std::size_t i = 0; i + 4 <= sec.size(); i += 4) cf.fat_.push_back(u32(sec, i));
    }
    if (cf.fat_.empty()) return refuse(fat_sectors.empty() ? "no sector allocation table" : "file is truncated");

    std::vector<std::uint32_t> ch;
    switch (cf.chain(first_dir, cf.fat_, ch)) {
    case ChainFault::Cycle:
        return refuse("directory sector chain loops");
    case ChainFault::OutOfRange:
        return refuse("directory sector chain leaves the allocation table");
    case ChainFault::None:
        break;
    }
    if (ch.empty()) return refuse("no directory sector");
    for (std::uint32_t s : ch) {
        std::string_view sec = cf.sector(s);
        if (sec.empty()) return refuse("file is truncated");
        for (std::size_t o = 0; o + 128 <= sec.size(); o += 128) {
            Entry e;
            std::uint16_t nlen = u16(sec, o + 64);
            if (nlen > 64) nlen = 64;
            std::u32string name;
            for (std::size_t i = 0; i + 1 < nlen; i += 2) {
                char16_t u = u16(sec, o + i);
                if (u == 0) break;
                if (u >= 0xD800 && u <= 0xDFFF)
                    name.push_back(0xFFFD);
                else
                    name.push_back(u);
            }
            e.name = shared::utf8_encode(name);
            e.type = static_cast<std::uint8_t>(sec[o + 66]);
            e.left = u32(sec, o + 68);
            e.right = u32(sec, o + 72);
            e.child = u32(sec, o + 76);
            e.start = u32(sec, o + 116);
            e.size = u32(sec, o + 120);
            if (u16(bytes, 0x1A) == 4) e.size |= static_cast<std::uint64_t>(u32(sec, o + 124)) << 32;
            cf.dir_.push_back(std::move(e));
        }
    }
    if (cf.dir_.empty() || cf.dir_[0].type != 5) return refuse("no root storage entry");

    if (first_minifat < kEnd - 3 && cf.chain(first_minifat, cf.fat_, ch) == ChainFault::None) {
        for (std::uint32_t s : ch) {
            std::string_view sec = cf.sector(s);
            for (std::size_t i = 0; i + 4 <= sec.size(); i += 4) cf.minifat_.push_back(u32(sec, i));
        }
    }
    const Entry &root = cf.dir_[0];
    if (root.start < kEnd - 3 && cf.chain(root.start, cf.fat_, ch) == ChainFault::None) {
        for (std::uint32_t s : ch) {
            cf.ministream_.append(cf.sector(s));
            if (cf.ministream_.size() >= root.size) break;
        }
    }
    return cf;
}

std::vector<std::string> CompoundFile::root_entries() const {
    std::vector<std::string> out;
    std::vector<std::uint32_t> stack;
    std::vector<bool> seen(dir_.size(), false);
    std::uint32_t cur = dir_.empty() ? kNone : dir_[0].child;
    // In-order walk of the red-black tree of the root's children.
    while ((cur != kNone && cur < dir_.size() && !seen[cur]) || !stack.empty()) {
        while (cur != kNone && cur < dir_.size() && !seen[cur]) {
            seen[cur] = true;
            stack.push_back(cur);
            cur = dir_[cur].left;
        }
        if (stack.empty()) break;
        std::uint32_t n = stack.back();
        stack.pop_back();
        if (dir_[n].type == 1 || dir_[n].type == 2) out.push_back(dir_[n].name);
        cur = dir_[n].right;
    }
    return out;
}

const CompoundFile::Entry *CompoundFile::find_root_child(std::string_view name) const {
    std::vector<std::uint32_t> stack;
    std::vector<bool> seen(dir_.size(), false);
    if (!dir_.empty()) stack.push_back(dir_[0].child);
    while (!stack.empty()) {
        std::uint32_t n = stack.back();
        stack.pop_back();
        if (n == kNone || n >= dir_.size() || seen[n]) continue;
        seen[n] = true;
        if (shared::iequals_ascii(dir_[n].name, name)) return &dir_[n];
        stack.push_back(dir_[n].left);
        stack.push_back(dir_[n].right);
    }
    return nullptr;
}

bool CompoundFile::has_stream(std::string_view name) const {
    const Entry *e = find_root_child(name);
    return e && e->type == 2;
}

bool CompoundFile::read_stream(std::string_view name, std::uint64_t limit, std::string &out, std::string &error) const {
    out.clear();
    const Entry *e = find_root_child(name);
    if (!e || e->type != 2) {
        error = "not found";
        return false;
    }
    std::uint64_t want = std::min<std::uint64_t>(e->size, limit);
    std::vector<std::uint32_t> ch;
    if (e->size < mini_cutoff_) {
        if (chain(e->start, minifat_, ch) != ChainFault::None) {
            error = "invalid mini sector chain";
            return false;
        }
        std::size_t msize = 1u << mini_shift_;
        for (std::uint32_t s : ch) {
            std::size_t off = static_cast<std::size_t>(s) * msize;
            if (off >= ministream_.size()) break;
            out.append(ministream_, off, std::min(msize, ministream_.size() - off));
            if (out.size() >= want) break;
        }
    } else {
        if (chain(e->start, fat_, ch) != ChainFault::None) {
            error = "invalid sector chain";
            return false;
        }
        for (std::uint32_t s : ch) {
            out.append(sector(s));
            if (out.size() >= want) break;
        }
    }
    if (out.size() < std::min<std::uint64_t>(e->size, limit)) {
        error = "stream shorter than its declared size";
        return false;
    }
    if (out.size() > want) out.resize(static_cast<std::size_t>(want));
    return true;
}

} // namespace converter::package
