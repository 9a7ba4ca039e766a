// In-memory XML element tree built by our own tokenizer: namespaces resolved
// (Strict Office Open XML folded onto transitional), a fixed entity table,
// no DTD or external entity ever loaded, depth and node limits.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tools/converter/src/error.h"

namespace converter::package {

struct Attr {
    std::string name;
    std::string value;
    const std::string *ns = nullptr;
};

struct Node;

struct Element {
    std::string name;
    const std::string *ns = nullptr;
    std::vector<Attr> attrs;
    std::vector<Node> children;
    // Set on the synthetic root only: keeps the interned namespace strings alive.
    std::shared_ptr<const void> ns_pool;

    bool is(std::string_view ns_uri, std::string_view local) const { return ns && name == local && *ns == ns_uri; }
    const Element *find(std::string_view ns_uri, std::string_view local) const;
    const Element *first_descendant(std::string_view ns_uri, std::string_view local) const;
    std::vector<const Element *> descendants(std::string_view ns_uri, std::string_view local) const;
    // Every descendant node in document pre-order (element itself excluded).
    std::vector<const Node *> descendant_nodes() const;
    std::vector<const Element *> child_elements() const;
    std::vector<const Element *> children_named(std::string_view ns_uri, std::string_view local) const;

    const std::string *attr(std::string_view ns_uri, std::string_view local) const;
    const std::string *attr_qualified(std::string_view ns_uri, std::string_view local) const;
    const std::string *attr_unqualified(std::string_view local) const;
    const std::string *attr_any(std::string_view local) const;
    std::string text() const;
    // The first element among the direct children (the document element of a root).
    const Element *first_element() const;
};

struct Node {
    std::variant<Element, std::string> v;
    const Element *element() const { return std::get_if<Element>(&v); }
    const std::string *text() const { return std::get_if<std::string>(&v); }
};

inline constexpr std::size_t kMaxXmlDepth = 256;
inline constexpr std::size_t kMaxXmlNodes = 2000000;
// Far above what any office suite writes on one element.
inline constexpr std::size_t kMaxXmlAttributes = 10000;

Result<Element> parse_xml(std::string_view bytes);

// The same tokenizer without a tree: each element is handed over at its start
// (name, namespace and attributes; no children) and again at its end, text in
// pieces in between. Limits and namespace handling are those of parse_xml.
// The element and the text are valid only during the call: the pass reuses
// one element per depth, so a sink copies what it keeps.
class XmlSink {
  public:
    virtual ~XmlSink() = default;
    virtual Status start(const Element &element) = 0;
    virtual Status end(const Element &element) = 0;
    virtual Status text(std::string_view text) = 0;
};
Status parse_xml_stream(std::string_view bytes, XmlSink &sink);

// Namespace URIs the readers use.
namespace ns {
inline constexpr std::string_view W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view M = "http://schemas.openxmlformats.org/officeDocument/2006/math";
inline constexpr std::string_view MC = "http://schemas.openxmlformats.org/markup-compatibility/2006";
inline constexpr std::string_view WP = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
inline constexpr std::string_view A = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr std::string_view PIC = "http://schemas.openxmlformats.org/drawingml/2006/picture";
inline constexpr std::string_view C = "http://schemas.openxmlformats.org/drawingml/2006/chart";
inline constexpr std::string_view DGM = "http://schemas.openxmlformats.org/drawingml/2006/diagram";
inline constexpr std::string_view V = "urn:schemas-microsoft-com:vml";
inline constexpr std::string_view O = "urn:schemas-microsoft-com:office:office";
inline constexpr std::string_view WPS = "http://schemas.microsoft.com/office/word/2010/wordprocessingShape";
inline constexpr std::string_view WPG = "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup";
inline constexpr std::string_view P = "http://schemas.openxmlformats.org/presentationml/2006/main";
inline constexpr std::string_view A14 = "http://schemas.microsoft.com/office/drawing/2010/main";
inline constexpr std::string_view PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view CONTENT_TYPES = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr std::string_view SML = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view XML = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view ODF_MANIFEST = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0";
// Relationship types: R + "/" + name.
inline std::string rel_type(std::string_view name) {
    return std::string(R) + "/" + std::string(name);
}
} // namespace ns

} // namespace converter::package
