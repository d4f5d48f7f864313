// Analytics events of one reporter on their way to the network, kept until they are taken.
//
// A send that fails is tried again after a delay that doubles from one failure to the next
// (up to a ceiling) and is shortened by a random part, so that many installers coming back
// online do not all call at once. Events leave one at a time in the order they came, and a
// failing event holds the later ones back: after an outage they still arrive in order.
// After max_attempts failures in a row the waiting events go to the disk spool (EventSpool)
// and are sent at the next start of the library, before anything new of the same
// reporter. Events that still wait when the reporter goes away, or the process exits, go to
// the spool too.
//
// An event that waits here keeps its reporter's PendingRequestLimit ticket, so the bound on
// what waits in memory is the reporter's bound.
//
// Sends that succeed the first time see none of this: the same request, the same body.
//
// Thread-safe. Attempts run on the sequence given at creation; the outbox outlives its
// reporter while requests of it are still running.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "app_shell/data_reporter/event_spool.h"
#include "app_shell/data_reporter/pending_request_limit.h"
#include "runtime/file_path.h"
#include "runtime/task/sequenced_runner.h"

namespace app_shell {

// How hard the outbox tries, and where the spool lives. Only tests change the defaults.
struct DeliveryOptions {
  std::chrono::milliseconds first_retry_delay{2000};
  std::chrono::milliseconds max_retry_delay{60000};
  int max_attempts = 6;
  runtime::FilePath spool_dir;  // Empty: EventSpool::DefaultDir().
  size_t spool_max_bytes = EventSpool::kDefaultMaxBytes;
};

// Replaces the options of outboxes created from now on; for tests only.
void SetDeliveryOptionsForTesting(const DeliveryOptions& options);
DeliveryOptions CurrentDeliveryOptions();

class EventOutbox : public std::enable_shared_from_this<EventOutbox> {
 public:
  // One event for one URL. The ticket is shared when one event goes to two URLs.
  struct Delivery {
    SpooledEvent event;
    std::shared_ptr<PendingRequestLimit::Ticket> ticket;
    // Set for an event replayed from the spool: its file, and the replay lock it holds.
    runtime::FilePath spool_file;
    std::shared_ptr<EventSpool::Lock> replay_lock;
    int failures = 0;  // Failed attempts so far.
  };

  // `owner_url` is the reporter's collection URL: it keys the reporter's events in the spool.
  static std::shared_ptr<EventOutbox> Create(std::string owner_url,
                                             std::shared_ptr<runtime::SequencedRunner> sequence);
  ~EventOutbox();
  EventOutbox(const EventOutbox&) = delete;
  EventOutbox& operator=(const EventOutbox&) = delete;

  // A Delivery for a new event of this outbox's reporter.
  Delivery NewDelivery(std::string url, std::string body,
                       std::shared_ptr<PendingRequestLimit::Ticket> ticket) const;

  // Queues the spooled events of this reporter, unless another process or reporter is
  // replaying them already. Call before the first Send, so they go first.
  void ReplaySpool();

  // Queues an event; it is sent after everything queued before it.
  void Send(Delivery delivery);

  // Takes an event whose first attempt failed elsewhere (the host events' parallel sends).
  void Retry(Delivery delivery);

  // Writes every waiting event to the spool. With `close`, the reporter is going away:
  // nothing more is sent from the queue, and a running attempt that fails spools its event.
  void SpoolWaiting(bool close);

  // Spools the waiting events of every outbox in the process (the library's shutdown).
  static void SpoolAllWaiting();

  // True when nothing waits or runs.
  bool idle() const;
  size_t waiting() const;

  // One attempt: true when the request went through. Logs a failure.
  static bool PostOnce(const std::string& url, const std::string& body);

 private:
  EventOutbox(std::string owner_url, std::shared_ptr<runtime::SequencedRunner> sequence,
              DeliveryOptions options);

  void PostPump(std::chrono::milliseconds delay);
  // One attempt at the head of the queue; `retry_due` when its retry delay is over.
  void Pump(bool retry_due);
  std::chrono::milliseconds RetryDelay(int failures) const;
  // Hands deliveries to the spool. Those replayed from it are there already.
  void Spool(std::deque<Delivery> deliveries) const;

  const std::string owner_url_;
  const std::shared_ptr<runtime::SequencedRunner> sequence_;
  const DeliveryOptions options_;
  const EventSpool spool_;

  mutable std::mutex lock_;
  std::deque<Delivery> queue_;  // Guarded by lock_.
  bool in_flight_ = false;      // Guarded by lock_.
  bool closed_ = false;         // Guarded by lock_.
  bool timer_armed_ = false;    // Guarded by lock_. A delayed attempt is posted.
};

}  // namespace app_shell
