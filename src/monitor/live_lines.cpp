#include "monitor/live_lines.h"

#include <algorithm>

#include "common/console.h"

namespace drv::monitor {

void LiveLines::append(const std::string& text) {
  std::lock_guard lock(mutex_);
  const std::size_t slot = static_cast<std::size_t>(last_ % capacity_);
  if (ring_.size() < capacity_)
    ring_.push_back(text);
  else
    ring_[slot] = text;
  ++last_;
}

LiveLines::Read LiveLines::since(std::uint64_t after, std::size_t max) const {
  std::lock_guard lock(mutex_);
  Read r;
  r.last = last_;
  if (after > last_) after = 0;                           // a number of an earlier run of the program
  const std::uint64_t oldest = last_ - ring_.size() + 1;  // number of the oldest line kept
  std::uint64_t from = std::max(after + 1, oldest);
  if (after + 1 < oldest && after != 0) r.lost = oldest - after - 1;
  // A reader far behind gets the newest lines; what it skips counts as lost.
  if (last_ + 1 - from > max) {
    r.lost += last_ + 1 - from - max;
    from = last_ + 1 - max;
  }
  for (std::uint64_t n = from; n <= last_; ++n)
    r.lines.push_back({n, ring_[static_cast<std::size_t>((n - 1) % capacity_)]});
  return r;
}

std::vector<LiveLines::Line> LiveLines::latest(std::size_t count) const {
  std::uint64_t after;
  {
    std::lock_guard lock(mutex_);
    after = last_ > count ? last_ - count : 0;
  }
  return since(after, count).lines;
}

LiveLines& LiveLines::process() {
  static LiveLines lines;
  return lines;
}

void LiveLines::installConsoleTap() {
  setConsoleTap([](const std::string& line) { process().append(line); });
}

}  // namespace drv::monitor
