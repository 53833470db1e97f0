// Accelerator texts of the page's shortcut table and their failures.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "framework/components/global_shortcut.h"

using framework::components::Accelerator;
using framework::components::parse_accelerator;

namespace {

// Feeds accelerator texts to parse_accelerator and checks both outcomes: a modifier mask with a
// keysym, or an error text. Two parameterised suites share the work, one over Parsed rows and one
// over Refused rows, so a new case is just another row. The parser's result tests true on success,
// so each suite asserts the outcome first and only then reads the value or the error.
struct Parsed {
  const char* text;
  unsigned modifiers;
  unsigned long keysym;
};

class Accelerators : public ::testing::TestWithParam<Parsed> {};

TEST_P(Accelerators, Parse) {
  auto acc = parse_accelerator(GetParam().text);
  ASSERT_TRUE(acc) << acc.error();
  EXPECT_EQ(*acc, (Accelerator{GetParam().modifiers, GetParam().keysym}));
}

constexpr unsigned S = Accelerator::Shift, C = Accelerator::Ctrl, A = Accelerator::Alt, W = Accelerator::Super;

// Case and blanks around "+" do not matter, and CmdOrCtrl counts as Ctrl. A letter gives the
// lower-case keysym even with Shift: "Ctrl+Shift+V" is C | S with XK_v, not XK_V.
INSTANTIATE_TEST_SUITE_P(Bridge, Accelerators,
                         ::testing::Values(Parsed{"Super+Alt+V", W | A, XK_v},
                                           Parsed{"Ctrl+Alt+Space", C | A, XK_space},
                                           Parsed{"Ctrl+Shift+V", C | S, XK_v},
                                           Parsed{"Ctrl+Alt+V", C | A, XK_v},
                                           Parsed{"Ctrl+`", C, XK_grave},
                                           Parsed{"control + ALT + space", C | A, XK_space},
                                           Parsed{"CmdOrCtrl+Shift+KeyK", C | S, XK_k},
                                           Parsed{"Alt+F12", A, XK_F12},
                                           Parsed{"Shift+Digit7", S, XK_7}));

struct Refused {
  const char* text;
  const char* error;
};

class BadAccelerators : public ::testing::TestWithParam<Refused> {};

TEST_P(BadAccelerators, AreRefusedWithTheirReason) {
  auto acc = parse_accelerator(GetParam().text);
  ASSERT_FALSE(acc);
  EXPECT_EQ(acc.error(), GetParam().error);
}

// Messages quote the input in its own spelling. "Ctrl++" splits into "Ctrl" and two empty parts,
// so "+" cannot stand for a key. The number in "F99999999999" is too large for 32 bits and must
// end as an unknown key, not wrap round to some function key.
INSTANTIATE_TEST_SUITE_P(
    Bridge, BadAccelerators,
    ::testing::Values(Refused{"", "Invalid shortcut \"\": it has an empty part"},
                      Refused{"Ctrl+Alt", "Invalid shortcut \"Ctrl+Alt\": it names no key"},
                      Refused{"Ctrl++", "Invalid shortcut \"Ctrl++\": it has an empty part"},
                      Refused{"Ctrl+Hyper", "Invalid shortcut \"Ctrl+Hyper\": unknown key \"Hyper\""},
                      Refused{"Ctrl+A+B", "Invalid shortcut \"Ctrl+A+B\": more than one key (\"A\" and \"B\")"},
                      Refused{"F99999999999", "Invalid shortcut \"F99999999999\": unknown key \"F99999999999\""}));

}  // namespace
