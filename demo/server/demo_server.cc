// Serves the regular files of one folder over HTTP on 127.0.0.1, streaming them from
// disk with single-range support, and prints the port it listens on.
//
//   demo_server <folder> [--port=N]
//
// Only files directly inside the folder are served; names starting with "." are not.
// Stops on SIGINT or SIGTERM.
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace {

constexpr size_t kChunkSize = 256 * 1024;

struct ByteRange {
  uint64_t begin = 0;
  uint64_t end = 0;  // Exclusive.
};

bool ParseNumber(std::string_view text, uint64_t* value) {
  if (text.empty() || text.size() > 18) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = result;
  return true;
}

// "bytes=N-", "bytes=N-M" or "bytes=-S" against a file of `size` bytes. nullopt when
// the header is not one of those (the whole file is sent); a range with begin >= size
// when it cannot be satisfied.
std::optional<ByteRange> ParseRange(std::string_view header, uint64_t size) {
  constexpr std::string_view kPrefix = "bytes=";
  if (header.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  header.remove_prefix(kPrefix.size());
  const size_t dash = header.find('-');
  if (dash == std::string_view::npos || header.find(',') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view first = header.substr(0, dash);
  const std::string_view second = header.substr(dash + 1);
  uint64_t number = 0;
  if (first.empty()) {
    if (!ParseNumber(second, &number)) return std::nullopt;
    return ByteRange{size - std::min(size, number), size};
  }
  ByteRange range{0, size};
  if (!ParseNumber(first, &range.begin)) return std::nullopt;
  if (!second.empty()) {
    if (!ParseNumber(second, &number) || number < range.begin) return std::nullopt;
    range.end = std::min(size, number + 1);
  }
  return range;
}

bool IsServableName(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos;
}

// The open file and read buffer of one response; its content provider is called
// over and over, one call at a time.
struct FileStream {
  explicit FileStream(int descriptor) : fd(descriptor), buffer(new char[kChunkSize]) {}
  ~FileStream() { ::close(fd); }
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  int fd;
  std::unique_ptr<char[]> buffer;
};

void ServeFile(const std::string& folder, const httplib::Request& request,
               httplib::Response& response) {
  const std::string_view name = std::string_view(request.path).substr(1);
  if (!IsServableName(name)) {
    response.status = 404;
    return;
  }
  const std::string path = folder + "/" + std::string(name);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    response.status = 404;
    return;
  }
  auto file = std::make_shared<FileStream>(fd);
  const auto size = static_cast<uint64_t>(info.st_size);

  // Ranges are answered here; the library must not slice the body again.
  const_cast<httplib::Request&>(request).ranges.clear();
  ByteRange range{0, size};
  response.status = 200;
  if (request.has_header("Range")) {
    if (const auto asked = ParseRange(request.get_header_value("Range"), size)) {
      if (asked->begin >= size) {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
      }
      range = *asked;
      response.status = 206;
      response.set_header("Content-Range", "bytes " + std::to_string(range.begin) + "-" +
                                               std::to_string(range.end - 1) + "/" +
                                               std::to_string(size));
    }
  }
  response.set_header("Accept-Ranges", "bytes");
  response.set_content_provider(
      range.end - range.begin, "application/octet-stream",
      [file, begin = range.begin](size_t offset, size_t length, httplib::DataSink& sink) {
        const ssize_t count = ::pread(file->fd, file->buffer.get(), std::min(length, kChunkSize),
                                      static_cast<off_t>(begin + offset));
        return count > 0 && sink.write(file->buffer.get(), static_cast<size_t>(count));
      });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder> [--port=N]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  int port = 0;
  for (int i = 2; i < argc; ++i) {
    if (std::strncmp(argv[i], "--port=", 7) == 0) port = std::atoi(argv[i] + 7);
  }

  // Signals are taken by one thread with sigwait, so stopping never runs inside a
  // signal handler.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  server.Get(".*", [&folder](const httplib::Request& request, httplib::Response& response) {
    ServeFile(folder, request, response);
  });
  if (port > 0 ? !server.bind_to_port("127.0.0.1", port)
               : (port = server.bind_to_any_port("127.0.0.1")) <= 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::printf("%d\n", port);
  std::fflush(stdout);

  std::thread stopper([&server, &stop_signals] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    server.stop();
  });
  const bool served = server.listen_after_bind();
  if (!served) {
    // listen ended by itself: wake the stopper so it can be joined.
    ::kill(::getpid(), SIGTERM);
  }
  stopper.join();
  return served ? 0 : 1;
}
