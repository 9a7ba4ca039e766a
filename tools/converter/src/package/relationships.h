// Package relationship tables (_rels/*.rels).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "tools/converter/src/package/archive.h"

namespace converter::package {

struct Relationship {
    std::string target;
    std::string rel_type;
    bool external = false;
};

class Relationships {
  public:
    const Relationship *get(std::string_view id) const;
    std::optional<std::string> internal_target(std::string_view id) const;
    // The non-external relationship of exactly that type with the least id.
    std::optional<std::pair<std::string, Relationship>> first_of_type(std::string_view type) const;
    void insert(std::string id, Relationship r) { map_[std::move(id)] = std::move(r); }
    const std::unordered_map<std::string, Relationship> &all() const { return map_; }
    bool empty() const { return map_.empty(); }

  private:
    std::unordered_map<std::string, Relationship> map_;
};

Result<Relationships> read_rels(Package &package, std::string_view rels_part);
std::string rels_part_for(std::string_view part_name);

struct TargetBytes {
    std::string part;
    SharedBytes bytes;
};
Result<std::optional<TargetBytes>> rel_target_bytes(Package &package, const Relationships &rels,
                                                    std::string_view source_part, std::string_view id);

} // namespace converter::package
