// Replays the fuzz seeds and minimised corpora: every input must end in a document or
// an error, never a crash, an exception or a sanitizer report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tools/converter/src/formats/format.h"
#include "tools/converter/src/formats/readers.h"
#include "tools/converter/src/package/archive.h"
#include "tools/converter/src/package/xml.h"
#include "tools/converter/src/render/markdown/markdown.h"

namespace converter {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void render(Result<model::Document> r) {
    if (r.ok()) (void)render::markdown::document_to_markdown(r.value());
}

TEST(FuzzCorpus, EveryInputEndsInADocumentOrAnError) {
    using Reader = std::function<void(std::string_view)>;
    const std::pair<const char *, Reader> targets[] = {
        {"zip",
         [](std::string_view b) {
             auto pkg = package::Package::open(b);
             if (!pkg.ok()) return;
             std::vector<std::string> names;
             for (const auto &e : pkg->entries()) names.push_back(e.name);
             for (const auto &n : names) (void)pkg->part(n);
         }},
        {"xml", [](std::string_view b) { (void)package::parse_xml(b); }},
        {"docx", [](std::string_view b) { render(formats::docx::parse(b)); }},
        {"pptx", [](std::string_view b) { render(formats::pptx::parse(b)); }},
        {"sheet", [](std::string_view b) { render(formats::sheet::parse(b)); }},
        {"csv", [](std::string_view b) { render(formats::csv::parse(b)); }},
        {"odf", [](std::string_view b) { render(formats::odf::parse(b)); }},
        {"epub", [](std::string_view b) { render(formats::epub::parse(b)); }},
        {"rtf", [](std::string_view b) { render(formats::rtf::parse(b)); }},
        {"doc", [](std::string_view b) { render(formats::doc::parse(b)); }},
        {"ppt", [](std::string_view b) { render(formats::ppt::parse(b)); }},
    };
    std::size_t replayed = 0;
    for (const char *folder : {"seeds", "corpus"})
        for (const auto &[name, read] : targets) {
            fs::path dir = fs::path(CONVERTER_FUZZ_DIR) / folder / name;
            if (!fs::is_directory(dir)) continue;
            for (const auto &entry : fs::directory_iterator(dir)) {
                if (!entry.is_regular_file()) continue;
                SCOPED_TRACE(entry.path().string());
                EXPECT_NO_THROW(read(read_file(entry.path())));
                ++replayed;
            }
        }
    EXPECT_GT(replayed, 0u) << "no corpus under " << CONVERTER_FUZZ_DIR;
}

} // namespace
} // namespace converter
