#include "app/single_instance.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace drv::app {

#ifdef _WIN32
std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::string& name) {
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  HANDLE h = CreateSemaphoreA(nullptr, 0, 1, name.c_str());
  if (h && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    return nullptr;
  }
  self->handle_ = reinterpret_cast<long>(h);
  return self;
}

bool SingleInstance::notify(const std::string&, const std::string&) {
  return false;
}
void SingleInstance::serveRequests(std::function<void(const std::string&)>) {}

SingleInstance::~SingleInstance() {
  if (handle_ != -1 && handle_ != 0) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}
#else
namespace {

// Requests are one short word and a newline; a peer that sends more, or nothing in time, is dropped.
constexpr size_t kMaxRequest = 64;
constexpr int kRequestTimeoutMs = 1000;

socklen_t abstractAddress(const std::string& name, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  std::string abstractName(1, '\0');  // a leading NUL selects the abstract namespace
  abstractName += name;
  abstractName.resize(std::min(abstractName.size(), sizeof(addr.sun_path)));
  std::memcpy(addr.sun_path, abstractName.data(), abstractName.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + abstractName.size());
}

bool waitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  int r;
  do r = ::poll(&p, 1, kRequestTimeoutMs);
  while (r < 0 && errno == EINTR);
  return r == 1 && (p.revents & events);
}

std::string readRequest(int fd) {
  std::string text;
  char buf[kMaxRequest];
  while (text.size() <= kMaxRequest && waitFor(fd, POLLIN)) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (auto nl = text.find('\n'); nl != std::string::npos) return text.substr(0, nl);
  }
  return {};
}

}  // namespace

// An abstract-namespace socket name: machine-wide (per network namespace), released by the kernel
// when the process ends however it ends, and no file to clean up. The holder may listen on it to
// take requests from later copies (bring the window forward).
std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::string& name) {
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return self;
  sockaddr_un addr;
  socklen_t len = abstractAddress(name, addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EADDRINUSE) return nullptr;
    return self;
  }
  self->handle_ = fd;
  return self;
}

bool SingleInstance::notify(const std::string& name, const std::string& request) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr;
  socklen_t len = abstractAddress(name, addr);
  bool sent = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
    std::string line = request + "\n";
    sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    // The holder answers once it has taken the request.
    sent = sent && readRequest(fd) == "ok";
  }
  ::close(fd);
  return sent;
}

void SingleInstance::serveRequests(std::function<void(const std::string&)> onRequest) {
  int fd = static_cast<int>(handle_);
  if (fd < 0 || server_.joinable() || ::listen(fd, 4) != 0) return;
  server_ = std::thread([fd, onRequest = std::move(onRequest)] {
    for (;;) {
      int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // shut down by the destructor
      }
      ucred cred{};
      socklen_t credLen = sizeof cred;
      bool sameUser =
          ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &credLen) == 0 && cred.uid == ::getuid();
      std::string request = sameUser ? readRequest(peer) : std::string();
      if (!request.empty()) {
        onRequest(request);
        if (waitFor(peer, POLLOUT)) ::send(peer, "ok\n", 3, MSG_NOSIGNAL);
      }
      ::close(peer);
    }
  });
}

SingleInstance::~SingleInstance() {
  if (handle_ < 0) return;
  if (server_.joinable()) {
    ::shutdown(static_cast<int>(handle_), SHUT_RDWR);  // wakes the blocked accept
    server_.join();
  }
  ::close(static_cast<int>(handle_));
}
#endif

}  // namespace drv::app
