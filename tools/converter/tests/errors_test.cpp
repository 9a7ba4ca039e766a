#include <gtest/gtest.h>

#include "tools/converter/src/error.h"

using converter::ConvertError;

TEST(ConvertErrorTest, DisplayTexts) {
    struct Case {
        ConvertError error;
        const char *text;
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
    for (const auto &c : cases) EXPECT_EQ(c.error.display(), c.text);
}

#include "tools/converter/memory.h"

TEST(BoundedAllocatorTest, ReservesBeforeAllocating) {
    converter::memory::BoundedAllocator a(1000);
    void *p = a.allocate(600, 8);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(a.in_use(), 600u);
    EXPECT_EQ(a.allocate(401, 8), nullptr); // would pass the limit
    EXPECT_EQ(a.in_use(), 600u);
    void *q = a.allocate_zeroed(400, 64);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(static_cast<unsigned char *>(q)[399], 0);
    EXPECT_EQ(a.in_use(), 1000u);
    EXPECT_EQ(a.reallocate(p, 8, 600, 601), nullptr); // growth refused, old block kept
    p = a.reallocate(p, 8, 600, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(a.in_use(), 500u);
    a.release(p, 100);
    a.release(q, 400);
    EXPECT_EQ(a.in_use(), 0u);
    EXPECT_EQ(a.allocate(~std::size_t(0), 8), nullptr);
    EXPECT_EQ(a.allocate(8, std::size_t(1) << 32), nullptr);
}
