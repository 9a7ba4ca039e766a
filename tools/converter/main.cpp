// tessaron-document-converter: one file in, one JSON envelope out.
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "tools/converter/pdf/pdf_extractor.h"
#include "tools/converter/route.h"
#include "tools/converter/src/formats/format.h"
#include "tools/converter/src/shared/unicode.h"

namespace {

constexpr std::uint64_t kInputLimit = 25000000;

void write_all(int fd, const std::string &s) {
    std::size_t off = 0;
    while (off < s.size()) {
        ssize_t w = ::write(fd, s.data() + off, s.size() - off);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        off += static_cast<std::size_t>(w);
    }
}

int fail(const std::string &text) {
    write_all(2, text + "\n");
    return 1;
}

std::string os_error(int e) {
    return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")";
}

bool set_limit(int resource, rlim_t value) {
    struct rlimit rl;
    rl.rlim_cur = value;
    rl.rlim_max = value;
    return setrlimit(resource, &rl) == 0;
}

// A document model is millions of small blocks; on 4 KiB pages the first touch
// of each page costs more than the parsing. Grow the heap once, keep it, and
// ask for transparent huge pages on it (backed only where memory is touched).
void prepare_heap() {
    constexpr std::size_t kPad = std::size_t(256) << 20;
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    mallopt(M_MMAP_THRESHOLD, 32 << 20); // blocks up to 32 MiB come from the heap too
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kPad));
    mallopt(M_TOP_PAD, static_cast<int>(kPad));
    auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
    // Through a volatile pointer: the compiler may drop a malloc and free
    // pair whose block is never used, and then the heap would not grow here.
    void *volatile grow = std::malloc(std::size_t(1) << 20);
    auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
    std::uintptr_t start = (before + kHuge - 1) & ~(kHuge - 1);
    if (after > start + kHuge) madvise(reinterpret_cast<void *>(start), after - start, MADV_HUGEPAGE);
    std::free(grow); // may trim the heap's end: advised first
}

} // namespace

int main(int argc, char **argv) {
    for (int i = 0; i < argc; ++i)
        if (!converter::shared::is_valid_utf8(argv[i])) return 2;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        write_all(1, std::string("Tessaron Document Converter 1 / ") + converter::kLibraryName + " / " +
                         converter::pdf::extractor_name() + " " + converter::pdf::extractor_version() + "\n");
        return 0;
    }
    if (!set_limit(RLIMIT_CPU, 60)) return 2;
    bool fsize_ok = set_limit(RLIMIT_FSIZE, 100000000);
    if (argc != 2 || !fsize_ok) return 2;

    prepare_heap();
    const char *path = argv[1];
    struct stat st;
    if (::stat(path, &st) != 0) return fail(os_error(errno));
    if (static_cast<std::uint64_t>(st.st_size) > kInputLimit) return fail("input_limit");
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(os_error(errno));
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return fail(os_error(e));
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
        if (bytes.size() > kInputLimit) {
            ::close(fd);
            return fail("input_limit"); // the file grew after it was measured
        }
    }
    ::close(fd);

    auto format = converter::formats::detect::from_bytes(bytes);
    if (!format) format = converter::format_from_path(path);
    if (!format) return fail("unsupported");

    converter::RouteResult rr;
    // A slip in a reader must still end with one line and status 1, never an abort.
    try {
        rr =
            *format == converter::Format::Pdf ? converter::pdf_route(bytes) : converter::document_route(bytes, *format);
    } catch (const std::bad_alloc &) {
        return fail("resource limit exceeded: memory");
    } catch (const std::exception &e) {
        return fail(std::string("internal error: ") + e.what());
    } catch (...) {
        // The converter's failure envelope tells the caller.
        return fail("internal error");
    }
    if (!rr.envelope) return fail(rr.failure);
    write_all(1, converter::envelope_json(*rr.envelope) + "\n");
    return 0;
}
