/*
 * Talks to the desktop portal over a private session-bus connection served by one thread. Worker
 * owns that thread, its main context and the connection, and runs posted jobs one after another.
 * Link belongs inside those jobs: its blocking calls are asynchronous ones followed by wait(),
 * which keeps iterating the Worker's context so that replies, signals and timers still arrive.
 * watch_portal() has to succeed before request(), because portal signals are accepted only from
 * the owner it records. Shutdown and loss of the portal reach a running job as flags that wait()
 * checks on each turn.
 */
#include "text_inject/linux/portal_bus.h"

#include <pthread.h>

#include <csignal>
#include <random>

namespace text_inject::linux::portal {

namespace {

constexpr const char* kPortalLeft = "the portal service left the session bus";

// GDBus puts the remote error's name in front of its text, as in "GDBus.Error:org.example.Failed:
// no device"; stripping leaves "no device". The error is changed in place and must not be null.
std::string error_text(GError* error) {
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message;
}

// GDBus hands one callback's user data to a destroy-notify; the handler
// lives on the heap for as long as the subscription does.
using SignalHandler = std::function<void(const char* sender, GVariant* parameters)>;

// GDBus delivers the signal in the main context that is the thread default at this moment, so a
// subscription made off the worker thread would not be served by wait().
guint subscribe_raw(GDBusConnection* connection, const char* sender, const char* interface, const char* member,
                    const char* path, const char* arg0, SignalHandler handler) {
  return g_dbus_connection_signal_subscribe(
      connection, sender, interface, member, path, arg0, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const char* sender, const char*, const char*, const char*, GVariant* parameters,
          gpointer data) {
        // An exception must not unwind through GLib's C frames, which called this function.
        try {
          (*static_cast<SignalHandler*>(data))(sender, parameters);
        } catch (...) {
          // A malformed signal is as good as none.
        }
      },
      new SignalHandler(std::move(handler)), +[](gpointer data) { delete static_cast<SignalHandler*>(data); });
}

}  // namespace

// ---------------------------------------------------------------- Worker

Worker::Worker() : context_(g_main_context_new()), loop_(g_main_loop_new(context_.get(), FALSE)) {
  // Started in the body, when context_ and loop_ already exist, because run() uses both at once.
  thread_ = std::thread([this] { run(); });
}

// Blocks until the current job and everything still queued have returned. The flag is set first so
// that their waits end at once. It must not run on the worker thread, which would then be joining
// itself.
Worker::~Worker() {
  cancelled_ = true;
  // Quit from inside the loop: a quit that came before g_main_loop_run
  // started would be forgotten by it.
  attach_idle(
      +[](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_.get());
  // Rouses a wait() that is blocked in an iteration, so that it comes round to look at cancelled_.
  g_main_context_wakeup(context_.get());
  thread_.join();
}

void Worker::attach_idle(GSourceFunc fn, gpointer data) {
  // The context keeps the source until it has run; our reference goes at once.
  framework::GlibPtr<GSource, g_source_unref> source(g_idle_source_new());
  // There is no destroy-notify: `data` stays the caller's and must remain valid until the source
  // has run.
  g_source_set_callback(source.get(), fn, data, nullptr);
  g_source_attach(source.get(), context_.get());
}

void Worker::run() {
  // A transfer pipe whose reader went away must give EPIPE, never kill the
  // process, whatever the process's own SIGPIPE disposition is.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // The mask belongs to this thread, so the handling of the signal on threads that already exist
  // is untouched.
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  // GDBus picks the thread-default context for replies and signals. Without this they would go to
  // the global default context and the waits here would never see them.
  g_main_context_push_thread_default(context_.get());
  g_main_loop_run(loop_.get());
  drain(this);  // what was queued behind the last job fails fast: cancelled_ is set
  if (connection_) g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
  connection_.reset();
  // Runs whatever is still ready without blocking, so that cancelled calls can finish and handlers
  // of ended subscriptions are freed while this context is still being served.
  while (g_main_context_iteration(context_.get(), FALSE)) {
  }
  g_main_context_pop_thread_default(context_.get());
}

void Worker::post(std::function<void()> job) {
  {
    std::lock_guard lock(lock_);
    queue_.push_back(std::move(job));
  }
  // Attached after the job is in the queue, so the drain it triggers can find it. An earlier drain
  // may have taken the job already; this one then sees an empty queue and leaves.
  attach_idle(&Worker::drain, this);
}

gboolean Worker::drain(gpointer p) {
  auto* self = static_cast<Worker*>(p);
  // A job's waits iterate this context, which dispatches this source again
  // for jobs posted meanwhile: those wait their turn in the outer call.
  if (self->draining_) return G_SOURCE_REMOVE;
  // Needs no lock, as drain is entered on the worker thread only: from the context's sources and
  // once from run().
  self->draining_ = true;
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(self->lock_);
      if (self->queue_.empty()) break;
      // The job is taken out and the lock released before it runs, so that it may post further
      // jobs and other threads are not held up by a long one.
      job = std::move(self->queue_.front());
      self->queue_.pop_front();
    }
    job();
  }
  self->draining_ = false;
  return G_SOURCE_REMOVE;
}

