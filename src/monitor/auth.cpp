/*
 * Checks HTTP Basic credentials against a file of user names and crypt hashes.
 * Authenticator::check first asks the throttle whether the address must wait, then decodes the
 * header, looks up the user and compares the password. A successful slow hash is remembered for a
 * limited time as a SHA-256 digest, so repeated requests can skip it. The throttle and the cache
 * of verified logins each have their own mutex, while the user list is only read during a check.
 */
#include "monitor/auth.h"

#include <crypt.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "common/ascii.h"
#include "common/metrics.h"

namespace drv::monitor {
namespace {

std::string sha256(std::string_view s) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  return std::string(reinterpret_cast<const char*>(d), sizeof d);
}

bool equalInConstantTime(std::string_view a, std::string_view b) {
  // Sizes must match first, because CRYPTO_memcmp reads the same number of bytes from both sides.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalsIgnoringAsciiCase(s.substr(0, prefix.size()), prefix);
}

}  // namespace

// The returned string carries the method, cost and salt along with the hash, so passwordMatches
// needs nothing else to repeat the computation.
std::string hashPassword(std::string_view password) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // Cost 0: the library's default for yescrypt; the salt comes from the system's random source.
  if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting))
    throw std::runtime_error("cannot make a password salt");
  // crypt_data is tens of kilobytes, hence the heap rather than the stack.
  auto data = std::make_unique<crypt_data>();
  const std::string phrase(password);
  const char* hash = crypt_r(phrase.c_str(), setting, data.get());
  // The crypt library can report failure as a string starting with '*' instead of null, so both
  // are tested.
  if (!hash || hash[0] == '*') throw std::runtime_error("cannot hash the password");
  return hash;
}

bool passwordMatches(std::string_view password, const std::string& hash) {
  if (hash.empty() || hash[0] != '$') return false;
  auto data = std::make_unique<crypt_data>();
  const std::string phrase(password);
  // The stored hash doubles as the setting: crypt_r reads method, cost and salt from its start,
  // and a correct password reproduces the whole string.
  const char* computed = crypt_r(phrase.c_str(), hash.c_str(), data.get());
  if (!computed || computed[0] == '*') return false;
  return equalInConstantTime(computed, hash);
}

bool isValidUserName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (c == ':' || static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f)
      return false;
  return true;
}

std::vector<User> readUsersFile(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) throw std::runtime_error("users file not found: " + file.string());
  // Any group or other permission bit is refused: 0600 and 0400 pass, 0640 does not.
  if (st.st_mode & (S_IRWXG | S_IRWXO))
    throw std::runtime_error("users file " + file.string() +
                             " must be readable by its owner only (chmod 600)");
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read users file " + file.string());
  std::vector<User> users;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    auto colon = line.find(':');
    // Without a colon the whole line becomes the name and the hash stays empty, which the length
    // test below rejects.
    User u{line.substr(0, colon), colon == std::string::npos ? "" : line.substr(colon + 1)};
    if (!isValidUserName(u.name) || u.hash.size() < 4 || u.hash[0] != '$')
      throw std::runtime_error("users file " + file.string() + ", line " + std::to_string(number) +
                               ": not \"user:hash\" (make entries with: draveltows monitor-user NAME)");
    users.push_back(std::move(u));
  }
  return users;
}

std::optional<Credentials> parseBasicAuthorization(std::string_view value) {
  if (!startsWithNoCase(value, "Basic ")) return std::nullopt;
  std::string_view b64 = value.substr(6);
  while (!b64.empty() && b64.front() == ' ') b64.remove_prefix(1);
  while (!b64.empty() && b64.back() == ' ') b64.remove_suffix(1);
  // Base64 comes in groups of four characters; the upper limit keeps the decoded text within 768
  // bytes.
  if (b64.empty() || b64.size() % 4 != 0 || b64.size() > 1024) return std::nullopt;
  std::string out(b64.size() / 4 * 3, '\0');
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  if (n < 0) return std::nullopt;
  std::size_t size = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts padding as decoded zero bytes. "YTo=" yields 3, and its one '=' reduces
  // that to 2, leaving "a:".
  for (std::size_t i = b64.size(); i > 0 && b64[i - 1] == '=' && size > 0; --i) --size;
  out.resize(size);
  // Only the first colon separates, so a password may itself contain colons.
  auto colon = out.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return Credentials{out.substr(0, colon), out.substr(colon + 1)};
}

long LoginThrottle::retryAfter(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(address);
  if (it == entries_.end()) return 0;
  // The window runs from the first failure and later ones do not extend it; once it has passed,
  // the address starts afresh.
  if (now - it->second.first >= kWindow) {
    entries_.erase(it);
    return 0;
  }
  if (it->second.failures < kMaxFailures) return 0;
  auto left = std::chrono::duration_cast<std::chrono::seconds>(it->second.first + kWindow - now).count();
  // A remainder under one second truncates to 0, which the caller would read as no wait, so at
  // least 1 is returned.
  return std::max<long>(1, static_cast<long>(left));
}

void LoginThrottle::failed(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Bounds the map's memory: expired entries go first, and if that frees nothing, one live entry
  // is dropped.
  if (entries_.size() >= kMaxAddresses) {
    std::erase_if(entries_, [&](const auto& e) { return now - e.second.first >= kWindow; });
    if (entries_.size() >= kMaxAddresses) entries_.erase(entries_.begin());
  }
  auto& e = entries_[address];
  if (e.failures == 0 || now - e.first >= kWindow) e = {now, 0};
  ++e.failures;
}

void LoginThrottle::succeeded(const std::string& address) {
  std::lock_guard lock(mutex_);
  entries_.erase(address);
}

Authenticator::Authenticator(std::vector<User> users)
    : users_(std::move(users)), decoyHash_(hashPassword("decoy password for unknown users")) {}

Authenticator::Result Authenticator::check(std::string_view authorization, const std::string& address) {
  if (long wait = throttle_.retryAfter(address)) return {Outcome::Throttled, wait};
  // A request without credentials is denied but not counted as a failed login.
  if (authorization.empty()) return {Outcome::Denied};
  auto fail = [&] {
    throttle_.failed(address);
    metrics::process().monitorLoginFailed();
    return Result{Outcome::Denied};
  };
  auto credentials = parseBasicAuthorization(authorization);
  if (!credentials) return fail();
  const User* user = nullptr;
  // The loop runs to the end, so the last of several entries with the same name wins.
  for (const User& u : users_)
    if (u.name == credentials->user) user = &u;
  const std::string digest = sha256(credentials->password);
  const auto now = std::chrono::steady_clock::now();
  if (user) {
    // The lock covers only the lookup and is released before the slow hash, so other logins are
    // not held up by it.
    std::lock_guard lock(mutex_);
    auto it = verified_.find(user->name);
    if (it != verified_.end() && now < it->second.until && equalInConstantTime(it->second.digest, digest))
      return {Outcome::Allowed};
  }
  // An unknown user is hashed against the decoy, so the reply also takes the time of a hash. `&&
  // user` comes last to let that hash run, and denies even a password that matches the decoy.
  const bool matches = passwordMatches(credentials->password, user ? user->hash : decoyHash_) && user;
  if (!matches) return fail();
  throttle_.succeeded(address);
  std::lock_guard lock(mutex_);
  verified_[user->name] = {digest, now + kVerifiedFor};
  return {Outcome::Allowed};
}

}  // namespace drv::monitor
