/*
 * Checks reading, writing and random creation of UUIDs. Parsing yields an empty result on bad
 * text, and writing gives upper case whatever case was read, so two spellings of one identifier
 * compare equal.
 */
#include <gtest/gtest.h>

#include "shared/Uuid.h"

namespace quorvel {
namespace {

TEST(Uuid, ReadsEitherCaseAndWritesUpperCase) {
    const auto id = Uuid::parse("0a1b2c3d-4e5f-6789-abcd-ef0123456789");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->string(), "0A1B2C3D-4E5F-6789-ABCD-EF0123456789");
    EXPECT_EQ(Uuid::parse("0A1B2C3D-4E5F-6789-ABCD-EF0123456789"), id);
}

TEST(Uuid, RefusesAnythingButTheHyphenatedForm) {
    // Several entries have the right length of 36 and fail only by content: an underscore for a
    // hyphen, the digit G, a leading space, or a hyphen one place early.
    for (const char* text : {"", "0A1B2C3D4E5F6789ABCDEF0123456789", "0A1B2C3D-4E5F-6789-ABCD-EF012345678",
                             "0A1B2C3D-4E5F-6789-ABCD-EF01234567890", "0A1B2C3D-4E5F-6789-ABCD_EF0123456789",
                             "0A1B2C3D-4E5F-6789-ABCD-EF012345678G", " 0A1B2C3D-4E5F-6789-ABCD-EF012345678",
                             "0A1B2C3-D4E5F-6789-ABCD-EF0123456789"}) {
        EXPECT_FALSE(Uuid::parse(text)) << text;
    }
}

TEST(Uuid, RandomIdentifiersAreVersion4AndDistinct) {
    const Uuid a = Uuid::random(), b = Uuid::random();
    EXPECT_NE(a, b);
    // Index 14 is the first digit of the third group (8 + 1 + 4 + 1), where the version is
    // written.
    EXPECT_EQ(a.string()[14], '4');
    EXPECT_EQ(Uuid::parse(a.string()), a);
}

}  // namespace
}  // namespace quorvel
