/*
 * Tests the automatic closing time from its text form to the decision to close. A schedule keeps
 * the time in a small file beside the settings; a check reads that file on each call and compares
 * it with a clock the test supplies. Separate schedule objects therefore share their state through
 * the file alone. Messages go to the global KonsolList, which must exist before a check runs and
 * is emptied by take, so the order of these calls decides which lines a test counts.
 */
#include "app/auto_close.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <fstream>

#include "common/console.h"

namespace drv::app {
namespace {

namespace fs = std::filesystem;

// Runs a block under an LC_TIME locale, restoring the previous one.
class TimeLocale {
 public:
  // The old name is copied into a string before the switch, because a later setlocale call may
  // overwrite the text it returned.
  explicit TimeLocale(const char* name) : old_(std::setlocale(LC_TIME, nullptr)) {
    // If the locale is missing, setlocale returns null and leaves the current one in force;
    // callers ask ok() before relying on it.
    ok_ = std::setlocale(LC_TIME, name) != nullptr;
  }
  ~TimeLocale() { std::setlocale(LC_TIME, old_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

// Seconds are optional and outer spaces are allowed, but hour and minute are both required. The
// limits are tested on both sides: 23:59:59 passes, while 24:00, 12:60 and 12:30:60 do not. Extra
// digits, parts or letters refuse the whole text.
TEST(TimeOfDayText, ReadsClockTextAndRefusesTheRest) {
  TimeLocale c("C");
  struct Case {
    const char* text;
    std::optional<TimeOfDay> want;
  } cases[] = {
      {"17:30", TimeOfDay{17, 30, 0}},
      {"17:30:45", TimeOfDay{17, 30, 45}},
      {" 7:05 ", TimeOfDay{7, 5, 0}},
      {"00:00:00", TimeOfDay{0, 0, 0}},
      {"23:59:59", TimeOfDay{23, 59, 59}},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"24:00", std::nullopt},
      {"12:60", std::nullopt},
      {"12:30:60", std::nullopt},
      {"12:30x", std::nullopt},
      {"123:00", std::nullopt},
      {"12", std::nullopt},
      {"12:", std::nullopt},
      {"-1:30", std::nullopt},
      {"12:30:00:00", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseTimeOfDay(c.text), c.want) << '"' << c.text << '"';
}

TEST(TimeOfDayText, RoundTripsTheLocaleFormat) {
  for (const char* name : {"C", "tr_TR.UTF-8", "en_US.UTF-8"}) {
    TimeLocale l(name);
    if (!l.ok()) continue;  // locales that this machine lacks
    // Midnight and noon are the times a twelve-hour format can confuse; 17:30:45 shows that
    // seconds and afternoon hours survive.
    for (TimeOfDay t : {TimeOfDay{0, 0, 0}, TimeOfDay{9, 5, 0}, TimeOfDay{12, 0, 0}, TimeOfDay{17, 30, 45}}) {
      std::string text = formatTimeOfDay(t);
      EXPECT_EQ(parseTimeOfDay(text), t) << name << ": " << text;
    }
    EXPECT_EQ(parseTimeOfDay("17:30"), (TimeOfDay{17, 30, 0})) << name << ": HH:MM in any locale";
  }
}

class AutoCloseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("drv-autoclose-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    KonsolList::create();
    // Empties the list, so the tests count only lines of their own.
    KonsolList::take();
  }
  void TearDown() override {
    KonsolList::destroy();
    fs::remove_all(dir_);
  }
  void write(const std::string& text) { std::ofstream(dir_ / kAutoCloseFileName) << text; }
  AutoCloseSchedule schedule() const { return AutoCloseSchedule::besideSettings(dir_ / "DraveltoWS.ini"); }

  fs::path dir_;
  // Keeps the stored text predictable, such as "17:30:00", whatever locale the machine uses.
  TimeLocale locale_{"C"};
};

TEST_F(AutoCloseTest, SaveStoresHourAndMinuteAndCancelRemovesTheFile) {
  AutoCloseSchedule s = schedule();
  EXPECT_EQ(s.file(), dir_ / "autoclose.ini");
  EXPECT_FALSE(s.active());
  EXPECT_FALSE(s.read());
  EXPECT_FALSE(s.cancel()) << "nothing to cancel";

  // Seconds are dropped on saving, so 17:30:45 is returned and stored as 17:30:00.
  EXPECT_EQ(s.save({17, 30, 45}), (TimeOfDay{17, 30, 0}));
  ASSERT_TRUE(s.active());
  auto stored = s.read();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->text, "17:30:00");
  EXPECT_EQ(stored->time, (TimeOfDay{17, 30, 0}));

  write("garbage without sections =\n[[[");
  EXPECT_EQ(s.save({6, 0, 0}), (TimeOfDay{6, 0, 0})) << "an unparsable file is replaced";
  EXPECT_EQ(s.read()->time, (TimeOfDay{6, 0, 0}));

  EXPECT_TRUE(s.cancel());
  EXPECT_FALSE(s.active());
}

TEST_F(AutoCloseTest, CheckClosesDuringTheScheduledMinuteOnly) {
  TimeOfDay now{};
  // The clock captures now by reference, so assigning to now moves the time for the next check.
  AutoCloseCheck check(schedule(), [&] { return now; });
  now = {17, 30, 0};
  EXPECT_FALSE(check.due()) << "no file, no close";
  EXPECT_FALSE(check.autoCloseTime());

  schedule().save({17, 30, 0});
  // The whole minute counts, from 17:30:00 to 17:30:59. 5:30 and 16:30 share the minute but not
  // the hour, and 5:30 would match if hours were compared on a twelve-hour dial.
  struct Case {
    TimeOfDay now;
    bool due;
  } cases[] = {
      {{17, 29, 59}, false}, {{17, 30, 0}, true}, {{17, 30, 59}, true},
      {{17, 31, 0}, false},  {{5, 30, 0}, false}, {{16, 30, 0}, false},
  };
  for (const auto& c : cases) {
    now = c.now;
    EXPECT_EQ(check.due(), c.due) << now.hour << ':' << now.minute << ':' << now.second;
    // The scheduled time is reported even when it is not yet due.
    EXPECT_EQ(check.autoCloseTime(), (TimeOfDay{17, 30, 0}));
  }
  auto lines = KonsolList::take();
  // One line for each of the two checks that were due, and none for the other four.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(std::string("> ") + kAutoCloseStoppingText), std::string::npos);

  schedule().cancel();
  now = {17, 30, 0};
  EXPECT_FALSE(check.due());
  EXPECT_FALSE(check.autoCloseTime()) << "`AutoCloseTime` is reset at each check";
}

TEST_F(AutoCloseTest, UnreadableTimeNeverClosesAndIsReportedOncePerValue) {
  TimeOfDay now{10, 0, 0};
  AutoCloseCheck check(schedule(), [&] { return now; });
  struct Case {
    const char* file;
    const char* shown;
  } cases[] = {
      {"[Main]\nAutoCloseTime=abc\n", "\"abc\""},
      {"[Main]\nOther=1\n", "\"\""},
      {"[[[ not an ini", "\"\""},
      {"[Main]\nAutoCloseTime=25:00:00\n", "\"25:00:00\""},
  };
  for (const auto& c : cases) {
    write(c.file);
    EXPECT_FALSE(check.due()) << c.file;
    // The second check meets the same unreadable value and must stay silent, which the line count
    // below confirms.
    EXPECT_FALSE(check.due()) << c.file;
    EXPECT_FALSE(check.autoCloseTime());
    auto lines = KonsolList::take();
    ASSERT_EQ(lines.size(), 1u) << c.file << ": one line per value, not one per check";
    EXPECT_NE(lines[0].find(c.shown), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("autoclose.ini"), std::string::npos) << lines[0];
    fs::remove(dir_ / kAutoCloseFileName);
    // A check without the file also forgets the last reported value. The second and third cases
    // show the same text, yet each must be reported.
    EXPECT_FALSE(check.due());
  }
  write("[Main]\nAutoCloseTime=10:00:00\n");
  EXPECT_TRUE(check.due()) << "a readable value applies again";
}

}  // namespace
}  // namespace drv::app
