// The latest console lines with running numbers, for the live page: a ring of fixed size that the
// console fills (common/console.h tap) and readers copy from. A reader that falls behind by more
// than the ring holds loses the lines between; a writer never waits for a reader longer than a copy
// of one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace drv::monitor {

class LiveLines {
 public:
  static constexpr std::size_t kCapacity = 1000;
  static constexpr std::size_t kMaxPerRead = 200;

  struct Line {
    std::uint64_t number;  // 1 for the first line kept
    std::string text;
  };
  struct Read {
    std::vector<Line> lines;  // in order, at most kMaxPerRead
    std::uint64_t lost = 0;   // lines after `after` that the ring no longer holds
    std::uint64_t last = 0;   // the number of the newest line kept (0: none yet)
  };

  explicit LiveLines(std::size_t capacity = kCapacity) : capacity_(capacity) {}

  void append(const std::string& text);
  // The lines numbered after `after` (0: from the oldest kept), oldest first.
  Read since(std::uint64_t after, std::size_t max = kMaxPerRead) const;
  // The newest `count` lines.
  std::vector<Line> latest(std::size_t count) const;

  // The process's ring, fed by the console from installConsoleTap() on.
  static LiveLines& process();
  static void installConsoleTap();

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::vector<std::string> ring_;  // line n at (n - 1) % capacity_
  std::uint64_t last_ = 0;
};

}  // namespace drv::monitor
