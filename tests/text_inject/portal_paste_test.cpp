// The portal client against tests/fixtures/portal/fake_portal.py, a stand-in
// for org.freedesktop.portal.Desktop on the session's private bus that
// speaks the real interfaces, behaves as the portal in front of GNOME's
// compositor does (its own copy of every clipboard owner, a portal that
// answers before the desktop acts, sessions it closes itself), and records
// every call it receives.
#include <gtest/gtest.h>
#include <gio/gio.h>
#include <glib/gstdio.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "framework/core.h"
#include "text_inject/linux/portal_paste.h"
#include "text_inject/linux/text_inject.h"

using framework::json;
using text_inject::linux::PortalPaste;
using text_inject::linux::PortalTimings;
using namespace std::chrono_literals;

namespace {

// Runs the portal client against a scripted portal process, then checks both what the client
// returned and which calls the script logged. A JSON scenario picks how the script answers, and
// `FakePortal` starts it and blocks until it owns the bus name, so the fake has to exist before
// the client contacts the portal. The client then goes through `prepare()`, `paste()` and
// `shutdown()`, and the assertions read the log back from disk. The two parameterised suites
// differ in what a failure leaves behind: a failed negotiation stays failed for that client, while
// a failed paste drops the session but lets `prepare()` build a new one.
constexpr const char* kFake = ZOLAN_SOURCE_DIR "/tests/fixtures/portal/fake_portal.py";
constexpr const char* kNotPrepared = "Automatic paste was not prepared before dictation started.";
// X11 keysyms. 0x76 is the lower-case letter v, so the gesture needs no Shift.
constexpr int kControlL = 0xffe3, kV = 0x76;

// Quick limits so that the waits under test end in a fraction of a second.
PortalTimings quick() {
  PortalTimings t;
  t.offer_confirmation = 5s;  // the fake reports the owner at once; only a silent desktop waits it out
  t.transfer_request = 300ms;
  t.transfer_write = 300ms;
  t.shutdown = 500ms;
  return t;
}

class FakePortal {
 public:
  explicit FakePortal(const json& scenario) {
    char* dir = g_dir_make_tmp("zolan-portal-XXXXXX", nullptr);
    log_path_ = std::string(dir) + "/calls.jsonl";
    g_free(dir);
    std::string scenario_text = scenario.dump();
    // The whole scenario travels as one argument, with no shell between, so its quotes and spaces
    // need no escaping.
    const char* argv[] = {"/usr/bin/python3", kFake, scenario_text.c_str(), log_path_.c_str(), nullptr};
    GError* error = nullptr;
    proc_ = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
    if (!proc_) throw std::runtime_error(error->message);
    // "ready" once it owns the name (a predecessor may still be leaving the bus).
    auto* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(proc_));
    // Blocks without a time limit until the script prints a line or closes its output. If the
    // script dies early the result is null, which counts as not ready.
    char* line = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
    bool ready = line && std::string(line) == "ready";
    g_free(line);
    g_object_unref(lines);
    if (!ready) throw std::runtime_error("the fake portal did not start");
  }
  ~FakePortal() {
    // Waiting after the signal ensures that this process has ended before the next test starts its
    // own fake, which needs the same bus name.
    g_subprocess_send_signal(proc_, SIGTERM);
    g_subprocess_wait(proc_, nullptr, nullptr);
    g_object_unref(proc_);
    // The log goes first because `g_rmdir` removes a directory only when it is empty.
    g_remove(log_path_.c_str());
    g_rmdir(g_path_get_dirname(log_path_.c_str()));
  }

