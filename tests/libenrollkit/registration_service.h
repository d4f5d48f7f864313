// A registration service of our own on 127.0.0.1 for the flow tests, built on cpp-httplib.
//
// It serves the registration and activation endpoints, opens every registration body (the
// sealed envelope, then gzip) and records each request with its decoded query and body
// before answering with the status and text the test set for that endpoint.
//
// Thread-safe: answers may be set and requests read while the server runs on its own
// threads. The destructor stops the server.
#pragma once

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace enrollkit_test {

inline constexpr char kRegisterPath[] = "/service/2/desktop/device_register/";
inline constexpr char kActivePath[] = "/service/2/app_alert_check/";

struct ServiceRequest {
  std::string path;
  std::multimap<std::string, std::string> query;  // decoded
  std::string raw_body;
  bool opened = false;  // the body was a valid envelope around valid gzip
  std::string json;     // the opened body

  std::string Query(const std::string& key) const;
};

struct ServiceAnswer {
  int status = 200;
  std::string body;
};

class RegistrationService {
 public:
  RegistrationService();
  ~RegistrationService();
  RegistrationService(const RegistrationService&) = delete;
  RegistrationService& operator=(const RegistrationService&) = delete;

  // Binds an ephemeral port and serves; false when it could not start.
  bool Start();

  std::string RegistryUrl() const;
  std::string ActiveUrl() const;

  void SetRegisterAnswer(ServiceAnswer answer);
  void SetActiveAnswer(ServiceAnswer answer);

  std::vector<ServiceRequest> Requests() const;
  std::vector<ServiceRequest> RequestsFor(const std::string& path) const;

 private:
  void Handle(const httplib::Request& request, httplib::Response& response);

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex lock_;
  ServiceAnswer register_answer_;
  ServiceAnswer active_answer_;
  std::vector<ServiceRequest> requests_;
};

// Opens a registration body: envelope, then gzip. False when either layer is refused.
bool OpenRegistrationBody(const std::string& body, std::string* json);

}  // namespace enrollkit_test
