#include "tools/ocr/runtime/packed_weights.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace ocrtool::runtime {

namespace {

constexpr char kMagic[8] = {'T', 'S', 'R', 'N', 'P', 'A', 'C', 'K'};
constexpr size_t kAlignment = 64;
constexpr size_t kPayloadAlignment = 4096;

// Little-endian on every processor the kernels run on.
struct Header {
    char magic[8];
    uint32_t version;
    uint32_t count;
    uint64_t modelHash;
    uint64_t modelSize;
    uint64_t settings;
    uint64_t fileSize;
    uint64_t tableHash; // of the header before this field and the table
    uint64_t reserved;
    // Outside the table's check, with a check of its own over it and the
    // model hash: a stamp that does not fit the hash beside it is not taken.
    FileStamp modelStamp;
    uint64_t stampHash;
};
static_assert(sizeof(Header) == 128);

struct Entry {
    uint64_t tag;
    uint32_t part;
    uint32_t reserved;
    uint64_t offset;
    uint64_t bytes;
};
static_assert(sizeof(Entry) == 32);

size_t aligned(size_t n, size_t to) {
    return (n + to - 1) / to * to;
}

constexpr uint64_t P1 = 0x9E3779B185EBCA87ULL, P2 = 0xC2B2AE3D27D4EB4FULL, P3 = 0x165667B19E3779F9ULL,
                   P4 = 0x85EBCA77C2B2AE63ULL, P5 = 0x27D4EB2F165667C5ULL;

inline uint64_t rotl(uint64_t x, int r) {
    return (x << r) | (x >> (64 - r));
}
inline uint64_t mixRound(uint64_t acc, uint64_t v) {
    return rotl(acc + v * P2, 31) * P1;
}
inline uint64_t load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

uint64_t stampHashOf(const Header &header) {
    return contentHash(&header.modelStamp, sizeof header.modelStamp,
                       header.modelHash ^ rotl(header.modelSize, 17) ^ rotl(header.settings, 41));
}

uint64_t tableHashOf(const Header &header, const Entry *entries) {
    const uint64_t h = contentHash(&header, offsetof(Header, tableHash));
    return contentHash(entries, size_t(header.count) * sizeof(Entry), h);
}

thread_local PackSource *current = nullptr;

struct Mapped {
    void *address;
    size_t size;
    Mapped(void *a, size_t s) : address(a), size(s) {}
    Mapped(const Mapped &) = delete;
    Mapped &operator=(const Mapped &) = delete;
    ~Mapped() { ::munmap(address, size); }
};

} // namespace

FileStamp FileStamp::of(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return {};
    return {uint64_t(info.st_dev),         uint64_t(info.st_ino),          uint64_t(info.st_size),
            uint64_t(info.st_mtim.tv_sec), uint64_t(info.st_mtim.tv_nsec), uint64_t(info.st_ctim.tv_sec),
            uint64_t(info.st_ctim.tv_nsec)};
}

uint64_t contentHash(const void *data, size_t size, uint64_t seed) {
    const auto *p = static_cast<const uint8_t *>(data);
    const uint8_t *end = p + size;
    uint64_t h;
    if (size >= 32) {
        uint64_t a = seed + P1 + P2, b = seed + P2, c = seed, d = seed - P1;
        for (; end - p >= 32; p += 32) {
            a = mixRound(a, load64(p));
            b = mixRound(b, load64(p + 8));
            c = mixRound(c, load64(p + 16));
            d = mixRound(d, load64(p + 24));
        }
        h = rotl(a, 1) + rotl(b, 7) + rotl(c, 12) + rotl(d, 18);
        for (uint64_t lane : {a, b, c, d}) h = (h ^ mixRound(0, lane)) * P1 + P4;
    } else {
        h = seed + P5;
    }
    h += static_cast<uint64_t>(size);
    for (; end - p >= 8; p += 8) h = rotl(h ^ mixRound(0, load64(p)), 27) * P1 + P4;
    for (; p < end; ++p) h = rotl(h ^ (*p * P5), 11) * P1;
    h ^= h >> 33;
    h *= P2;
    h ^= h >> 29;
    h *= P3;
    h ^= h >> 32;
    return h;
}

struct PackSource::State {
    bool recording = false;
    // Reading.
    std::shared_ptr<const void> mapping;
    const uint8_t *base = nullptr;
    std::vector<Entry> entries;
    size_t next = 0;
    bool diverged = false;
    // Recording: the parts stay alive with their owners.
    struct Recorded {
        uint64_t tag;
        uint32_t part;
        const void *data;
        size_t bytes;
    };
    std::vector<Recorded> recorded;
    std::vector<std::shared_ptr<const void>> kept;
};

PackSource::PackSource() : state_(std::make_unique<State>()) {}
PackSource::~PackSource() = default;

std::shared_ptr<PackSource> PackSource::recording() {
    std::shared_ptr<PackSource> source(new PackSource());
    source->state_->recording = true;
    return source;
}