  std::vector<json> log() const {
    std::vector<json> entries;
    std::ifstream in(log_path_);
    for (std::string line; std::getline(in, line);) entries.push_back(json::parse(line));
    return entries;
  }
  std::vector<json> calls(const std::string& name) const {
    std::vector<json> found;
    for (auto& e : log())
      if (e.value("call", "") == name) found.push_back(e);
    return found;
  }
  std::vector<std::pair<int, int>> keysyms() const {
    std::vector<std::pair<int, int>> keys;
    for (auto& e : calls("NotifyKeyboardKeysym")) keys.emplace_back(e["args"][2].get<int>(), e["args"][3].get<int>());
    return keys;
  }
  std::vector<json> events(const std::string& name) const {
    std::vector<json> found;
    for (auto& e : log())
      if (e.value("event", "") == name) found.push_back(e);
    return found;
  }
  // The texts of one event kind, in order: "received" (the focused field), "stored" (the compositor's copy).
  std::vector<std::string> texts(const std::string& event) const {
    std::vector<std::string> out;
    for (auto& e : events(event)) out.push_back(e["data"]);
    return out;
  }
  // What the focused field read. Its entry is written when the pipe reaches
  // its end, which may be just after the paste returns.
  std::vector<std::string> received_eventually(std::size_t count) const {
    wait_for([&] { return texts("received").size() >= count; });
    return texts("received");
  }
  // The serials of the SelectionTransfer signals sent for one reader ("compositor", "app", "user").
  std::vector<uint32_t> serials(const std::string& reader) const {
    std::vector<uint32_t> out;
    for (auto& e : events("transfer"))
      if (e["reader"] == reader) out.push_back(e["serial"]);
    return out;
  }
  // The success flags of the SelectionWriteDone calls for `serial`.
  std::vector<bool> write_done(uint32_t serial) const {
    std::vector<bool> out;
    for (auto& c : calls("SelectionWriteDone"))
      if (c["args"][1] == serial) out.push_back(c["args"][2]);
    return out;
  }
  void wait_for(const std::function<bool()>& done) const {
    // A generous cap: only a fault makes a wait this long.
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(20ms);
  }

  // The user pastes in another application: what it got, or the fake's error.
  framework::Result<std::string> user_paste() const { return control("UserPaste", g_variant_new("(s)", "text/plain")); }
  // Another application takes the clipboard.
  void copy_elsewhere() const { ASSERT_TRUE(control("CopyElsewhere", nullptr)); }

 private:
  framework::Result<std::string> control(const char* method, GVariant* args) const {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return framework::fail(error->message);
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop", "/org/zolan/FakePortal",
                                                  "org.zolan.FakePortal.Desktop", method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
      std::string message = error->message;
      g_error_free(error);
      return framework::fail(message);
    }
    std::string text;
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(s)"))) {
      const char* got = nullptr;
      g_variant_get(reply, "(&s)", &got);
      text = got;
    }
    g_variant_unref(reply);
    return text;
  }

  std::string log_path_;
  GSubprocess* proc_ = nullptr;
};

// `pattern` is exact, or with a trailing "*" a prefix.
void expect_message(const std::string& actual, const std::string& pattern) {
  // "Clipboard portal is unavailable: *" compares just the part before the star, for messages that
  // end in text from the bus library. Any other pattern must match in full.
  if (pattern.ends_with("*")) EXPECT_TRUE(actual.starts_with(pattern.substr(0, pattern.size() - 1))) << actual;
  else EXPECT_EQ(actual, pattern);
}

// The mime_types option of each SetSelection, "absent" where it was left out.
std::vector<std::string> mime_types_of(const std::vector<json>& set_selection_calls) {
  std::vector<std::string> out;
  for (auto& c : set_selection_calls) {
    const json& options = c["args"][1];
    out.push_back(options.contains("mime_types") ? framework::dump(options["mime_types"]) : "absent");
  }
  return out;
}
constexpr const char* kOffer = R"(["text/plain;charset=utf-8","text/plain"])";

}  // namespace

