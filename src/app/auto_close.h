// The daily auto-close: "autoclose.ini" beside the settings file holds a time of day at which the
// program stops the service and ends itself. The file's existence is what makes the schedule active.
//
// Both programs use it: the window's dialog edits the file, the headless program's options set or
// clear it, and both run AutoCloseCheck every kAutoCloseCheckInterval.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace drv::app {

inline constexpr const char* kAutoCloseFileName = "autoclose.ini";
// Shorter than a minute, so that every minute of the day sees at least one check.
inline constexpr std::chrono::milliseconds kAutoCloseCheckInterval{45'000};

inline constexpr const char* kAutoCloseStoppingText = "Otomatik kapatma zamanı geldi, program kapatılıyor.";
inline constexpr const char* kScheduleCancelledText =
    "Otomatik kapatma dosyası silinmiştir ve otomatik kapatma iptal edilmiştir!";
// "BİLGİ Otomatik kapatma zamanı <time> olarak ayarlanmıştır."
std::string scheduleSavedText(const std::string& time);
// The error for a time of day that cannot be read.
std::string invalidTimeText(std::string_view text);

struct TimeOfDay {
  int hour = 0, minute = 0, second = 0;
  friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

// Local wall-clock time of day; the clock the checks use unless a test injects another.
using LocalClock = std::function<TimeOfDay()>;
TimeOfDay localTimeOfDay();

// Reads a time of day written in the process locale's time format (LC_TIME "%X", as
// formatTimeOfDay writes it) or as "HH:MM" / "HH:MM:SS". Surrounding blanks are ignored.
// Returns nullopt for anything else, including out-of-range fields and trailing text.
std::optional<TimeOfDay> parseTimeOfDay(std::string_view text);
// The locale's time format (LC_TIME "%X"), e.g. "17:30:00".
std::string formatTimeOfDay(TimeOfDay t);

class AutoCloseSchedule {
 public:
  explicit AutoCloseSchedule(std::filesystem::path file) : file_(std::move(file)) {}
  // The schedule of the program whose settings file is `settingsFile`.
  static AutoCloseSchedule besideSettings(const std::filesystem::path& settingsFile);

  const std::filesystem::path& file() const { return file_; }
  bool active() const;  // the file exists

  // What the file holds. `time` is empty when the value is missing or cannot be read; `text` is the
  // raw value then (empty when missing).
  struct Stored {
    std::optional<TimeOfDay> time;
    std::string text;
  };
  // nullopt while inactive. Never throws: a file that cannot be parsed reads as unreadable.
  std::optional<Stored> read() const;

  // Stores the hour and minute of `t` with seconds 0, creating the file, and returns what it stored.
  // Throws std::runtime_error when the file cannot be written.
  TimeOfDay save(TimeOfDay t) const;
  // Deletes the file. Returns false when there was none. Throws std::runtime_error when it stays.
  bool cancel() const;

 private:
  std::filesystem::path file_;
};

// The close check. due() is true when the schedule is active and its hour and minute are those of
// the clock (seconds ignored): the caller then stops the service and ends the program without asking.
// A stored value that cannot be read never closes the program; it is reported on the console once
// until the value changes.
class AutoCloseCheck {
 public:
  explicit AutoCloseCheck(AutoCloseSchedule schedule, LocalClock clock = localTimeOfDay);

  // Writes kAutoCloseStoppingText to the console when it returns true.
  bool due();
  // `AutoCloseTime`: the time read by the last check; empty when none was read.
  const std::optional<TimeOfDay>& autoCloseTime() const { return autoCloseTime_; }
  const AutoCloseSchedule& schedule() const { return schedule_; }

 private:
  AutoCloseSchedule schedule_;
  LocalClock clock_;
  std::optional<TimeOfDay> autoCloseTime_;
  std::optional<std::string> reportedUnreadable_;
};

// The console line for an unreadable stored value.
std::string unreadableAutoCloseText(const std::filesystem::path& file, std::string_view value);

}  // namespace drv::app
