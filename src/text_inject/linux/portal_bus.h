// The bus side of the portal client: the worker thread with its own main
// context, loop and session-bus connection, and the link to
// org.freedesktop.portal.Desktop of a job or of an offered selection (calls
// awaited or answered to a callback, Request/Response, signal
// subscriptions that accept only the portal service as sender, and the
// watch that ends every wait when the service leaves the bus).
//
// Worker::post may be called from any thread; everything else runs on the
// worker thread only.
#pragma once

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "framework/core.h"

namespace text_inject::linux::portal {

inline constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
inline constexpr const char* kClipboard = "org.freedesktop.portal.Clipboard";
inline constexpr const char* kSession = "org.freedesktop.portal.Session";
inline constexpr const char* kRequest = "org.freedesktop.portal.Request";

using framework::VariantPtr;

class Worker {
 public:
  Worker();
  // Ends the wait in progress, runs what is queued to its (quick) end, joins.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Jobs run one at a time, in posting order.
  void post(std::function<void()> job);

  // ---- worker thread ----
  GMainContext* context() const { return context_.get(); }
  bool cancelled() const { return cancelled_; }
  // The worker's own session-bus connection, opened at first use.
  framework::Result<GDBusConnection*> connection();

 private:
  void run();
  static gboolean drain(gpointer self);
  // Runs `fn` once from the worker's loop.
  void attach_idle(GSourceFunc fn, gpointer data);

  framework::MainContextPtr context_;
  framework::MainLoopPtr loop_;  // after the context, so that it goes first
  std::mutex lock_;
  std::deque<std::function<void()>> queue_;
  bool draining_ = false;
  std::atomic<bool> cancelled_{false};
  framework::GObjectPtr<GDBusConnection> connection_;
  std::thread thread_;
};

// A signal subscription that ends with the object.
class Subscription {
 public:
  Subscription() = default;
  Subscription(GDBusConnection* connection, guint id) : connection_(connection), id_(id) {}
  Subscription(Subscription&& o) noexcept : connection_(o.connection_), id_(std::exchange(o.id_, 0)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      reset();
      connection_ = o.connection_;
      id_ = std::exchange(o.id_, 0);
    }
    return *this;
  }
  ~Subscription() { reset(); }
  void reset() {
    if (id_) g_dbus_connection_signal_unsubscribe(connection_, std::exchange(id_, 0));
  }

 private:
  GDBusConnection* connection_ = nullptr;
  guint id_ = 0;
};

enum class WaitEnd { Done, PortalGone, TimedOut, Cancelled };

struct Reply {
  VariantPtr body;
  framework::GObjectPtr<GUnixFDList> fds;
};

// A method call in flight whose answer goes to a callback on the worker's
// context. Ending the object cancels the call: the callback never runs after.
class AsyncCall {
 public:
  AsyncCall() = default;
  AsyncCall(AsyncCall&&) noexcept = default;
  AsyncCall& operator=(AsyncCall&& o) noexcept {
    if (this != &o) {
      cancel();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~AsyncCall() { cancel(); }
  void cancel();

  struct State;

 private:
  friend class Link;
  explicit AsyncCall(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// How a method answering through a Request object ended.
struct RequestOutcome {
  enum Kind { Granted, CallFailed, Refused } kind = CallFailed;
  std::string error;    // CallFailed, Refused
  VariantPtr results;   // Granted: the a{sv} of the Response
};

// One job's conversation with the portal service.
class Link {
 public:
  // Fails with the bus's text when no session-bus connection can be opened.
  static framework::Result<std::unique_ptr<Link>> open(Worker& worker);
  Link(Worker& worker, GDBusConnection* connection);

  // Subscribes to the portal name's owner changes and learns its current
  // owner; from then on only that connection is accepted as a sender, and
  // its leaving ends every wait.
  framework::Status watch_portal();
  bool portal_gone() const { return gone_; }

  // A method call, awaited. Before watch_portal() it goes to the well-known
  // name (which may start the service); after it, to the watched owner.
  framework::Result<Reply> call(const char* path, const char* interface, const char* method, GVariant* parameters,
                                const char* reply_type);
  // The same call, answered to `done` from the worker's loop; nothing waits.
  AsyncCall call_async(const char* path, const char* interface, const char* method, GVariant* parameters,
                       const char* reply_type, std::function<void(framework::Result<Reply>)> done);
  // The "version" property of a portal interface.
  framework::Result<uint32_t> version(const char* interface);
  // A method whose answer comes as the Response of a Request object.
  // `parameters` gets the fresh handle token to put in the options.
  RequestOutcome request(const char* interface, const char* method,
                         const std::function<GVariant*(const std::string& handle_token)>& parameters);

  // A signal of the watched owner on the portal object (or `path`).
  Subscription subscribe(const char* interface, const char* member, const char* path,
                         std::function<void(GVariant* parameters)> handler);

  // Runs the worker's context until `done` holds, the portal leaves, the
  // time limit passes or the worker is cancelled.
  WaitEnd wait(const std::function<bool()>& done, std::optional<std::chrono::milliseconds> limit = std::nullopt);

  std::string fresh_token();

 private:
  std::string request_path(const std::string& token) const;
  const char* destination(const char* path) const;

  Worker& worker_;
  GDBusConnection* connection_;
  std::string owner_;
  bool gone_ = false;
  Subscription owner_watch_;
};

// The text of a wait that did not end with its answer.
std::string describe(WaitEnd end);

}  // namespace text_inject::linux::portal
