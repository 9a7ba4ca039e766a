#include "tools/converter/src/formats/sheet/sheet.h"
namespace converter::formats::sheet::xls {
Result<model::Document> parse(std::string_view) { return ConvertError::malformed("not a readable workbook container"); }
}  // namespace converter::formats::sheet::xls
