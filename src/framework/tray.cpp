#include "framework/tray.h"

#include <dlfcn.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "framework/app.h"
#include "framework/context.h"
#include "framework/indicator_watchdog.h"

namespace framework {

// ---------------------------------------------------------------- menu model

MenuItem MenuItem::item(std::string id, std::string label, bool enabled) {
  MenuItem m;
  m.id = std::move(id);
  m.label = std::move(label);
  m.enabled = enabled;
  return m;
}

// The counter is shared by the whole process, so separators in different menus do not share an id
// either.
MenuItem MenuItem::separator() {
  static std::atomic<unsigned> next{1};
  MenuItem m;
  m.kind = Kind::Separator;
  m.id = "separator-" + std::to_string(next++);
  return m;
}

MenuItem MenuItem::submenu(std::string id, std::string label, std::vector<MenuItem> items) {
  MenuItem m = item(std::move(id), std::move(label));
  m.kind = Kind::Submenu;
  m.items = std::move(items);
  return m;
}

namespace {

// Checks an item before its children, so a submenu's own id wins over the same id inside it.
const MenuItem* find_in(const std::vector<MenuItem>& items, std::string_view id) {
  for (const auto& item : items) {
    if (item.id == id) return &item;
    if (const MenuItem* found = find_in(item.items, id)) return found;
  }
  return nullptr;
}

}  // namespace

const MenuItem* Menu::find(std::string_view id) const { return find_in(items, id); }

namespace {

Status check_labels(const std::vector<MenuItem>& items) {
  for (const auto& item : items) {
    if (item.label.find('\0') != std::string::npos)
      return fail("cannot show the menu item " + item.id + ": its label holds a NUL character");
    if (auto s = check_labels(item.items); !s) return s;
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------- the indicator library

// The indicator library is optional at run time: desktops without a tray host
// still run the program, and the build does not tie the binary to one of the
// two library names. Only the few calls used here are looked up.
namespace appindicator_compat {

constexpr int kCategoryApplicationStatus = 0;  // APP_INDICATOR_CATEGORY_APPLICATION_STATUS
constexpr int kStatusActive = 1;               // APP_INDICATOR_STATUS_ACTIVE

struct Api {
  GObject* (*create)(const char* id, const char* icon_name, int category);
  void (*set_status)(GObject*, int status);
  void (*set_menu)(GObject*, GtkMenu* menu);
  void (*set_title)(GObject*, const char* title);
};

// The search runs once and its outcome, failure included, is kept for the life of the process;
// later calls return the same pointer or the same error. A library that loads but lacks one of the
// four calls is passed over for the next name.
Result<const Api*> load() {
  static const Result<Api> api = []() -> Result<Api> {
    std::string why;
    for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
      // Never closed: the library registers GObject types.
      void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (!lib) {
        why += std::string(why.empty() ? "" : "; ") + dlerror();
        continue;
      }
      Api a{};
      a.create = reinterpret_cast<decltype(a.create)>(dlsym(lib, "app_indicator_new"));
      a.set_status = reinterpret_cast<decltype(a.set_status)>(dlsym(lib, "app_indicator_set_status"));
      a.set_menu = reinterpret_cast<decltype(a.set_menu)>(dlsym(lib, "app_indicator_set_menu"));
      a.set_title = reinterpret_cast<decltype(a.set_title)>(dlsym(lib, "app_indicator_set_title"));
      if (a.create && a.set_status && a.set_menu && a.set_title) return a;
      why += std::string(why.empty() ? "" : "; ") + name + " lacks the app_indicator calls";
    }
    return fail("no app indicator library could be loaded (" + why + ")");
  }();
  if (!api) return fail(api.error());
  return &*api;
}

}  // namespace appindicator_compat

// ---------------------------------------------------------------- the icon file

namespace {

// The id becomes part of a file name. Allowing neither "/" nor "." keeps "<id>.png" a single name
// inside the icon directory.
bool valid_tray_id(std::string_view id) {
  if (id.empty()) return false;
  for (unsigned char c : id)
    if (!(g_ascii_isalnum(c) || c == '-' || c == '_')) return false;
  return true;
}

// $XDG_RUNTIME_DIR/<identifier>, ours alone (0700), so no other user can
// swap the image the indicator reads.
Result<std::string> private_runtime_dir(const App& app) {
  GCharPtr dir(g_build_filename(g_get_user_runtime_dir(), app.context().identifier.c_str(), nullptr));
  if (g_mkdir(dir.get(), 0700) != 0 && errno != EEXIST) {
    // Kept first, since building the message may change errno.
    const int e = errno;
    return fail("cannot create " + std::string(dir.get()) + ": " + g_strerror(e));
  }
  // An entry that already exists gets past the mkdir above, so it is checked here. lstat does not
  // follow a symbolic link, so a link is refused even when it points to a directory.
  struct stat st;
  if (lstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
    return fail(std::string(dir.get()) + " is not a directory of this user");
  // mkdir is subject to the umask and an existing directory may have other bits, so the mode is
  // set outright.
  if ((st.st_mode & 0777) != 0700 && chmod(dir.get(), 0700) != 0) {
    const int e = errno;
    return fail("cannot make " + std::string(dir.get()) + " private: " + g_strerror(e));
  }
  return std::string(dir.get());
}

Result<std::string> write_icon_png(const App& app, const std::string& id, const Image& image) {
  // The pixbuf below reads the caller's bytes by these dimensions without copying them, so the
  // sizes must agree exactly: 32 x 32 needs 4096 bytes. The cast keeps the product from wrapping
  // at 32 bits where size_t is wider.
  if (image.width == 0 || image.height == 0 || image.rgba.size() != std::size_t(image.width) * image.height * 4)
    return fail("the icon is not " + std::to_string(image.width) + " x " + std::to_string(image.height) + " RGBA pixels");
  auto dir = private_runtime_dir(app);
  if (!dir) return fail(dir.error());

  auto pixbuf = adopt(gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(image.width),
                                               int(image.height), int(image.width * 4), nullptr, nullptr));
  gchar* png = nullptr;
  gsize length = 0;
  GErrorOut error;
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &png, &length, "png", error.out(), nullptr))
    return fail("cannot encode the icon: " + error.message());
  GCharPtr owned(png);

  GCharPtr path(g_build_filename(dir->c_str(), (id + ".png").c_str(), nullptr));
  // Replaces the file as a whole, so a reader sees the old image or the new one, not a partial
  // write.
  if (!g_file_set_contents_full(path.get(), png, gssize(length), G_FILE_SET_CONTENTS_CONSISTENT, 0600, error.out()))
    return fail("cannot write the icon: " + error.message());
  return std::string(path.get());
}

}  // namespace

// ---------------------------------------------------------------- TrayIcon

namespace {

bool has_property(GObject* object, const char* name) {
  return g_object_class_find_property(G_OBJECT_GET_CLASS(object), name) != nullptr;
}

}  // namespace

struct TrayIcon::Impl {
  // What a chosen item needs once its callback runs; the icon may be gone by then.
  struct Shared {
    App* app;
    MenuEventHandler on_menu_event;
  };

