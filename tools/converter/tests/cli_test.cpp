// Runs the converter program on real and hostile inputs, as the application does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/converter/route.h"
#include "tools/converter/src/package/ole.h"
#include "tools/converter/tests/test_support.h"

namespace t = converter::testing;

namespace {

struct ProgramRun {
    int status = -1;
    std::string out, err;
};

ProgramRun run(const std::vector<std::string> &args) {
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        std::vector<char *> argv;
        std::string prog = CONVERTER_PROGRAM;
        argv.push_back(prog.data());
        std::vector<std::string> copy = args;
        for (auto &a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    ProgramRun r;
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        poll(fds, 2, -1);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

class TempDir {
  public:
    TempDir() {
        // In the run's temporary folder, where the suite looks for leftovers.
        std::string tmpl = (std::filesystem::temp_directory_path() / "converter-cli-XXXXXX").string();
        if (mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string write(const std::string &name, const std::string &data) const {
        std::string p = path_ + "/" + name;
        std::ofstream(p, std::ios::binary) << data;
        return p;
    }

  private:
    std::string path_;
};

std::string data(const std::string &name) {
    return std::string(CONVERTER_TEST_DATA) + "/" + name;
}

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void expect_failure(const ProgramRun &r, const std::string &err_prefix) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(err_prefix, 0), 0u) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1); // one line
}

} // namespace

TEST(CliTest, ArgumentsAndVersion) {
    ProgramRun v = run({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "Tessaron Document Converter 1 / Quirefold 0.2.4 / tessaron-pdf 1.0\n");
    for (auto args : std::vector<std::vector<std::string>>{{}, {"--version", "x"}, {"a", "b"}}) {
        ProgramRun r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out + r.err, "");
    }
    expect_failure(run({"--VERSION"}), "No such file or directory (os error 2)");
}

TEST(CliTest, InputLimitAndUnsupported) {
    TempDir dir;
    expect_failure(run({dir.write("big.bin", std::string(25000001, 'a'))}), "input_limit");
    expect_failure(run({dir.write("exact.bin", std::string(25000000, 'a'))}), "unsupported");
    expect_failure(run({dir.write("flat.xml", "<?xml version=\"1.0\"?><office:document/>")}), "unsupported");
}

TEST(CliTest, WordDocumentEnvelope) {
    TempDir dir;
    // Content wins over the name.
    ProgramRun r = run({dir.write("report.pdf", read_file(data("sample.docx")))});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
    EXPECT_EQ(r.out.rfind("{\"assets\":[{\"data\":\"iVBORw0KGgo", 0), 0u);
    std::size_t order[] = {r.out.find("\"assets\""),
                           r.out.find("\"complexLayout\":false"),
                           r.out.find("\"engine\":\"Quirefold 0.2.4\""),
                           r.out.find("\"markdown\":\"# Quarterly Report\\n\\n"),
                           r.out.find("\"missingAssets\":false"),
                           r.out.find("\"pages\":[]"),
                           r.out.find("\"protocolVersion\":1}")};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_NE(order[i], std::string::npos) << i;
        if (i) {
            EXPECT_LT(order[i - 1], order[i]);
        }
    }
    EXPECT_NE(r.out.find("![Company logo](embedded-0.png)"), std::string::npos);
    EXPECT_NE(r.out.find("\"name\":\"embedded-0.png\""), std::string::npos);
}

TEST(CliTest, PresentationAndPdf) {
    ProgramRun p = run({data("slides.pptx")});
    ASSERT_EQ(p.status, 0) << p.err;
    for (const char *s : {"Project Overview", "- Goals for the **next** quarter", "  - Ship the beta",
                          "[results slide](#slide-2)", "<a id=\\\"slide-2\\\"></a>", "> Remember to greet everyone.",
                          "| Latency | 120 | 80 |", "![Red square](embedded-0.png)"})
        EXPECT_NE(p.out.find(s), std::string::npos) << s << "\n" << p.out;

    ProgramRun pdf = run({data("sample.pdf")});
    ASSERT_EQ(pdf.status, 0) << pdf.err;
    EXPECT_NE(pdf.out.find("\"engine\":\"Quirefold 0.2.4 / tessaron-pdf 1.0\""), std::string::npos);
    EXPECT_NE(pdf.out.find("\"markdown\":\"\""), std::string::npos);
    EXPECT_NE(pdf.out.find("{\"index\":0,\"markdown\":\"## Quarterly Report"), std::string::npos) << pdf.out;
    EXPECT_NE(pdf.out.find("\"needsOCR\":false"), std::string::npos);
    ProgramRun scan = run({data("scan.pdf")});
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_NE(scan.out.find("\"pages\":[{\"index\":0,\"markdown\":\"A page with a text layer.\",\"needsOCR\":false},"
                            "{\"index\":1,\"markdown\":\"\",\"needsOCR\":true}]"),
              std::string::npos)
        << scan.out;
    expect_failure(run({data("encrypted.pdf")}), "pdf: document is encrypted");
    TempDir dir;
    expect_failure(run({dir.write("fake.pdf", "this is not a portable document")}), "pdf: input is not a PDF document");
}