TEST(PortalPaste, NegotiatesOnceThenPastesThroughTheClipboardAndClosesAtShutdown) {
  // Forged Response and SelectionTransfer signals from another connection
  // come before every real one; they must change nothing.
  FakePortal fake(json{{"spoof", true}});
  PortalPaste portal(quick());

  for (int i = 0; i < 2; ++i) {
    auto prepared = portal.prepare();
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(*prepared, "xdg-remote-desktop");
  }
  auto created = fake.calls("CreateSession");
  ASSERT_EQ(created.size(), 1u);
  const json& options = created[0]["args"][0];
  EXPECT_TRUE(options.contains("handle_token") && options.contains("session_handle_token"));
  EXPECT_NE(options["handle_token"], options["session_handle_token"]);
  const std::string session = created[0]["args"][0]["session_handle_token"];

  auto devices = fake.calls("SelectDevices");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["args"][1]["types"], 1);
  EXPECT_FALSE(devices[0]["args"][1].contains("persist_mode") || devices[0]["args"][1].contains("restore_token"));
  auto started = fake.calls("Start");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["args"][1], "");
  ASSERT_EQ(fake.calls("RequestClipboard").size(), 1u);
  EXPECT_EQ(fake.calls("RequestClipboard")[0]["args"][1], json::object());

  const std::string text = "h\u00e9llo w\u00f6rld\nzweite Zeile";
  testing::internal::CaptureStdout();
  auto pasted = portal.paste(text);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_EQ(out, "[TextInject] Wayland paste event sent; clipboard transfer completed; insertion unverified\n");
  // The compositor read its copy at the offer; the focused field's own read
  // after Ctrl+V was answered as well.
  EXPECT_EQ(fake.texts("stored"), std::vector<std::string>{text});
  EXPECT_EQ(fake.received_eventually(1), std::vector<std::string>{text});
  EXPECT_EQ(fake.keysyms(), (std::vector<std::pair<int, int>>{{kControlL, 1}, {kV, 1}, {kV, 0}, {kControlL, 0}}));
  // Released without the key, the form the compositor honours.
  EXPECT_EQ(mime_types_of(fake.calls("SetSelection")), (std::vector<std::string>{kOffer, "absent"}));
  auto app = fake.serials("app");
  ASSERT_EQ(app.size(), 1u);
  EXPECT_EQ(fake.write_done(app[0]), std::vector<bool>{true});
  for (auto& w : fake.calls("SelectionWrite")) EXPECT_NE(w["args"][1], 999);  // the forged serial

  // The session serves the next paste as it is.
  ASSERT_TRUE(portal.paste("second"));
  EXPECT_EQ(fake.received_eventually(2), (std::vector<std::string>{text, "second"}));
  EXPECT_EQ(fake.texts("stored"), (std::vector<std::string>{text, "second"}));
  EXPECT_EQ(fake.calls("CreateSession").size(), 1u);

  portal.shutdown();
  auto closes = fake.calls("Close");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_TRUE(std::string(closes[0]["session"]).ends_with("/" + session));
  // Shutdown left the state Idle.
  EXPECT_EQ(portal.paste("late").error(), kNotPrepared);
}

enum class ClosedBy { Nobody, Client, Portal };

struct NegotiationCase {
  const char* name;
  json scenario;
  std::string message;  // see expect_message
  ClosedBy closed;      // who ended the half-built session
};

class Negotiation : public testing::TestWithParam<NegotiationCase> {};

TEST_P(Negotiation, FailsFinallyWithItsReason) {
  const auto& c = GetParam();
  FakePortal fake(c.scenario);
  PortalPaste portal(quick());

  auto first = portal.prepare();
  ASSERT_FALSE(first);
  expect_message(first.error(), c.message);
  auto closed = fake.events("closed");
  EXPECT_EQ(closed.size(), c.closed == ClosedBy::Nobody ? 0u : 1u);
  if (!closed.empty()) EXPECT_EQ(closed[0]["by_portal"], c.closed == ClosedBy::Portal);
  if (c.closed == ClosedBy::Client) EXPECT_EQ(fake.calls("Close").size(), 1u);

  // Final for this process: the same reason at once, no traffic, and no paste.
  const auto traffic = fake.log().size();
  auto again = portal.prepare();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), first.error());
  EXPECT_EQ(portal.paste("text").error(), first.error());
  portal.shutdown();
  EXPECT_EQ(fake.log().size(), traffic);
}

INSTANTIATE_TEST_SUITE_P(
    Portal, Negotiation,
    testing::Values(
        // The portal closes a session whose Start or SelectDevices was refused:
        // the reason stops at the refusal.
        NegotiationCase{"DeclinedStart", {{"start", 1}}, "Remote Desktop permission was declined: the request was cancelled",
                        ClosedBy::Portal},
        NegotiationCase{"DevicesRefused", {{"select_devices", 2}},
                        "Keyboard permission was not granted: the portal ended the request (response 2)", ClosedBy::Portal},
        NegotiationCase{"KeyboardWithoutClipboard", {{"clipboard_enabled", false}},
                        "Ubuntu did not grant portal clipboard access for automatic paste.", ClosedBy::Client},
        // The portal answers RequestClipboard before its backend has failed it.
        NegotiationCase{"BackendFailsRequestClipboard", {{"backend_errors", {"RequestClipboard"}}},
                        "Ubuntu did not grant portal clipboard access for automatic paste.", ClosedBy::Client},
        NegotiationCase{"NoKeyboard", {{"devices", 2}}, "Ubuntu did not grant keyboard control for automatic paste.",
                        ClosedBy::Client},
        NegotiationCase{"SessionRefused", {{"create_session", 2}},
                        "CreateSession failed: the portal ended the request (response 2)", ClosedBy::Nobody},
        NegotiationCase{"NoClipboardPortal", {{"no_clipboard", true}}, "Clipboard portal is unavailable: *",
                        ClosedBy::Client},
        NegotiationCase{"CloseFailsToo", {{"clipboard_enabled", false}, {"close_error", true}},
                        "Ubuntu did not grant portal clipboard access for automatic paste. "
                        "Could not close the failed Remote Desktop portal session: close refused",
                        ClosedBy::Nobody},
        // Without the watch on the service's name this would wait for ever.
        NegotiationCase{"PortalLeavesDuringTheDialog",
                        {{"start", nullptr}, {"leave_after", {{"method", "Start"}, {"ms", 200}}}},
                        "Remote Desktop permission failed: the portal service left the session bus "
                        "Could not close the failed Remote Desktop portal session: *",
                        ClosedBy::Nobody}),
    [](const auto& info) { return std::string(info.param.name); });