  // A menu of ours: destroyed (which takes it from whoever shows it) and then released.
  struct MenuDeleter {
    void operator()(GtkWidget* m) const {
      gtk_widget_destroy(m);
      g_object_unref(m);
    }
  };
  using MenuPtr = std::unique_ptr<GtkWidget, MenuDeleter>;

  const appindicator_compat::Api* api = nullptr;
  // What every indicator of this icon is built with.
  std::string indicator_id;
  std::string icon_path;
  std::string title;
  MenuPtr menu;
  GObjectPtr<GObject> indicator;  // after the menu, so that it goes first: it shows the menu until then
  std::shared_ptr<Shared> shared;
  TrayIconEventHandler on_tray_icon_event;
  std::unique_ptr<indicator_watchdog::Watchdog> watchdog;  // last, so that it goes first: it rebuilds the indicator

  // The library may keep an indicator alive past us: our handler on it goes with us.
  ~Impl() {
    if (indicator) g_signal_handlers_disconnect_by_data(indicator.get(), this);
  }

  // Signal data of one plain menu item, freed when its handler is disconnected. The reference is
  // weak so that a leftover widget does not keep the handler alive after the icon.
  struct Choice {
    std::weak_ptr<Shared> shared;
    std::string id;
  };

  // The handler runs from an idle callback: replacing the menu from inside
  // the item's own "activate" (or dbusmenu's Event handling) would free the
  // widgets that are still being signalled.
  static void on_activate(GtkMenuItem*, gpointer data) {
    // A copy, since the item's own Choice dies with the widget, which may be replaced before the
    // idle callback runs.
    auto* pending = new Choice(*static_cast<Choice*>(data));
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer p) -> gboolean {
          auto* choice = static_cast<Choice*>(p);
          // The lock holds Shared for the whole call, so the handler stays alive even if it causes
          // the icon to be destroyed.
          if (auto shared = choice->shared.lock(); shared && shared->on_menu_event) {
            // An exception must not unwind through GLib's C frames.
            try {
              shared->on_menu_event(*shared->app, choice->id);
            } catch (const std::exception& e) {
              err(std::string("[Morvex] tray menu handler failed: ") + e.what());
            }
          }
          return G_SOURCE_REMOVE;
        },
        pending, +[](gpointer p) { delete static_cast<Choice*>(p); });
  }

  // Recurses for submenus and returns a floating reference: the parent item takes it for a
  // submenu, set_menu sinks it for the top level. Only plain items get a handler, so opening a
  // submenu reports no choice.
  GtkWidget* build(const std::vector<MenuItem>& items) {
    GtkWidget* shell = gtk_menu_new();
    for (const auto& item : items) {
      GtkWidget* w = nullptr;
      if (item.kind == MenuItem::Kind::Separator) {
        w = gtk_separator_menu_item_new();
      } else {
        w = gtk_menu_item_new_with_label(item.label.c_str());
        gtk_widget_set_sensitive(w, item.enabled);
        if (item.kind == MenuItem::Kind::Submenu) {
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), build(item.items));
        } else {
          g_signal_connect_data(w, "activate", G_CALLBACK(on_activate), new Choice{shared, item.id},
                                +[](gpointer p, GClosure*) { delete static_cast<Choice*>(p); }, GConnectFlags(0));
        }
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(shell), w);
    }
    // GTK 3 widgets start hidden, so without this the entries would not appear.
    gtk_widget_show_all(shell);
    return shell;
  }

  // Hands the indicator a menu of fresh widgets: a menu shown over dbusmenu
  // belongs to the one server that took it apart.
  void show_menu(const std::optional<Menu>& model) {
    // The indicator takes no null menu: "no menu" is an empty one.
    MenuPtr fresh(GTK_WIDGET(g_object_ref_sink(build(model ? model->items : std::vector<MenuItem>{}))));
    // The indicator drops its reference to the old menu itself; ours goes after.
    api->set_menu(indicator.get(), GTK_MENU(fresh.get()));
    menu = std::move(fresh);
  }

  // The indicator, built in place of the one before (if any), which goes first
  // so that its object paths on the bus are free for the new one.
  Status build_indicator(const std::optional<Menu>& model) {
    drop_indicator();
    indicator = adopt(
        api->create(indicator_id.c_str(), icon_path.c_str(), appindicator_compat::kCategoryApplicationStatus));
    if (!indicator) return fail("the app indicator could not be created");
    if (!title.empty()) api->set_title(indicator.get(), title.c_str());
    api->set_status(indicator.get(), appindicator_compat::kStatusActive);
    show_menu(model);
    g_signal_connect(indicator.get(), "connection-changed",
                     G_CALLBACK(+[](GObject*, gboolean connected, gpointer self) {
                       auto& dog = static_cast<Impl*>(self)->watchdog;
                       if (dog) dog->connection_changed(connected);
                     }),
                     this);
    return {};
  }

  // An indicator that lost the race is kept alive by the library itself (its
  // failed proxy call took a reference it never returns), still exported on
  // the bus, so dropping our reference would leave its paths taken: it is
  // disposed outright. Its dispose releases the menu server without
  // forgetting it, so the server goes first, or a later final release of the
  // indicator would release the server again.
  void drop_indicator() {
    if (indicator) {
      g_signal_handlers_disconnect_by_data(indicator.get(), this);
      if (has_property(indicator.get(), "dbus-menu-server"))
        g_object_set(indicator.get(), "dbus-menu-server", nullptr, nullptr);
      g_object_run_dispose(indicator.get());
    }
    indicator.reset();
    menu.reset();
  }

  bool connected() const {
    gboolean connected = FALSE;
    if (indicator) g_object_get(indicator.get(), "connected", &connected, nullptr);
    return connected;
  }
};

