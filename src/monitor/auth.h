// Who may read the monitor pages: HTTP Basic authentication against a users file of "user:hash"
// lines, the hashes made by hashPassword (yescrypt, libxcrypt), and a per-address limit on failed
// logins. The address lists and client certificates of the listener come first (soap/listener.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drv::monitor {

struct User {
  std::string name;
  std::string hash;  // a crypt(3) setting with its hash ("$y$...")
};

// A yescrypt hash of `password` with a fresh random salt. Throws std::runtime_error when the
// library cannot make one.
std::string hashPassword(std::string_view password);
// True iff `password` hashes to `hash` (compared in constant time). False for a malformed hash.
bool passwordMatches(std::string_view password, const std::string& hash);

// True iff `name` can stand in a users file: 1 to 64 printable ASCII characters without ':'.
bool isValidUserName(std::string_view name);

// Reads a users file: one "user:hash" a line; blank lines and lines starting with '#' are skipped.
// Throws std::runtime_error naming the file when it cannot be read, is readable or writable by
// others than its owner, or holds a line that is no valid entry (named by its number).
std::vector<User> readUsersFile(const std::filesystem::path& file);

// The user and password of an "Authorization: Basic …" header value; nullopt when it is not one.
struct Credentials {
  std::string user, password;
};
std::optional<Credentials> parseBasicAuthorization(std::string_view headerValue);

// Failed logins per client address: at most kMaxFailures within kWindow; after that the address is
// refused without a password check until the window of its first failure has passed. Thread-safe.
class LoginThrottle {
 public:
  static constexpr unsigned kMaxFailures = 5;
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr std::size_t kMaxAddresses = 10'000;  // older entries are dropped beyond it
  using Clock = std::chrono::steady_clock;

  // Seconds until `address` may try again; 0 when it may now.
  long retryAfter(const std::string& address, Clock::time_point now = Clock::now());
  void failed(const std::string& address, Clock::time_point now = Clock::now());
  void succeeded(const std::string& address);

 private:
  struct Entry {
    Clock::time_point first;
    unsigned failures = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// Checks the Authorization header of a request. Thread-safe.
class Authenticator {
 public:
  explicit Authenticator(std::vector<User> users);

  enum class Outcome { Allowed, Denied, Throttled };
  struct Result {
    Outcome outcome;
    long retryAfterSeconds = 0;  // Throttled
  };
  // `authorization`: the header's value (empty when absent). A request without the header is
  // Denied but not counted as a failure (browsers ask once without it).
  Result check(std::string_view authorization, const std::string& address);

 private:
  // A password verified lately, so that the pages' many requests do not each pay for the hash.
  struct Verified {
    std::string digest;  // SHA-256 of the password
    std::chrono::steady_clock::time_point until;
  };
  static constexpr std::chrono::minutes kVerifiedFor{5};

  std::vector<User> users_;
  std::string decoyHash_;  // checked for unknown users, so they take as long as known ones
  LoginThrottle throttle_;
  std::mutex mutex_;
  std::map<std::string, Verified> verified_;
};

}  // namespace drv::monitor
