// Word (WordprocessingML) reader internals: styles, numbering, body walk.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tools/converter/src/error.h"
#include "tools/converter/src/model/document.h"
#include "tools/converter/src/package/archive.h"
#include "tools/converter/src/package/relationships.h"
#include "tools/converter/src/package/xml.h"
#include "tools/converter/src/shared/assets.h"
#include "tools/converter/src/shared/blockstyle.h"
#include "tools/converter/src/shared/list.h"

namespace converter::formats::docx {

using package::Element;

// ---- styles
enum class OnOff { Absent, On, Off };
OnOff on_off(const Element &element, std::string_view name);

struct OptionalEmphasis {
    std::optional<bool> bold, italic, strike;
};
OptionalEmphasis rpr_delta(const Element &rpr);

struct Toggles {
    bool bold = false, italic = false, strike = false;
};

struct Instance;

class Styles {
  public:
    static Styles parse_opt(const Element *styles);
    Result<std::optional<std::uint8_t>> heading_level(const std::string &id) const;
    Result<std::optional<shared::BlockStyle>> block_style(const std::string &id) const;
    Result<Toggles> run_toggles(const std::string &id) const;
    Result<std::optional<std::uint64_t>> style_num_pr(const std::string &id) const;
    // The list level a style's own numbering properties give (LibreOffice writes these).
    Result<std::optional<std::size_t>> style_num_level(const std::string &id) const;
    Result<std::optional<std::size_t>> style_numbering_level(const std::string &id, const Instance &instance) const;
    std::optional<std::uint64_t> direct_num_id(const std::string &id) const;
    const Toggles &defaults() const { return defaults_; }

  private:
    struct Entry {
        const Element *element = nullptr;
        std::optional<std::string> based_on;
    };
    enum class Decision { Undecided, Decided };
    template <class F> Status walk(const std::string &id, F &&examine) const;

    std::unordered_map<std::string, Entry> map_;
    Toggles defaults_;
};

// ---- numbering
struct LevelDef {
    shared::NumberPattern pattern;
    std::optional<std::uint32_t> restart;
    std::uint64_t start = 1;
    std::optional<model::MarkerKind> kind = model::MarkerKind::Bullet;
};

struct Instance {
    std::array<LevelDef, 9> levels;
    std::array<std::optional<std::string>, 9> level_styles;
    std::optional<std::size_t> style_level(const std::string &style_id) const;
};

using Instances = std::map<std::uint64_t, Instance>;

LevelDef parse_level(const Element &lvl);
Result<Instances> parse_numbering(const Element &numbering, const Styles &styles);

class Counters {
  public:
    std::pair<std::uint64_t, std::optional<std::string>> next(std::uint64_t number, std::uint64_t level,
                                                              const std::array<LevelDef, 9> &levels);

  private:
    struct Record {
        std::array<std::uint64_t, 9> value{};
        std::array<bool, 9> started{};
        std::array<bool, 9> pending{};
    };
    std::map<std::uint64_t, Record> records_;
};

// ---- body
struct Ctx {
    std::string part_path;
    package::Package *package = nullptr;
    package::Relationships rels;
    const Styles *styles = nullptr;
    const Instances *numbering = nullptr;
    Counters *counters = nullptr;
    shared::AssetSink *assets = nullptr;

    Result<std::uint64_t> add_asset(std::string media_type, std::string part, std::string_view bytes) const {
        return assets->add(std::move(media_type), std::move(part), bytes);
    }
};

Result<std::vector<model::Block>> parse_blocks(const Element &container, const Ctx &ctx);
std::string typed_part_path(const package::Relationships &rels, std::string_view source, std::string_view type,
                            std::string_view fallback);

} // namespace converter::formats::docx
