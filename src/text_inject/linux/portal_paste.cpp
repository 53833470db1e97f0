#include "text_inject/linux/portal_paste.h"

#include <atomic>
#include <future>
#include <variant>

#include "text_inject/linux/portal_bus.h"
#include "text_inject/linux/portal_selection.h"

namespace text_inject::linux {

using portal::Link;
using portal::OfferedSelection;
using portal::RequestOutcome;
using portal::Subscription;
using framework::VariantPtr;
using portal::WaitEnd;

namespace {

constexpr uint32_t kKeyboard = 1;  // RemoteDesktop device-type mask
constexpr int32_t kControlL = 0xffe3;
constexpr int32_t kLetterV = 0x76;
constexpr uint32_t kPressed = 1;
constexpr uint32_t kReleased = 0;
constexpr const char* kBackend = "xdg-remote-desktop";

// A granted session; at most one per process.
struct PortalSession {
  uint32_t remote_desktop_version = 0;
  uint32_t clipboard_version = 0;
  std::string handle;  // the Session object's path
};

// Why a negotiation stopped. A refused SelectDevices or Start makes the
// portal close the session itself (xdg-desktop-portal's select_devices_done
// and start_done), so a Close of ours can only find nothing left to close.
struct NegotiationFailure {
  std::string message;
  bool closed_by_portal = false;
};
using NegotiationStatus = std::expected<void, NegotiationFailure>;

std::unexpected<NegotiationFailure> refused(std::string message) {
  return std::unexpected(NegotiationFailure{std::move(message), true});
}
std::unexpected<NegotiationFailure> failed(std::string message) {
  return std::unexpected(NegotiationFailure{std::move(message), false});
}

namespace state {
// No session is held: prepare_job negotiates from here, and paste_job refuses to run.
struct Idle {};
struct Ready {
  PortalSession session;
};
// A sticky result: later preparations and pastes return this message without contacting the
// portal, until shutdown_job goes back to Idle.
struct Failed {
  std::string message;
};
}  // namespace state
using PortalState = std::variant<state::Idle, state::Ready, state::Failed>;

// The builder is given the a{sv} type up front because an empty container has no entry to infer it
// from. The result is a floating reference, which the enclosing g_variant_new takes over.
GVariant* empty_options() {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  return g_variant_builder_end(&b);
}

GVariant* options_with_token(const std::string& token) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  return g_variant_builder_end(&b);
}

GVariant* offer_options() {
  GVariantBuilder types;
  g_variant_builder_init(&types, G_VARIANT_TYPE_STRING_ARRAY);
  for (const char* type : portal::kOfferedTypes) g_variant_builder_add(&types, "s", type);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "mime_types", g_variant_builder_end(&types));
  return g_variant_builder_end(&b);
}

// Yields nothing when the dictionary is null, the key is absent or its value has another type, so
// callers handle all three alike. A string is copied out before the variant is released.
template <class T>
std::optional<T> lookup(GVariant* dict, const char* key, const GVariantType* type) {
  if (!dict) return std::nullopt;
  VariantPtr value(g_variant_lookup_value(dict, key, type));
  if (!value) return std::nullopt;
  if constexpr (std::is_same_v<T, uint32_t>) return g_variant_get_uint32(value.get());
  else if constexpr (std::is_same_v<T, bool>) return bool(g_variant_get_boolean(value.get()));
  else return std::string(g_variant_get_string(value.get(), nullptr));
}

}  // namespace

struct PortalPaste::Impl {
  PortalTimings timings;
  PortalState state;  // worker thread only
  // The last paste's text, answered until another owner takes the clipboard;
  // only while the state is Ready. Worker thread only.
  std::unique_ptr<OfferedSelection> offer;
  // Declared last so that it is destroyed first: its destructor joins the thread while `state` and
  // `timings`, which running jobs use, still exist.
  portal::Worker worker;

  explicit Impl(PortalTimings t) : timings(t) {}
  // The offer talks over the worker's connection: it ends on the worker,
  // before the connection does.
  ~Impl() {
    worker.post([this] { offer.reset(); });
  }

  // Queues a job and returns a future for its result. The promise is held by shared_ptr because
  // std::function needs a copyable callable and a promise can only be moved. R must be
  // constructible from framework::fail, since a thrown std::exception is delivered as a failed
  // result instead of ending the worker thread.
  template <class R>
  std::future<R> post(std::function<R()> job) {
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    worker.post([promise, job = std::move(job)] {
      try {
        promise->set_value(job());
      } catch (const std::exception& e) {
        promise->set_value(framework::fail(std::string("portal client failure: ") + e.what()));
      }
    });
    return future;
  }

