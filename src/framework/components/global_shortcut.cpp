/*
 * Parses accelerator texts into modifiers plus an X keysym, grabs the matching keys on the X root
 * window and reports presses and releases to the page that asked. A register command parses its
 * whole list, sets up X11 on first use, then grabs and stores one Registration per shortcut. From
 * then on the GDK filter on the root window compares key events with that stored list and sends
 * matches through the owning window. The list, the display pointer and the lock variants live in
 * Impl, and release_all undoes the grabs and the filter together.
 */
#include "framework/components/global_shortcut.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlib's `Status` macro would shadow ours.
#undef Status

#include <algorithm>
#include <array>
#include <cctype>

#include "framework/args.h"
#include "framework/window.h"

namespace framework::components {

// ---------------------------------------------------------------- accelerators

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters: std::tolower is undefined for negative values, which a plain char can hold
  // in non-ASCII text.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Compares exactly, so the caller has to pass the name in lower case.
std::optional<unsigned> modifier_named(const std::string& name) {
  struct Entry {
    const char* name;
    unsigned modifier;
  };
  // On Linux the "command or control" spellings mean Ctrl.
  static constexpr Entry kModifiers[] = {
      {"shift", Accelerator::Shift},           {"ctrl", Accelerator::Ctrl},
      {"control", Accelerator::Ctrl},          {"cmdorctrl", Accelerator::Ctrl},
      {"commandorcontrol", Accelerator::Ctrl}, {"commandorctrl", Accelerator::Ctrl},
      {"cmdorcontrol", Accelerator::Ctrl},     {"alt", Accelerator::Alt},
      {"option", Accelerator::Alt},            {"super", Accelerator::Super},
      {"meta", Accelerator::Super},            {"cmd", Accelerator::Super},
      {"command", Accelerator::Super},
  };
  for (const auto& e : kModifiers)
    if (name == e.name) return e.modifier;
  return std::nullopt;
}

// Tries single characters first, then the name table, then the numbered and lettered patterns.
// Letters and digits need no table because their X keysyms equal their ASCII codes, so "A" is
// lowered to 'a' and returned as 0x61.
std::optional<unsigned long> key_named(std::string_view token) {
  const std::string name = lower(token);
  if (name.size() == 1) {
    const char c = name[0];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return static_cast<unsigned long>(c);  // XK_a.., XK_0..
    // '+' has no entry here because parse_accelerator splits on it; that key has to be written as
    // "plus".
    static constexpr std::pair<char, unsigned long> kPunctuation[] = {
        {'`', XK_grave},        {'-', XK_minus},     {'=', XK_equal},      {'[', XK_bracketleft},
        {']', XK_bracketright}, {'\\', XK_backslash}, {';', XK_semicolon}, {'\'', XK_apostrophe},
        {',', XK_comma},        {'.', XK_period},    {'/', XK_slash},
    };
    for (auto [ch, sym] : kPunctuation)
      if (c == ch) return sym;
  }
  static constexpr std::pair<const char*, unsigned long> kNames[] = {
      {"space", XK_space},         {"backquote", XK_grave},       {"minus", XK_minus},
      {"equal", XK_equal},         {"bracketleft", XK_bracketleft}, {"bracketright", XK_bracketright},
      {"backslash", XK_backslash}, {"semicolon", XK_semicolon},   {"quote", XK_apostrophe},
      {"comma", XK_comma},         {"period", XK_period},         {"slash", XK_slash},
      {"plus", XK_plus},           {"enter", XK_Return},          {"return", XK_Return},
      {"tab", XK_Tab},             {"escape", XK_Escape},         {"esc", XK_Escape},
      {"backspace", XK_BackSpace}, {"delete", XK_Delete},         {"del", XK_Delete},
      {"insert", XK_Insert},       {"home", XK_Home},             {"end", XK_End},
      {"pageup", XK_Page_Up},      {"pagedown", XK_Page_Down},    {"up", XK_Up},
      {"down", XK_Down},           {"left", XK_Left},             {"right", XK_Right},
      {"arrowup", XK_Up},          {"arrowdown", XK_Down},        {"arrowleft", XK_Left},
      {"arrowright", XK_Right},    {"printscreen", XK_Print},     {"pause", XK_Pause},
  };
  for (auto [n, sym] : kNames)
    if (name == n) return sym;
  // "F1".."F24", "KeyA".."KeyZ", "Digit0".."Digit9" (the page's KeyboardEvent.code names).
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // At most two characters follow the 'f' and all are digits, so std::stoi cannot throw. "F12"
  // gives 12 and XK_F1 + 11, while "F0" and "F25" fall through to no key.
  if ((name.size() == 2 || name.size() == 3) && name[0] == 'f' && std::all_of(name.begin() + 1, name.end(), digit)) {
    const int n = std::stoi(name.substr(1));
    if (n >= 1 && n <= 24) return XK_F1 + unsigned(n - 1);
  }
  if (name.size() == 4 && name.starts_with("key") && name[3] >= 'a' && name[3] <= 'z') return name[3];
  if (name.size() == 6 && name.starts_with("digit") && name[5] >= '0' && name[5] <= '9') return name[5];
  return std::nullopt;
}

}  // namespace

