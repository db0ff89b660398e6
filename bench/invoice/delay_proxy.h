// A loopback TCP proxy that holds every chunk it reads for a fixed delay before passing it on, in
// both directions: a network with that one-way latency between a client and a database server,
// without limiting throughput (chunks queue behind each other, they do not wait for each other).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace drv::bench {

class DelayProxy {
 public:
  // Forwards to `host` (an IPv4 address, or a folder holding the PostgreSQL socket ".s.PGSQL.<port>")
  // and `port`. Listens on 127.0.0.1 at a free port.
  DelayProxy(std::string host, unsigned short port, std::chrono::microseconds delay);
  // Ends every connection and waits for its threads.
  ~DelayProxy();
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;

  unsigned short port() const { return port_; }
  // Times a client spoke after the server had spoken (or first), over all connections so far.
  long turns() const { return turns_.load(); }
  // How much later than due a chunk was passed on, on average so far (the scheduler's share).
  std::chrono::microseconds meanLateness() const {
    const long n = chunks_.load();
    return std::chrono::microseconds(n > 0 ? lateUs_.load() / n : 0);
  }

 private:
  struct Link;
  void acceptLoop();
  int connectUpstream() const;

  const std::string host_;
  const unsigned short upstreamPort_;
  const std::chrono::microseconds delay_;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::atomic<long> turns_{0};
  std::atomic<long> lateUs_{0}, chunks_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::shared_ptr<Link>> links_;
  std::thread acceptor_;
};

}  // namespace drv::bench