TEST(CliTest, HostileOfficeFiles) {
    TempDir dir;
    std::string good = read_file(data("sample.docx"));
    expect_failure(run({dir.write("truncated.docx", good.substr(0, good.size() / 2))}),
                   "malformed document: not a readable zip archive: ");
    expect_failure(
        run({dir.write("locked.docx", t::compound_file({{"EncryptionInfo", "x"}, {"EncryptedPackage", "y"}}))}),
        "document is encrypted");
    expect_failure(run({dir.write("legacy.docx", t::compound_file({{"Data", "x"}}))}),
                   "malformed document: OLE compound document where an OOXML package was expected");
    unsigned long crc = 0;
    std::string zeros = t::deflate_zeros((128u << 20) + 65536, crc);
    std::string bomb = t::zip_raw({{"[Content_Types].xml", t::deflate_raw(t::kContentTypes), 0, 0, 8},
                                   {"word/document.xml", zeros, crc, 4096, 8}});
    expect_failure(run({dir.write("bomb.docx", bomb)}),
                   "resource limit exceeded (max_entry_bytes): word/document.xml exceeds the decompression cap");
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<w:p>";
    expect_failure(run({dir.write("deep.docx", t::docx(deep))}),
                   "resource limit exceeded (max_xml_depth): element nesting exceeds 256");
    std::string lol = "<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY a \"aaaaaaaaaa\">";
    for (int i = 1; i < 10; ++i)
        lol += "<!ENTITY a" + std::to_string(i) + " \"&a" + (i > 1 ? std::to_string(i - 1) : "") + ";&a" +
               (i > 1 ? std::to_string(i - 1) : "") + ";\">";
    lol +=
        "]><w:document xmlns:w=\"" + t::kW + "\"><w:body><w:p><w:r><w:t>&a9;</w:t></w:r></w:p></w:body></w:document>";
    std::string laughs = t::zip({{"word/document.xml", lol}});
    ProgramRun r = run({dir.write("laughs.docx", laughs)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("&amp;a9;"), std::string::npos); // kept literally, never expanded
}

TEST(CliTest, ImagesOutsideTheExportTableAreMissing) {
    TempDir dir;
    std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rImg\" Type=\"" +
                       t::kRelBase + "image\" Target=\"media/a.svg\"/></Relationships>";
    std::string body =
        "<w:p><w:r><w:t>Logo:</w:t></w:r><w:r><w:drawing><wp:inline><wp:docPr id=\"1\" descr=\"Vector logo\"/>"
        "<a:graphic><a:graphicData><a:blip r:embed=\"rImg\"/></a:graphicData></a:graphic></wp:inline>"
        "</w:drawing></w:r></w:p>";
    ProgramRun r = run({dir.write("svg.docx", t::docx(body, {{"word/media/a.svg", "<svg/>"}}, rels))});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"assets\":[]"), std::string::npos);
    EXPECT_NE(r.out.find("\"missingAssets\":true"), std::string::npos);
    EXPECT_NE(r.out.find("Logo:Vector logo"), std::string::npos) << r.out;
    ProgramRun blank = run({dir.write("blank.docx", t::docx("<w:p><w:r><w:t>   </w:t></w:r></w:p>"))});
    expect_failure(blank, "empty_or_large_result");
}

// A LibreOffice page that breaks "OMEGA-4412" at its hyphen: the code comes back whole.
TEST(CliTest, PdfLineBreakAtAHyphenKeepsTheWord) {
    ProgramRun r = run({data("hyphens.pdf")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("OMEGA4412"), std::string::npos) << r.out;
    std::size_t count = 0;
    for (std::size_t at = r.out.find("OMEGA-4412"); at != std::string::npos; at = r.out.find("OMEGA-4412", at + 1))
        ++count;
    EXPECT_EQ(count, 9u);
}

// A PowerPoint 97 deck keeps its pictures in a stream of their own, which the
// slides' text does not show: the envelope says content was left out, as it
// does for the same deck saved in the newer formats.
TEST(CliTest, PowerPoint97PicturesAreReportedLeftOut) {
    TempDir dir;
    const std::string deck = read_file(data("formats/slides.ppt"));
    auto cf = converter::package::CompoundFile::open(deck);
    ASSERT_TRUE(cf.has_value());
    std::vector<std::pair<std::string, std::string>> streams;
    for (const char *name : {"PowerPoint Document", "Current User"}) {
        std::string bytes, error;
        ASSERT_TRUE(cf->read_stream(name, 1 << 24, bytes, error)) << name << ": " << error;
        streams.emplace_back(name, bytes);
    }
    ProgramRun plain = run({dir.write("plain.ppt", t::compound_file(streams))});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find("\"missingAssets\":false"), std::string::npos);

    // One PNG picture record (blip type 0xF01E, instance 0x6E0: a 16-byte id and a tag before the bytes).
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90wS\xde", 33);
    const std::string body = std::string(16, '\x11') + std::string(1, '\xFF') + png;
    std::string record;
    const auto put16 = [&](unsigned v) { record += char(v & 0xFF), record += char(v >> 8); };
    put16(0x6E00);
    put16(0xF01E);
    for (int i = 0; i < 4; ++i) record += char((body.size() >> (8 * i)) & 0xFF);
    record += body;
    streams.emplace_back("Pictures", record);
    ProgramRun pictured = run({dir.write("pictured.ppt", t::compound_file(streams))});
    ASSERT_EQ(pictured.status, 0) << pictured.err;
    EXPECT_NE(pictured.out.find("\"missingAssets\":true"), std::string::npos) << pictured.out;
    EXPECT_NE(pictured.out.find("Revenue grew"), std::string::npos);
}

TEST(EnvelopeTest, JsonEscaping) {
    EXPECT_EQ(converter::json_string("a\tb\nc\"d\\e/\x7f\x01\xC3\xA9"), "\"a\\tb\\nc\\\"d\\\\e/\x7f\\u0001\xC3\xA9\"");
    EXPECT_EQ(converter::base64("ab"), "YWI=");
    EXPECT_EQ(converter::base64("abc"), "YWJj");
    EXPECT_EQ(converter::base64("a"), "YQ==");
}