// Modifiers and the key may come in any order, and repeating a modifier changes nothing, but
// exactly one part must name a key.
Result<Accelerator> parse_accelerator(std::string_view text) {
  auto bad = [&](const std::string& why) { return fail("Invalid shortcut \"" + std::string(text) + "\": " + why); };
  Accelerator acc;
  std::optional<std::string> key;
  std::size_t start = 0;
  // The <= lets a trailing '+' produce one last empty part. With "Ctrl+" the first round sets
  // start to 5, which equals the size, so the next round sees an empty part and rejects the text;
  // an empty text is refused the same way.
  while (start <= text.size()) {
    std::size_t end = text.find('+', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = trim(text.substr(start, end - start));
    start = end + 1;
    if (part.empty()) return bad("it has an empty part");
    if (auto m = modifier_named(lower(part))) {
      acc.modifiers |= *m;
      continue;
    }
    auto sym = key_named(part);
    if (!sym) return bad("unknown key \"" + std::string(part) + "\"");
    if (key) return bad("more than one key (\"" + *key + "\" and \"" + std::string(part) + "\")");
    key = std::string(part);
    acc.keysym = *sym;
  }
  if (!key) return bad("it names no key");
  return acc;
}

json to_json(const ShortcutEvent& e) {
  return json{{"shortcut", e.shortcut},
              {"id", e.id},
              {"state", e.state == ShortcutEvent::State::Pressed ? "Pressed" : "Released"}};
}

// ---------------------------------------------------------------- X11 grabs

namespace {

// One granted shortcut. The accelerator is what register and unregister compare, while keycode and
// xmods are what the event filter compares.
struct Registration {
  // Kept as the page wrote it, since events echo this spelling back.
  std::string text;
  Accelerator accelerator;
  uint32_t id;
  // Looked up once at registration and used again for the ungrab, so both name the same physical
  // key.
  KeyCode keycode;
  unsigned xmods;
  std::string window;    // where the handler channel lives
  std::string document;  // and in which of its documents
  uint32_t channel;
  // True from the delivered press until its release; it suppresses repeats and tells the release
  // branch which shortcut is held.
  bool pressed = false;
};

// Applied to the event state before comparing, so lock bits drop out and one Registration matches
// all of its lock variants. With Ctrl held and Num Lock on Mod2, the state 4 | 16 = 20 is reduced
// to 4.
constexpr unsigned kRelevantMods = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Every bit produced here must also be in kRelevantMods, or the filter would strip it from the
// event and the shortcut would never match.
unsigned x_modifiers(unsigned m) {
  unsigned x = 0;
  if (m & Accelerator::Shift) x |= ShiftMask;
  if (m & Accelerator::Ctrl) x |= ControlMask;
  if (m & Accelerator::Alt) x |= Mod1Mask;
  if (m & Accelerator::Super) x |= Mod4Mask;
  return x;
}

// The modifier bit a lock key is mapped to on this server (Num Lock is
// usually Mod2, Scroll Lock often nothing).
unsigned modifier_mask_of(Display* dpy, KeySym sym) {
  const KeyCode code = XKeysymToKeycode(dpy, sym);
  // Zero means the key has no modifier bit; the lock variants built from it then collapse into
  // duplicates, which ensure_x11 skips.
  if (!code) return 0;
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (!map) return 0;
  unsigned mask = 0;
  // The map is eight rows of max_keypermod keycodes, one row per modifier bit. A key found in row
  // 4 gives 1 << 4 = 16, which is Mod2Mask.
  for (int mod = 0; mod < 8; ++mod)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[mod * map->max_keypermod + k] == code) mask |= 1u << mod;
  XFreeModifiermap(map);
  return mask;
}

}  // namespace

// A non-null dpy means that setup is complete and the filter is installed; ensure_x11 and
// release_all both rely on this.
struct GlobalShortcut::Impl {
  App* app = nullptr;
  GdkDisplay* gdk_display = nullptr;
  Display* dpy = nullptr;
  ::Window root = 0;
  GdkWindow* root_window = nullptr;  // owned by GDK
  std::vector<unsigned> lock_variants;
  std::vector<Registration> registrations;
  uint32_t next_id = 1;

  // Does nothing after on_exit, because release_all leaves dpy null.
  ~Impl() { release_all(); }

