#include "common/console.h"

#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>

namespace drv {
namespace {

std::mutex g_mutex;
std::condition_variable g_cv;
std::unique_ptr<std::vector<std::string>> g_lines;  // null while the buffer does not exist

}  // namespace

std::string cutForConsole(std::string_view text) {
  if (text.size() <= kConsoleTextLimit) return std::string(text);
  std::size_t end = kConsoleTextLimit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // UTF-8 boundary
  std::string cut(text.substr(0, end));
  cut += kConsoleCutMarker;
  cut += std::to_string(text.size());
  cut += " bayt]";
  return cut;
}

std::string FormatConsoleLine(std::chrono::system_clock::time_point when, std::string_view text) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, "%x %X", &local);
  std::string line(buf, n);
  line += "> ";
  // Message values reach the console: a CR, LF or escape sequence in them must not start a line of
  // its own or drive the operator's terminal.
  for (char ch : text) {
    auto u = static_cast<unsigned char>(ch);
    line += (u < 0x20 || u == 0x7f) ? ' ' : ch;
  }
  return line;
}

void WriteConsol(std::string_view text) {
  try {
    std::string line = FormatConsoleLine(std::chrono::system_clock::now(), cutForConsole(text));
    bool first = false;
    {
      std::lock_guard lock(g_mutex);
      if (!g_lines) return;
      first = g_lines->empty();
      g_lines->push_back(std::move(line));
    }
    // A reader takes every waiting line at once: only the first line after a take wakes it.
    if (first) g_cv.notify_all();
  } catch (...) {
    // The console must never fail its caller.
  }
}

void KonsolList::create() {
  std::lock_guard lock(g_mutex);
  if (!g_lines) g_lines = std::make_unique<std::vector<std::string>>();
}

void KonsolList::destroy() {
  {
    std::lock_guard lock(g_mutex);
    g_lines.reset();
  }
  g_cv.notify_all();
}

bool KonsolList::exists() {
  std::lock_guard lock(g_mutex);
  return g_lines != nullptr;
}

std::vector<std::string> KonsolList::take() {
  std::lock_guard lock(g_mutex);
  std::vector<std::string> out;
  if (g_lines) out.swap(*g_lines);
  return out;
}

std::vector<std::string> KonsolList::waitAndTake(std::chrono::milliseconds timeout) {
  std::unique_lock lock(g_mutex);
  g_cv.wait_for(lock, timeout, [] { return g_lines && !g_lines->empty(); });
  std::vector<std::string> out;
  if (g_lines) out.swap(*g_lines);
  return out;
}

}  // namespace drv
