/*
 * Carries each reporter's events to the network one request at a time, with delayed retries and a
 * disk spool as the fallback. Send and Retry append a Delivery under lock_ and post Pump on the
 * outbox's sequence. Pump takes the head of the queue and posts it outside the lock. On failure it
 * puts the head back, arms a delayed retry, or after max_attempts moves the whole queue to the
 * spool. Create copies the current options and registers each outbox in a process-wide list, so an
 * exit handler can spool whatever still waits.
 */
#include "app_shell/data_reporter/event_outbox.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "curl_client/http_request_client.h"
#include "runtime/logging.h"
#include "runtime/task/task_location.h"

namespace app_shell {
namespace {

// Guards MutableOptions; the setter and CurrentDeliveryOptions both copy under it.
std::mutex g_options_lock;
DeliveryOptions& MutableOptions() {
  static DeliveryOptions* options = new DeliveryOptions();  // Leaked: read during exit.
  return *options;
}

// Every outbox of the process, for the spooling at exit. Leaked for the same reason.
struct Registry {
  std::mutex lock;
  std::vector<std::weak_ptr<EventOutbox>> outboxes;
};
Registry& TheRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

void SpoolAtExit() { EventOutbox::SpoolAllWaiting(); }

void Register(const std::shared_ptr<EventOutbox>& outbox) {
  static std::once_flag at_exit_once;
  // The exit hook is installed once per process, on the first Create.
  std::call_once(at_exit_once, [] { std::atexit(&SpoolAtExit); });
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto& list = registry.outboxes;
  // Expired entries are pruned on each registration, so the list stays no longer than the live
  // outboxes plus this one.
  list.erase(
      std::remove_if(list.begin(), list.end(), [](const auto& weak) { return weak.expired(); }),
      list.end());
  list.push_back(outbox);
}

// Wall-clock time, so created_us can be compared across processes and runs in the spool's file
// names.
int64_t NowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void SetDeliveryOptionsForTesting(const DeliveryOptions& options) {
  std::lock_guard<std::mutex> guard(g_options_lock);
  MutableOptions() = options;
}

DeliveryOptions CurrentDeliveryOptions() {
  std::lock_guard<std::mutex> guard(g_options_lock);
  return MutableOptions();
}

EventOutbox::EventOutbox(std::string owner_url, std::shared_ptr<runtime::SequencedRunner> sequence,
                         DeliveryOptions options)
    : owner_url_(std::move(owner_url)),
      sequence_(std::move(sequence)),
      options_(std::move(options)),
      spool_(options_.spool_dir.empty() ? EventSpool::DefaultDir() : options_.spool_dir,
             options_.spool_max_bytes) {}

EventOutbox::~EventOutbox() = default;

std::shared_ptr<EventOutbox> EventOutbox::Create(
    std::string owner_url, std::shared_ptr<runtime::SequencedRunner> sequence) {
  std::shared_ptr<EventOutbox> outbox(
      new EventOutbox(std::move(owner_url), std::move(sequence), CurrentDeliveryOptions()));
  Register(outbox);
  return outbox;
}

EventOutbox::Delivery EventOutbox::NewDelivery(
    std::string url, std::string body, std::shared_ptr<PendingRequestLimit::Ticket> ticket) const {
  // Process-wide counter: two events created in the same microsecond still get distinct,
  // increasing order values, the first being 1.
  static std::atomic<uint64_t> next_order{0};
  Delivery delivery;
  delivery.event.owner_url = owner_url_;
  delivery.event.url = std::move(url);
  delivery.event.body = std::move(body);
  delivery.event.created_us = NowMicroseconds();
  delivery.event.order = ++next_order;
  delivery.ticket = std::move(ticket);
  return delivery;
}

void EventOutbox::ReplaySpool() {
  std::optional<EventSpool::Claim> claim = spool_.ClaimFor(owner_url_);
  // Null and empty both mean there is nothing to replay: another holder has the folder, or none of
  // this owner's events are on it.
  if (!claim || claim->events.empty()) return;
  LOG(INFO) << "[data_reporter] sending " << claim->events.size()
            << " analytics events kept from an earlier run";
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t i = 0; i < claim->events.size(); ++i) {
      Delivery delivery;
      delivery.event = std::move(claim->events[i]);
      delivery.spool_file = claim->files[i];
      // Every replayed delivery shares the claim's lock, so the folder stays claimed until the
      // last of them is sent or destroyed.
      delivery.replay_lock = claim->lock;
      queue_.push_back(std::move(delivery));
    }
  }
  PostPump(std::chrono::milliseconds(0));
}

void EventOutbox::Send(Delivery delivery) {
  bool queued = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // After SpoolWaiting(true) the queue takes nothing more, and the event goes straight to disk.
    if (!closed_) {
      queue_.push_back(std::move(delivery));
      queued = true;
    }
  }
  if (!queued) {
    // The reporter is gone: nothing will send it in this run.
    std::deque<Delivery> late;
    late.push_back(std::move(delivery));
    Spool(std::move(late));
    return;
  }
  PostPump(std::chrono::milliseconds(0));
}

void EventOutbox::Retry(Delivery delivery) {
  // A failure count of at least 1 makes the first Pump that finds this event at the head wait out
  // RetryDelay instead of sending at once.
  delivery.failures = std::max(delivery.failures, 1);
  Send(std::move(delivery));
}

void EventOutbox::SpoolWaiting(bool close) {
  std::deque<Delivery> waiting;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (close) closed_ = true;
    // Swapping empties the queue under the lock; the disk write then happens outside it.
    waiting.swap(queue_);
  }
  Spool(std::move(waiting));
}

