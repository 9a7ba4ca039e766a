// Converts a generated 200-page Word document with the converter and with
// pandoc, side by side, and reports the ratio. The converter must take at
// most a fifth of pandoc's time; the exit status says whether it did.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/converter/src/package/archive.h"
#include "tools/converter/tests/test_support.h"

namespace t = converter::testing;

namespace {

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Repeats the body of the LibreOffice-made sample until the document holds
// about 200 pages, keeping every other part of the package as it is.
std::string make_document(int copies) {
    std::string sample = read_file(std::string(CONVERTER_TEST_DATA) + "/sample.docx");
    auto pkg = converter::package::Package::open(sample);
    if (!pkg.ok()) {
        std::fprintf(stderr, "cannot open the sample: %s\n", pkg.error().display().c_str());
        std::exit(2);
    }
    std::vector<t::ZipPart> parts;
    std::vector<std::string> names;
    for (const auto &e : pkg->entries()) names.push_back(e.name);
    for (const auto &name : names) {
        auto bytes = pkg->part(name);
        std::string data = **bytes.value();
        if (name == "word/document.xml") {
            std::size_t start = data.find("<w:body>") + 8;
            std::size_t end = data.rfind("<w:sectPr");
            std::string body = data.substr(start, end - start);
            // A page break after each copy keeps the page count honest.
            std::string page = body + "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
            std::string repeated;
            repeated.reserve(page.size() * static_cast<std::size_t>(copies));
            for (int i = 0; i < copies; ++i) repeated += page;
            data = data.substr(0, start) + repeated + data.substr(end);
        }
        parts.push_back({name, data});
    }
    return t::zip(parts);
}

double seconds_of(const std::vector<std::string> &argv) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char *> args;
        std::vector<std::string> copy = argv;
        for (auto &a : copy) args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
        return -1;
    }
    return s;
}

double best_of(int runs, const std::vector<std::string> &argv) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        double s = seconds_of(argv);
        if (s < 0) return -1;
        best = std::min(best, s);
    }
    return best;
}

} // namespace

int main() {
    char dir_template[] = "/tmp/converter-bench-XXXXXX";
    std::string dir = mkdtemp(dir_template);
    std::string path = dir + "/200-pages.docx";
    std::ofstream(path, std::ios::binary) << make_document(200);
    double ours = best_of(3, {CONVERTER_PROGRAM, path});
    double pandoc = best_of(3, {"pandoc", "-f", "docx", "-t", "gfm", "-o", "/dev/null", path});
    std::system(("rm -rf '" + dir + "'").c_str());
    if (ours < 0 || pandoc < 0) return 2;
    double ratio = ours / pandoc;
    std::printf(
        "200-page Word document: tessaron-document-converter %.3f s, pandoc %.3f s, ratio %.3f (goal <= 0.200)\n", ours,
        pandoc, ratio);
    return ratio <= 0.2 ? 0 : 1;
}
