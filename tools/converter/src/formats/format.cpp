#include "tools/converter/src/formats/format.h"

#include <cstring>

#include "tools/converter/src/package/archive.h"
#include "tools/converter/src/package/ole.h"
#include "tools/converter/src/package/relationships.h"
#include "tools/converter/src/shared/unicode.h"

namespace converter {

namespace {
struct Ext {
    const char *ext;
    Format format;
};
const Ext kExtensions[] = {
    {"doc", Format::Doc},    {"docx", Format::Docx},  {"docm", Format::Docx}, {"odt", Format::Odt},
    {"pdf", Format::Pdf},    {"ppt", Format::Ppt},    {"pps", Format::Ppt},   {"pot", Format::Ppt},
    {"pptx", Format::Pptx},  {"pptm", Format::Pptx},  {"ppsx", Format::Pptx}, {"ppsm", Format::Pptx},
    {"rtf", Format::Rtf},    {"epub", Format::Epub},  {"xls", Format::Sheet}, {"xlsx", Format::Sheet},
    {"xlsm", Format::Sheet}, {"xlsb", Format::Sheet}, {"ods", Format::Ods},   {"odp", Format::Odp},
    {"csv", Format::Csv},
};
} // namespace

std::optional<Format> format_from_extension(std::string_view extension) {
    std::string lower = shared::ascii_lower(extension);
    for (const auto &e : kExtensions)
        if (lower == e.ext) return e.format;
    return std::nullopt;
}

std::optional<Format> format_from_path(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == ".." || name == ".") return std::nullopt;
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return format_from_extension(name.substr(dot + 1));
}

const char *format_name(Format f) {
    switch (f) {
    case Format::Doc:
        return "Word 97-2003";
    case Format::Docx:
        return "Word";
    case Format::Odt:
        return "OpenDocument text";
    case Format::Pdf:
        return "PDF";
    case Format::Ppt:
        return "PowerPoint 97-2003";
    case Format::Pptx:
        return "PowerPoint";
    case Format::Rtf:
        return "RTF";
    case Format::Epub:
        return "EPUB";
    case Format::Sheet:
        return "spreadsheet";
    case Format::Ods:
        return "OpenDocument spreadsheet";
    case Format::Odp:
        return "OpenDocument presentation";
    case Format::Csv:
        return "CSV";
    }
    return "unknown";
}

