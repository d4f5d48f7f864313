/*
 * Runs a loopback HTTP responder on a background thread. Start() binds the fixed port and launches
 * Serve(), which accepts one connection at a time and hands it to Answer(). Answer() reads the
 * request head and any Content-Length body, stores the head under lock_ for RequestHeads() to
 * copy, then sends a fixed 200 reply. stopping_ is set only by the destructor and is checked at
 * each 50 ms poll timeout, so the thread can be joined.
 */
#include "request_client/local_proxy_stub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace testing_support {

// Joining before closing keeps Serve() from polling a descriptor that is already closed.
LocalProxyStub::~LocalProxyStub() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

bool LocalProxyStub::Start() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return false;
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Retries bind every 50 ms for up to 120 s, but only while the error is EADDRINUSE; any other
  // error fails at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EADDRINUSE || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (::listen(listener_, 16) != 0) return false;
  thread_ = std::thread([this] { Serve(); });
  return true;
}

std::vector<std::string> LocalProxyStub::RequestHeads() const {
  std::lock_guard<std::mutex> guard(lock_);
  return heads_;
}

void LocalProxyStub::Serve() {
  while (!stopping_) {
    pollfd ready{listener_, POLLIN, 0};
    // The 50 ms timeout lets the loop see stopping_ even when no client ever connects.
    if (::poll(&ready, 1, 50) <= 0) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    Answer(connection);
    ::close(connection);
  }
}

void LocalProxyStub::Answer(int connection) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd ready{connection, POLLIN, 0};
    if (stopping_ || ::poll(&ready, 1, 50) < 0) return;
    if (!(ready.revents & (POLLIN | POLLHUP))) continue;
    const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
    if (count <= 0) return;
    head.append(buffer, static_cast<size_t>(count));
  }
  // head_end is the index just past the blank line, so bytes from there on belong to the body.
  const size_t head_end = head.find("\r\n\r\n") + 4;
  // Take the body too: closing a socket with unread bytes resets the connection, and the
  // client could lose the answer.
  size_t body_length = 0;
  for (const char* name : {"Content-Length: ", "content-length: "}) {
    const size_t at = head.find(name);
    // Only a header before the blank line counts, so body text that happens to contain the name is
    // ignored.
    if (at != std::string::npos && at < head_end) {
      body_length = std::strtoul(head.c_str() + at + std::strlen(name), nullptr, 10);
    }
  }
  while (head.size() < head_end + body_length) {
    pollfd ready{connection, POLLIN, 0};
    if (stopping_ || ::poll(&ready, 1, 50) < 0) return;
    if (!(ready.revents & (POLLIN | POLLHUP))) continue;
    const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
    if (count <= 0) return;
    head.append(buffer, static_cast<size_t>(count));
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Stored without the terminating blank line: request line and headers only.
    heads_.push_back(head.substr(0, head_end - 4));
  }
  // With the fixed body this announces Content-Length: 21.
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(std::strlen(kBody)) +
      "\r\nConnection: close\r\n\r\n" + kBody;
  size_t sent = 0;
  // send may write only part of the reply, so it loops until every byte is out; MSG_NOSIGNAL keeps
  // a closed peer from raising SIGPIPE.
  while (sent < answer.size()) {
    const ssize_t count =
        ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) return;
    sent += static_cast<size_t>(count);
  }
}

}  // namespace testing_support
