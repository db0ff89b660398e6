// Which peers may connect: a list of IPv4 and IPv6 addresses and CIDR ranges.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace drv::soap {

// The IPv4 form of an IPv4-mapped IPv6 address (how IPv4 clients reach a dual-stack socket); any
// other address as it is.
boost::asio::ip::address unmapped(const boost::asio::ip::address& a);

class AddressList {
 public:
  // Parses comma-separated entries such as "192.0.2.7, 10.0.0.0/8, 2001:db8::/32"; blanks around an
  // entry and empty entries are ignored. A range's bits beyond its prefix are ignored. An IPv4-mapped
  // IPv6 entry ("::ffff:192.0.2.0/120") stands for its IPv4 form.
  // Throws std::invalid_argument naming the first entry that is no address or range.
  static AddressList parse(std::string_view text);

  // True iff no entry was given.
  bool empty() const { return ranges_.empty(); }

  // True iff `peer` lies in one of the entries. An IPv4-mapped IPv6 peer (an IPv4 client of a
  // dual-stack socket) is taken in its IPv4 form.
  bool contains(const boost::asio::ip::address& peer) const;

 private:
  struct Range {
    bool v4 = false;
    std::array<std::uint8_t, 16> bytes{};  // IPv4: the first 4
    unsigned prefix = 0;                   // bits
  };
  std::vector<Range> ranges_;
};

}  // namespace drv::soap
