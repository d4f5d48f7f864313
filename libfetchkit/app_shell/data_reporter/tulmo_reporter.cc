/*
 * Builds each analytics event into one JSON envelope and hands it to an EventOutbox that posts it
 * on the reporter's own sequence. ReportEventWithInstallInfo adds the install strings to the
 * params and calls ReportEvent, which takes a ticket from the pending limit, builds the envelope
 * from the cached header and user text, and passes both to Send. The header and user parts are
 * built once, at the first envelope, from whatever fields are set by then. lock_ guards the fields
 * that setters and envelope building share.
 */
#include "app_shell/data_reporter/tulmo_reporter.h"

#include <utility>

#include "app_shell/shell_config/shell_config.h"
#include "runtime/logging.h"
#include "runtime/string_util.h"
#include "runtime/sys_info.h"
#include "runtime/task/task_location.h"

namespace app_shell {
namespace {

// Requests of the updater's own events: one at a time, in order, dropped at shutdown.
constexpr runtime::TaskTraits kSequenceTraits{runtime::TaskPriority::kUserVisible,
                                              runtime::ShutdownBehavior::kSkipOnShutdown,
                                              /*may_block=*/true};

}  // namespace

// Members are built in declaration order, so outbox_ is made after collection_url_ and sequence_
// exist; it reads the member collection_url_, since the parameter has already been moved from.
TulmoReporter::TulmoReporter(std::string install_app_id, std::string collection_url,
                             std::string install_app_channel, std::string guid,
                             std::string_view web_info_source, const ShellConfig* config)
    : install_app_id_(std::move(install_app_id)),
      collection_url_(std::move(collection_url)),
      install_app_channel_(std::move(install_app_channel)),
      guid_(std::move(guid)),
      web_info_id_(ReduceWebInfoSource(web_info_source)),
      config_(config),
      pending_limit_(PendingRequestLimit::Create(kDefaultMaxPendingEvents)),
      sequence_(runtime::SequencedRunner::Create(kSequenceTraits)),
      outbox_(EventOutbox::Create(collection_url_, sequence_)) {
  // Events an earlier run could not send go out before this run's.
  outbox_->ReplaySpool();
}

// Queued requests are not sent any more; they are kept for the next start instead.
TulmoReporter::~TulmoReporter() { outbox_->SpoolWaiting(/*close=*/true); }

// Install name and version are read again for each ReportEventWithInstallInfo call; the reporter
// version goes into the header, so it counts only when set before the first envelope.
void TulmoReporter::SetField(Field field, std::string value) {
  std::lock_guard<std::mutex> guard(lock_);
  switch (field) {
    case Field::kDeviceId:
      device_id_ = std::move(value);
      break;
    case Field::kInstallAppName:
      install_app_name_ = std::move(value);
      break;
    case Field::kInstallAppVersion:
      install_app_version_ = std::move(value);
      break;
    case Field::kReporterVersion:
      reporter_version_ = std::move(value);
      break;
  }
}

// Read only while the header is first built, like the web info id below.
void TulmoReporter::SetCustomParams(std::map<std::string, std::string> params) {
  std::lock_guard<std::mutex> guard(lock_);
  custom_params_ = std::move(params);
}

void TulmoReporter::SetWebInfoSource(std::string_view source) {
  std::lock_guard<std::mutex> guard(lock_);
  web_info_id_ = ReduceWebInfoSource(source);
}

// Passed straight to the shared limit; lock_ is not taken.
void TulmoReporter::SetMaxPendingEvents(size_t max_pending) {
  pending_limit_->set_max_pending(max_pending);
}

// Example: "ab_cd_ef" gives first 2 and second 5, so substr(3, 2) is "cd"; "ab__ef" gives an empty
// string, and "ab_cd", with one "_", also gives an empty string.
std::string TulmoReporter::ReduceWebInfoSource(std::string_view source) {
  const size_t first = source.find('_');
  if (first == std::string_view::npos) return {};
  const size_t second = source.find('_', first + 1);
  if (second == std::string_view::npos) return {};
  return std::string(source.substr(first + 1, second - first - 1));
}

void TulmoReporter::ReportEventWithInstallInfo(const std::string& name, nlohmann::json params) {
  if (params.is_null()) {
    params = nlohmann::json::object();
  } else if (!params.is_object()) {
    LOG(ERROR) << "[data_reporter] params of event " << name
               << " are not a JSON object; sending it with empty params";
    params = nlohmann::json::object();
  }
  {
    // These four keys overwrite any of the same name the caller put in params.
    std::lock_guard<std::mutex> guard(lock_);
    params["install_app_channel"] = install_app_channel_;
    params["install_app_name"] = install_app_name_;
    params["install_app_version"] = install_app_version_;
    params["install_app_id"] = install_app_id_;
  }
  // The params are sent as a JSON string inside the envelope, not as a nested object.
  ReportEvent(name, Serialize(params));
}

void TulmoReporter::ReportEvent(const std::string& name, const std::string& params_text) {
  // A falsy ticket means the limit is full; the event is then dropped without a log.
  PendingRequestLimit::Ticket ticket = pending_limit_->TryAcquire();
  if (!ticket) return;
  Send(BuildEnvelope(name, params_text), std::move(ticket));
}

std::string TulmoReporter::BuildEnvelope(const std::string& name, const std::string& params_text) {
  std::string envelope_tail;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Under lock_, two first events cannot both build root_.
    BuildHeader();
    // The user and header parts never change once built, so they are serialised once.
    // "events" sorts before "header" and "user": the event goes in front of the cached text
    // and the keys stay in ascending order.
    if (envelope_tail_.empty()) envelope_tail_ = Serialize(root_).substr(1);
    envelope_tail = envelope_tail_;
  }
  // Name and params text go through Serialize so quotes and control characters are escaped and
  // invalid UTF-8 is replaced.
  std::string body = R"({"events":[{"event":)";
  body += Serialize(nlohmann::json(name));
  body += R"(,"params":)";
  body += Serialize(nlohmann::json(params_text));
  body += "}],";
  body += envelope_tail;
  return body;
}