// Opened on first use and then reused. A failed attempt leaves connection_ null, so the next call
// tries again.
framework::Result<GDBusConnection*> Worker::connection() {
  if (connection_) return connection_.get();
  framework::GErrorOut err;
  framework::GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, err.out()));
  if (!address) return framework::fail(err.message());
  // The message-bus flag makes GDBus say Hello to the bus, which assigns the unique name that
  // request_path() builds on.
  auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  framework::GErrorOut open_err;
  connection_ = framework::adopt(
      g_dbus_connection_new_for_address_sync(address.get(), flags, nullptr, nullptr, open_err.out()));
  if (!connection_) return framework::fail(error_text(open_err.get()));
  // With exit-on-close set, losing the session bus would end the whole process.
  g_dbus_connection_set_exit_on_close(connection_.get(), FALSE);
  return connection_.get();
}

// ---------------------------------------------------------------- Link

framework::Result<std::unique_ptr<Link>> Link::open(Worker& worker) {
  auto connection = worker.connection();
  if (!connection) return framework::fail(connection.error());
  return std::make_unique<Link>(worker, *connection);
}

// Both are borrowed: the connection stays the Worker's, so a Link must be gone before its Worker
// is.
Link::Link(Worker& worker, GDBusConnection* connection) : worker_(worker), connection_(connection) {}

framework::Status Link::watch_portal() {
  // Subscribed before the owner is asked for; in the other order a change between the two steps
  // would go unheard.
  owner_watch_ = Subscription(
      connection_, subscribe_raw(connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                 "/org/freedesktop/DBus", kBusName, [this](const char*, GVariant* parameters) {
                                   if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
                                   const char *name, *old_owner, *new_owner;
                                   g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
                                   // Only the loss of the recorded owner counts. With owner_
                                   // ":1.42", a change from ":1.42" to "" sets the flag, while one
                                   // from "" to ":1.50" does not. Once set, it ends each later
                                   // wait that is not already done.
                                   if (!owner_.empty() && owner_ == old_owner) gone_ = true;
                                 }));
  // Asking for the owner does not start the service: when nobody holds the name the bus answers
  // with an error, and the watch fails.
  auto reply = call("/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", kBusName),
                    "(s)");
  if (!reply) return framework::fail(reply.error());
  const char* owner = nullptr;
  g_variant_get(reply->body.get(), "(&s)", &owner);
  owner_ = owner;
  return {};
}

// Shared by the AsyncCall and the pending GDBus callback, since either may be finished first. An
// empty `done` means nobody wants the answer any more.
struct AsyncCall::State {
  framework::GObjectPtr<GCancellable> cancellable;
  std::function<void(framework::Result<Reply>)> done;
};

void AsyncCall::cancel() {
  if (!state_) return;
  // GDBus still runs its callback after a cancel. Emptying `done` first makes that callback return
  // without touching what the caller had captured, which may no longer exist.
  state_->done = nullptr;
  g_cancellable_cancel(state_->cancellable.get());
  state_.reset();
}

// Once an owner is known, calls go to that very connection, not to a successor that took over the
// name. Before that the well-known name is used, which also lets the bus start the service.
const char* Link::destination(const char* path) const {
  if (std::string_view(path) == "/org/freedesktop/DBus") return "org.freedesktop.DBus";
  return owner_.empty() ? kBusName : owner_.c_str();
}

