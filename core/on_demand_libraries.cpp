#include "core/on_demand_libraries.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaron {

namespace {

bool has(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

} // namespace

LibraryLoadFailure libraryLoadFailure(std::string_view message, std::string_view expected) {
    LibraryLoadFailure failure;
    failure.detail = std::string(message);
    // The loader starts with the file it was at: "<path>: <what went wrong>".
    std::string_view file;
    if (const auto colon = message.find(": "); colon != std::string_view::npos) {
        file = message.substr(0, colon);
        if (const auto slash = file.rfind('/'); slash != std::string_view::npos) file = file.substr(slash + 1);
        if (!has(file, ".so")) file = {};
    }
    failure.library = std::string(file.empty() ? expected : file);
    if (has(message, "No such file or directory") || has(message, "cannot open shared object file"))
        failure.reason = LibraryLoadFailure::Reason::missing;
    if (has(message, "Permission denied")) failure.reason = LibraryLoadFailure::Reason::unreadable;
    if (has(message, "undefined symbol") || has(message, "version `") || has(message, "symbol lookup error") ||
        has(message, "wrong ELF class"))
        failure.reason = LibraryLoadFailure::Reason::mismatched;
    return failure;
}

namespace {

struct Candidate {
    enum class Kind { absent, fine, foreign, unreadable, damaged } kind = Kind::absent;
    std::string path;
    std::vector<std::string> needed;
};

bool readAt(int fd, std::uint64_t offset, void *into, std::size_t size, std::uint64_t fileSize) {
    if (offset > fileSize || size > fileSize - offset) return false;
    return ::pread(fd, into, size, off_t(offset)) == ssize_t(size);
}

// What the loader would find at `path`: nothing, another machine's or
// class's library (it looks further), or a library whose every loaded part
// is in the file.
Candidate inspect(const std::string &path) {
    Candidate c;
    c.path = path;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        c.kind = errno == EACCES ? Candidate::Kind::unreadable : Candidate::Kind::absent;
        return c;
    }
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        c.kind = Candidate::Kind::absent;
        return c;
    }
    const auto size = std::uint64_t(st.st_size);
    c.kind = Candidate::Kind::damaged;
    unsigned char ident[EI_NIDENT];
    if (!readAt(fd, 0, ident, sizeof ident, size) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return c;
    if (ident[EI_CLASS] != ELFCLASS64) {
        c.kind = Candidate::Kind::foreign;
        return c;
    }
    Elf64_Ehdr header;
    if (!readAt(fd, 0, &header, sizeof header, size)) return c;
    if (header.e_machine != EM_X86_64) {
        c.kind = Candidate::Kind::foreign;
        return c;
    }
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0) return c;
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    if (!readAt(fd, header.e_phoff, segments.data(), segments.size() * sizeof(Elf64_Phdr), size)) return c;
    const Elf64_Phdr *dynamic = nullptr;
    for (const Elf64_Phdr &segment : segments) {
        if (segment.p_type == PT_LOAD && (segment.p_offset > size || segment.p_filesz > size - segment.p_offset))
            return c;
        if (segment.p_type == PT_DYNAMIC) dynamic = &segment;
    }
    c.kind = Candidate::Kind::fine;
    if (!dynamic) return c;
    // The names it needs: DT_NEEDED offsets into the string table, whose
    // address maps to the file through the loaded segments.
    std::vector<Elf64_Dyn> entries(dynamic->p_filesz / sizeof(Elf64_Dyn));
    if (!readAt(fd, dynamic->p_offset, entries.data(), entries.size() * sizeof(Elf64_Dyn), size)) {
        c.kind = Candidate::Kind::damaged;
        return c;
    }
    std::uint64_t strtab = 0, strsz = 0;
    std::vector<std::uint64_t> names;
    for (const Elf64_Dyn &entry : entries) {
        if (entry.d_tag == DT_NULL) break;
        if (entry.d_tag == DT_STRTAB) strtab = entry.d_un.d_ptr;
        if (entry.d_tag == DT_STRSZ) strsz = entry.d_un.d_val;
        if (entry.d_tag == DT_NEEDED) names.push_back(entry.d_un.d_val);
    }
    std::uint64_t strtabOffset = 0;
    bool mapped = false;
    for (const Elf64_Phdr &segment : segments)
        if (segment.p_type == PT_LOAD && strtab >= segment.p_vaddr && strtab < segment.p_vaddr + segment.p_filesz) {
            strtabOffset = strtab - segment.p_vaddr + segment.p_offset;
            mapped = true;
        }
    if (!mapped || strsz == 0 || strsz > (1u << 24)) return c;
    std::string table(strsz, '\0');
    if (!readAt(fd, strtabOffset, table.data(), table.size(), size)) {
        c.kind = Candidate::Kind::damaged;
        return c;
    }
    for (const std::uint64_t name : names)
        if (name < table.size()) c.needed.emplace_back(table.c_str() + name);
    return c;
}