  // Ready to grab: an X11 display, detectable auto-repeat and our filter.
  Status ensure_x11(App& a) {
    if (dpy) return {};
    GdkDisplay* d = gdk_display_get_default();
    if (!d || !GDK_IS_X11_DISPLAY(d)) return fail(kNoGlobalGrab);
    app = &a;
    gdk_display = d;
    dpy = GDK_DISPLAY_XDISPLAY(d);
    root = DefaultRootWindow(dpy);
    // Without it a held key repeats as release/press pairs.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(dpy, True, &supported);
    const unsigned num = modifier_mask_of(dpy, XK_Num_Lock);
    const unsigned scroll = modifier_mask_of(dpy, XK_Scroll_Lock);
    // Up to eight combinations. With Num Lock on 16 and Scroll Lock unmapped, the distinct values
    // are 0, 16, 2 and 18, so each key is grabbed four times.
    for (unsigned caps_on : {0u, unsigned(LockMask)})
      for (unsigned num_on : {0u, num})
        for (unsigned scroll_on : {0u, scroll}) {
          const unsigned v = caps_on | num_on | scroll_on;
          if (std::find(lock_variants.begin(), lock_variants.end(), v) == lock_variants.end()) lock_variants.push_back(v);
        }
    root_window = gdk_screen_get_root_window(gdk_display_get_default_screen(d));
    // The filter holds a raw pointer to this object, so it has to be removed with the same
    // function and data before the object goes away.
    gdk_window_add_filter(root_window, filter, this);
    return {};
  }

  // Grabs every lock variant; all or nothing.
  Status grab(Registration& r) {
    // X reports a refused grab asynchronously, as an error event that would normally end the
    // program. The trap catches it, and popping the trap waits for the server, so the result
    // covers every grab in the loop.
    gdk_x11_display_error_trap_push(gdk_display);
    for (unsigned v : lock_variants) XGrabKey(dpy, r.keycode, r.xmods | v, root, False, GrabModeAsync, GrabModeAsync);
    const int error = gdk_x11_display_error_trap_pop(gdk_display);
    if (error == 0) return {};
    // Some variants may have been granted before one was refused, so all of them are released.
    ungrab(r);
    if (error == BadAccess) return fail("Failed to register shortcut \"" + r.text + "\": another application already uses it");
    return fail("Failed to register shortcut \"" + r.text + "\": X error " + std::to_string(error));
  }

  void ungrab(const Registration& r) {
    gdk_x11_display_error_trap_push(gdk_display);
    for (unsigned v : lock_variants) XUngrabKey(dpy, r.keycode, r.xmods | v, root);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
  }

  // Safe to call repeatedly. The ungrabs need dpy, so it is cleared last, and the flush sends the
  // buffered requests even if the program exits right afterwards.
  void release_all() {
    if (!dpy) return;
    for (const auto& r : registrations) ungrab(r);
    registrations.clear();
    XFlush(dpy);
    gdk_window_remove_filter(root_window, filter, this);
    dpy = nullptr;
  }

  // Compares parsed values, so "ctrl+a" and "Control+A" are the same shortcut. The pointer refers
  // into the vector and is invalid once registrations changes.
  Registration* find(const Accelerator& a) {
    for (auto& r : registrations)
      if (r.accelerator == a) return &r;
    return nullptr;
  }

  // The window is looked up by label for each event, as it may be gone by now; the event is then
  // dropped, though the caller has already updated the pressed state.
  void deliver(Registration& r, ShortcutEvent::State state) {
    Window* w = app->get_window(r.window);
    if (!w) return;
    w->run_callback(r.document, r.channel, dump(to_json(ShortcutEvent{r.text, r.id, state})));
  }