AsyncCall Link::call_async(const char* path, const char* interface, const char* method, GVariant* parameters,
                           const char* reply_type, std::function<void(framework::Result<Reply>)> done) {
  auto state = std::make_shared<AsyncCall::State>();
  state->cancellable = framework::adopt(g_cancellable_new());
  state->done = std::move(done);
  // The -1 selects GDBus's default time limit, so a silent peer ends in an error. A null
  // reply_type accepts a body of any type.
  g_dbus_connection_call_with_unix_fd_list(
      connection_, destination(path), path, interface, method, parameters,
      reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, state->cancellable.get(),
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        // The holder keeps the state alive even when the callback ends the AsyncCall that owns it.
        std::unique_ptr<std::shared_ptr<AsyncCall::State>> holder(static_cast<std::shared_ptr<AsyncCall::State>*>(data));
        GUnixFDList* out_fds = nullptr;
        framework::GErrorOut error;
        VariantPtr body(g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &out_fds, result,
                                                                        error.out()));
        // A file handle in the body is only an index into this list, so the two travel together in
        // Reply.
        framework::GObjectPtr<GUnixFDList> fds(out_fds);
        // Moved out before it is called, so that a callback which cancels or destroys its own
        // AsyncCall does not destroy the function being executed.
        auto done = std::move((*holder)->done);
        if (!done) return;  // cancelled
        try {
          if (!body) {
            done(framework::fail(error ? error_text(error.get()) : std::string("no reply")));
            return;
          }
          done(Reply{std::move(body), std::move(fds)});
        } catch (...) {
          // The waiting side sees no answer and ends by its own limit.
        }
      },
      new std::shared_ptr<AsyncCall::State>(state));
  return AsyncCall(std::move(state));
}

framework::Result<Reply> Link::call(const char* path, const char* interface, const char* method, GVariant* parameters,
                                    const char* reply_type) {
  // Declared before `pending`, so it is destroyed after it: on an early return the call is
  // cancelled while the variable its callback writes to still exists.
  std::optional<framework::Result<Reply>> answer;
  AsyncCall pending = call_async(path, interface, method, parameters, reply_type,
                                 [&answer](framework::Result<Reply> r) { answer = std::move(r); });
  // The bus itself is not watched: its answers never depend on the portal.
  auto end = wait([&] { return answer.has_value(); });
  if (end != WaitEnd::Done) return framework::fail(describe(end));  // `pending` cancels the call
  return std::move(*answer);
}

framework::Result<uint32_t> Link::version(const char* interface) {
  auto reply = call(kObjectPath, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, "version"),
                    "(v)");
  if (!reply) return framework::fail(reply.error());
  // The value is wrapped twice: child 0 of the "(v)" tuple is the variant, and the number is
  // inside that.
  VariantPtr value(g_variant_get_child_value(reply->body.get(), 0));
  VariantPtr inner(g_variant_get_variant(value.get()));
  if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32))
    return framework::fail(std::string("the portal reported no version for ") + interface);
  return g_variant_get_uint32(inner.get());
}

