#include "tools/converter/src/error.h"

#include <cstring>

namespace converter {

ConvertError ConvertError::unsupported(std::string text) {
    ConvertError e;
    e.kind_ = Kind::Unsupported;
    e.text_ = std::move(text);
    return e;
}

ConvertError ConvertError::malformed(std::string detail) {
    ConvertError e;
    e.kind_ = Kind::Malformed;
    e.text_ = std::move(detail);
    return e;
}

ConvertError ConvertError::malformed_part(std::string part, std::string detail) {
    ConvertError e = malformed(std::move(detail));
    e.part_ = std::move(part);
    return e;
}

ConvertError ConvertError::encrypted() {
    ConvertError e;
    e.kind_ = Kind::Encrypted;
    return e;
}

ConvertError ConvertError::resource_limit(const char *limit, std::string detail) {
    ConvertError e;
    e.kind_ = Kind::ResourceLimit;
    e.limit_ = limit;
    e.text_ = std::move(detail);
    return e;
}

ConvertError ConvertError::missing_part(std::string name) {
    ConvertError e;
    e.kind_ = Kind::MissingPart;
    e.text_ = std::move(name);
    return e;
}

ConvertError ConvertError::io(int error_number) {
    ConvertError e;
    e.kind_ = Kind::Io;
    e.errno_ = error_number;
    e.text_ = std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
    return e;
}

std::string ConvertError::display() const {
    switch (kind_) {
    case Kind::Unsupported:
        return "unsupported input: " + text_;
    case Kind::Malformed:
        if (part_) return "malformed document (" + *part_ + "): " + text_;
        return "malformed document: " + text_;
    case Kind::Encrypted:
        return "document is encrypted";
    case Kind::ResourceLimit:
        return std::string("resource limit exceeded (") + limit_ + "): " + text_;
    case Kind::MissingPart:
        return "missing required part: " + text_;
    case Kind::Io:
        return "io error: " + text_;
    }
    return {};
}

} // namespace converter