std::shared_ptr<PackSource> PackSource::open(const std::string &path, const PackKey &key) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct FileCloser {
        int fd;
        ~FileCloser() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    Header header{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || size_t(info.st_size) < sizeof(Header) ||
        ::pread(fd, &header, sizeof header, 0) != ssize_t(sizeof header))
        return nullptr;
    const size_t size = size_t(info.st_size);
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.version != kPackedLayoutVersion ||
        header.modelHash != key.modelHash || header.modelSize != key.modelSize || header.settings != key.settings ||
        header.fileSize != size || header.count > (size - sizeof(Header)) / sizeof(Entry))
        return nullptr;
    void *address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (address == MAP_FAILED) return nullptr;
    auto mapping = std::make_shared<Mapped>(address, size);
    const auto *base = static_cast<const uint8_t *>(address);
    const auto *entries = reinterpret_cast<const Entry *>(base + sizeof(Header));
    if (tableHashOf(header, entries) != header.tableHash) return nullptr;
    for (uint32_t i = 0; i < header.count; ++i) {
        const Entry &e = entries[i];
        if (e.offset % kAlignment != 0 || e.offset > size || e.bytes > size - e.offset) return nullptr;
    }
    std::shared_ptr<PackSource> source(new PackSource());
    source->state_->mapping = std::move(mapping);
    source->state_->base = base;
    source->state_->entries.assign(entries, entries + header.count);
    return source;
}

uint64_t PackSource::modelHashFor(const std::string &path, const FileStamp &model) {
    if (model.empty()) return 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    Header header{};
    const bool read = ::pread(fd, &header, sizeof header, 0) == ssize_t(sizeof header);
    ::close(fd);
    if (!read || std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.version != kPackedLayoutVersion ||
        header.modelStamp.empty() || !(header.modelStamp == model) || header.stampHash != stampHashOf(header))
        return 0;
    return header.modelHash;
}

bool PackSource::readWhole() const {
    return !state_->recording && !state_->diverged && state_->next == state_->entries.size();
}

void PackSource::write(const std::string &path, const PackKey &key) const {
    const auto &recorded = state_->recorded;
    Header header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.version = kPackedLayoutVersion;
    header.count = static_cast<uint32_t>(recorded.size());
    header.modelHash = key.modelHash;
    header.modelSize = key.modelSize;
    header.settings = key.settings;
    header.modelStamp = key.modelStamp;
    header.stampHash = stampHashOf(header);
    std::vector<Entry> entries(recorded.size());
    size_t offset = aligned(sizeof(Header) + entries.size() * sizeof(Entry), kPayloadAlignment);
    for (size_t i = 0; i < recorded.size(); ++i) {
        entries[i] = Entry{recorded[i].tag, recorded[i].part, 0, offset, recorded[i].bytes};
        offset = aligned(offset + recorded[i].bytes, kAlignment);
    }
    header.fileSize = offset;
    header.tableHash = tableHashOf(header, entries.data());
    std::string bytes(offset, '\0');
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + sizeof header, entries.data(), entries.size() * sizeof(Entry));
    for (size_t i = 0; i < recorded.size(); ++i)
        if (recorded[i].bytes) std::memcpy(bytes.data() + entries[i].offset, recorded[i].data, recorded[i].bytes);

    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) throw std::runtime_error("cannot create " + temporary + ": " + std::strerror(errno));
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += size_t(n);
    }
    const bool ok = written == bytes.size() && ::fchmod(fd, 0644) == 0;
    if (::close(fd) != 0 || !ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
    }
}

PackScope::PackScope(PackSource *source) : previous_(current) {
    current = source;
}

PackScope::~PackScope() {
    current = previous_;
}

PackedParts::PackedParts(std::string_view tag, std::initializer_list<size_t> sizes,
                         const std::function<void(void *const *parts)> &fill) {
    const uint64_t tagHash = contentHash(tag.data(), tag.size());
    PackSource::State *source = current ? current->state_.get() : nullptr;
    if (source && !source->recording && !source->diverged) {
        bool matches = source->next + sizes.size() <= source->entries.size();
        uint32_t part = 0;
        for (auto it = sizes.begin(); matches && it != sizes.end(); ++it, ++part) {
            const Entry &e = source->entries[source->next + part];
            matches = e.tag == tagHash && e.part == part && e.bytes == *it;
        }
        if (matches) {
            for (size_t i = 0; i < sizes.size(); ++i)
                parts_.push_back(source->base + source->entries[source->next + i].offset);
            source->next += sizes.size();
            owner_ = source->mapping;
            return;
        }
        // The file was made by other kernels: the session loads again without it.
        source->diverged = true;
    }
    size_t total = 0;
    for (size_t s : sizes) total += aligned(s, kAlignment);
    void *block = total ? std::aligned_alloc(kAlignment, total) : nullptr;
    if (total && !block) throw std::bad_alloc();
    owner_ = std::shared_ptr<const void>(block, [](const void *p) { std::free(const_cast<void *>(p)); });
    if (total) std::memset(block, 0, total);
    std::vector<void *> parts;
    size_t offset = 0;
    for (size_t s : sizes) {
        parts.push_back(static_cast<uint8_t *>(block) + offset);
        offset += aligned(s, kAlignment);
    }
    fill(parts.data());
    parts_.assign(parts.begin(), parts.end());
    if (source && source->recording) {
        uint32_t part = 0;
        for (auto it = sizes.begin(); it != sizes.end(); ++it, ++part)
            source->recorded.push_back({tagHash, part, parts[part], *it});
        source->kept.push_back(owner_);
    }
}

} // namespace ocrtool::runtime
