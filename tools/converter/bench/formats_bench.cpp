// Speed of the OpenDocument and SpreadsheetML readers on generated inputs:
// a 200-page text document against pandoc, and a 50,000-row workbook.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tools/converter/src/formats/readers.h"
#include "tools/converter/src/render/markdown/markdown.h"
#include "tools/converter/tests/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

const char *kOdfNs = "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                     "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
                     "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                     "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                     "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\"";

// About 200 pages: 40 chapters of headings, paragraphs with emphasis, a list and a table.
std::string big_odt() {
    std::string body;
    for (int ch = 1; ch <= 40; ++ch) {
        body += "<text:h text:outline-level=\"1\">Chapter " + std::to_string(ch) + "</text:h>";
        for (int p = 0; p < 60; ++p)
            body +=
                "<text:p>Paragraph " + std::to_string(p) +
                " of the chapter holds ordinary running text with <text:span text:style-name=\"B\">bold "
                "words</text:span>"
                " and enough length to wrap over several lines on a printed page, as reports and books do.</text:p>";
        body += "<text:list text:style-name=\"L\">";
        for (int i = 0; i < 10; ++i)
            body += "<text:list-item><text:p>Item " + std::to_string(i) + "</text:p></text:list-item>";
        body += "</text:list><table:table>";
        for (int r = 0; r < 10; ++r) {
            body += "<table:table-row>";
            for (int c = 0; c < 4; ++c)
                body += "<table:table-cell><text:p>r" + std::to_string(r) + "c" + std::to_string(c) +
                        "</text:p></table:table-cell>";
            body += "</table:table-row>";
        }
        body += "</table:table>";
    }
    std::string content =
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content ") + kOdfNs +
        "><office:automatic-styles><style:style style:name=\"B\" style:family=\"text\">"
        "<style:text-properties fo:font-weight=\"bold\"/></style:style><text:list-style style:name=\"L\">"
        "<text:list-level-style-number text:level=\"1\" style:num-suffix=\".\" style:num-format=\"1\"/>"
        "</text:list-style></office:automatic-styles><office:body><office:text>" +
        body + "</office:text></office:body></office:document-content>";
    std::string manifest =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><manifest:manifest "
        "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.2\">"
        "<manifest:file-entry manifest:full-path=\"/\" "
        "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>"
        "<manifest:file-entry manifest:full-path=\"content.xml\" "
        "manifest:media-type=\"text/xml\"/></manifest:manifest>";
    return converter::testing::zip(
        {{"mimetype", "application/vnd.oasis.opendocument.text", false},
         {"META-INF/manifest.xml", manifest},
         {"styles.xml", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-styles ") + kOdfNs +
                            " office:version=\"1.2\"><office:styles/></office:document-styles>"},
         {"content.xml", content}});
}

std::string big_xlsx(int rows) {
    std::string sheet = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    for (int r = 1; r <= rows; ++r) {
        std::string n = std::to_string(r);
        sheet += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>Item " + n + "</t></is></c><c r=\"B" +
                 n + "\" s=\"1\"><v>" + std::to_string(44000 + r % 1000) + "</v></c><c r=\"C" + n + "\" s=\"2\"><v>" +
                 std::to_string(r * 1.25) + "</v></c><c r=\"D" + n + "\"><v>" + n + "</v></c></row>";
    }
    sheet += "</sheetData></worksheet>";
    std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    return converter::testing::zip(
        {{"[Content_Types].xml", converter::testing::kContentTypes},
         {"_rels/.rels", converter::testing::rels({{"rId1", "xl/workbook.xml"}}, {rel + "officeDocument"})},
         {"xl/workbook.xml", "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                             "xmlns:r=\"" +
                                 rel.substr(0, rel.size() - 1) +
                                 "\"><sheets><sheet name=\"Data\" r:id=\"rId1\"/></sheets></workbook>"},
         {"xl/_rels/workbook.xml.rels",
          converter::testing::rels({{"rId1", "worksheets/sheet1.xml"}, {"rId2", "styles.xml"}},
                                   {rel + "worksheet", rel + "styles"})},
         {"xl/styles.xml", "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><cellXfs>"
                           "<xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"4\"/></cellXfs></styleSheet>"},
         {"xl/worksheets/sheet1.xml", sheet}});
}

double run_pandoc(const std::string &path) {
    auto t = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        FILE *devnull = std::freopen("/dev/null", "w", stdout);
        (void)devnull;
        execlp("pandoc", "pandoc", "-f", "odt", "-t", "gfm", path.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return seconds_since(t);
}

} // namespace

int main() {
    std::string odt = big_odt();
    std::string path = "/tmp/tessaron-formats-bench.odt";
    std::ofstream(path, std::ios::binary) << odt;

    auto t = Clock::now();
    auto doc = converter::formats::odf::parse(odt);
    std::string md = doc.ok() ? converter::render::markdown::document_to_markdown(doc.value()) : std::string();
    double ours = seconds_since(t);
    double pandoc = run_pandoc(path);
    std::printf(
        "odt 200 pages (%zu bytes, %zu markdown bytes): converter %.3f s, pandoc %.3f s, ratio %.3f (goal <= 0.2)\n",
        odt.size(), md.size(), ours, pandoc, pandoc > 0 ? ours / pandoc : 0.0);

    std::string xlsx = big_xlsx(50000);
    t = Clock::now();
    auto book = converter::formats::sheet::parse(xlsx);
    std::string md2 = book.ok() ? converter::render::markdown::document_to_markdown(book.value()) : std::string();
    double sheet = seconds_since(t);
    std::printf("xlsx 50,000 rows (%zu bytes, %zu markdown bytes): converter %.3f s (goal <= 3 s)%s\n", xlsx.size(),
                md2.size(), sheet, book.ok() ? "" : " FAILED");
    std::remove(path.c_str());
    return doc.ok() && book.ok() ? 0 : 1;
}
