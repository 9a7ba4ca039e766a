// The document model: the one value that passes from a reader to the writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace converter::model {

struct Block;
struct Inline;

enum class MarkerKind : std::uint8_t { Bullet = 0, Decimal, LowerAlpha, UpperAlpha, LowerRoman, UpperRoman };

struct LinkTarget {
    enum class Kind { Url, Relative, Internal };
    Kind kind = Kind::Url;
    std::string value;
    static LinkTarget url(std::string s) { return {Kind::Url, std::move(s)}; }
    static LinkTarget relative(std::string s) { return {Kind::Relative, std::move(s)}; }
    static LinkTarget internal(std::string s) { return {Kind::Internal, std::move(s)}; }
};

struct ImageSource {
    enum class Kind { Url, Asset, Missing };
    Kind kind = Kind::Missing;
    std::string url;
    std::uint64_t asset = 0;
    static ImageSource from_url(std::string s) { return {Kind::Url, std::move(s), 0}; }
    static ImageSource from_asset(std::uint64_t id) { return {Kind::Asset, {}, id}; }
    static ImageSource missing() { return {}; }
};

struct Inline {
    struct Text {
        std::string text;
        bool bold = false, italic = false, strike = false, code = false;
    };
    struct Link {
        LinkTarget target;
        std::vector<Inline> children;
    };
    struct Image {
        std::string alt;
        ImageSource source;
    };
    struct Anchor {
        std::string name;
    };
    struct NoteRef {
        std::string id;
    };
    struct LineBreak {};
    struct Math {
        std::string tex;
    };
    struct Checkbox {
        bool checked = false;
    };
    using Value = std::variant<Text, Link, Image, Anchor, NoteRef, LineBreak, Math, Checkbox>;
    Value v;

    template <class T> Inline(T t) : v(std::move(t)) {}
    template <class T> T *as() { return std::get_if<T>(&v); }
    template <class T> const T *as() const { return std::get_if<T>(&v); }
};

Inline text_inline(std::string text, bool bold = false, bool italic = false, bool strike = false, bool code = false);

struct Cell {
    std::vector<Block> blocks;
    std::uint32_t colspan = 1;
    std::uint32_t rowspan = 1;
};

struct Covered {
    std::size_t row = 0;
    std::size_t col = 0;
};

// A 1x1 cell holding one plain, unstyled text: how large sheets keep their
// cells without a block and an inline each (the text may be empty).
struct TextCell {
    std::string text;
};

using CellSlot = std::variant<Cell, Covered, TextCell>;

struct Table {
    std::vector<std::vector<CellSlot>> rows;
    std::size_t header_rows = 0;
};

struct ListItem {
    std::vector<Block> blocks;
    std::optional<std::string> label;
};

struct List {
    std::vector<ListItem> items;
    std::uint64_t start = 1;
    MarkerKind kind = MarkerKind::Bullet;
};

struct Block {
    struct Heading {
        std::vector<Inline> inlines;
        std::optional<std::string> anchor;
        std::uint8_t level = 1;
    };
    struct Paragraph {
        std::vector<Inline> inlines;
    };
    struct Quote {
        std::vector<Block> blocks;
    };
    struct Code {
        std::string text;
        std::optional<std::string> language;
    };
    struct Rule {};
    struct Math {
        std::string tex;
    };
    using Value = std::variant<Heading, Paragraph, List, Table, Quote, Code, Rule, Math>;
    Value v;

    template <class T> Block(T t) : v(std::move(t)) {}
    template <class T> T *as() { return std::get_if<T>(&v); }
    template <class T> const T *as() const { return std::get_if<T>(&v); }
};

Block paragraph(std::vector<Inline> inlines);

enum class NoteKind { Footnote, Endnote };

struct Note {
    std::string id;
    std::vector<Block> blocks;
    NoteKind kind = NoteKind::Footnote;
};

struct Asset {
    std::uint64_t id = 0;
    std::string media_type;
    std::string name;
    std::string data;
};

struct Document {
    std::vector<Block> blocks;
    std::vector<Note> notes;
    std::vector<Asset> assets;
};

// Emptiness, plain text and emphasis rebasing of inline runs.
bool inline_is_empty(const Inline &in);
bool inlines_are_empty(const std::vector<Inline> &inlines);
void collect_plain_text(const std::vector<Inline> &inlines, std::string &out);
std::string inlines_to_plain_text(const std::vector<Inline> &inlines);

struct Emphasis {
    bool bold = false, italic = false, strike = false, code = false;
};
void rebase_emphasis(std::vector<Inline> &inlines, const Emphasis &base);

} // namespace converter::model
