// x_grab_probe: another X client asks for the Ctrl+Alt+Space grab on the root
// window and prints "free" when it gets it (then lets it go) or "taken".
//
// The check runs under a server grab: no other client's request is handled
// between taking the key and letting it go, so a program registering the
// shortcut while a suite polls this probe never meets the probe's own grab.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>

namespace {
bool refused = false;
int on_error(Display*, XErrorEvent* e) {
  if (e->error_code == BadAccess) refused = true;
  return 0;
}
}  // namespace

int main() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 2;
  XSetErrorHandler(on_error);
  const KeyCode space = XKeysymToKeycode(dpy, XK_space);
  const unsigned mods = ControlMask | Mod1Mask;
  XGrabServer(dpy);
  XGrabKey(dpy, space, mods, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
  XUngrabKey(dpy, space, mods, DefaultRootWindow(dpy));  // only ever ours: never another client's grab
  XUngrabServer(dpy);
  XSync(dpy, False);
  std::puts(refused ? "taken" : "free");
  XCloseDisplay(dpy);
  return 0;
}
