// A bound on the analytics requests of one reporter that wait for the network at once.
//
// Reporters post one request per event and never retry, so a collection server that is down
// or hangs would otherwise let events pile up without limit in the task queues. A reporter
// takes a Ticket per event before posting its request; the ticket travels with the posted
// task and gives its place back when the task ends, runs or not (a pool that shuts down
// destroys queued tasks without running them). While the bound is reached new events are
// dropped: they are the least valuable, since the events already queued carry the earlier
// stages. One WARNING is logged per run of dropped events.
//
// Thread-safe; shared between a reporter and its posted tasks, so it may outlive the
// reporter.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace app_shell {

class PendingRequestLimit : public std::enable_shared_from_this<PendingRequestLimit> {
 public:
  // A place in the bound; empty when the event was refused. Move-only.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept = default;
    Ticket& operator=(Ticket&& other) noexcept;
    ~Ticket();

    explicit operator bool() const { return owner_ != nullptr; }

   private:
    friend class PendingRequestLimit;
    explicit Ticket(std::shared_ptr<PendingRequestLimit> owner) : owner_(std::move(owner)) {}
    void Reset();

    std::shared_ptr<PendingRequestLimit> owner_;
  };

  static std::shared_ptr<PendingRequestLimit> Create(size_t max_pending);

  // A ticket when fewer than the bound are pending, else an empty one.
  Ticket TryAcquire();

  void set_max_pending(size_t max_pending) { max_pending_.store(max_pending); }
  size_t pending() const { return pending_.load(); }

 private:
  explicit PendingRequestLimit(size_t max_pending) : max_pending_(max_pending) {}
  void Release();

  std::atomic<size_t> max_pending_;
  std::atomic<size_t> pending_{0};
  std::atomic<bool> refusing_{false};
};

}  // namespace app_shell
