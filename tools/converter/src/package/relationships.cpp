#include "tools/converter/src/package/relationships.h"

#include "tools/converter/src/shared/unicode.h"

namespace converter::package {

const Relationship *Relationships::get(std::string_view id) const {
    auto it = map_.find(std::string(id));
    return it == map_.end() ? nullptr : &it->second;
}

std::optional<std::string> Relationships::internal_target(std::string_view id) const {
    const Relationship *r = get(id);
    if (!r || r->external) return std::nullopt;
    return r->target;
}

std::optional<std::pair<std::string, Relationship>> Relationships::first_of_type(std::string_view type) const {
    const std::pair<const std::string, Relationship> *best = nullptr;
    for (const auto &kv : map_) {
        if (kv.second.external || kv.second.rel_type != type) continue;
        if (!best || kv.first < best->first) best = &kv;
    }
    if (!best) return std::nullopt;
    return std::make_pair(best->first, best->second);
}

namespace {
const std::string kStrictBase = "http://purl.oclc.org/ooxml/";

std::string map_strict_type(const std::string &t) {
    if (t.compare(0, kStrictBase.size(), kStrictBase) == 0) {
        std::string rest = t.substr(kStrictBase.size());
        std::size_t slash = rest.find('/');
        if (slash != std::string::npos)
            return "http://schemas.openxmlformats.org/" + rest.substr(0, slash) + "/2006/" + rest.substr(slash + 1);
    }
    return t;
}
} // namespace

Result<Relationships> read_rels(Package &package, std::string_view rels_part) {
    Relationships rels;
    CONV_TRY(auto tree, package.optional_xml_part(rels_part));
    if (!tree) return rels;
    for (const Node *n : tree->descendant_nodes()) {
        const Element *e = n->element();
        if (!e || !e->is(ns::PKG_REL, "Relationship")) continue;
        const std::string *id = e->attr_any("Id");
        const std::string *target = e->attr_any("Target");
        if (!id || !target) continue;
        Relationship r;
        r.target = *target;
        const std::string *mode = e->attr_any("TargetMode");
        r.external = mode && shared::iequals_ascii(*mode, "external");
        if (const std::string *type = e->attr_any("Type")) r.rel_type = map_strict_type(*type);
        rels.insert(*id, std::move(r));
    }
    return rels;
}

std::string rels_part_for(std::string_view part_name) {
    std::size_t slash = part_name.rfind('/');
    if (slash == std::string_view::npos) return "_rels/" + std::string(part_name) + ".rels";
    return std::string(part_name.substr(0, slash)) + "/_rels/" + std::string(part_name.substr(slash + 1)) + ".rels";
}

Result<std::optional<TargetBytes>> rel_target_bytes(Package &package, const Relationships &rels,
                                                    std::string_view source_part, std::string_view id) {
    const Relationship *r = rels.get(id);
    if (!r || r->external) return std::optional<TargetBytes>();
    auto resolved = path::resolve(source_part, r->target);
    if (!resolved.ok()) return std::optional<TargetBytes>();
    CONV_TRY(auto bytes, package.optional_part(resolved->path));
    if (!bytes) return std::optional<TargetBytes>();
    return std::optional<TargetBytes>(TargetBytes{resolved->path, *bytes});
}

} // namespace converter::package