void EventOutbox::SpoolAllWaiting() {
  std::vector<std::shared_ptr<EventOutbox>> outboxes;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    for (const auto& weak : registry.outboxes) {
      if (auto outbox = weak.lock()) outboxes.push_back(std::move(outbox));
    }
  }
  // Outboxes are not closed here, so events that arrive afterwards can still be queued and sent.
  for (const auto& outbox : outboxes) outbox->SpoolWaiting(/*close=*/false);
}

bool EventOutbox::idle() const {
  std::lock_guard<std::mutex> guard(lock_);
  return queue_.empty() && !in_flight_;
}

size_t EventOutbox::waiting() const {
  std::lock_guard<std::mutex> guard(lock_);
  // The event being sent counts as waiting: two queued and one in flight gives 3.
  return queue_.size() + (in_flight_ ? 1 : 0);
}

bool EventOutbox::PostOnce(const std::string& url, const std::string& body) {
  curl_httpclient::HttpRequestClient client;
  std::string response;
  const int rc = client.PostJson(url, {}, body, &response);
  if (rc != 0) {
    LOG(ERROR) << "operator()"
               << " http reporter is success:"
               << "0"
               << ", response:" << response;
  }
  return rc == 0;
}

void EventOutbox::PostPump(std::chrono::milliseconds delay) {
  const bool retry_due = delay.count() > 0;
  // Only a weak reference travels with the task, so a task that runs after the outbox is destroyed
  // does nothing.
  auto task = [weak = weak_from_this(), retry_due] {
    if (auto self = weak.lock()) self->Pump(retry_due);
  };
  if (retry_due) {
    sequence_->PostDelayedTask(runtime::TaskLocation("EventOutbox::Retry", __FILE__, __LINE__),
                               std::move(task), delay);
  } else {
    sequence_->PostTask(runtime::TaskLocation("ReportAsyncInner", __FILE__, __LINE__),
                        std::move(task));
  }
}

void EventOutbox::Pump(bool retry_due) {
  Delivery delivery;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The delayed task disarms the timer first so that it can send the head. An ordinary Pump that
    // finds the timer armed returns and leaves the head to the timer.
    if (retry_due) timer_armed_ = false;
    // in_flight_ keeps at most one request of this outbox running, which is what keeps the events
    // in order.
    if (closed_ || in_flight_ || timer_armed_ || queue_.empty()) return;
    const int failures = queue_.front().failures;
    if (failures > 0 && !retry_due) {
      // The head failed before: it waits out its delay, and everything behind it with it.
      timer_armed_ = true;
      PostPump(RetryDelay(failures));
      return;
    }
    delivery = std::move(queue_.front());
    queue_.pop_front();
    in_flight_ = true;
  }

  // Sent outside the lock, so Send and Retry never wait for the network.
  const bool sent = PostOnce(delivery.event.url, delivery.event.body);

  std::deque<Delivery> to_spool;
  bool more = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    in_flight_ = false;
    if (!sent) {
      // With max_attempts 6, the sixth failure in a row spools the head and everything behind it,
      // head first. Earlier failures put the event back at the head.
      ++delivery.failures;
      if (closed_) {
        to_spool.push_back(std::move(delivery));
      } else if (delivery.failures >= options_.max_attempts) {
        // The network is not coming back soon: keep everything for the next start, in order.
        to_spool.swap(queue_);
        to_spool.push_front(std::move(delivery));
      } else {
        queue_.push_front(std::move(delivery));
      }
    }
    more = !queue_.empty();
  }
  // A replayed event that went through leaves the spool; an event sent for the first time has no
  // file.
  if (sent && !delivery.spool_file.empty()) EventSpool::Remove(delivery.spool_file);
  Spool(std::move(to_spool));
  if (more) PostPump(std::chrono::milliseconds(0));
}

std::chrono::milliseconds EventOutbox::RetryDelay(int failures) const {
  std::chrono::milliseconds delay = options_.first_retry_delay;
  // Doubles once per earlier failure, then takes up to half off. With the defaults, failures 1
  // gives 2000 ms, failures 3 gives 8000 ms, and failures 6 reaches 64000 ms and is capped at
  // 60000 ms. After the jitter these land in 1000–2000, 4000–8000 and 30000–60000 ms.
  for (int i = 1; i < failures && delay < options_.max_retry_delay; ++i) delay *= 2;
  delay = std::min(delay, options_.max_retry_delay);
  // Somewhere in the upper half, so that installers that lost the network together do not
  // come back together.
  thread_local std::minstd_rand random(std::random_device{}());
  const auto half = delay.count() / 2;
  std::uniform_int_distribution<long long> jitter(0, half);
  // A zero would make PostPump post an ordinary Pump, which would find the timer armed and return;
  // at least 1 ms keeps it a retry.
  return std::chrono::milliseconds(std::max<long long>(1, delay.count() - jitter(random)));
}

void EventOutbox::Spool(std::deque<Delivery> deliveries) const {
  std::vector<SpooledEvent> events;
  for (Delivery& delivery : deliveries) {
    // Replayed events still have their file on disk, so only the others are written.
    if (delivery.spool_file.empty()) events.push_back(std::move(delivery.event));
  }
  if (events.empty()) return;
  // kept can be lower than events.size() when an event exceeds the cap, a write fails, or trimming
  // drops the file.
  const size_t kept = spool_.Write(events);
  LOG(WARNING) << "[data_reporter] kept " << kept << " of " << events.size()
               << " unsent analytics events for the next start";
  // The tickets go with `deliveries`: these events no longer wait in memory.
}

}  // namespace app_shell
