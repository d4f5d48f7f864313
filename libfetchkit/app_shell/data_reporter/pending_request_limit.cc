/*
 * Counts one reporter's pending requests with atomics. Each Ticket holds a shared pointer to its
 * limit and gives its place back in Reset.
 */
#include "app_shell/data_reporter/pending_request_limit.h"

#include "runtime/logging.h"

namespace app_shell {

PendingRequestLimit::Ticket& PendingRequestLimit::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    // The assigned-to ticket gives up its own place first, so overwriting a ticket does not leak
    // its place.
    Reset();
    owner_ = std::move(other.owner_);
  }
  return *this;
}

PendingRequestLimit::Ticket::~Ticket() { Reset(); }

void PendingRequestLimit::Ticket::Reset() {
  if (owner_) owner_->Release();
  owner_.reset();
}

std::shared_ptr<PendingRequestLimit> PendingRequestLimit::Create(size_t max_pending) {
  return std::shared_ptr<PendingRequestLimit>(new PendingRequestLimit(max_pending));
}

PendingRequestLimit::Ticket PendingRequestLimit::TryAcquire() {
  const size_t limit = max_pending_.load();
  size_t pending = pending_.load();
  // compare_exchange_weak reloads pending when it fails, so the bound is checked again against the
  // current count on every try.
  do {
    if (pending >= limit) {
      // Only the first refusal of a run logs; refusing_ stays set until an acquire succeeds.
      if (!refusing_.exchange(true)) {
        LOG(WARNING) << "[data_reporter] " << pending
                     << " analytics requests are waiting for the network; dropping new events "
                        "until they drain";
      }
      return Ticket();
    }
  } while (!pending_.compare_exchange_weak(pending, pending + 1));
  refusing_.store(false);
  return Ticket(shared_from_this());
}

void PendingRequestLimit::Release() { pending_.fetch_sub(1); }

}  // namespace app_shell