void addFolders(std::vector<std::string> &folders, const std::string &list, const char *separators) {
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = list.find_first_of(separators, start);
        const std::string folder = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty() && folder.front() == '/') folders.push_back(folder);
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

// The folders of ld.so.conf and the files it includes.
void addConfiguredFolders(std::vector<std::string> &folders, const std::string &file, int depth) {
    if (depth > 4) return;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        std::size_t first = 0;
        while (first < line.size() && std::isspace(static_cast<unsigned char>(line[first]))) ++first;
        line.erase(0, first);
        if (line.rfind("include", 0) == 0 && line.size() > 7 && std::isspace(static_cast<unsigned char>(line[7]))) {
            std::string pattern = line.substr(8);
            while (!pattern.empty() && std::isspace(static_cast<unsigned char>(pattern.front()))) pattern.erase(0, 1);
            glob_t matches{};
            if (::glob(pattern.c_str(), 0, nullptr, &matches) == 0)
                for (std::size_t i = 0; i < matches.gl_pathc; ++i)
                    addConfiguredFolders(folders, matches.gl_pathv[i], depth + 1);
            ::globfree(&matches);
        } else if (!line.empty() && line.front() == '/') {
            folders.push_back(line);
        }
    }
}

std::vector<std::string> searchFolders() {
    std::vector<std::string> folders;
    if (const char *path = std::getenv("LD_LIBRARY_PATH")) addFolders(folders, path, ":;");
    addConfiguredFolders(folders, "/etc/ld.so.conf", 0);
    for (const char *folder :
         {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64", "/usr/lib64", "/lib", "/usr/lib"})
        folders.emplace_back(folder);
    return folders;
}

bool loaded(const std::string &soname) {
    void *handle = ::dlopen(soname.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
}

} // namespace

std::optional<LibraryLoadFailure> checkLibraryFiles(const std::vector<std::string> &sonames) {
    const std::vector<std::string> folders = searchFolders();
    std::vector<std::string> pending(sonames.rbegin(), sonames.rend());
    std::set<std::string> seen;
    while (!pending.empty()) {
        const std::string soname = pending.back();
        pending.pop_back();
        if (soname.empty() || !seen.insert(soname).second || loaded(soname)) continue;
        std::vector<std::string> candidates;
        if (soname.find('/') != std::string::npos)
            candidates.push_back(soname);
        else
            for (const std::string &folder : folders) candidates.push_back(folder + '/' + soname);
        for (const std::string &path : candidates) {
            const Candidate c = inspect(path);
            if (c.kind == Candidate::Kind::absent || c.kind == Candidate::Kind::foreign) continue;
            if (c.kind != Candidate::Kind::fine) {
                LibraryLoadFailure failure;
                failure.library = soname.substr(soname.rfind('/') + 1);
                failure.reason = c.kind == Candidate::Kind::unreadable ? LibraryLoadFailure::Reason::unreadable
                                                                       : LibraryLoadFailure::Reason::damaged;
                failure.detail = path + (c.kind == Candidate::Kind::unreadable ? ": cannot be read"
                                                                               : ": not all of it is in the file");
                return failure;
            }
            for (auto it = c.needed.rbegin(); it != c.needed.rend(); ++it) pending.push_back(*it);
            break;
        }
        // Found nowhere: the loader says so itself, without faulting.
    }
    return std::nullopt;
}

} // namespace tessaron