// A portal request is answered in two steps: the call returns only the path of a request object,
// and the outcome follows as that object's Response signal. `parameters` has to pass the token on
// as the handle_token option, or the predicted path will not match.
RequestOutcome Link::request(const char* interface, const char* method,
                             const std::function<GVariant*(const std::string& handle_token)>& parameters) {
  struct Answer {
    bool arrived = false;
    uint32_t code = 2;
    VariantPtr results;
  } answer;
  // Serves both subscriptions, and the first well-formed answer wins. It refers to `answer`, which
  // is declared before them and therefore outlives them.
  auto on_response = [&answer](GVariant* p) {
    if (answer.arrived || !g_variant_is_of_type(p, G_VARIANT_TYPE("(ua{sv})"))) return;
    answer.arrived = true;
    GVariant* results = nullptr;
    g_variant_get(p, "(u@a{sv})", &answer.code, &results);
    answer.results.reset(results);
  };

  // Subscribed before the call: the portal may answer before its reply.
  const std::string token = fresh_token();
  const std::string expected = request_path(token);
  Subscription expected_sub = subscribe(kRequest, "Response", expected.c_str(), on_response);
  Subscription returned_sub;

  // A failed call or wait fills in only the error and leaves the kind at its initial value; just
  // an answered request sets Refused or Granted.
  RequestOutcome outcome;
  auto reply = call(kObjectPath, interface, method, parameters(token), "(o)");
  if (!reply) {
    outcome.error = reply.error();
    return outcome;
  }
  const char* handle = nullptr;
  g_variant_get(reply->body.get(), "(&o)", &handle);
  // Portals older than the predictable request path name their own object.
  if (expected != handle) returned_sub = subscribe(kRequest, "Response", handle, on_response);

  // No time limit, as the portal may be waiting for the user. Besides the answer, only the
  // portal's departure or the Worker's shutdown ends this.
  auto end = wait([&] { return answer.arrived; });
  if (end != WaitEnd::Done) {
    outcome.error = describe(end);
    return outcome;
  }
  if (answer.code != 0) {
    outcome.kind = RequestOutcome::Refused;
    outcome.error = answer.code == 1 ? "the request was cancelled"
                                     : "the portal ended the request (response " + std::to_string(answer.code) + ")";
    return outcome;
  }
  outcome.kind = RequestOutcome::Granted;
  outcome.results = std::move(answer.results);
  return outcome;
}

Subscription Link::subscribe(const char* interface, const char* member, const char* path,
                             std::function<void(GVariant* parameters)> handler) {
  // GDBus compares the sender with a unique name exactly: nothing but the
  // portal service's own connection can feed these handlers. Without a
  // watched owner there is nobody to listen to.
  if (owner_.empty()) return {};
  return Subscription(connection_, subscribe_raw(connection_, owner_.c_str(), interface, member, path, nullptr,
                                                 [h = std::move(handler)](const char*, GVariant* p) { h(p); }));
}

// Must run on the worker thread, and may nest, since the handlers it dispatches can wait too.
// `done` is tested before the first iteration, so a condition that already holds returns without
// dispatching anything. A limit becomes an unsigned number of milliseconds and must not be
// negative.
WaitEnd Link::wait(const std::function<bool()>& done, std::optional<std::chrono::milliseconds> limit) {
  GMainContext* context = worker_.context();
  bool timed_out = false;
  framework::SourcePtr timer;  // gone with this call: it knows `timed_out`
  if (limit) {
    timer.reset(g_timeout_source_new(guint(limit->count())));
    g_source_set_callback(
        timer.get(), +[](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &timed_out, nullptr);
    g_source_attach(timer.get(), context);
  }
  WaitEnd end;
  for (;;) {
    // Tested first, so an answer that arrived in the same iteration as a timeout or the portal's
    // departure still counts.
    if (done()) { end = WaitEnd::Done; break; }
    if (gone_) { end = WaitEnd::PortalGone; break; }
    if (worker_.cancelled()) { end = WaitEnd::Cancelled; break; }
    if (timed_out) { end = WaitEnd::TimedOut; break; }
    g_main_context_iteration(context, TRUE);
  }
  return end;
}

// The salt is drawn once per process and the counter is shared by all Links, giving for instance
// "zolan_7_1" and then "zolan_7_2". Letters, digits and underscores are all an object path element
// may contain.
std::string Link::fresh_token() {
  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}();
  return "zolan_" + std::to_string(salt) + "_" + std::to_string(++counter);
}

// Has to match the portal's own spelling exactly, or the early subscription hears nothing. Caller
// ":1.42" with token "zolan_7_1" gives kObjectPath followed by "/request/1_42/zolan_7_1".
std::string Link::request_path(const std::string& token) const {
  // ":1.42" becomes "1_42", as the portal spells its callers.
  std::string sender = g_dbus_connection_get_unique_name(connection_);
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(kObjectPath) + "/request/" + sender + "/" + token;
}

// Done is not a failure and yields an empty text.
std::string describe(WaitEnd end) {
  switch (end) {
    case WaitEnd::PortalGone: return kPortalLeft;
    case WaitEnd::TimedOut: return "no answer in time";
    case WaitEnd::Cancelled: return "the portal client is shutting down";
    case WaitEnd::Done: break;
  }
  return {};
}

}  // namespace text_inject::linux::portal
