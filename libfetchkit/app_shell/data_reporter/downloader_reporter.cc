#include "app_shell/data_reporter/downloader_reporter.h"

#include <charconv>
#include <cstdint>
#include <utility>

#include "runtime/logging.h"
#include "runtime/sys_info.h"
#include "runtime/task/post_task.h"
#include "runtime/task/task_location.h"

namespace app_shell {
namespace {

// Requests of the host's events: in parallel, and finished even when the pool shuts down.
constexpr runtime::TaskTraits kPoolTraits{runtime::TaskPriority::kUserBlocking,
                                          runtime::ShutdownBehavior::kBlockShutdown,
                                          /*may_block=*/true};

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads an id the way the host writes it: optional leading white space and sign, then the
// digits up to the first character that is not one. Text without such digits, or a number
// outside T's range, yields 0 and one ERROR line naming the field: the collection server
// then sees an unknown id rather than a wrong one (a clamped or wrapped value would pass for
// somebody else's), and the envelope stays well-formed.
template <typename T>
T ParseDecimalId(std::string_view text, const char* field) {
  size_t pos = 0;
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  std::string_view number = text.substr(pos);
  // from_chars takes "-" but not "+", and must see a digit right after the sign.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  const size_t digits_at = !number.empty() && number.front() == '-' ? 1 : 0;
  T value = 0;
  if (number.size() > digits_at && number[digits_at] >= '0' && number[digits_at] <= '9') {
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc()) return value;
  }
  LOG(ERROR) << "[data_reporter] " << field << " \"" << text
             << "\" is not a decimal number in range; sending 0";
  return 0;
}

}  // namespace

DownloaderReporter::DownloaderReporter(std::string install_app_id, std::string collection_url,
                                       std::string install_app_channel, std::string guid,
                                       std::string app_install_id, std::string rom_version,
                                       std::string_view web_info_source)
    : TulmoReporter(std::move(install_app_id), std::move(collection_url),
                    std::move(install_app_channel), std::move(guid), web_info_source),
      app_install_id_(std::move(app_install_id)),
      rom_version_(std::move(rom_version)) {}

DownloaderReporter::~DownloaderReporter() = default;

void DownloaderReporter::SetSecondaryUrl(bool enabled, std::string url) {
  std::lock_guard<std::mutex> guard(lock_);
  secondary_url_enabled_ = enabled;
  secondary_url_ = std::move(url);
}

void DownloaderReporter::ReportHostEvent(const std::string& name, const std::string& params_text) {
  nlohmann::json params = nlohmann::json::parse(params_text, nullptr, /*allow_exceptions=*/false);
  if (params.is_discarded()) {
    LOG(ERROR) << "error param!";
    params = nullptr;
  } else {
    LOG(ERROR) << Serialize(params);
  }
  ReportEventWithInstallInfo(name, std::move(params));
}

void DownloaderReporter::BuildHeader() {
  if (!root_.is_null()) return;
  nlohmann::json header = nlohmann::json::object();
  header["os_name"] = "mac";
  const std::string os_version = runtime::OperatingSystemVersion();
  if (!os_version.empty()) {
    header["os_version"] = os_version;
  } else {
    LOG(ERROR) << "GetOsVersionfailed! ";
  }

  nlohmann::json user = nlohmann::json::object();
  user["device_id"] = ParseDecimalId<int64_t>(device_id_, "device id");
  if (guid_.empty()) LOG(ERROR) << "Reporter::get guid failed!";
  if (user_unique_id_.empty()) user_unique_id_ = guid_;
  user["user_unique_id"] = user_unique_id_;

  header["app_id"] = ParseDecimalId<int32_t>(install_app_id_, "app id");
  header["app_name"] = install_app_name_;
  header["app_version"] = install_app_version_;
  header["app_channel"] = install_app_channel_;
  header["app_install_id"] = ParseDecimalId<int64_t>(app_install_id_, "app install id");

  nlohmann::json custom = nlohmann::json::object();
  custom["rom_version"] = rom_version_;
  custom["reporter_version"] = reporter_version_;
  custom["guid"] = guid_;
  for (const auto& [key, value] : custom_params_) custom[key] = value;
  custom["web_info_id"] = web_info_id_;
  header["custom"] = std::move(custom);

  root_ = nlohmann::json::object();
  root_["header"] = std::move(header);
  root_["user"] = std::move(user);
}

void DownloaderReporter::Send(std::string body, PendingRequestLimit::Ticket ticket) {
  bool secondary_enabled;
  std::string secondary_url;
  {
    std::lock_guard<std::mutex> guard(lock_);
    secondary_enabled = secondary_url_enabled_;
    secondary_url = secondary_url_;
  }
  // Both requests of the event share its place in the bound until both are done with.
  auto shared_ticket = std::make_shared<PendingRequestLimit::Ticket>(std::move(ticket));
  std::optional<EventOutbox::Delivery> secondary;
  if (secondary_enabled) {
    secondary = outbox()->NewDelivery(std::move(secondary_url), body, shared_ticket);
  }
  EventOutbox::Delivery primary =
      outbox()->NewDelivery(collection_url_, std::move(body), std::move(shared_ticket));
  runtime::PostPoolTask(runtime::TaskLocation("ReportAsyncPoolInner", __FILE__, __LINE__),
                        kPoolTraits,
                        [outbox = outbox(), secondary = std::move(secondary),
                         primary = std::move(primary)]() mutable {
                          ReportAsyncPoolInner(*outbox, std::move(secondary), std::move(primary));
                        });
}

void DownloaderReporter::ReportAsyncPoolInner(EventOutbox& outbox,
                                              std::optional<EventOutbox::Delivery> secondary,
                                              EventOutbox::Delivery primary) {
  if (secondary && !PostEnvelope(secondary->event.url, secondary->event.body)) {
    outbox.Retry(std::move(*secondary));
  }
  if (!PostEnvelope(primary.event.url, primary.event.body)) outbox.Retry(std::move(primary));
}

}  // namespace app_shell
