/*
 * Answers requests for one offered text by writing it into the pipe the portal hands out for each.
 * A transfer signal leads to on_request, which creates an Answer; the reply to SelectionWrite
 * brings the descriptor to opened, pump writes without blocking, written reports the result
 * through SelectionWriteDone, and end drops the Answer. These steps run as callbacks on the
 * worker's loop, so several requests can be in progress together. The first counted request to end
 * or be turned away settles counted_outcome_.
 */
#include "text_inject/linux/portal_selection.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>

namespace text_inject::linux::portal {

namespace {

// Enough for the desktop's own copy and a few pastes at once; a flood past it
// goes unanswered and the desktop drops it after its own time limit.
constexpr std::size_t kMaxAnswers = 8;

// Exact string match: a type that differs in letter case or parameters counts as not offered.
bool offered(const std::string& mime_type) {
  for (const char* type : kOfferedTypes)
    if (mime_type == type) return true;
  return false;
}

}  // namespace

// Lives in answers_ until end() erases it, while its callbacks hold its bare address. Destroying
// it also cancels the call, whose callback therefore cannot reach a freed Answer.
struct OfferedSelection::Answer {
  OfferedSelection* owner = nullptr;
  uint32_t serial = 0;
  bool counted = false;
  AsyncCall call;  // SelectionWrite, then SelectionWriteDone
  int fd = -1;
  std::size_t written = 0;
  framework::SourcePtr ready;     // the pipe has room again
  framework::SourcePtr deadline;  // the reader took too long
  // List iterators stay valid while other answers come and go, so end() can erase this one
  // directly.
  std::list<std::unique_ptr<Answer>>::iterator self;