// No fake is started, so nothing owns the portal's name on the private bus. The error has to
// mention that name and stay the same on a second try.
TEST(PortalPaste, NoPortalService) {
  PortalPaste portal(quick());
  auto first = portal.prepare();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("Remote Desktop portal is unavailable: ")) << first.error();
  EXPECT_NE(first.error().find("org.freedesktop.portal.Desktop"), std::string::npos) << first.error();
  EXPECT_EQ(portal.prepare().error(), first.error());
}

// A client that never prepared must refuse at once, and with no session to close its shutdown
// sends nothing either.
TEST(PortalPaste, PasteBeforePreparation) {
  FakePortal fake(json::object());
  PortalPaste portal(quick());
  EXPECT_EQ(portal.paste("text").error(), kNotPrepared);
  portal.shutdown();
  EXPECT_TRUE(fake.log().empty());
}

struct PasteCase {
  const char* name;
  json scenario;
  std::string text;
  std::string message;             // see expect_message
  std::optional<bool> write_done;  // the answer to the focused field's request, none when there was none
};

class FailedPaste : public testing::TestWithParam<PasteCase> {};

TEST_P(FailedPaste, ReleasesClosesAndLeavesTheStateIdle) {
  const auto& c = GetParam();
  FakePortal fake(c.scenario);
  PortalPaste portal(quick());
  ASSERT_TRUE(portal.prepare());

  auto pasted = portal.paste(c.text);
  ASSERT_FALSE(pasted);
  expect_message(pasted.error(), c.message);

  auto app = fake.serials("app");
  if (c.write_done) {
    ASSERT_EQ(app.size(), 1u);
    EXPECT_EQ(fake.write_done(app[0]), std::vector<bool>{*c.write_done});
  } else {
    EXPECT_TRUE(app.empty() || fake.write_done(app[0]).empty());
  }
  // Released whatever became of the transfer.
  EXPECT_EQ(mime_types_of(fake.calls("SetSelection")), (std::vector<std::string>{kOffer, "absent"}));
  EXPECT_EQ(fake.calls("Close").size(), 1u);

  // The session is gone: no paste until a new preparation, which asks again.
  EXPECT_EQ(portal.paste(c.text).error(), kNotPrepared);
  ASSERT_TRUE(portal.prepare());
  EXPECT_EQ(fake.calls("CreateSession").size(), 2u);
  EXPECT_EQ(fake.calls("Start").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Portal, FailedPaste,
    testing::Values(
        PasteCase{"Html", {{"transfer_mime", "text/html"}}, "text",
                  "The focused field requested an unsupported clipboard type: text/html", false},
        PasteCase{"CapitalPlain", {{"transfer_mime", "TEXT/PLAIN"}}, "text",
                  "The focused field requested an unsupported clipboard type: TEXT/PLAIN", false},
        // The compositor's own read of the offer is no paste.
        PasteCase{"NoRequest", {{"transfer_mime", nullptr}}, "text",
                  "The focused field did not request the portal clipboard in time.", std::nullopt},
        // The same when that read reaches us only after the offer's reply.
        PasteCase{"NoRequestFromALateDesktop", {{"transfer_mime", nullptr}, {"relay_ms", 100}}, "text",
                  "The focused field did not request the portal clipboard in time.", std::nullopt},
        // A layout without the letter v: the key is dropped, nobody pastes.
        PasteCase{"LayoutWithoutV", {{"layout_lacks", {kV}}}, "text",
                  "The focused field did not request the portal clipboard in time.", std::nullopt},
        PasteCase{"ReaderCloses", {{"reader", "close"}}, "text",
                  "Could not write the portal clipboard transfer: Broken pipe", false},
        // Far more than a pipe holds, for a reader that never reads.
        PasteCase{"ReaderNeverReads", {{"reader", "never"}}, std::string(1 << 20, 'x'),
                  "Could not write the portal clipboard transfer: the receiving application did not read the text "
                  "within 300 ms",
                  false},
        PasteCase{"ReleaseFails", {{"release_error", true}}, "text",
                  "Could not release the portal clipboard selection: release refused", true},
        PasteCase{"TransferAndReleaseFail", {{"transfer_mime", nullptr}, {"release_error", true}}, "text",
                  "The focused field did not request the portal clipboard in time. "
                  "Could not release the portal clipboard selection: release refused",
                  std::nullopt},
        PasteCase{"WriteDoneFails", {{"write_done_error", true}}, "text", "SelectionWriteDone failed: done refused",
                  true},
        PasteCase{"CloseFailsToo", {{"transfer_mime", nullptr}, {"close_error", true}}, "text",
                  "The focused field did not request the portal clipboard in time. "
                  "Could not close the Remote Desktop portal session: close refused",
                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// What the user's next paste elsewhere gets once the paste is over, on
// desktops that differ in what they do with the offer and its release.
struct AfterCase {
  const char* name;
  json scenario;
  std::optional<std::string> user_gets;  // none: the clipboard is empty
  std::optional<bool> by_session;        // whether the session answered it; none: either
  std::chrono::milliseconds confirmation = quick().offer_confirmation;
};

class AfterThePaste : public testing::TestWithParam<AfterCase> {};

TEST_P(AfterThePaste, TheUsersNextPasteGetsTheTextAtOnce) {
  const auto& c = GetParam();
  json scenario = c.scenario;
  scenario["transfer_timeout_ms"] = 5000;  // an unanswered request ends the user's paste empty
  FakePortal fake(scenario);
  PortalTimings timings = quick();
  timings.offer_confirmation = c.confirmation;
  PortalPaste portal(timings);
  ASSERT_TRUE(portal.prepare());
  auto pasted = portal.paste("dictated words");
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_EQ(fake.received_eventually(1), std::vector<std::string>{"dictated words"});

  auto got = fake.user_paste();
  if (c.user_gets) {
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, *c.user_gets);
  } else {
    EXPECT_FALSE(got);
  }
  if (c.by_session) EXPECT_EQ(fake.serials("user").size(), *c.by_session ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Portal, AfterThePaste,
    testing::Values(
        // GNOME: the release unsets the selection, its clipboard manager serves its copy.
        AfterCase{"ReleaseLeavesTheCompositorsCopy", json::object(), "dictated words", false},
        AfterCase{"DesktopActsLate", {{"relay_ms", 100}}, "dictated words", std::nullopt},
        AfterCase{"DesktopNeverReportsTheOwner", {{"silent_owner", true}}, "dictated words", false, 300ms},
        // A desktop that keeps the selection with the session: the session answers.
        AfterCase{"ReleaseIgnored", {{"release_ignored", true}}, "dictated words", true},
        // No manager keeps a copy: the released clipboard is empty, never stuck.
        AfterCase{"NoClipboardManager", {{"no_clipboard_manager", true}}, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortalPaste, AnswersUntilAnotherOwnerTakesOver) {
  FakePortal fake(json{{"release_ignored", true}, {"spoof", true}});
  PortalPaste portal(quick());
  ASSERT_TRUE(portal.prepare());
  ASSERT_TRUE(portal.paste("first"));
  EXPECT_EQ(fake.user_paste().value_or("(nothing)"), "first");
  EXPECT_EQ(fake.user_paste().value_or("(nothing)"), "first");

  fake.copy_elsewhere();
  EXPECT_EQ(fake.user_paste().value_or("(nothing)"), "copied in another application");
  EXPECT_EQ(fake.serials("user").size(), 2u);

  // The next paste offers its own text.
  ASSERT_TRUE(portal.paste("second"));
  EXPECT_EQ(fake.received_eventually(2), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(fake.user_paste().value_or("(nothing)"), "second");
}

TEST(PortalPaste, ShutdownDoesNotWaitForAnAnswerInFlight) {
  // The session still owns the selection and another application asks for
  // far more than a pipe holds, then never reads.
  FakePortal fake(json{{"release_ignored", true}, {"user_reader", "never"}});
  PortalTimings timings = quick();
  timings.transfer_write = 60s;
  timings.shutdown = 30s;  // waiting for the answer would show as this long a shutdown and its line
  PortalPaste portal(timings);
  ASSERT_TRUE(portal.prepare());
  ASSERT_TRUE(portal.paste(std::string(1 << 20, 'x')));
  ASSERT_TRUE(fake.user_paste());
  fake.wait_for([&] {
    auto user = fake.serials("user");
    if (user.empty()) return false;
    for (auto& w : fake.calls("SelectionWrite"))
      if (w["args"][1] == user[0]) return true;
    return false;
  });

  testing::internal::CaptureStderr();
  portal.shutdown();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(fake.calls("Close").size(), 1u);
}

TEST(PortalPaste, FailingControlPressSkipsVButReleasesBoth) {
  FakePortal fake(json{{"fail_keysyms", json::array({json::array({kControlL, 1})})}});
  PortalPaste portal(quick());
  ASSERT_TRUE(portal.prepare());
  auto pasted = portal.paste("text");
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error(), "Failed to send the fixed Ctrl+V portal gesture: keysym 0xffe3 refused");
  EXPECT_EQ(fake.keysyms(), (std::vector<std::pair<int, int>>{{kControlL, 1}, {kV, 0}, {kControlL, 0}}));
  EXPECT_EQ(mime_types_of(fake.calls("SetSelection")).back(), "absent");
  EXPECT_EQ(fake.calls("Close").size(), 1u);
}

TEST(PortalPaste, PortalLeavingDuringTheTransferWaitEndsThePaste) {
  // No transfer request ever comes, so 100 ms after the keystrokes begin the service leaves while
  // the client is still waiting for one.
  FakePortal fake(json{{"transfer_mime", nullptr}, {"leave_after", {{"method", "NotifyKeyboardKeysym"}, {"ms", 100}}}});
  PortalTimings timings = quick();
  timings.transfer_request = 20s;  // the service's leaving, not the time limit, must end the wait
  PortalPaste portal(timings);
  ASSERT_TRUE(portal.prepare());
  auto begin = std::chrono::steady_clock::now();
  auto pasted = portal.paste("text");
  // Five seconds is far below the 20 s limit, so finishing in time can only come from noticing the
  // departure.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  ASSERT_FALSE(pasted);
  EXPECT_TRUE(pasted.error().starts_with("The portal clipboard session closed before paste completed. "
                                         "Could not release the portal clipboard selection: "))
      << pasted.error();
  EXPECT_EQ(portal.paste("text").error(), kNotPrepared);
}

TEST(PortalPaste, ShutdownIsBoundedWhenCloseIsNeverAnswered) {
  FakePortal fake(json{{"close_never_answers", true}});
  PortalPaste portal(quick());
  ASSERT_TRUE(portal.prepare());
  testing::internal::CaptureStderr();
  auto begin = std::chrono::steady_clock::now();
  portal.shutdown();
  auto took = std::chrono::steady_clock::now() - begin;
  std::string err = testing::internal::GetCapturedStderr();
  // The lower bound shows that shutdown really waits for the answer, with 50 ms of slack under the
  // 500 ms limit. The upper bound leaves room for a slow machine.
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(fake.calls("Close").size(), 1u);
  EXPECT_EQ(err, "[TextInject] The portal session did not close within 500 ms; exiting without waiting\n");
}

TEST(PortalPaste, ShutdownIsBoundedWhileADialogIsOpen) {
  FakePortal fake(json{{"start", nullptr}});
  // The result and the thread live outside the block because the thread writes its result only
  // after the client's destructor has released it.
  std::optional<framework::Result<std::string>> prepared;
  std::thread preparing;
  {
    PortalPaste portal(quick());
    preparing = std::thread([&] { prepared = portal.prepare(); });
    while (fake.calls("Start").empty()) std::this_thread::sleep_for(10ms);
    // Start is in the log by now, so `prepare()` has reached the dialog and the shutdown is timed
    // against a pending request.
    auto begin = std::chrono::steady_clock::now();
    portal.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
    EXPECT_FALSE(prepared.has_value());  // still waiting for the user
  }  // destroying the client ends the wait
  // Joining first guarantees that the result has been written before it is read below.
  preparing.join();
  ASSERT_TRUE(prepared.has_value());
  EXPECT_FALSE(*prepared);
}
