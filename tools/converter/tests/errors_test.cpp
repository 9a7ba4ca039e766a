#include <gtest/gtest.h>

#include "tools/converter/src/error.h"

using converter::ConvertError;

TEST(ConvertErrorTest, DisplayTexts) {
    struct Case {
        ConvertError error;
        const char* text;
    } cases[] = {
        {ConvertError::unsupported(""), "unsupported input: "},
        {ConvertError::malformed("no slide"), "malformed document: no slide"},
        {ConvertError::malformed_part("", "x"), "malformed document (): x"},
        {ConvertError::malformed_part("content.xml", "no office:body"),
         "malformed document (content.xml): no office:body"},
        {ConvertError::encrypted(), "document is encrypted"},
        {ConvertError::resource_limit("max_asset_total_bytes", "embedded assets exceed the retained-byte cap"),
         "resource limit exceeded (max_asset_total_bytes): embedded assets exceed the retained-byte cap"},
        {ConvertError::missing_part("word/document.xml"), "missing required part: word/document.xml"},
        {ConvertError::io(2), "io error: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}