  // ---- worker thread ----

  framework::Result<std::string> prepare_job() {
    // An existing session is reused, so repeated preparations cost no bus traffic and raise no new
    // dialog.
    if (std::holds_alternative<state::Ready>(state)) return std::string(kBackend);
    if (auto* failed = std::get_if<state::Failed>(&state)) return framework::fail(failed->message);
    auto session = negotiate();
    if (!session) {
      // Remembering the failure keeps each later dictation from putting the same question to the
      // user again.
      state = state::Failed{session.error()};
      return framework::fail(session.error());
    }
    state = state::Ready{std::move(*session)};
    return std::string(kBackend);
  }

  framework::Result<PortalSession> negotiate() {
    auto opened = Link::open(worker);
    if (!opened) return framework::fail("Remote Desktop portal is unavailable: " + opened.error());
    Link& link = **opened;

    PortalSession session;
    // Reading the version first lets the bus start an activatable portal.
    auto rd_version = link.version(portal::kRemoteDesktop);
    if (!rd_version) return framework::fail("Remote Desktop portal is unavailable: " + rd_version.error());
    if (auto watched = link.watch_portal(); !watched)
      return framework::fail("Remote Desktop portal is unavailable: " + watched.error());
    session.remote_desktop_version = *rd_version;

    auto created = link.request(portal::kRemoteDesktop, "CreateSession", [&](const std::string& token) {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
      g_variant_builder_add(&b, "{sv}", "session_handle_token", g_variant_new_string(link.fresh_token().c_str()));
      return g_variant_new("(@a{sv})", g_variant_builder_end(&b));
    });
    if (created.kind != RequestOutcome::Granted) return framework::fail("CreateSession failed: " + created.error);
    auto handle = lookup<std::string>(created.results.get(), "session_handle", G_VARIANT_TYPE_STRING);
    if (!handle) handle = lookup<std::string>(created.results.get(), "session_handle", G_VARIANT_TYPE_OBJECT_PATH);
    if (!handle || !g_variant_is_object_path(handle->c_str()))
      return framework::fail("CreateSession failed: the portal answered without a session handle");
    session.handle = *handle;

    auto granted = complete_session(link, session);
    if (granted) return session;
    // Sent after a refusal too, for a portal that keeps such a session open.
    auto closed = link.call(session.handle.c_str(), portal::kSession, "Close", nullptr, "()");
    if (!closed && !granted.error().closed_by_portal)
      return framework::fail(granted.error().message + " Could not close the failed Remote Desktop portal session: " +
                             closed.error());
    return framework::fail(granted.error().message);
  }

  NegotiationStatus complete_session(Link& link, PortalSession& session) {
    const char* handle = session.handle.c_str();
    auto cb_version = link.version(portal::kClipboard);
    if (!cb_version) return failed("Clipboard portal is unavailable: " + cb_version.error());
    session.clipboard_version = *cb_version;

    if (auto r = link.call(portal::kObjectPath, portal::kClipboard, "RequestClipboard",
                           g_variant_new("(o@a{sv})", handle, empty_options()), "()");
        !r)
      return failed("RequestClipboard failed: " + r.error());

    auto devices = link.request(portal::kRemoteDesktop, "SelectDevices", [&](const std::string& token) {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
      g_variant_builder_add(&b, "{sv}", "types", g_variant_new_uint32(kKeyboard));
      return g_variant_new("(o@a{sv})", handle, g_variant_builder_end(&b));
    });
    if (devices.kind == RequestOutcome::CallFailed) return failed("SelectDevices failed: " + devices.error);
    if (devices.kind == RequestOutcome::Refused) return refused("Keyboard permission was not granted: " + devices.error);

    // The desktop's permission dialog answers this one: it lasts as long as the user takes.
    auto started = link.request(portal::kRemoteDesktop, "Start", [&](const std::string& token) {
      return g_variant_new("(os@a{sv})", handle, "", options_with_token(token));
    });
    if (started.kind == RequestOutcome::CallFailed) return failed("Remote Desktop permission failed: " + started.error);
    if (started.kind == RequestOutcome::Refused)
      return refused("Remote Desktop permission was declined: " + started.error);

    auto granted_devices = lookup<uint32_t>(started.results.get(), "devices", G_VARIANT_TYPE_UINT32).value_or(0);
    if (!(granted_devices & kKeyboard)) return failed("Ubuntu did not grant keyboard control for automatic paste.");
    if (!lookup<bool>(started.results.get(), "clipboard_enabled", G_VARIANT_TYPE_BOOLEAN).value_or(false))
      return failed("Ubuntu did not grant portal clipboard access for automatic paste.");
    return {};
  }

