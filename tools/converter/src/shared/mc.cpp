#include "tools/converter/src/shared/mc.h"

#include "tools/converter/src/package/archive.h"
#include "tools/converter/src/shared/unicode.h"

namespace converter::shared {

using package::Element;

const Element *alternate_branch(const Element &ac, const std::vector<std::string_view> &understood) {
    for (const Element *child : ac.child_elements()) {
        if (!child->is(package::ns::MC, "Choice")) continue;
        const std::string *req = child->attr(package::ns::MC, "Requires");
        if (!req) return child;
        bool all = true;
        std::u32string value = utf8_decode(*req);
        std::string tok;
        auto check = [&] {
            if (tok.empty()) return;
            bool found = false;
            for (auto u : understood)
                if (u == tok) found = true;
            if (!found) all = false;
            tok.clear();
        };
        for (char32_t c : value) {
            if (is_ws(c))
                check();
            else
                utf8_append(tok, c);
        }
        check();
        if (all) return child;
    }
    return ac.find(package::ns::MC, "Fallback");
}

Result<std::string> read_ole_stream(const package::CompoundFile &file, std::string_view name) {
    if (!file.has_stream(name)) return ConvertError::missing_part(std::string(name));
    std::string out, error;
    if (!file.read_stream(name, package::kMaxEntryBytes + 1, out, error)) {
        if (error == "not found") return ConvertError::missing_part(std::string(name));
        return ConvertError::malformed_part(std::string(name), "unreadable stream: " + error);
    }
    if (out.size() > package::kMaxEntryBytes)
        return ConvertError::resource_limit("max_entry_bytes", std::string(name) + " stream exceeds the read cap");
    return out;
}

} // namespace converter::shared
