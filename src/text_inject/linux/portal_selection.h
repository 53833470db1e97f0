// The clipboard selection a portal session offers: the text, and an answer
// to every SelectionTransfer the portal sends for the session for as long as
// the object lives. A desktop asks more than once for one offer: GNOME's
// compositor keeps its own copy of every new clipboard owner and reads it at
// once, and any application may paste it again later, so no request may go
// unanswered while the session owns the clipboard.
//
// Once the desktop reports another owner after this session's turn, nobody
// asks again and the offer stops listening. Answers run on the worker's loop
// and never block it: the pipe is written as the reader drains it, within a
// time limit per transfer, and at most a few answers are in flight at once.
//
// Worker thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "framework/core.h"
#include "text_inject/linux/portal_bus.h"

namespace text_inject::linux::portal {

// The text types offered, most preferred first; a request is answered with
// the text only for exactly one of these.
inline constexpr const char* kOfferedTypes[] = {"text/plain;charset=utf-8", "text/plain"};

class OfferedSelection {
 public:
  // Subscribes to the session's SelectionTransfer and SelectionOwnerChanged
  // through `link`, whose portal must be watched already.
  OfferedSelection(std::unique_ptr<Link> link, std::string session, std::string text,
                   std::chrono::milliseconds write_limit);
  // Ends every answer in flight.
  ~OfferedSelection();
  OfferedSelection(const OfferedSelection&) = delete;
  OfferedSelection& operator=(const OfferedSelection&) = delete;

  Link& link() { return *link_; }

  // What the desktop last said about the clipboard's owner: true while this
  // session owns it; false before it has said anything.
  bool owned() const { return owned_; }

  // Requests from now on may be the focused application's; the ones before
  // were the desktop's own copy.
  void start_counting() { counting_ = true; }
  bool counted_request_arrived() const { return counted_arrived_; }
  // How the answer to the first counted request ended, once it has.
  const std::optional<framework::Status>& counted_outcome() const { return counted_outcome_; }
  // No answer is in flight.
  bool idle() const { return answers_.empty(); }

 private:
  struct Answer;
  void on_request(const std::string& mime_type, uint32_t serial);
  void on_owner_changed(GVariant* options);
  void opened(Answer& answer, framework::Result<Reply> reply);
  void pump(Answer& answer);
  void written(Answer& answer, framework::Status status);
  void end(Answer& answer, framework::Status outcome);

  std::unique_ptr<Link> link_;
  std::string session_;
  std::string text_;
  std::chrono::milliseconds write_limit_;
  bool owned_ = false;
  bool counting_ = false;
  bool counted_arrived_ = false;
  std::optional<framework::Status> counted_outcome_;
  std::list<std::unique_ptr<Answer>> answers_;
  // Declared last, so they end first: no request arrives while the answers end.
  Subscription transfers_;
  Subscription owner_changes_;
};

}  // namespace text_inject::linux::portal