  ~Answer() { close_pipe(); }
  void close_pipe() {
    ready.reset();
    deadline.reset();
    if (fd >= 0) ::close(std::exchange(fd, -1));
  }
};

OfferedSelection::OfferedSelection(std::unique_ptr<Link> link, std::string session, std::string text,
                                   std::chrono::milliseconds write_limit)
    : link_(std::move(link)), session_(std::move(session)), text_(std::move(text)), write_limit_(write_limit) {
  transfers_ = link_->subscribe(kClipboard, "SelectionTransfer", kObjectPath, [this](GVariant* p) {
    // g_variant_get needs a matching type, so a signal of another shape is dropped first.
    if (!g_variant_is_of_type(p, G_VARIANT_TYPE("(osu)"))) return;
    const char *for_session, *mime_type;
    uint32_t serial;
    g_variant_get(p, "(&o&su)", &for_session, &mime_type, &serial);
    if (session_ == for_session) on_request(mime_type, serial);
  });
  owner_changes_ = link_->subscribe(kClipboard, "SelectionOwnerChanged", kObjectPath, [this](GVariant* p) {
    if (!g_variant_is_of_type(p, G_VARIANT_TYPE("(oa{sv})"))) return;
    const char* for_session;
    GVariant* options = nullptr;
    g_variant_get(p, "(&o@a{sv})", &for_session, &options);
    // The @ in the format hands over a reference, released here; the & strings are borrowed from
    // p.
    VariantPtr owned(options);
    if (session_ == for_session) on_owner_changed(owned.get());
  });
}

// Defined here because destroying answers_ needs the complete Answer type.
OfferedSelection::~OfferedSelection() = default;

// A report of another owner ends the transfer subscription only once this session has been
// reported as owner; an earlier one leaves it in place. Answers already in progress continue
// either way.
void OfferedSelection::on_owner_changed(GVariant* options) {
  // GNOME reports a clipboard left without an owner as a dictionary without
  // keys: that is not this session either.
  gboolean is_owner = FALSE;
  g_variant_lookup(options, "session_is_owner", "b", &is_owner);
  if (is_owner) {
    owned_ = true;
    return;
  }
  // Another owner took over from this session: requests now go there.
  if (owned_) transfers_.reset();
  owned_ = false;
}

void OfferedSelection::on_request(const std::string& mime_type, uint32_t serial) {
  const bool counted = counting_;
  if (counted) counted_arrived_ = true;
  // With eight answers open, a ninth request gets no Answer. If counted, it must still leave an
  // outcome, or a wait for counted_outcome_ would go on.
  if (answers_.size() >= kMaxAnswers) {
    if (counted && !counted_outcome_)
      counted_outcome_ = framework::fail("Could not open the portal clipboard transfer: too many clipboard requests at once");
    return;
  }
  answers_.push_back(std::make_unique<Answer>());
  Answer& answer = *answers_.back();
  answer.owner = this;
  answer.self = std::prev(answers_.end());
  answer.serial = serial;
  answer.counted = counted;

  // No pipe is opened for such a type: the portal is told FALSE at once, and a counted request
  // ends as a failure.
  if (!offered(mime_type)) {
    // The answer's own failure changes nothing: the type was not on offer.
    answer.call = link_->call_async(
        kObjectPath, kClipboard, "SelectionWriteDone", g_variant_new("(oub)", session_.c_str(), serial, FALSE), "()",
        [this, &answer, mime_type](framework::Result<Reply>) {
          end(answer, framework::fail("The focused field requested an unsupported clipboard type: " + mime_type));
        });
    return;
  }
  answer.call = link_->call_async(kObjectPath, kClipboard, "SelectionWrite",
                                  g_variant_new("(ou)", session_.c_str(), serial), "(h)",
                                  [this, &answer](framework::Result<Reply> r) { opened(answer, std::move(r)); });
}

void OfferedSelection::opened(Answer& answer, framework::Result<Reply> reply) {
  constexpr const char* kCannotOpen = "Could not open the portal clipboard transfer: ";
  if (!reply) return end(answer, framework::fail(kCannotOpen + reply.error()));
  int32_t index = -1;
  g_variant_get(reply->body.get(), "(h)", &index);
  framework::GErrorOut fd_err;
  // The reply carries an index into its descriptor list, not a descriptor. The call returns a
  // duplicate, which the Answer then owns and closes.
  int fd = reply->fds ? g_unix_fd_list_get(reply->fds.get(), index, fd_err.out()) : -1;
  if (fd < 0)
    return end(answer, framework::fail(kCannotOpen + (fd_err ? fd_err.message()
                                                             : std::string("the reply carried no file descriptor"))));
  answer.fd = fd;
  // The reader is another application, which may close its end early or never read at all.
  const int flags = fcntl(fd, F_GETFL);
  // A blocking write to a full pipe would stall the worker's loop, and the deadline with it.
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return written(answer, framework::fail(g_strerror(errno)));

  // Set once, so the limit covers the whole text rather than each write.
  answer.deadline.reset(g_timeout_source_new(guint(write_limit_.count())));
  g_source_set_callback(
      answer.deadline.get(),
      +[](gpointer data) -> gboolean {
        auto& a = *static_cast<Answer*>(data);
        a.owner->written(a, framework::fail("the receiving application did not read the text within " +
                                            std::to_string(a.owner->write_limit_.count()) + " ms"));
        return G_SOURCE_REMOVE;
      },
      &answer, nullptr);
  g_source_attach(answer.deadline.get(), g_main_context_get_thread_default());
  pump(answer);
}

void OfferedSelection::pump(Answer& answer) {
  // If 65536 bytes of a 100000-byte text fit, the next write offers the remaining 34464. An empty
  // text goes straight to success.
  while (answer.written < text_.size()) {
    ssize_t n = ::write(answer.fd, text_.data() + answer.written, text_.size() - answer.written);
    if (n > 0) {
      answer.written += std::size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return written(answer, framework::fail(g_strerror(errno)));
    // Created at the first full pipe and kept for later rounds.
    if (!answer.ready) {
      answer.ready.reset(g_unix_fd_source_new(answer.fd, GIOCondition(G_IO_OUT | G_IO_ERR | G_IO_HUP)));
      g_source_set_callback(
          answer.ready.get(),
          G_SOURCE_FUNC(+[](int, GIOCondition, gpointer data) -> gboolean {
            auto& a = *static_cast<Answer*>(data);
            a.owner->pump(a);  // a closed reader shows as a failing write
            return G_SOURCE_CONTINUE;
          }),
          &answer, nullptr);
      g_source_attach(answer.ready.get(), g_main_context_get_thread_default());
    }
    return;
  }
  written(answer, {});
}

void OfferedSelection::written(Answer& answer, framework::Status status) {
  // The reader sees the end of the text only when the write end closes. This also drops both
  // sources, so neither can report a second result.
  answer.close_pipe();
  answer.call = link_->call_async(
      kObjectPath, kClipboard, "SelectionWriteDone",
      g_variant_new("(oub)", session_.c_str(), answer.serial, gboolean(bool(status))), "()",
      [this, &answer, status](framework::Result<Reply> done) {
        // A failed SelectionWriteDone takes precedence over the write's own error.
        if (!done) return end(answer, framework::fail("SelectionWriteDone failed: " + done.error()));
        if (!status) return end(answer, framework::fail("Could not write the portal clipboard transfer: " + status.error()));
        end(answer, {});
      });
}

void OfferedSelection::end(Answer& answer, framework::Status outcome) {
  if (answer.counted && !counted_outcome_) counted_outcome_ = std::move(outcome);
  // Destroys the Answer, so callers must not touch it after end() returns.
  answers_.erase(answer.self);
}

}  // namespace text_inject::linux::portal