TrayIcon::TrayIcon(std::string id, std::unique_ptr<Impl> impl) : id_(std::move(id)), impl_(std::move(impl)) {}
TrayIcon::~TrayIcon() = default;
const std::string& TrayIcon::icon_path() const { return impl_->icon_path; }

Status TrayIcon::set_menu(std::optional<Menu> menu) {
  if (menu)
    if (auto s = check_labels(menu->items); !s) return s;
  impl_->show_menu(menu);
  menu_ = std::move(menu);
  return {};
}

Result<TrayIcon*> build_tray_icon(App& app, TrayIconOptions options) {
  if (!valid_tray_id(options.id)) return fail("invalid tray icon id: " + options.id);
  if (app.tray_by_id(options.id)) return fail("a tray icon with the id " + options.id + " already exists");
  if (options.menu)
    if (auto s = check_labels(options.menu->items); !s) return fail(s.error());
  auto api = appindicator_compat::load();
  if (!api) return fail(api.error());
  auto path = write_icon_png(app, options.id, options.icon);
  if (!path) return fail(path.error());

  auto impl = std::make_unique<TrayIcon::Impl>();
  impl->api = *api;
  impl->indicator_id = app.context().identifier + "-" + options.id;
  impl->icon_path = *path;
  impl->title = options.tooltip;
  impl->shared = std::make_shared<TrayIcon::Impl::Shared>(TrayIcon::Impl::Shared{&app, std::move(options.on_menu_event)});
  impl->on_tray_icon_event = std::move(options.on_tray_icon_event);
  if (auto s = impl->build_indicator(options.menu); !s) return fail(s.error());

  std::unique_ptr<TrayIcon> icon(new TrayIcon(options.id, std::move(impl)));
  icon->menu_ = std::move(options.menu);
  if (GDBusConnection* bus = app.session_bus(); bus && has_property(icon->impl_->indicator.get(), "connected")) {
    TrayIcon* self = icon.get();
    self->impl_->watchdog = std::make_unique<indicator_watchdog::Watchdog>(
        bus, indicator_watchdog::Hooks{
                 [self] { return self->impl_->connected(); },
                 [self] {
                   if (auto s = self->impl_->build_indicator(self->menu_); !s) err("[Tray] " + s.error());
                 },
             });
  }
  return app.keep_tray_icon(std::move(icon));
}

}  // namespace framework
