/*
 * Keeps a mutex-guarded list of formatted lines that writers append to and readers empty with one
 * swap, and rates texts for the journal. WriteConsol cuts and stamps a text, then passes it to the
 * tap and stores it while the list exists; a reader blocked in waitAndTake is woken through the
 * condition variable. The rating goes by how a text begins and then by known phrases, so
 * journalLine skips the time stamp before asking for it.
 */
#include "common/console.h"

#include <sys/stat.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

namespace drv {
namespace {

std::mutex g_mutex;
std::condition_variable g_cv;
std::unique_ptr<std::vector<std::string>> g_lines;  // null while the buffer does not exist
void (*g_tap)(const std::string&) = nullptr;

}  // namespace

std::string callTail(std::string_view actionCode, std::string_view webServiceReqId) {
  std::string tail(actionCode);
  tail += " - ";
  tail += webServiceReqId;
  return tail;
}

std::string cutForConsole(std::string_view text) {
  if (text.size() <= kConsoleTextLimit) return std::string(text);
  // text[end] is the first byte left out. While it is a continuation byte (10xxxxxx), the cut
  // would split a character, so it moves back: a three-byte character starting at byte 4095 is
  // dropped whole and 4095 bytes remain.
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
  // strftime returns 0 when the result does not fit, and the line then starts at the "> " marker.
  size_t n = std::strftime(buf, sizeof buf, "%x %X", &local);
  std::string line(buf, n);
  line += "> ";
  // Message values reach the console: a CR, LF or escape sequence in them must not start a line of
  // its own or drive the operator's terminal.
  for (char ch : text) {
    // Compared as unsigned: with a signed char, UTF-8 bytes from 0x80 up would be negative and be
    // blanked as control characters.
    auto u = static_cast<unsigned char>(ch);
    line += (u < 0x20 || u == 0x7f) ? ' ' : ch;
  }
  return line;
}

void WriteConsol(std::string_view text) {
  try {
    // Formatting is done before the lock is taken, so other writers and readers wait only for the
    // append.
    std::string line = FormatConsoleLine(std::chrono::system_clock::now(), cutForConsole(text));
    bool first = false;
    {
      std::lock_guard lock(g_mutex);
      if (!g_lines) return;
      // Must be read before the push below, after which the list is never empty.
      first = g_lines->empty();
      if (g_tap) g_tap(line);
      g_lines->push_back(std::move(line));
    }
    // A reader takes every waiting line at once: only the first line after a take wakes it.
    if (first) g_cv.notify_all();
  } catch (...) {
    // The console must never fail its caller.
  }
}

void setConsoleTap(void (*tap)(const std::string& line)) {
  std::lock_guard lock(g_mutex);
  g_tap = tap;
}

void KonsolList::create() {
  std::lock_guard lock(g_mutex);
  // A second call keeps the existing buffer and its waiting lines.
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
  // The condition is checked under the lock before sleeping and after each wake-up, so lines
  // already waiting return at once and a spurious wake-up does not end the wait. After a timeout
  // the result is empty.
  g_cv.wait_for(lock, timeout, [] { return g_lines && !g_lines->empty(); });
  std::vector<std::string> out;
  if (g_lines) out.swap(*g_lines);
  return out;
}

namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Codes of entries that warn about a restricted update and leave the answer "OK".
constexpr std::array<std::string_view, 2> kWarningCodes = {"172", "178"};
constexpr std::string_view kRestrictedUpdate = "Kısıtlı güncelleme";

// Texts of failures that carry no code.
constexpr std::array<std::string_view, 5> kFailureTexts = {
    "Veritabanı bağlantısı kurulamadı", "Veri tabanı işlemi esnasında bir hata oluştu",
    "Program durumu yazılamadı", "Test Sonuç: [10]", "Test Sonuç: [11]"};

// The entry code that begins `text` ("153-...", "999 - ...", "OK-...", "ER - I - ..."), or empty.
std::string_view leadingCode(std::string_view text) {
  // "153-..." gives "153". "1234-..." gives nothing, because the fourth digit stands where the
  // dash must be, and "OKAY" fails the same test.
  std::size_t n = 0;
  if (startsWith(text, "OK") || startsWith(text, "ER")) {
    n = 2;
  } else {
    while (n < text.size() && n < 3 && text[n] >= '0' && text[n] <= '9') ++n;
    if (n != 3) return {};
  }
  std::string_view rest = text.substr(n);
  if (startsWith(rest, "-") || startsWith(rest, " -")) return text.substr(0, n);
  return {};
}

}  // namespace

ConsolePriority consolePriority(std::string_view text) {
  // The order of the tests decides: a leading code settles the priority before the failure phrases
  // are searched, so an "OK-" entry stays Info even if it quotes one of them.
  if (startsWith(text, "HATA")) return ConsolePriority::Error;
  std::string_view code = leadingCode(text);
  if (code == "OK") return ConsolePriority::Info;
  if (!code.empty()) {
    for (std::string_view w : kWarningCodes)
      if (code == w) return ConsolePriority::Warning;
    // Other numeric codes become warnings when the text names a restricted update; an "ER" answer
    // remains an error whatever it mentions.
    if (code != "ER" && text.find(kRestrictedUpdate) != std::string_view::npos)
      return ConsolePriority::Warning;
    return ConsolePriority::Error;
  }
  for (std::string_view f : kFailureTexts)
    if (text.find(f) != std::string_view::npos) return ConsolePriority::Error;
  return ConsolePriority::Info;
}

bool isJournalStream(int fd) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream || !*stream) return false;
  unsigned long long dev = 0, ino = 0;
  if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  // Both numbers must match, since an inode number is unique only within its device.
  return static_cast<unsigned long long>(st.st_dev) == dev &&
         static_cast<unsigned long long>(st.st_ino) == ino;
}

std::string journalLine(std::string_view formattedLine) {
  // The first marker ends the time stamp; a later "> " belongs to the message. A line without one
  // is rated as a whole.
  std::size_t mark = formattedLine.find("> ");
  std::string_view text = mark == std::string_view::npos ? formattedLine : formattedLine.substr(mark + 2);
  std::string out = "<" + std::to_string(static_cast<int>(consolePriority(text))) + ">";
  out += formattedLine;
  return out;
}

}  // namespace drv