  // Opens its own Link, as each one serves a single job. The portal is watched before Close is
  // sent, so the call goes to the present owner and the wait ends if that owner leaves.
  framework::Status close_session(const PortalSession& session) {
    auto opened = Link::open(worker);
    if (!opened) return framework::fail("Could not close the Remote Desktop portal session: " + opened.error());
    Link& link = **opened;
    framework::Status closed = link.watch_portal();
    if (closed) {
      auto r = link.call(session.handle.c_str(), portal::kSession, "Close", nullptr, "()");
      if (!r) closed = framework::fail(r.error());
    }
    if (!closed) return framework::fail("Could not close the Remote Desktop portal session: " + closed.error());
    return {};
  }

  framework::Status paste_job(const std::string& text) {
    if (std::holds_alternative<state::Idle>(state))
      return framework::fail("Automatic paste was not prepared before dictation started.");
    if (auto* failed = std::get_if<state::Failed>(&state)) return framework::fail(failed->message);

    PortalSession session = std::get<state::Ready>(state).session;
    auto pasted = dispatch(session, text);
    if (pasted) return {};
    // Whatever went wrong, this session is not trusted again: the next
    // preparation negotiates a new one and the desktop asks anew.
    offer.reset();
    state = state::Idle{};
    if (auto closed = close_session(session); !closed) return framework::fail(pasted.error() + " " + closed.error());
    return pasted;
  }

  framework::Status dispatch(const PortalSession& session, const std::string& text) {
    const char* handle = session.handle.c_str();
    // The previous paste's text is answered no more: this offer replaces it.
    offer.reset();
    auto opened = Link::open(worker);
    if (!opened) return framework::fail("Could not monitor portal clipboard transfer: " + opened.error());
    if (auto watched = (*opened)->watch_portal(); !watched)
      return framework::fail("Could not monitor portal clipboard transfer: " + watched.error());

    // 1. Subscribed before the offer, so that a request the desktop sends at once is answered.
    auto fresh = std::make_unique<OfferedSelection>(std::move(*opened), session.handle, text, timings.transfer_write);
    OfferedSelection& selection = *fresh;
    Link& link = selection.link();

    // 2. The offer.
    if (auto r = link.call(portal::kObjectPath, portal::kClipboard, "SetSelection",
                           g_variant_new("(o@a{sv})", handle, offer_options()), "()");
        !r)
      return framework::fail("Could not prepare portal clipboard selection: " + r.error());

    // The portal answers SetSelection before the desktop has acted on it.
    // Once the desktop reports the text as the clipboard's, its own copy
    // (GNOME reads every new owner at once) has been asked for in the same
    // breath; one more round trip to the portal lets that request arrive
    // before Ctrl+V, so that it is never taken for the focused field's.
    if (link.wait([&] { return selection.owned(); }, timings.offer_confirmation) == WaitEnd::Done)
      (void)link.version(portal::kClipboard);

    // 3. The transfer.
    framework::Status transfer = transfer_text(link, selection, session);

    // The desktop drops requests still unanswered when the selection goes,
    // its own copy among them, and that copy is what keeps the text on the
    // clipboard afterwards.
    link.wait([&] { return selection.idle(); }, timings.transfer_write);

    // 4. The release, whatever became of the transfer. Without the mime_types
    // key: GNOME's compositor refuses an empty list ("No mime types in mime
    // types list") and unsets the selection only when the key is absent, and
    // the portal reports neither (it does not wait for its backend).
    framework::Status release;
    if (auto r = link.call(portal::kObjectPath, portal::kClipboard, "SetSelection",
                           g_variant_new("(o@a{sv})", handle, empty_options()), "()");
        !r)
      release = framework::fail("Could not release the portal clipboard selection: " + r.error());
    // Requests keep being answered until another owner takes over, should the
    // desktop leave the selection with this session after all.
    offer = std::move(fresh);

    if (!transfer && !release) return framework::fail(transfer.error() + " " + release.error());
    if (!transfer) return transfer;
    if (!release) return release;
    framework::out("[TextInject] Wayland paste event sent; clipboard transfer completed; insertion unverified");
    return {};
  }