std::string TulmoReporter::Serialize(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void TulmoReporter::BuildHeader() {
  // A non-null root_ marks the header as built, so this runs once per reporter.
  if (!root_.is_null()) return;
  if (guid_.empty()) LOG(ERROR) << "Reporter::get guid failed!";

  nlohmann::json user = nlohmann::json::object();
  // The user's device_id is derived from guid_, not from device_id_.
  user["device_id"] = runtime::StringHash31(guid_);
  if (user_unique_id_.empty()) user_unique_id_ = guid_;
  user["user_unique_id"] = user_unique_id_;

  const ShellConfig& config = config_ ? *config_ : ShellConfig::GetInstance();
  const bool oversea = config.isOversea();
  nlohmann::json header = nlohmann::json::object();
  header["app_id"] = oversea ? config.appSettingAppIdOversea() : config.appSettingAppId();
  header["app_name"] = oversea ? "app_shell_project_oversea" : "app_shell_project";
  header["app_version"] = "1.0.0";
  header["app_channel"] = "0";
  const std::string os_version = runtime::OperatingSystemVersion();
  // An empty OS version leaves os_version out rather than sending an empty string.
  if (!os_version.empty()) {
    header["os_version"] = os_version;
  } else {
    LOG(ERROR) << "GetOsVersionfailed! ";
  }

  // Custom params come after the fixed entries and before web_info_id, so they may replace
  // the former but never the latter.
  nlohmann::json custom = nlohmann::json::object();
  custom["reporter_version"] = reporter_version_;
  custom["guid"] = guid_;
  custom["system_arch"] = runtime::OperatingSystemArchitecture();
  custom["arch"] = "x64";
  for (const auto& [key, value] : custom_params_) custom[key] = value;
  custom["web_info_id"] = web_info_id_;
  header["custom"] = std::move(custom);
  header["os_name"] = "mac";

  // Assigned last, so root_ stays null until every part is ready.
  root_ = nlohmann::json::object();
  root_["header"] = std::move(header);
  root_["user"] = std::move(user);
}

void TulmoReporter::Send(std::string body, PendingRequestLimit::Ticket ticket) {
  // The ticket is released when the request is done with, sent or kept on disk.
  outbox_->Send(
      outbox_->NewDelivery(collection_url_, std::move(body),
                           std::make_shared<PendingRequestLimit::Ticket>(std::move(ticket))));
}

bool TulmoReporter::PostEnvelope(const std::string& url, const std::string& body) {
  return EventOutbox::PostOnce(url, body);
}

}  // namespace app_shell
