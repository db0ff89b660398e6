#include "delay_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <stdexcept>

namespace drv::bench {

using Clock = std::chrono::steady_clock;

namespace {

// One direction of a link: chunks as they were read, each with the time it may be written.
struct Pipe {
  struct Chunk {
    Clock::time_point due;
    std::string bytes;
  };
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Chunk> chunks;
  bool ended = false;
};

void noDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

struct DelayProxy::Link {
  int client = -1, server = -1;
  Pipe up, down;             // client to server, server to client
  std::atomic<int> last{1};  // the side that spoke last: 0 client, 1 server
  std::atomic<int> running{0};
  std::vector<std::thread> threads;

  template <class F>
  void start(F f) {
    ++running;
    threads.emplace_back([this, f] {
      f();
      --running;
    });
  }

  ~Link() {
    for (std::thread& t : threads) t.join();
    close(client);
    close(server);
  }
};

namespace {

// Reads `from` into `pipe` until the end of its stream; `spoke` runs for every chunk read.
template <class Spoke>
void pump(int from, Pipe& pipe, std::chrono::microseconds delay, Spoke spoke) {
  std::string buffer(256 * 1024, '\0');
  for (;;) {
    const ssize_t n = read(from, buffer.data(), buffer.size());
    if (n <= 0) break;
    spoke();
    std::lock_guard lock(pipe.mutex);
    pipe.chunks.push_back({Clock::now() + delay, buffer.substr(0, static_cast<size_t>(n))});
    pipe.ready.notify_one();
  }
  std::lock_guard lock(pipe.mutex);
  pipe.ended = true;
  pipe.ready.notify_one();
}

// Writes the chunks of `pipe` to `to`, each when it is due; closes the sending side at the end.
// `held` and `chunks` add up how long chunks were really held.
void deliver(Pipe& pipe, int to, std::atomic<long>& heldUs, std::atomic<long>& chunks) {
  prctl(PR_SET_TIMERSLACK, 1UL);  // wake as close to the due time as the scheduler lets
  bool broken = false;
  for (;;) {
    Pipe::Chunk c;
    {
      std::unique_lock lock(pipe.mutex);
      pipe.ready.wait(lock, [&] { return !pipe.chunks.empty() || pipe.ended; });
      if (pipe.chunks.empty()) break;
      c = std::move(pipe.chunks.front());
      pipe.chunks.pop_front();
    }
    std::this_thread::sleep_until(c.due);
    const auto late = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - c.due);
    for (size_t done = 0; !broken && done < c.bytes.size();) {
      const ssize_t n = write(to, c.bytes.data() + done, c.bytes.size() - done);
      if (n <= 0) broken = true;
      done += n > 0 ? static_cast<size_t>(n) : 0;
    }
    heldUs.fetch_add(late.count());
    chunks.fetch_add(1);
  }
  shutdown(to, SHUT_WR);
}

}  // namespace

DelayProxy::DelayProxy(std::string host, unsigned short port, std::chrono::microseconds delay)
    : host_(std::move(host)), upstreamPort_(port), delay_(delay) {
  std::signal(SIGPIPE, SIG_IGN);  // a peer that closed first must not end the process
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listener_, 64) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error(std::string("delay proxy: ") + std::strerror(errno));
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

DelayProxy::~DelayProxy() {
  stopping_ = true;
  shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  close(listener_);
  std::lock_guard lock(mutex_);
  for (const auto& l : links_) {
    shutdown(l->client, SHUT_RDWR);
    shutdown(l->server, SHUT_RDWR);
  }
  links_.clear();
}

int DelayProxy::connectUpstream() const {
  int fd = -1;
  if (!host_.empty() && host_.front() == '/') {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s/.s.PGSQL.%u", host_.c_str(), upstreamPort_);
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(upstreamPort_);
    inet_pton(AF_INET, host_.empty() || host_ == "localhost" ? "127.0.0.1" : host_.c_str(), &a.sin_addr);
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      noDelay(fd);
      return fd;
    }
  }
  if (fd >= 0) close(fd);
  return -1;
}

void DelayProxy::acceptLoop() {
  for (;;) {
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (stopping_ || (errno != EINTR && errno != ECONNABORTED)) return;
      continue;
    }
    noDelay(client);
    const int server = connectUpstream();
    if (server < 0) {
      close(client);
      continue;
    }
    auto link = std::make_shared<Link>();
    link->client = client;
    link->server = server;
    Link* l = link.get();
    l->start([this, l] {
      pump(l->client, l->up, delay_, [this, l] {
        if (l->last.exchange(0) != 0) turns_.fetch_add(1);
      });
    });
    l->start([this, l] { pump(l->server, l->down, delay_, [l] { l->last = 1; }); });
    l->start([this, l] { deliver(l->up, l->server, lateUs_, chunks_); });
    l->start([this, l] { deliver(l->down, l->client, lateUs_, chunks_); });
    std::lock_guard lock(mutex_);
    // Links whose both sides have closed are let go (their threads have ended).
    std::erase_if(links_, [](const std::shared_ptr<Link>& k) { return k->running == 0; });
    links_.push_back(std::move(link));
  }
}

}  // namespace drv::bench
