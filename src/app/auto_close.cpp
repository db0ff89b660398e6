/*
 * Keeps a daily closing time in a small INI file and tells the caller when that minute has come.
 * AutoCloseSchedule owns the file: its presence means a time is set, save writes it and cancel
 * deletes it. AutoCloseCheck reads the file anew on each call to due, so a change takes effect
 * without a restart. Times are written in the locale's format and read back in that format or as
 * plain clock text.
 */
#include "app/auto_close.h"

#include <cctype>
#include <charconv>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "common/console.h"
#include "common/ini.h"

namespace drv::app {
namespace {

constexpr const char* kSection = "Main";
constexpr const char* kKey = "AutoCloseTime";

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool inRange(const TimeOfDay& t) {
  return t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

// One or two digits, then the rest of the text.
std::optional<int> twoDigits(std::string_view& s) {
  // Counts up to three digits so that a third one is noticed: \"123\" is refused instead of being
  // read as 12 with \"3\" left over.
  size_t n = 0;
  while (n < s.size() && n < 3 && std::isdigit(static_cast<unsigned char>(s[n]))) ++n;
  if (n == 0 || n > 2) return std::nullopt;
  int v = 0;
  std::from_chars(s.data(), s.data() + n, v);
  s.remove_prefix(n);
  return v;
}

// Accepts H:MM or H:MM:SS with one or two digits per part: \"7:05\" gives 7, 5, 0. A trailing
// colon, as in \"17:30:\", fails because no digits follow it.
std::optional<TimeOfDay> parseClockText(std::string_view s) {
  TimeOfDay t;
  auto h = twoDigits(s);
  if (!h || s.empty() || s.front() != ':') return std::nullopt;
  s.remove_prefix(1);
  auto m = twoDigits(s);
  if (!m) return std::nullopt;
  t.hour = *h;
  t.minute = *m;
  if (!s.empty()) {
    if (s.front() != ':') return std::nullopt;
    s.remove_prefix(1);
    auto sec = twoDigits(s);
    if (!sec || !s.empty()) return std::nullopt;
    t.second = *sec;
  }
  if (!inRange(t)) return std::nullopt;
  return t;
}

std::optional<TimeOfDay> parseLocaleText(const std::string& s) {
  std::tm tm{};
  // Fields that strptime leaves unset stay at -1 and are then refused by inRange, instead of
  // passing as midnight.
  tm.tm_hour = tm.tm_min = tm.tm_sec = -1;
  const char* end = strptime(s.c_str(), "%X", &tm);
  if (!end || !trim(end).empty()) return std::nullopt;
  TimeOfDay t{tm.tm_hour, tm.tm_min, tm.tm_sec};
  if (!inRange(t)) return std::nullopt;
  return t;
}

}  // namespace

TimeOfDay localTimeOfDay() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_hour, local.tm_min, local.tm_sec};
}

std::optional<TimeOfDay> parseTimeOfDay(std::string_view text) {
  std::string s(trim(text));
  if (s.empty()) return std::nullopt;
  // The locale's format comes first because formatTimeOfDay writes it. In the C locale, where %X
  // needs seconds, \"17:30\" fails here and is read by parseClockText.
  if (auto t = parseLocaleText(s)) return t;
  return parseClockText(s);
}

std::string formatTimeOfDay(TimeOfDay t) {
  std::tm tm{};
  tm.tm_year = 100;  // any valid date: some locales' time formats consult it
  tm.tm_mday = 1;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%X", &tm);
  return std::string(buf, n);
}

AutoCloseSchedule AutoCloseSchedule::besideSettings(const std::filesystem::path& settingsFile) {
  return AutoCloseSchedule(settingsFile.parent_path() / kAutoCloseFileName);
}

bool AutoCloseSchedule::active() const {
  std::error_code ec;
  // With the error_code overload a failed lookup does not throw and counts as no schedule.
  return std::filesystem::exists(file_, ec);
}

std::optional<AutoCloseSchedule::Stored> AutoCloseSchedule::read() const {
  if (!active()) return std::nullopt;
  Stored s;
  try {
    IniFile ini = IniFile::load(file_);
    if (!ini.exists()) return std::nullopt;  // removed meanwhile
    s.text = ini.get(kSection, kKey, "");
  } catch (const std::exception&) {
    // An empty text without a time tells due that the file is there but unreadable, unlike
    // nullopt, which means no schedule.
    return s;
  }
  s.time = parseTimeOfDay(s.text);
  return s;
}

TimeOfDay AutoCloseSchedule::save(TimeOfDay t) const {
  // Seconds are dropped, so 17:30:45 is stored and returned as 17:30:00; due compares only hour
  // and minute.
  TimeOfDay stored{t.hour, t.minute, 0};
  auto load = [this] {
    try {
      return IniFile::load(file_);
    } catch (const std::exception&) {
      // A file that cannot be parsed is replaced.
      std::error_code ec;
      std::filesystem::remove(file_, ec);
      return IniFile::load(file_);
    }
  };
  IniFile ini = load();
  ini.set(kSection, kKey, formatTimeOfDay(stored));
  ini.save();
  return stored;
}

bool AutoCloseSchedule::cancel() const {
  std::error_code ec;
  // A file that is already gone is no error: remove returns false and leaves `ec` clear.
  bool removed = std::filesystem::remove(file_, ec);
  if (ec) throw std::runtime_error("cannot delete " + file_.string() + ": " + ec.message());
  return removed;
}

AutoCloseCheck::AutoCloseCheck(AutoCloseSchedule schedule, LocalClock clock)
    : schedule_(std::move(schedule)), clock_(std::move(clock)) {}

bool AutoCloseCheck::due() {
  autoCloseTime_.reset();
  auto stored = schedule_.read();
  if (!stored) {
    reportedUnreadable_.reset();
    return false;
  }
  if (!stored->time) {
    // The warning is printed once per distinct text, however often due is called. It can appear
    // again after the file was removed or held a valid time in between.
    if (reportedUnreadable_ != stored->text) {
      WriteConsol(unreadableAutoCloseText(schedule_.file(), stored->text));
      reportedUnreadable_ = stored->text;
    }
    return false;
  }
  reportedUnreadable_.reset();
  autoCloseTime_ = stored->time;
  TimeOfDay now = clock_();
  // Only the exact minute matches. With 17:30 stored, calls from 17:30:00 to 17:30:59 return true
  // and one at 17:31 returns false, so the caller has to ask at least once in each minute.
  if (now.hour != stored->time->hour || now.minute != stored->time->minute) return false;
  WriteConsol(kAutoCloseStoppingText);
  return true;
}

std::string scheduleSavedText(const std::string& time) {
  return "BİLGİ Otomatik kapatma zamanı " + time + " olarak ayarlanmıştır.";
}

std::string invalidTimeText(std::string_view text) {
  return "'" + std::string(text) + "' geçerli bir saat değil (SS:DD veya " + formatTimeOfDay({17, 30, 0}) +
         " biçiminde yazınız)";
}

std::string unreadableAutoCloseText(const std::filesystem::path& file, std::string_view value) {
  return "Otomatik kapatma zamanı okunamadı (" + file.filename().string() + ": \"" + std::string(value) +
         "\"); otomatik kapatma yapılmayacak.";
}

}  // namespace drv::app
