/*
 * Parses comma-separated address lists and asks contains() about peers just inside and just
 * outside each range, then about peers of the other IP family, and last checks the exception
 * thrown for an entry that does not parse. Each test builds its own lists from text, so the tests
 * share no state and can run in any order.
 */
#include "soap/address_list.h"

#include <gtest/gtest.h>

namespace drv::soap::test {
namespace {
namespace ip = boost::asio::ip;

TEST(AddressList, MatchesAddressesAndRangesAtTheirEdges) {
  const auto list = AddressList::parse(
      " 192.0.2.7 ,10.0.0.1/8, 198.51.100.6/31,, 2001:db8::/33, ::ffff:203.0.113.0/120, fe80::1 ,");
  struct {
    const char* peer;
    bool in;
  } cases[] = {
      {"192.0.2.7", true},        {"192.0.2.8", false},
      {"::ffff:192.0.2.7", true},  // IPv4-mapped peer
      {"::192.0.2.7", false},      // IPv4-compatible is an IPv6 address of its own
      {"10.0.0.0", true},         {"10.255.255.255", true},
      {"9.255.255.255", false},   {"11.0.0.0", false},
      {"198.51.100.6", true},     {"198.51.100.7", true},
      {"198.51.100.5", false},    {"198.51.100.8", false},
      {"2001:db8::", true},       {"2001:db8:7fff:ffff::1", true},
      {"2001:db8:8000::", false}, {"2001:db9::", false},
      {"203.0.113.255", true},    {"::ffff:203.0.113.1", true},
      {"203.0.114.0", false},     {"fe80::1", true},
      {"fe80::2", false},         {"::1", false},
      {"127.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(list.contains(ip::make_address(c.peer)), c.in) << c.peer;
}

TEST(AddressList, FamiliesStayApartAndEmptyMeansNoEntry) {
  const auto v4 = AddressList::parse("0.0.0.0/0");
  EXPECT_TRUE(v4.contains(ip::make_address("255.255.255.255")));
  EXPECT_TRUE(v4.contains(ip::make_address("::ffff:8.8.8.8")));
  EXPECT_FALSE(v4.contains(ip::make_address("::1")));
  const auto v6 = AddressList::parse("::/0");
  EXPECT_TRUE(v6.contains(ip::make_address("2001:db8::1")));
  EXPECT_FALSE(v6.contains(ip::make_address("127.0.0.1")));
  // A mapped peer counts as IPv4, so even the widest IPv6 range does not hold it.
  EXPECT_FALSE(v6.contains(ip::make_address("::ffff:127.0.0.1")));

  EXPECT_TRUE(AddressList::parse("").empty());
  EXPECT_TRUE(AddressList::parse(" , ,").empty());
  EXPECT_FALSE(AddressList::parse("").contains(ip::make_address("127.0.0.1")));
}

TEST(AddressList, RefusesAnEntryThatIsNoAddressNamingIt) {
  // A mapped range needs at least the 96 bits of the mapped prefix, so /95 has no IPv4 form and is
  // refused.
  for (const char* entry : {"10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/8x", "10.0.0.0/-1", "10.0.0",
                            "host.example", "10.0.0.0/8/8", "::ffff:10.0.0.0/95", "1.2.3.4 5.6.7.8"}) {
    try {
      AddressList::parse(std::string("127.0.0.1, ") + entry);
      ADD_FAILURE() << entry;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + entry + "\""), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace drv::soap::test
