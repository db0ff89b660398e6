// Operator console: the running list of what the service does, in Turkish.
// Thread-safe. Lines are dropped while the buffer does not exist.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace drv {

// Longer texts are cut to this many bytes (on a UTF-8 boundary) and end with
// kConsoleCutMarker followed by the full length: "… [kesildi: <n> bayt]".
inline constexpr std::size_t kConsoleTextLimit = 4096;
inline constexpr std::string_view kConsoleCutMarker = "… [kesildi: ";
std::string cutForConsole(std::string_view text);

// "<actionCode> - <webServiceReqId>": how a call is named at the end of its console lines.
std::string callTail(std::string_view actionCode, std::string_view webServiceReqId);

// Appends "<local short date> <local long time>> <text>" to KonsolList, the text cut as above.
// Callable from any thread; never fails; does nothing while KonsolList does not exist.
void WriteConsol(std::string_view text);

// Hands every line kept from now on (formatted as FormatConsoleLine) to `tap` as well, in the order
// written, under the console's lock: `tap` must be quick and must not write to the console. Null
// removes it. The tap sees lines only while KonsolList exists.
void setConsoleTap(void (*tap)(const std::string& line));

// The console buffer. One lock guards every append and every take.
class KonsolList {
 public:
  static void create();   // an empty buffer; lines written from now on are kept
  static void destroy();  // discards the buffer; later WriteConsol calls do nothing
  static bool exists();
  // Takes every line present now, in the order written, and removes exactly those.
  static std::vector<std::string> take();
  // As take(), but first waits up to `timeout` for at least one line (the whole `timeout` while the
  // buffer does not exist).
  static std::vector<std::string> waitAndTake(std::chrono::milliseconds timeout);
};

// The line format, split out for tests: date and time under the process's LC_TIME
// (short date "%x", long time "%X"), then "> ", then the text with every control character
// (C0 and DEL: CR, LF, ESC, ...) replaced by a blank, so one call is always one line.
std::string FormatConsoleLine(std::chrono::system_clock::time_point when, std::string_view text);

// Journal priorities (syslog levels) of console lines.
enum class ConsolePriority { Error = 3, Warning = 4, Info = 6 };

// The priority of a console text: Error for failures and refusals ("HATA...", a coded entry such as
// "153-..." or "999 - ...", a call answered "ER", a connection or program-status failure), Warning
// for the coded warnings of restricted updates that leave the answer "OK", Info for the rest.
ConsolePriority consolePriority(std::string_view text);

// True when the file descriptor `fd` (1: standard output, 2: standard error) is the journal's
// stream: JOURNAL_STREAM ("<device>:<inode>", set by the service manager) names its file.
bool isJournalStream(int fd);

// A formatted console line (FormatConsoleLine) with the journal's priority prefix ("<3>", "<4>",
// "<6>") of its text in front, for a journal stream.
std::string journalLine(std::string_view formattedLine);

}  // namespace drv
