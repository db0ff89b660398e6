/*
 * Turns comma-separated text into address ranges and tests peers against them. parse and contains
 * both pass addresses through unmapped, so an IPv4 address and its mapped IPv6 form match each
 * other. An empty list contains no peer.
 */
#include "soap/address_list.h"

#include <charconv>
#include <stdexcept>

namespace drv::soap {
namespace ip = boost::asio::ip;

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool samePrefix(const std::uint8_t* a, const std::uint8_t* b, unsigned bits) {
  for (unsigned i = 0; bits > 0; ++i, bits -= std::min(bits, 8u)) {
    const unsigned n = std::min(bits, 8u);
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - n));
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

}  // namespace

ip::address unmapped(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a;
}

AddressList AddressList::parse(std::string_view text) {
  AddressList list;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view entry = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (entry.empty()) continue;

    auto bad = [&] {
      return std::invalid_argument("\"" + std::string(entry) +
                                   "\" is not an IPv4 or IPv6 address or CIDR range");
    };
    const auto slash = entry.find('/');
    boost::system::error_code ec;
    ip::address address = ip::make_address(std::string(entry.substr(0, slash)), ec);
    if (ec) throw bad();
    const bool mapped = address.is_v6() && address.to_v6().is_v4_mapped();
    unsigned maxBits = address.is_v4() ? 32 : 128;
    unsigned prefix = maxBits;
    if (slash != std::string_view::npos) {
      const std::string_view bits = entry.substr(slash + 1);
      // from_chars stops at the first character that is no digit, so the check on end is what
      // refuses "8x".
      auto [end, err] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
      if (bits.empty() || err != std::errc() || end != bits.data() + bits.size() || prefix > maxBits)
        throw bad();
    }
    Range r;
    if (mapped) {
      // A mapped prefix is counted over 128 bits, 96 of them the fixed lead: /120 becomes /24, and
      // an entry without a prefix goes from 128 to 32.
      if (prefix < 96) throw bad();  // would reach beyond the mapped IPv4 range
      prefix -= 96;
      address = unmapped(address);
    }
    r.prefix = prefix;
    r.v4 = address.is_v4();
    if (r.v4) {
      auto b = address.to_v4().to_bytes();
      std::copy(b.begin(), b.end(), r.bytes.begin());
    } else {
      r.bytes = address.to_v6().to_bytes();
    }
    list.ranges_.push_back(r);
  }
  return list;
}

bool AddressList::contains(const ip::address& peer) const {
  const ip::address p = unmapped(peer);
  std::array<std::uint8_t, 16> bytes{};
  if (p.is_v4()) {
    auto b = p.to_v4().to_bytes();
    std::copy(b.begin(), b.end(), bytes.begin());
  } else {
    bytes = p.to_v6().to_bytes();
  }
  for (const Range& r : ranges_)
    if (r.v4 == p.is_v4() && samePrefix(r.bytes.data(), bytes.data(), r.prefix)) return true;
  return false;
}

}  // namespace drv::soap
