// Builds and sends the envelopes of the host application's own events.
//
// The envelope is TulmoReporter's with the host's identity: the app id, the app install id
// and the device id go out as JSON integers, the header names the host's app and channel,
// and the custom part carries the ROM version instead of the machine's architecture.
//
// Every event is sent by a task of its own on the worker pool (block-shutdown), optionally
// to a secondary URL first, so requests of different events may run in parallel and arrive
// in any order. The tasks carry everything they need and still send after the reporter is
// gone. A request that fails is handed to the reporter's EventOutbox, which tries it again
// later or keeps it for the next start. At most kDefaultMaxPendingEvents events wait at
// once; later events are dropped.
//
// Thread-safety: as TulmoReporter; every public method may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app_shell/data_reporter/tulmo_reporter.h"

namespace app_shell {

class DownloaderReporter : public TulmoReporter {
 public:
  DownloaderReporter(std::string install_app_id, std::string collection_url,
                     std::string install_app_channel, std::string guid, std::string app_install_id,
                     std::string rom_version, std::string_view web_info_source);
  ~DownloaderReporter() override;

  // When enabled, every envelope goes to `url` first and then to the collection URL.
  void SetSecondaryUrl(bool enabled, std::string url);

  // Reports a host event whose params arrive as text: valid JSON is logged and sent (a value
  // that is not an object is handled as ReportEventWithInstallInfo says); anything else is
  // logged as "error param!" and the event goes out with empty params.
  void ReportHostEvent(const std::string& name, const std::string& params_text);

 protected:
  void BuildHeader() override;
  void Send(std::string body, PendingRequestLimit::Ticket ticket) override;

 private:
  // Secondary first when there is one; a request that fails goes to `outbox` for later.
  static void ReportAsyncPoolInner(EventOutbox& outbox,
                                   std::optional<EventOutbox::Delivery> secondary,
                                   EventOutbox::Delivery primary);

  const std::string app_install_id_;
  const std::string rom_version_;
  bool secondary_url_enabled_ = false;  // Guarded by lock_.
  std::string secondary_url_;           // Guarded by lock_.
};

}  // namespace app_shell
