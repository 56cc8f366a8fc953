/*
 * Checks decodeStrict, which turns bytes into text in a named encoding and gives no value when any
 * byte is not allowed there or when the encoding name is unknown or null. The cases cover
 * malformed UTF-8, byte order marks, and the bytes that Windows-1250 leaves undefined, compared
 * with ISO-8859-2, which defines them.
 */
#include "StrictDecode.h"

#include <gtest/gtest.h>

namespace {

struct DecodeCase
{
    const char *name;
    const char *encoding;
    QByteArray bytes;
    // std::nullopt expects the whole conversion to fail. No partial text is ever returned.
    std::optional<QString> text;
};

class StrictDecode : public ::testing::TestWithParam<DecodeCase>
{
};

TEST_P(StrictDecode, ConvertsOrFails)
{
    EXPECT_EQ(platform::decodeStrict(GetParam().bytes, GetParam().encoding), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrictDecode,
    ::testing::Values(
        DecodeCase{"utf8", "UTF-8", QByteArray("Gr\xC3\xBC\xC3\x9F" "e \xE2\x98\x83"), QString::fromUtf8("Grüße ☃")},
        DecodeCase{"utf8_four_bytes", "UTF-8", QByteArray("\xF0\x9F\x98\x80"), QString::fromUtf8("\xF0\x9F\x98\x80")},
        DecodeCase{"utf8_cut_sequence", "UTF-8", QByteArray("a\xC3"), std::nullopt},
        DecodeCase{"utf8_lone_continuation", "UTF-8", QByteArray("a\x80" "b"), std::nullopt},
        DecodeCase{"utf8_overlong", "UTF-8", QByteArray("\xC0\xAF"), std::nullopt},
        DecodeCase{"utf8_surrogate", "UTF-8", QByteArray("\xED\xA0\x80"), std::nullopt},
        DecodeCase{"utf8_zero_byte_kept", "UTF-8", QByteArray("a\0b", 3), QString::fromUtf8("a\0b", 3)},
        DecodeCase{"empty", "UTF-8", QByteArray(), QStringLiteral("")},
        // A byte order mark at the start is dropped; elsewhere it is a character.
        DecodeCase{"utf8_byte_order_mark", "UTF-8", QByteArray("\xEF\xBB\xBFhi"), QStringLiteral("hi")},
        DecodeCase{"utf8_byte_order_mark_alone", "UTF-8", QByteArray("\xEF\xBB\xBF"), QStringLiteral("")},
        DecodeCase{"utf8_byte_order_mark_inside", "UTF-8", QByteArray("a\xEF\xBB\xBF"), QString::fromUtf8("a\xEF\xBB\xBF")},
        DecodeCase{"cp1250", "windows-1250", QByteArray("\x8A\x9A\xB9\xE8\x80"), QString::fromUtf8("Šš\xC4\x85\xC4\x8D€")},
        DecodeCase{"cp1250_undefined_81", "windows-1250", QByteArray("a\x81"), std::nullopt},
        DecodeCase{"cp1250_undefined_83", "windows-1250", QByteArray("\x83"), std::nullopt},
        DecodeCase{"cp1250_undefined_88", "windows-1250", QByteArray("\x88"), std::nullopt},
        DecodeCase{"cp1250_undefined_90", "windows-1250", QByteArray("\x90"), std::nullopt},
        DecodeCase{"cp1250_undefined_98", "windows-1250", QByteArray("\x98"), std::nullopt},
        // ISO 8859 holds the C1 controls, so they are no failure there.
        DecodeCase{"latin2_keeps_c1", "ISO-8859-2", QByteArray("\x81"), QString(QChar(0x81))},
        DecodeCase{"ascii", "US-ASCII", QByteArray("plain"), QStringLiteral("plain")},
        DecodeCase{"ascii_high_byte", "US-ASCII", QByteArray("\xE9"), std::nullopt},
        DecodeCase{"unknown_encoding", "no-such-encoding", QByteArray("x"), std::nullopt}),
    [](const ::testing::TestParamInfo<DecodeCase> &info) { return std::string(info.param.name); });

TEST(StrictDecodeNull, NoEncodingName)
{
    // A null encoding name is handled like an unknown one and gives no value.
    EXPECT_FALSE(platform::decodeStrict("x", nullptr));
}

} // namespace
