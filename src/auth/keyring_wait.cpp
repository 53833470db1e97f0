#include "auth/keyring_wait.h"

#include <glib-unix.h>

#include <csignal>
#include <vector>

namespace auth::keyring_wait {

using framework::SourcePtr;

namespace {

// What the call hands back; left behind with a call that never ends.
struct Pending {
  framework::GObjectPtr<GAsyncResult> result;
};

SourcePtr attach(GSource* source, GMainContext* context, GSourceFunc callback, std::optional<Cut>* cut) {
  SourcePtr owned(source);
  g_source_set_callback(owned.get(), callback, cut, nullptr);
  g_source_attach(owned.get(), context);
  return owned;
}

}  // namespace

Outcome run(const Start& start) {
  framework::MainContextPtr context(g_main_context_new());
  g_main_context_push_thread_default(context.get());
  auto* pending = new Pending;
  start(
      +[](GObject*, GAsyncResult* result, gpointer data) {
        static_cast<Pending*>(data)->result.reset(G_ASYNC_RESULT(g_object_ref(result)));
      },
      pending);

  std::optional<Cut> cut;
  std::vector<SourcePtr> ends;
  ends.push_back(attach(
      g_timeout_source_new_seconds(guint(kBound.count())), context.get(),
      +[](gpointer data) -> gboolean {
        static_cast<std::optional<Cut>*>(data)->emplace(Cut::Bound);
        return G_SOURCE_REMOVE;
      },
      &cut));
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    ends.push_back(attach(
        g_unix_signal_source_new(sig), context.get(),
        +[](gpointer data) -> gboolean {
          static_cast<std::optional<Cut>*>(data)->emplace(Cut::Signal);
          return G_SOURCE_REMOVE;
        },
        &cut));
  while (!pending->result && !cut) g_main_context_iteration(context.get(), TRUE);
  ends.clear();

  Outcome outcome{nullptr, std::nullopt};
  if (pending->result) {
    outcome.result = std::move(pending->result);
    delete pending;
    // What the finished call still has queued here (libsecret's own
    // synchronous calls do the same).
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(context.get());
  } else {
    outcome.cut = cut;
    // Left behind: the call still refers to its context and to `pending`,
    // so both stay, never to be run again.
    g_main_context_pop_thread_default(context.get());
    (void)context.release();
  }
  return outcome;
}

}  // namespace auth::keyring_wait
