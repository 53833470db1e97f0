// The native records serialise exactly (keys, order, types) to the samples
// that the page's types are checked against.
#include <gtest/gtest.h>

#include "audio/audio.h"
#include "auth/auth.h"
#include "framework/components/global_shortcut.h"
#include "framework/window.h"
#include "lib/records.h"
#include "test_env.h"
#include "text_inject/linux/text_inject.h"

using framework::json;
using ShortcutState = framework::components::ShortcutEvent::State;

namespace {

// Builds native records from fixed values, turns them into JSON and compares them with the samples
// in records.json. A Case ties a name in that file to a function that returns one JSON value for
// each sample, in the same order. kCases holds the cases, and the Records suite runs one test for
// each. A changed field, key order or default therefore needs a matching change in the fixture.
struct Case {
  const char* record;
  std::vector<json> (*build)();
};

// The unqualified to_json call picks the overload from each record's own namespace. The expansion
// keeps the order of the arguments, which has to be the order of the samples.
template <class... T>
std::vector<json> all(const T&... records) {
  return {to_json(records)...};
}

// The lambdas capture nothing, which lets them convert to the plain function pointer in Case.
const Case kCases[] = {
    {"InjectionCapabilities",
     [] {
       text_inject::linux::InjectionCapabilities caps;
       // The only field set; the others go into the comparison with their default values.
       caps.saved_target_paste = true;
       return all(caps);
     }},
    {"AutomaticPastePreparation",
     [] {
       return all(AutomaticPastePreparation{true, "xdotool", std::nullopt},
                  AutomaticPastePreparation{false, "unavailable", "Automatic paste on X11 requires xdotool."});
     }},
    {"DeepLinkPayload",
     [] {
       return all(DeepLinkPayload{{"talvoro://auth/callback?code=c0de&state=st4te",
                                   "talvoro://auth/callback?error=access_denied"}});
     }},
    {"AuthStorageErrorPayload",
     [] {
       return all(AuthStorageErrorPayload{
           "Talvoro could not access the OS credential store: Cannot create an item in a locked collection"});
     }},
    {"AudioDeviceInfo",
     [] {
       // Each device has a different flag set, so mixing up is_default and is_selected would show.
       audio::AudioDeviceInfo mic, speech;
       mic.name = "Test mic";
       mic.is_default = true;
       speech.name = "Speech 16k";
       speech.is_selected = true;
       return all(mic, speech);
     }},
    {"User",
     [] {
       auth::User user;
       user.id = "u-1";
       user.email = "ada@example.com";
       user.name = "Ada";
       return all(user);
     }},
    {"AuthState",
     [] {
       auth::User user;
       user.id = "u-1";
       user.email = "ada@example.com";
       user.profile_image = "https://example.com/a.png";
       auth::AuthState signed_in;
       signed_in.user = user;
       signed_in.access_token = "access";
       signed_in.refresh_token = "refresh";
       signed_in.selected_style_id = "formal-email";
       // The default state stands beside the full one to fix how unset fields are written.
       return all(signed_in, auth::AuthState{});
     }},
    {"Monitor",
     [] {
       // The second position and size differ from the first by 48: y is 48 instead of 0, and the
       // height is 1600 - 48 = 1552. Swapped pairs would thus not match the sample.
       framework::Monitor m{"Xvfb", 2.0, {-2560, 0}, {2560, 1600}, {-2560, 48}, {2560, 1552}};
       return all(m);
     }},
    {"PhysicalPosition", [] { return all(framework::PhysicalPosition{-12, 640}); }},
    {"PhysicalSize", [] { return all(framework::PhysicalSize{840, 352}); }},
    {"ShortcutEvent",
     [] {
       using framework::components::ShortcutEvent;
       return all(ShortcutEvent{"Ctrl+Alt+Space", 1, ShortcutState::Pressed},
                  ShortcutEvent{"Ctrl+Alt+Space", 1, ShortcutState::Released});
     }},
};

class Records : public ::testing::TestWithParam<Case> {};

TEST_P(Records, SerialiseAsTheSharedSamples) {
  const json samples = bridge_test::fixture("records.json").at(GetParam().record);
  const auto built = GetParam().build();
  // Asserted before the loop, which uses one index for both lists; a sample without a built record
  // would otherwise go unnoticed.
  ASSERT_EQ(built.size(), samples.size());
  for (std::size_t i = 0; i < built.size(); ++i) {
    // ordered_json compares objects key by key in order, so this also checks the order.
    EXPECT_EQ(built[i], samples[i]) << framework::dump(built[i]) << "\n" << framework::dump(samples[i]);
  }
}

// The record name is also the test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Bridge, Records, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.record); });

}  // namespace
