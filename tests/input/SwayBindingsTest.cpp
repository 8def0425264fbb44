/*
 * Checks both directions of the Sway bindings: the commands that are parsed into key events, and
 * the generated configuration, whose commands are fed back through the same parser. The second
 * test walks the text line by line and notes whether it is inside the mode block, so that bindings
 * can be counted separately there and outside.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "input/SwayBindings.h"

namespace talvo::testing {
namespace {

using Kind = BoundKeyEvent::Kind;

const KeyCode kKeyE = *keyCodeForCharacter(U'e');
const KeyCode kKey5 = *keyCodeForCharacter(U'5');

TEST(SwayBindingsTest, ReadsTalvosCommandsAndCallsAnythingElseForeign) {
    // The whole command has to match. An extra word, a missing or doubled letter, a capital or a
    // missing "nop" gives the default event, written {} here.
    const struct {
        std::string command;
        BoundKeyEvent expected;
    } cases[] = {
        {"nop talvo-press", {Kind::chordDown}},
        {"nop talvo-press shift", {Kind::chordDownShifted}},
        {"nop talvo-release", {Kind::chordUp}},
        {"nop talvo-shift-press", {Kind::shiftDown}},
        {"nop talvo-shift-release", {Kind::shiftUp}},
        {"nop talvo-key e", {Kind::letterDown, kKeyE}},
        {"nop talvo-key-release 5", {Kind::letterUp, kKey5}},
        {"nop talvo-escape", {Kind::escape}},
        // The user's own bindings, and ours garbled.
        {"exec foot", {}},
        {"nop", {}},
        {"nop talvo-press ctrl", {}},
        {"nop talvo-key", {}},
        {"nop talvo-key E", {}},
        {"nop talvo-key ee", {}},
        {"nop talvo-key-release", {}},
        {"nop talvo-release now", {}},
        {"nop talvo-presses", {}},
        {"talvo-press", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(swayBindingFromCommand(c.command), c.expected) << c.command;
    }
}

TEST(SwayBindingsTest, TheConfigurationBindsTheBoundLettersAndEscapeAloneOnlyInTheMode) {
    const std::string config = swayBindingsConfig({kKeyE, kKey5});
    std::istringstream lines(config);
    std::string line;
    int depth = 0;
    // A multiset, because the same command is bound to several key combinations and the counts
    // matter.
    std::multiset<std::pair<int, std::string>> commands;  // (inside the mode, command)
    while (std::getline(lines, line)) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line == "mode \"talvo\" {") {
            ++depth;
            continue;
        }
        if (line == "}") {
            --depth;
            continue;
        }
        const std::size_t nop = line.find("nop ");
        // Stops the test here, since substr() would throw if "nop " were not found.
        ASSERT_NE(nop, std::string::npos) << line;
        const std::string command = line.substr(nop);
        // Every command the configuration binds is one Talvo reads.
        EXPECT_NE(swayBindingFromCommand(command).kind, Kind::foreign) << line;
        commands.insert({depth, command});
    }
    EXPECT_EQ(depth, 0);
    // Sway uses just the active mode's bindings, so the chord and letters must be bound in both
    // places.
    for (const int inMode : {0, 1}) {
        EXPECT_EQ(commands.count({inMode, "nop talvo-press"}), 2U) << "both orders of the keys";
        EXPECT_EQ(commands.count({inMode, "nop talvo-release"}), 4U) << "with Shift or without";
        EXPECT_EQ(commands.count({inMode, "nop talvo-key e"}), 1U);
        EXPECT_EQ(commands.count({inMode, "nop talvo-key-release 5"}), 1U);
    }
    // Escape alone is the user's outside the mode.
    EXPECT_NE(config.find("\nbindsym Control+Alt+Escape nop talvo-escape\n"), std::string::npos);
    // The leading newline matches unindented lines only, which leaves out an indented binding
    // inside the mode.
    EXPECT_EQ(config.find("\nbindsym Escape"), std::string::npos);
    EXPECT_EQ(commands.count({1, "nop talvo-escape"}), 2U);
    // The space after the letter keeps longer key names beginning with "a" from matching.
    EXPECT_EQ(config.find("Control+Alt+a "), std::string::npos) << "an unbound letter";
    EXPECT_EQ(config.back(), '\n');
}

}  // namespace
}  // namespace talvo::testing
