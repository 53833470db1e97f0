#include "framework/components/clipboard.h"

#include <gtk/gtk.h>

#include "framework/args.h"

namespace framework::components {

namespace {

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

void read_text(Invocation& call) {
  // The owner may be another process: ask asynchronously so the UI thread keeps running.
  gtk_clipboard_request_text(
      clipboard(),
      +[](GtkClipboard*, const char* text, gpointer data) {
        std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
        if (text) reply->resolve(std::string(text));
        else reply->reject("The clipboard is empty or holds no text");
      },
      new Reply(call.reply));
}

void write_text(Invocation& call) {
  ArgReader args(call.args, "write_text");
  auto text = args.string("text");
  if (!text) return call.reply.reject(text.error());
  // `label` names the entry for clipboard managers that show one; GTK has no place for it.
  if (auto label = args.optional_string("label"); !label) return call.reply.reject(label.error());
  gtk_clipboard_set_text(clipboard(), text->data(), int(text->size()));
  call.reply.resolve(nullptr);
}

}  // namespace

bool Clipboard::handle(App&, Window&, Invocation& call) {
  if (call.command == "plugin:clipboard-manager|read_text") {
    read_text(call);
    return true;
  }
  if (call.command == "plugin:clipboard-manager|write_text") {
    write_text(call);
    return true;
  }
  return false;
}

}  // namespace framework::components
