// The command bridge between the page and the native side, and the app's own
// URI scheme that serves the embedded page.
//
// Page to native: a WebKit script-message handler with reply. The page posts
// {cmd, doc, args} (doc: the shim's mark of its document); the answer is
// always an envelope {"ok":true,"value":...} or {"ok":false,"error":"text"},
// which the shim turns into a resolved value or a plain-string rejection.
// Native to page: window.__ZOLAN_IPC__.run(doc, id, json) called with the
// document's mark, the callback id and the JSON text as function arguments,
// never spliced into script text; only the named document runs the callback.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace framework {

class App;
class Window;

namespace bridge {

// The shim injected at document start into the top frame of every page.
extern const char* const kShimScript;

// Creates the web context (scheme, security, persistent website data) once
// per process and returns it.
WebKitWebContext* web_context(App& app);

// Wires the message handler and the page scripts into `view`'s content manager.
void attach(App& app, Window& window, WebKitWebView* view);

}  // namespace bridge
}  // namespace framework
