// Who may read the monitor: password hashes, the users file, the Basic header and the limit on
// failed logins.
#include "monitor/auth.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "common/metrics.h"

namespace drv::monitor {
namespace {

std::string basic(std::string_view userColonPassword) {
  static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < userColonPassword.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(userColonPassword[i]) << 16 |
                 static_cast<unsigned char>(userColonPassword[i + 1]) << 8 |
                 static_cast<unsigned char>(userColonPassword[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kB64[(v >> s) & 63];
  }
  if (i < userColonPassword.size()) {
    unsigned v = static_cast<unsigned char>(userColonPassword[i]) << 16;
    if (i + 1 < userColonPassword.size()) v |= static_cast<unsigned char>(userColonPassword[i + 1]) << 8;
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += i + 1 < userColonPassword.size() ? kB64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return "Basic " + out;
}

TEST(PasswordHash, YescryptWithAFreshSaltEachTime) {
  const std::string a = hashPassword("Gümrük-2026!"), b = hashPassword("Gümrük-2026!");
  EXPECT_TRUE(a.starts_with("$y$")) << a;
  EXPECT_NE(a, b) << "a salt of its own";
  EXPECT_TRUE(passwordMatches("Gümrük-2026!", a));
  EXPECT_FALSE(passwordMatches("gümrük-2026!", a));
  EXPECT_FALSE(passwordMatches("", a));
  EXPECT_FALSE(passwordMatches("Gümrük-2026!", "not a hash"));
  EXPECT_FALSE(passwordMatches("Gümrük-2026!", ""));
}

TEST(UsersFile, OwnerOnlyAndEveryLineAnEntry) {
  const std::string path = testing::TempDir() + "monitor_users_test";
  auto write = [&](const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
  };
  const std::string hash = hashPassword("pw");
  write("# destek\n\nayse:" + hash + "\r\nmehmet:" + hash + "\n", 0600);
  auto users = readUsersFile(path);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[1].name, "mehmet");
  EXPECT_EQ(users[1].hash, hash);

  write("ayse:" + hash + "\n", 0640);
  EXPECT_THROW(readUsersFile(path), std::runtime_error) << "readable by the group";
  write("ayse:" + hash + "\nbozuk satır\n", 0600);
  try {
    readUsersFile(path);
    ADD_FAILURE() << "a line that is no entry";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
  }
  write("ayse:plain-text-password\n", 0600);
  EXPECT_THROW(readUsersFile(path), std::runtime_error) << "a password in the clear is no hash";
  EXPECT_THROW(readUsersFile(path + ".missing"), std::runtime_error);
}

TEST(BasicAuthorization, ParsesOnlyWellFormedHeaders) {
  struct Case {
    std::string header;
    std::optional<std::pair<std::string, std::string>> want;
  } cases[] = {
      {basic("ayse:parola"), {{"ayse", "parola"}}},
      {"basic " + basic("ayse:parola").substr(6), {{"ayse", "parola"}}},
      {basic("ayse:pa:ro:la"), {{"ayse", "pa:ro:la"}}},
      {basic("ayse:"), {{"ayse", ""}}},
      {basic("ayse:ş"), {{"ayse", "ş"}}},
      {basic("no colon"), std::nullopt},
      {"Basic !!!!", std::nullopt},
      {"Basic abc", std::nullopt},
      {"Bearer abc=", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parseBasicAuthorization(c.header);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.header;
    if (got) {
      EXPECT_EQ(std::pair(got->user, got->password), *c.want) << c.header;
    }
  }
}

TEST(LoginThrottle, FiveFailuresAMinuteThenRefusedUntilTheWindowEnds) {
  LoginThrottle t;
  const auto t0 = LoginThrottle::Clock::now();
  for (unsigned i = 0; i < LoginThrottle::kMaxFailures; ++i) {
    EXPECT_EQ(t.retryAfter("192.0.2.1", t0), 0);
    t.failed("192.0.2.1", t0 + std::chrono::seconds(i));
  }
  EXPECT_EQ(t.retryAfter("192.0.2.1", t0 + std::chrono::seconds(10)), 50);
  EXPECT_EQ(t.retryAfter("192.0.2.2", t0 + std::chrono::seconds(10)), 0) << "per address";
  EXPECT_EQ(t.retryAfter("192.0.2.1", t0 + LoginThrottle::kWindow), 0) << "the window has passed";
  t.failed("192.0.2.1", t0 + LoginThrottle::kWindow);
  EXPECT_EQ(t.retryAfter("192.0.2.1", t0 + LoginThrottle::kWindow), 0) << "a new window with one failure";
}

TEST(Authenticator, CountsFailuresAndThrottlesWithoutCheckingThePassword) {
  Authenticator auth({{"ayse", hashPassword("doğru")}});
  const auto failures = metrics::process().monitorLoginFailures();
  using O = Authenticator::Outcome;
  EXPECT_EQ(auth.check("", "198.51.100.7").outcome, O::Denied);
  EXPECT_EQ(metrics::process().monitorLoginFailures(), failures)
      << "the browser's first request has no header";
  EXPECT_EQ(auth.check(basic("ayse:doğru"), "198.51.100.7").outcome, O::Allowed);
  EXPECT_EQ(auth.check(basic("ayse:doğru"), "198.51.100.7").outcome, O::Allowed)
      << "again, from the verified cache";
  EXPECT_EQ(auth.check(basic("ayse:yanlış"), "198.51.100.7").outcome, O::Denied) << "not the cached password";
  EXPECT_EQ(auth.check(basic("kimse:doğru"), "198.51.100.7").outcome, O::Denied) << "unknown user";
  EXPECT_EQ(auth.check("Basic ###", "198.51.100.7").outcome, O::Denied);
  EXPECT_EQ(metrics::process().monitorLoginFailures(), failures + 3);
  auth.check(basic("ayse:yanlış"), "198.51.100.7");
  auth.check(basic("ayse:yanlış"), "198.51.100.7");
  auto r = auth.check(basic("ayse:doğru"), "198.51.100.7");
  EXPECT_EQ(r.outcome, O::Throttled) << "five failures: even the right password waits";
  EXPECT_GT(r.retryAfterSeconds, 0);
  EXPECT_EQ(auth.check(basic("ayse:doğru"), "198.51.100.8").outcome, O::Allowed) << "another address";
}

}  // namespace
}  // namespace drv::monitor