  // Succeeds once a request that came after the first key of Ctrl+V, the
  // focused field's, has been answered with the text.
  framework::Status transfer_text(Link& link, OfferedSelection& selection, const PortalSession& session) {
    selection.start_counting();
    if (auto g = notify_fixed_paste_shortcut(link, session); !g)
      return framework::fail("Failed to send the fixed Ctrl+V portal gesture: " + g.error());

    constexpr const char* kClosed = "The portal clipboard session closed before paste completed.";
    auto end = link.wait([&] { return selection.counted_request_arrived(); }, timings.transfer_request);
    if (end == WaitEnd::TimedOut) return framework::fail("The focused field did not request the portal clipboard in time.");
    if (end != WaitEnd::Done) return framework::fail(kClosed);
    // The answer ends by itself: its write has a time limit, its calls the bus's.
    if (link.wait([&] { return selection.counted_outcome().has_value(); }) != WaitEnd::Done)
      return framework::fail(kClosed);
    return *selection.counted_outcome();
  }

  // By key symbol, not key code: GNOME's compositor presses whichever key of
  // the active layout bears the symbol, so Dvorak's v is found where a key
  // code would press the key that bears k there. A layout without a v (the
  // compositor drops the key, unreported) costs the paste instead.
  framework::Status notify_fixed_paste_shortcut(Link& link, const PortalSession& session) {
    auto key = [&](int32_t keysym, uint32_t key_state) -> framework::Status {
      auto r = link.call(portal::kObjectPath, portal::kRemoteDesktop, "NotifyKeyboardKeysym",
                         g_variant_new("(o@a{sv}iu)", session.handle.c_str(), empty_options(), keysym, key_state),
                         "()");
      if (!r) return framework::fail(r.error());
      return {};
    };
    framework::Status first = key(kControlL, kPressed);
    // Skipped when Ctrl did not go down; V alone would type a letter into the field.
    if (first) first = key(kLetterV, kPressed);
    // The releases go out whatever happened, so that no key stays held down.
    framework::Status v_up = key(kLetterV, kReleased);
    framework::Status ctrl_up = key(kControlL, kReleased);
    if (!first) return first;
    if (!v_up) return v_up;
    return ctrl_up;
  }

  void shutdown_job() {
    offer.reset();
    PortalState old = std::exchange(state, state::Idle{});
    auto* ready = std::get_if<state::Ready>(&old);
    if (!ready) return;
    if (auto closed = close_session(ready->session); !closed) framework::err("[TextInject] " + closed.error());
  }
};

PortalPaste::PortalPaste(PortalTimings timings) : impl_(std::make_unique<Impl>(timings)) {}
// Destroying Impl joins the worker thread, so this waits for queued jobs to finish.
PortalPaste::~PortalPaste() = default;

// Blocks the caller until the job is done, including the time the user takes over the permission
// dialog. It must not be called from the worker thread, which would then wait for itself.
framework::Result<std::string> PortalPaste::prepare() {
  return impl_->post<framework::Result<std::string>>([impl = impl_.get()] { return impl->prepare_job(); }).get();
}

// The text is moved into the job, which owns it for as long as it runs. Like prepare, this blocks
// until the result is in.
framework::Status PortalPaste::paste(std::string text) {
  return impl_->post<framework::Status>([impl = impl_.get(), text = std::move(text)] { return impl->paste_job(text); })
      .get();
}

// The closing job queues behind any job still running, so the wait is bounded by
// `timings.shutdown`. After a timeout the job may still run and use the Impl, so the object has to
// stay alive. The future comes from a promise, and dropping it does not block.
void PortalPaste::shutdown() {
  auto done = impl_->post<framework::Status>([impl = impl_.get()] {
    impl->shutdown_job();
    return framework::Status();
  });
  // A permission dialog left open, or a portal that never answers Close,
  // must not keep the process alive.
  if (done.wait_for(impl_->timings.shutdown) != std::future_status::ready)
    framework::err("[TextInject] The portal session did not close within " +
                   std::to_string(impl_->timings.shutdown.count()) + " ms; exiting without waiting");
}

namespace {
// A function-local static is initialised at first use, so it is ready whichever of the two
// functions below is called first. It is atomic because the pointer may be read while another
// thread is creating the instance.
std::atomic<PortalPaste*>& started_instance() {
  static std::atomic<PortalPaste*> instance{nullptr};
  return instance;
}
}  // namespace

// Creates the shared instance at first use; the static initialiser runs once even with concurrent
// callers. The object is never deleted, so process exit does not join the worker, and a job that
// outlasts shutdown still finds its Impl.
PortalPaste& portal_paste() {
  static PortalPaste* instance = [] {
    auto* p = new PortalPaste();
    started_instance() = p;
    return p;
  }();
  return *instance;
}

// Null until portal_paste() has created the instance; asking here does not start a worker thread.
PortalPaste* portal_paste_if_started() { return started_instance(); }

}  // namespace text_inject::linux
