// Paths as text whatever bytes their names hold: the text leads back to the same bytes, UTF-8
// names read as they are, and names to show replace what is not UTF-8.
#include "FilePaths.h"

#include <gtest/gtest.h>

using platform::fileDisplayName;
using platform::filePathBytes;
using platform::filePathFromBytes;
using platform::fileUrl;

TEST(FilePaths, EveryNameLeadsBackToItsBytes)
{
    struct Case
    {
        const char *what;
        QByteArray bytes;
        bool utf8;   // the text is the UTF-8 the bytes stand for
    };
    const Case cases[] = {
        {"ASCII", "/a/b c.pdf", true},
        {"UTF-8", "/m/Caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80.pdf", true},
        {"Latin-1 bytes", "/m/caf\xE9.txt", false},
        {"a stray continuation byte and 0xFF", "/m/\x80x\xFF", false},
        {"an overlong slash", "/m/\xC0\xAF", false},
        {"a surrogate written as UTF-8", "/m/\xED\xA0\x80", false},
        {"a sequence cut at the end", "/m/\xE2\x82", false},
        {"a character of the escapes' own range", "/m/\xF4\x8F\xBE\x80", false},
        {"beyond Unicode", "/m/\xF4\x90\x80\x80", false},
    };
    for (const Case &c : cases) {
        const QString text = filePathFromBytes(c.bytes);
        EXPECT_EQ(filePathBytes(text), c.bytes) << c.what;
        EXPECT_EQ(text == QString::fromUtf8(c.bytes), c.utf8) << c.what;
        EXPECT_EQ(fileDisplayName(text), QString::fromUtf8(c.bytes.mid(c.bytes.lastIndexOf('/') + 1))) << c.what;
    }
    EXPECT_EQ(fileDisplayName(filePathFromBytes("/m/caf\xE9 x.txt")), QString("caf\uFFFD x.txt"));
    EXPECT_EQ(fileUrl(filePathFromBytes("/m/caf\xE9 x.txt")), "file:///m/caf%E9%20x.txt");
    EXPECT_EQ(fileUrl("/m/Café.pdf"), "file:///m/Caf%C3%A9.pdf");
}
