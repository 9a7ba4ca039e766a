// Converts generated documents with the converter and with a peer, side by
// side, and reports the ratios: a 200-page Word document against pandoc
// (goal: at most 0.05 of its time) and workbooks of 15,000 and 50,000 rows
// against LibreOffice's CSV export (goal: at most 0.1 of its time and at most
// 40 MB peak memory), the first also as an OpenDocument spreadsheet that
// LibreOffice makes from it. The exit status says whether every goal was met.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// Peak resident memory of the last child run by seconds_of, in MB.
double last_peak_mb = 0;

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
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    last_peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
        return -1;
    }
    return s;
}

double best_of(int runs, const std::vector<std::string> &argv, double *peak_mb = nullptr) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        double s = seconds_of(argv);
        if (s < 0) return -1;
        best = std::min(best, s);
        if (peak_mb) *peak_mb = std::max(*peak_mb, last_peak_mb);
    }
    return best;
}

// Rows of 9 columns: shared strings, a styled date, currency and percentage,
// plain numbers and a boolean, as an exported ledger looks. A narrow book
// keeps the number, date and currency columns, so 50,000 rows stay within the
// 2,000,000-byte Markdown the converter hands back.
std::string make_workbook(int rows, bool narrow = false) {
    std::string sheet = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    std::string strings;
    const int distinct = 500;
    for (int i = 0; i < distinct; ++i) strings += "<si><t>Customer " + std::to_string(i) + " Ltd</t></si>";
    strings += "<si><t>Region</t></si>";
    sheet.reserve(static_cast<std::size_t>(rows) * 420);
    for (int r = 1; r <= rows; ++r) {
        std::string n = std::to_string(r);
        auto cell = [&](char col, const std::string &attrs, const std::string &v) {
            sheet += "<c r=\"";
            sheet += col;
            sheet += n + "\"" + attrs + "><v>" + v + "</v></c>";
        };
        sheet += "<row r=\"" + n + "\">";
        cell('A', "", n);
        if (!narrow) cell('B', " t=\"s\"", std::to_string(r % distinct));
        cell('C', " s=\"1\"", std::to_string(43000 + r % 2000));
        cell('D', " s=\"2\"", std::to_string(r * 13 % 100000) + ".25");
        if (narrow) {
            sheet += "</row>";
            continue;
        }
        cell('E', " s=\"3\"", "0." + std::to_string(r % 100));
        cell('F', "", std::to_string(r * 7 % 1000));
        cell('G', " t=\"s\"", std::to_string(distinct));
        cell('H', " s=\"4\"", std::to_string(r % 24) + "." + std::to_string(r % 60));
        cell('I', " t=\"b\"", r % 2 ? "1" : "0");
        sheet += "</row>";
    }
    sheet += "</sheetData></worksheet>";
    std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    std::string types =
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
        "<Override PartName=\"/xl/sharedStrings.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
        "<Override PartName=\"/xl/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/></Types>";
    return t::zip(
        {{"[Content_Types].xml", types},
         {"_rels/.rels", t::rels({{"rId1", "xl/workbook.xml"}}, {rel + "officeDocument"})},
         {"xl/workbook.xml",
          "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" +
              rel.substr(0, rel.size() - 1) +
              "\"><sheets><sheet name=\"Ledger\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
         {"xl/_rels/workbook.xml.rels",
          t::rels({{"rId1", "worksheets/sheet1.xml"}, {"rId2", "styles.xml"}, {"rId3", "sharedStrings.xml"}},
                  {rel + "worksheet", rel + "styles", rel + "sharedStrings"})},
         {"xl/styles.xml",
          "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><numFmts count=\"1\">"
          "<numFmt numFmtId=\"164\" formatCode=\"&quot;$&quot;#,##0.00\"/></numFmts><cellXfs>"
          "<xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf numFmtId=\"10\"/><xf numFmtId=\"2\"/>"
          "</cellXfs></styleSheet>"},
         {"xl/sharedStrings.xml",
          "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + strings + "</sst>"},
         {"xl/worksheets/sheet1.xml", sheet}});
}

struct BookResult {
    double ours = -1, office = -1, peak_mb = 0;
};

BookResult measure_book(const std::string &dir, const std::string &book) {
    BookResult r;
    r.ours = best_of(3, {CONVERTER_PROGRAM, book}, &r.peak_mb);
    // A private profile so the run neither reads nor changes the user's.
    std::string profile = "-env:UserInstallation=file://" + dir + "/lo-profile";
    std::vector<std::string> lo = {"libreoffice", profile, "--headless", "--convert-to", "csv", "--outdir", dir, book};
    (void)seconds_of(lo); // the first start creates the profile; later runs are warm
    r.office = best_of(3, lo);
    return r;
}

} // namespace

int main() {
    char dir_template[] = "/tmp/converter-bench-XXXXXX";
    std::string dir = mkdtemp(dir_template);
    std::string path = dir + "/200-pages.docx";
    std::ofstream(path, std::ios::binary) << make_document(200);
    std::vector<std::pair<int, std::string>> books = {{15000, dir + "/ledger.xlsx"}, {50000, dir + "/ledger-50k.xlsx"}};
    for (auto &[rows, file] : books) std::ofstream(file, std::ios::binary) << make_workbook(rows, rows > 15000);

    double ours = best_of(3, {CONVERTER_PROGRAM, path});
    double pandoc = best_of(3, {"pandoc", "-f", "docx", "-t", "gfm", "-o", "/dev/null", path});
    std::vector<BookResult> results;
    for (auto &[rows, file] : books) results.push_back(measure_book(dir, file));
    // The 15,000-row ledger as LibreOffice saves it in OpenDocument.
    std::string profile = "-env:UserInstallation=file://" + dir + "/lo-profile";
    std::string ods_dir = dir + "/ods";
    if (seconds_of(
            {"libreoffice", profile, "--headless", "--convert-to", "ods", "--outdir", ods_dir, books[0].second}) < 0)
        return 2;
    books.push_back({15000, ods_dir + "/ledger.ods"});
    results.push_back(measure_book(dir, books.back().second));
    // CONVERTER_BENCH_KEEP=1 leaves the generated files for profiling.
    if (const char *keep = std::getenv("CONVERTER_BENCH_KEEP"); keep && *keep == '1')
        std::fprintf(stderr, "inputs kept in %s\n", dir.c_str());
    else {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    if (ours < 0 || pandoc < 0) return 2;
    double ratio = ours / pandoc;
    std::printf(
        "200-page Word document: tessaron-document-converter %.3f s, pandoc %.3f s, ratio %.3f (goal <= 0.050)\n", ours,
        pandoc, ratio);
    bool met = ratio <= 0.05;
    for (std::size_t i = 0; i < books.size(); ++i) {
        const BookResult &r = results[i];
        if (r.ours < 0 || r.office < 0) return 2;
        double ratio_book = r.ours / r.office;
        const bool ods = books[i].second.size() > 4 && books[i].second.substr(books[i].second.size() - 4) == ".ods";
        std::printf("%d-row %s (%s): tessaron-document-converter %.3f s and %.1f MB peak, LibreOffice (csv, warm) "
                    "%.3f s, ratio %.3f (goal <= 0.100 and <= 40 MB)\n",
                    books[i].first, ods ? "OpenDocument spreadsheet" : "workbook",
                    books[i].first > 15000 ? "3 columns" : "9 columns", r.ours, r.peak_mb, r.office, ratio_book);
        met = met && ratio_book <= 0.1 && r.peak_mb <= 40;
    }
    return met ? 0 : 1;
}
