/*
 * Runs one table of shortcut texts through parse_shortcut and compares the modifier bits and the
 * key code. Each row becomes a test of its own, so one wrong text does not hide the others.
 */
#include "core/desktop.h"

#include <gtest/gtest.h>

using tw::parse_shortcut;

// mods and key are compared only when ok is true; rows that must fail carry zeros there.
struct ParseCase {
  const char* text;
  bool ok;
  unsigned mods, key;
};

// Found by GoogleTest through the argument's type; a failing row is then shown by its text instead
// of as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << "'" << c.text << "'"; }

class ShortcutParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ShortcutParse, Table) {
  const auto& c = GetParam();
  auto r = parse_shortcut(c.text);
  // Must be an ASSERT: the lines below read the result, which is empty for a refused text.
  ASSERT_EQ(r.has_value(), c.ok) << "'" << c.text << "'";
  if (c.ok) {
    EXPECT_EQ(r->mods, c.mods) << c.text;
    EXPECT_EQ(r->key, c.key) << c.text;
  }
}

// Every accepted row has 0x4000 set, and the modifiers are added to it as bits: "Ctrl+Shift+F12"
// is 0x4000 + 2 + 4 = 0x4006. "Meta+Super" names the same bit twice and still gives 0x4008. Letter
// case makes no difference, and "Fn" adds no bit. In "Alt+ " the blank is itself the key, 0x20.
INSTANTIATE_TEST_SUITE_P(
    Texts, ShortcutParse,
    ::testing::Values(
        ParseCase{"Alt+Q", true, 0x4001, 0x51}, ParseCase{"alt+q", true, 0x4001, 0x51},
        ParseCase{"ALT+Q", true, 0x4001, 0x51}, ParseCase{"Alt+q", true, 0x4001, 0x51},
        ParseCase{"Ctrl+Shift+F12", true, 0x4006, 0x7B}, ParseCase{"Control+Win+A", true, 0x400A, 0x41},
        ParseCase{"Meta+Super+Z", true, 0x4008, 0x5A}, ParseCase{"Q", true, 0x4000, 0x51},
        ParseCase{"F9", true, 0x4000, 0x78}, ParseCase{"F10", true, 0x4000, 0x79},
        ParseCase{"Fn+Q", true, 0x4000, 0x51}, ParseCase{"Alt+ ", true, 0x4001, 0x20},
        ParseCase{"Alt+Space", true, 0x4001, 0x20}, ParseCase{"Alt+7", true, 0x4001, 0x37},
        ParseCase{"Alt+PageDown", true, 0x4001, 0x22}, ParseCase{"Alt+ins", true, 0x4001, 0x2D},
        ParseCase{"Alt+Delete", true, 0x4001, 0x2E}, ParseCase{"Alt+Esc", true, 0x4001, 0x1B},
        ParseCase{"Alt+Return", true, 0x4001, 0x0D}, ParseCase{"Alt+Tab", true, 0x4001, 0x09},
        ParseCase{"Alt+Backspace", true, 0x4001, 0x08}, ParseCase{"Alt+Left", true, 0x4001, 0x25},
        // Failures: blanks are not trimmed, unknown keys, empty key names.
        ParseCase{"Alt+ Q", false, 0, 0}, ParseCase{"Alt +Q", true, 0x4000, 0x51},
        ParseCase{"Alt+Й", false, 0, 0}, ParseCase{"Alt+F13", false, 0, 0},
        ParseCase{"Alt+,", false, 0, 0}, ParseCase{"", false, 0, 0}, ParseCase{"Alt+", false, 0, 0},
        ParseCase{"Alt+QQ", false, 0, 0}, ParseCase{"Alt+F0", false, 0, 0}));
