// Builds analytics envelopes and sends them, one HTTP POST per event.
//
// An envelope is one JSON object, serialised compactly with keys in ascending byte order:
//   {"events":[{"event":<name>,"params":<params object as JSON text>}],
//    "header":{...the application and the machine...},"user":{"device_id":..,"user_unique_id":..}}
// The user and header parts are built at the first event and reused unchanged for every later
// one; only "events" changes.
//
// Text that is not valid UTF-8 (in a field or in the params) is sent with each invalid byte
// replaced by U+FFFD, so an envelope is always well-formed JSON and an event is never lost
// to one bad byte.
//
// TulmoReporter serves the updater's own stage events: it posts its requests to a sequence
// of its own, so they leave one at a time in event order. A request that fails is tried
// again later, and what is still unsent when the reporter is destroyed or the process exits
// is kept on disk for the next start (see EventOutbox); requests still queued when the
// reporter is destroyed are not sent in this run. At most kDefaultMaxPendingEvents requests
// wait at once (see PendingRequestLimit); events beyond that are dropped.
//
// Thread-safety: every public method may be called from any thread; one lock guards the
// reporter's fields and the cached envelope parts.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app_shell/data_reporter/event_outbox.h"
#include "app_shell/data_reporter/pending_request_limit.h"
#include "runtime/task/sequenced_runner.h"
#include "runtime/task/weak_ref.h"

namespace app_shell {

class ShellConfig;

class TulmoReporter {
 public:
  enum class Field { kDeviceId, kInstallAppName, kInstallAppVersion, kReporterVersion };

  static constexpr size_t kDefaultMaxPendingEvents = 256;

  // `collection_url` is used unchanged. `web_info_source` is reduced to the part between its
  // first two "_". The header's app id and app name follow `config` (the process-wide
  // configuration when null) at the first event.
  TulmoReporter(std::string install_app_id, std::string collection_url,
                std::string install_app_channel, std::string guid, std::string_view web_info_source,
                const ShellConfig* config = nullptr);
  virtual ~TulmoReporter();
  TulmoReporter(const TulmoReporter&) = delete;
  TulmoReporter& operator=(const TulmoReporter&) = delete;

  void SetField(Field field, std::string value);
  // Replaces the whole custom map of the header.
  void SetCustomParams(std::map<std::string, std::string> params);
  void SetWebInfoSource(std::string_view source);
  void SetMaxPendingEvents(size_t max_pending);

  // Adds the four install_app_* strings to `params`, then reports it as JSON text. Null
  // params count as an empty object. Params of any other kind (a list, a number, a text)
  // cannot carry those strings: they are replaced by an empty object and logged, so the
  // event still goes out with a well-formed params object.
  void ReportEventWithInstallInfo(const std::string& name, nlohmann::json params);

  // Builds the envelope with `params_text` as the event's params string and hands it to the
  // network. Returns at once.
  void ReportEvent(const std::string& name, const std::string& params_text);

  // The body ReportEvent sends for this event.
  std::string BuildEnvelope(const std::string& name, const std::string& params_text);

  // The bound on this reporter's waiting requests; shared with them, so it shows when they
  // are all done even after the reporter is gone.
  const std::shared_ptr<PendingRequestLimit>& pending_limit() const { return pending_limit_; }

  // Where this reporter's requests wait for the network; shared with them like the bound.
  const std::shared_ptr<EventOutbox>& outbox() const { return outbox_; }

  // The part of `source` strictly between its first and second "_"; empty when it has
  // fewer than two.
  static std::string ReduceWebInfoSource(std::string_view source);

 protected:
  // Builds the user and header parts into root_ unless already built. Called with lock_
  // held.
  virtual void BuildHeader();

  // Hands one serialised envelope to the network; `ticket` must travel with the request.
  virtual void Send(std::string body, PendingRequestLimit::Ticket ticket);

  // Compact JSON text; invalid UTF-8 becomes U+FFFD.
  static std::string Serialize(const nlohmann::json& value);

  // Sends `body` to `url` and logs a transport failure; true when it went through. Runs on a
  // worker.
  static bool PostEnvelope(const std::string& url, const std::string& body);

  // Guards every field below and the fields of derived classes.
  mutable std::mutex lock_;
  const std::string install_app_id_;
  const std::string collection_url_;
  const std::string install_app_channel_;
  const std::string guid_;
  std::string device_id_;
  std::string install_app_name_;
  std::string install_app_version_;
  std::string reporter_version_;
  std::string user_unique_id_;
  std::string web_info_id_;
  std::map<std::string, std::string> custom_params_;
  nlohmann::json root_;  // Null until BuildHeader has run.

 private:
  // root_ serialised without its opening brace; empty until the first envelope.
  std::string envelope_tail_;

  const ShellConfig* const config_;
  const std::shared_ptr<PendingRequestLimit> pending_limit_;
  const std::shared_ptr<runtime::SequencedRunner> sequence_;
  const std::shared_ptr<EventOutbox> outbox_;
};

}  // namespace app_shell