  // Returning GDK_FILTER_REMOVE keeps a matched key event from further GDK handling; all other
  // events pass on untouched.
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto* e = static_cast<XEvent*>(xevent);
    if (e->type != KeyPress && e->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const KeyCode code = KeyCode(e->xkey.keycode);
    if (e->type == KeyPress) {
      const unsigned mods = e->xkey.state & kRelevantMods;
      for (auto& r : self->registrations) {
        if (r.keycode != code || r.xmods != mods) continue;
        // Auto-repeat (detectable) sends further presses and no releases: one press only.
        if (!r.pressed) {
          r.pressed = true;
          self->deliver(r, ShortcutEvent::State::Pressed);
        }
        // Repeats of a held shortcut are swallowed here too, though nothing is delivered for them.
        return GDK_FILTER_REMOVE;
      }
      return GDK_FILTER_CONTINUE;
    }
    // The release may come after the modifiers were let go: match the held key alone.
    for (auto& r : self->registrations) {
      if (r.keycode != code || !r.pressed) continue;
      r.pressed = false;
      self->deliver(r, ShortcutEvent::State::Released);
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }
};

GlobalShortcut::GlobalShortcut() : impl_(std::make_unique<Impl>()) {}
// Defined here rather than in the header because unique_ptr needs the complete Impl to delete it.
GlobalShortcut::~GlobalShortcut() = default;

void GlobalShortcut::on_exit(App&) { impl_->release_all(); }

namespace {

// All or nothing: every text is parsed before any grab, and a later failure undoes the grabs this
// call already made. A shortcut listed twice in one call also fails, because the first copy is
// stored by the time the second is checked.
void register_shortcuts(GlobalShortcut::Impl& impl, App& app, Window& from, Invocation& call) {
  ArgReader args(call.args, "register");
  auto shortcuts = args.strings("shortcuts");
  if (!shortcuts) return call.reply.reject(shortcuts.error());
  auto channel = args.u32("handler");
  if (!channel) return call.reply.reject(channel.error());

  std::vector<std::pair<std::string, Accelerator>> parsed;
  for (const auto& text : *shortcuts) {
    auto acc = parse_accelerator(text);
    if (!acc) return call.reply.reject(acc.error());
    parsed.emplace_back(text, *acc);
  }
  if (auto ready = impl.ensure_x11(app); !ready) return call.reply.reject(ready.error());

  std::size_t added = 0;
  // This call's entries are the last ones in the vector. With five older entries and two added, it
  // ungrabs indexes 6 and 5 and shrinks the vector back to five.
  auto roll_back = [&] {
    for (std::size_t i = 0; i < added; ++i) impl.ungrab(impl.registrations[impl.registrations.size() - 1 - i]);
    impl.registrations.resize(impl.registrations.size() - added);
  };
  for (const auto& [text, acc] : parsed) {
    if (impl.find(acc)) {
      roll_back();
      return call.reply.reject("Shortcut \"" + text + "\" is already registered");
    }
    // The id stays 0 until the grab succeeds, so a refused shortcut uses up no id.
    Registration r{text, acc, 0, XKeysymToKeycode(impl.dpy, acc.keysym), x_modifiers(acc.modifiers), from.label(),
                   call.document, *channel};
    // Must come before the grab: keycode 0 is AnyKey to XGrabKey and would grab every key with
    // these modifiers.
    if (!r.keycode) {
      roll_back();
      return call.reply.reject("Failed to register shortcut \"" + text + "\": the keyboard has no such key");
    }
    if (auto grabbed = impl.grab(r); !grabbed) {
      roll_back();
      return call.reply.reject(grabbed.error());
    }
    r.id = impl.next_id++;
    impl.registrations.push_back(std::move(r));
    ++added;
  }
  XFlush(impl.dpy);
  call.reply.resolve(nullptr);
}

// Parses the whole list first, so one bad text releases nothing. Shortcuts that are not registered
// are skipped without an error.
void unregister_shortcuts(GlobalShortcut::Impl& impl, Invocation& call) {
  ArgReader args(call.args, "unregister");
  auto shortcuts = args.strings("shortcuts");
  if (!shortcuts) return call.reply.reject(shortcuts.error());
  std::vector<Accelerator> parsed;
  for (const auto& text : *shortcuts) {
    auto acc = parse_accelerator(text);
    if (!acc) return call.reply.reject(acc.error());
    parsed.push_back(*acc);
  }
  for (const auto& acc : parsed) {
    // The predicate also releases the grab, because the keycode and modifiers it needs are lost
    // once the entry is erased.
    std::erase_if(impl.registrations, [&](const Registration& r) {
      if (!(r.accelerator == acc)) return false;
      impl.ungrab(r);
      return true;
    });
  }
  // dpy is null if nothing was ever registered; the list is then empty and there is nothing to
  // flush.
  if (impl.dpy) XFlush(impl.dpy);
  call.reply.resolve(nullptr);
}

// Answers from this program's own list, so a key held by another application still gives false.
void is_registered(GlobalShortcut::Impl& impl, Invocation& call) {
  ArgReader args(call.args, "is_registered");
  auto text = args.string("shortcut");
  if (!text) return call.reply.reject(text.error());
  auto acc = parse_accelerator(*text);
  if (!acc) return call.reply.reject(acc.error());
  call.reply.resolve(impl.find(*acc) != nullptr);
}

}  // namespace

// True means the command was recognised, even if its reply was a rejection; false leaves it
// unanswered.
bool GlobalShortcut::handle(App& app, Window& from, Invocation& call) {
  const std::string& cmd = call.command;
  if (cmd == "plugin:global-shortcut|register") register_shortcuts(*impl_, app, from, call);
  else if (cmd == "plugin:global-shortcut|unregister") unregister_shortcuts(*impl_, call);
  else if (cmd == "plugin:global-shortcut|is_registered") is_registered(*impl_, call);
  else return false;
  return true;
}

}  // namespace framework::components
