/*
 * Checks small value types and conversions one by one: durations and timestamps, UUID text, key
 * codes, Expected and the HUD flavor. The tests share no state and need no queue.
 */
#include <gtest/gtest.h>

#include <set>

#include "input/KeyCodes.h"
#include "runtime/Clock.h"
#include "runtime/Error.h"
#include "runtime/Uuid.h"
#include "ui/HUDFlavor.h"

namespace talvo {
namespace {

TEST(TimeTest, DurationsAreMillisecondsTruncatedTowardZero) {
    struct Case {
        double earlier;
        double later;
        long expected;
    };
    // The results are cut toward zero, not rounded: 12.9 ms gives 12, and -0.9 ms gives 0 where
    // rounding down would give -1.
    for (const Case& c : {Case{10.0, 10.0, 0}, Case{10.0, 10.0009, 0}, Case{10.0, 11.5, 1500},
                          Case{10.0, 10.0129, 12}, Case{10.0, 9.9991, 0}, Case{10.0, 9.5, -500}}) {
        EXPECT_EQ(durationMs(c.earlier, c.later), c.expected) << c.earlier << " → " << c.later;
    }
}

TEST(TimeTest, TimestampsAreISO8601InUTCToTheSecond) {
    EXPECT_EQ(iso8601UTC(0), "1970-01-01T00:00:00Z");
    // The fraction .987 is dropped and does not round up to the next second.
    EXPECT_EQ(iso8601UTC(1797198600.987), "2026-12-13T21:50:00Z");
}

TEST(UuidTest, ParsesEitherCaseAndWritesUpperCase) {
    const auto uuid = Uuid::parse("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->string(), "3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    EXPECT_EQ(Uuid::parse(uuid->string()), uuid);
    // In order: empty, one digit short, an x where the first hyphen belongs, and a g, which is not
    // a hex digit.
    for (const char* bad :
         {"", "3f2504e0-4f89-41d3-9a0c-0305e82c330", "3f2504e0x4f89-41d3-9a0c-0305e82c3301",
          "3g2504e0-4f89-41d3-9a0c-0305e82c3301"}) {
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    }
    const Uuid random = Uuid::random();
    // Eight digits, a hyphen, four digits and another hyphen come first, so index 14 is the
    // version digit, 4 for a random UUID.
    EXPECT_EQ(random.string()[14], '4');
    EXPECT_NE(random, Uuid::random());
}

TEST(KeyCodesTest, OneTableOfLettersAndDigitsWithDistinctCodes) {
    std::set<KeyCode> codes;
    for (char32_t c : std::u32string(U"abcdefghijklmnopqrstuvwxyz0123456789")) {
        const auto code = keyCodeForCharacter(c);
        ASSERT_TRUE(code);
        // The set drops duplicates, so 26 letters and 10 digits leave 36 codes only if no two
        // characters share one.
        codes.insert(*code);
        EXPECT_EQ(characterForKeyCode(*code), c);
    }
    EXPECT_EQ(codes.size(), 36U);
    EXPECT_EQ(keyCodeForCharacter(U'a'), 0);
    EXPECT_EQ(keyCodeForCharacter(U'b'), 11);
    EXPECT_EQ(keyCodeForCharacter(U'0'), 29);
    // The lookup does not fold case: the caller has to pass the lower-case letter.
    EXPECT_FALSE(keyCodeForCharacter(U'A'));
    EXPECT_FALSE(keyCodeForCharacter(U'é'));
    EXPECT_FALSE(characterForKeyCode(kKeyCodeEscape));
}

TEST(ExpectedTest, HoldsAValueOrAnError) {
    Expected<int> good = 4;
    // The result of fail() names no value type, so it converts to the Expected being returned or
    // initialized.
    Expected<int> bad = fail("NSURLErrorDomain", -1001, "The request timed out.");
    EXPECT_TRUE(good.ok());
    EXPECT_EQ(*good, 4);
    EXPECT_FALSE(bad);
    EXPECT_EQ(bad.error().code, -1001);
}

TEST(HUDFlavorTest, ACommandNameWinsOverShift) {
    const DictationCommand email{Uuid::random(), "Email", "p", "e"};
    EXPECT_EQ(HUDFlavor::from(false, std::nullopt), HUDFlavor::plain());
    EXPECT_EQ(HUDFlavor::from(true, std::nullopt), HUDFlavor::toolUse());
    // With both a shift and a command given, the flavor carries the command's name and not
    // toolUse.
    EXPECT_EQ(HUDFlavor::from(true, email), HUDFlavor::custom("Email"));
}

}  // namespace
}  // namespace talvo
