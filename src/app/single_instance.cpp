#include "app/single_instance.h"

#ifdef _WIN32
#include <windows.h>
#else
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

SingleInstance::~SingleInstance() {
  if (handle_ != -1 && handle_ != 0) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}
#else
// An abstract-namespace socket name: machine-wide (per network namespace), released by the kernel
// when the process ends however it ends, and no file to clean up.
std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::string& name) {
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return self;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string abstractName(1, '\0');  // a leading NUL selects the abstract namespace
  abstractName += name;
  abstractName.resize(std::min(abstractName.size(), sizeof(addr.sun_path)));
  std::memcpy(addr.sun_path, abstractName.data(), abstractName.size());
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + abstractName.size());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EADDRINUSE) return nullptr;
    return self;
  }
  self->handle_ = fd;
  return self;
}

SingleInstance::~SingleInstance() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}
#endif

}  // namespace drv::app