namespace formats {

Result<model::Document> parse(std::string_view bytes, Format format) {
    if (format == Format::Pdf)
        return ConvertError::unsupported("PDF converts directly to Markdown; use to_markdown or to_markdown_bytes");
    Format effective = format;
    if (format == Format::Doc && bytes.size() >= 5 && bytes.substr(0, 5) == "{\\rtf") effective = Format::Rtf;
    if (format == Format::Ods || format == Format::Odp) effective = Format::Odt; // one OpenDocument reader
    Reader r = reader_for(effective);
    if (!r)
        return ConvertError::unsupported(std::string(format_name(format)) + " documents have no reader in this build");
    return r(bytes);
}

namespace detect {

std::optional<Format> opc_format(std::string_view content_type) {
    std::string t = shared::ascii_lower(content_type);
    if (t.find("wordprocessingml") != std::string::npos) return Format::Docx;
    if (t.find("presentationml") != std::string::npos) return Format::Pptx;
    if (t.find("spreadsheetml") != std::string::npos) return Format::Sheet;
    if (t.find("ms-excel") != std::string::npos) return Format::Sheet;
    return std::nullopt;
}

std::optional<Format> mimetype_format(std::string_view media_type) {
    std::string_view t = media_type;
    if (t.size() > 8 && shared::ends_with(t, "-template")) t.remove_suffix(9);
    if (t == "application/epub+zip") return Format::Epub;
    if (t == "application/vnd.oasis.opendocument.text") return Format::Odt;
    if (t == "application/vnd.oasis.opendocument.spreadsheet") return Format::Ods;
    if (t == "application/vnd.oasis.opendocument.presentation") return Format::Odp;
    return std::nullopt;
}

std::optional<Format> root_element_format(const std::string *ns_uri) {
    if (!ns_uri) return std::nullopt;
    if (*ns_uri == package::ns::W) return Format::Docx;
    if (*ns_uri == package::ns::P) return Format::Pptx;
    if (*ns_uri == package::ns::SML) return Format::Sheet;
    return std::nullopt;
}

namespace {

std::optional<Format> zip_format(std::string_view bytes) {
    using namespace package;
    auto opened = Package::open(bytes);
    if (!opened.ok()) return std::nullopt;
    Package &pkg = opened.value();
    // 1. mimetype part decides alone.
    {
        auto mt = pkg.optional_part("mimetype");
        if (mt.ok() && *mt) {
            const std::string &b = ***mt;
            if (!shared::is_valid_utf8(b)) return std::nullopt;
            return mimetype_format(shared::trim_ws(b));
        }
    }
    // 2. The office document relationship.
    auto rels = read_rels(pkg, "_rels/.rels");
    if (rels.ok()) {
        auto rel = rels->first_of_type(ns::rel_type("officeDocument"));
        if (rel) {
            auto target = path::resolve("", rel->second.target);
            if (target.ok()) {
                const std::string &name = target->path;
                auto ct = pkg.optional_xml_part("[Content_Types].xml");
                if (ct.ok() && *ct) {
                    std::optional<std::string> content_type;
                    auto overrides = (*ct)->descendants(ns::CONTENT_TYPES, "Override");
                    for (const Element *o : overrides) {
                        const std::string *pn = o->attr_any("PartName");
                        if (pn && shared::iequals_ascii(*pn, "/" + name)) {
                            if (const std::string *v = o->attr_any("ContentType")) content_type = *v;
                            break;
                        }
                    }
                    if (!content_type) {
                        std::size_t dot = name.rfind('.');
                        if (dot != std::string::npos) {
                            std::string ext = name.substr(dot + 1);
                            for (const Element *d : (*ct)->descendants(ns::CONTENT_TYPES, "Default")) {
                                const std::string *e = d->attr_any("Extension");
                                if (e && shared::iequals_ascii(*e, ext)) {
                                    if (const std::string *v = d->attr_any("ContentType")) content_type = *v;
                                    break;
                                }
                            }
                        }
                    }
                    if (content_type)
                        if (auto f = opc_format(*content_type)) return f;
                }
                auto part = pkg.optional_xml_part(name);
                if (part.ok() && *part)
                    if (const Element *root = (*part)->first_element())
                        if (auto f = root_element_format(root->ns)) return f;
                if (shared::starts_with(name, "word/")) return Format::Docx;
                if (shared::starts_with(name, "ppt/")) return Format::Pptx;
                if (shared::starts_with(name, "xl/")) return Format::Sheet;
                return std::nullopt;
            }
        }
    }
    // 3. Fixed part names.
    if (pkg.has_part("word/document.xml")) return Format::Docx;
    if (pkg.has_part("ppt/presentation.xml")) return Format::Pptx;
    if (pkg.has_part("xl/workbook.xml") || pkg.has_part("xl/workbook.bin")) return Format::Sheet;
    // 4. OpenDocument manifest.
    auto manifest = pkg.optional_xml_part("META-INF/manifest.xml");
    if (manifest.ok() && *manifest) {
        for (const Element *fe : (*manifest)->descendants(ns::ODF_MANIFEST, "file-entry")) {
            const std::string *fp = fe->attr(ns::ODF_MANIFEST, "full-path");
            if (!fp || *fp != "/") continue;
            if (const std::string *mt = fe->attr(ns::ODF_MANIFEST, "media-type"))
                return mimetype_format(shared::trim_ws(*mt));
            break;
        }
    }
    // 5. EPUB container.
    if (pkg.has_part("META-INF/container.xml")) return Format::Epub;
    return std::nullopt;
}

} // namespace

std::optional<Format> from_bytes(std::string_view bytes) {
    static const unsigned char ole_sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    static const char zip_sig[4] = {'P', 'K', 3, 4};
    if (bytes.size() >= 5 && bytes.substr(0, 5) == "{\\rtf") return Format::Rtf;
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), ole_sig, 8) == 0) {
        auto cf = package::CompoundFile::open(bytes);
        if (!cf) return std::nullopt;
        for (const std::string &name : cf->root_entries()) {
            if (shared::iequals_ascii(name, "Book") || shared::iequals_ascii(name, "Workbook")) return Format::Sheet;
            if (shared::iequals_ascii(name, "WordDocument")) return Format::Doc;
            if (shared::iequals_ascii(name, "PowerPoint Document")) return Format::Ppt;
        }
        return std::nullopt;
    }
    if (bytes.size() >= 5 && std::memcmp(bytes.data(), zip_sig, 4) != 0) {
        std::string_view head = bytes.substr(0, std::min<std::size_t>(1024, bytes.size()));
        if (head.find("%PDF-") != std::string_view::npos) return Format::Pdf;
        return std::nullopt;
    }
    if (bytes.size() < 5 && !(bytes.size() == 4 && std::memcmp(bytes.data(), zip_sig, 4) == 0)) return std::nullopt;
    return zip_format(bytes);
}

} // namespace detect
} // namespace formats
} // namespace converter
