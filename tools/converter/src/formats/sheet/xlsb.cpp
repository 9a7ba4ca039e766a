#include "tools/converter/src/formats/sheet/sheet.h"
namespace converter::formats::sheet::xlsb {
Result<model::Document> parse(package::Package&, const std::string&) {
    return ConvertError::malformed("not a readable workbook container");
}
}  // namespace converter::formats::sheet::xlsb
