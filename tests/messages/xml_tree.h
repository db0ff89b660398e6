// XML helpers of the message tests: the full request fixture, parsing, and comparing two trees.
#pragma once

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <string_view>

namespace drv::msg::test {

inline const std::string kFixture = std::string(DRV_MESSAGES_TEST_DIR) + "/full_request.xml";

inline std::string_view localName(const char* name) {
  std::string_view n(name);
  auto colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

inline pugi::xml_document parse(const std::string& xml) {
  pugi::xml_document doc;
  pugi::xml_parse_result r = doc.load_string(xml.c_str());
  EXPECT_TRUE(r) << r.description() << "\n" << xml;
  return doc;
}

inline pugi::xml_document loadFixture() {
  pugi::xml_document doc;
  pugi::xml_parse_result r = doc.load_file(kFixture.c_str());
  EXPECT_TRUE(r) << kFixture << ": " << r.description();
  return doc;
}

inline std::string raw(const pugi::xml_node& node) {
  std::ostringstream out;
  node.print(out, "", pugi::format_raw);
  return out.str();
}

// Same local names, same text, same child elements in the same order; prefixes and attributes aside.
inline testing::AssertionResult sameTree(const pugi::xml_node& a, const pugi::xml_node& b,
                                         std::string path = "") {
  path += "/" + std::string(localName(a.name()));
  if (localName(a.name()) != localName(b.name()))
    return testing::AssertionFailure() << path << ": element " << b.name() << " instead";
  if (std::string_view(a.text().get()) != b.text().get())
    return testing::AssertionFailure()
           << path << ": text '" << a.text().get() << "' vs '" << b.text().get() << "'";
  auto nextElement = [](pugi::xml_node n) {
    while (n && n.type() != pugi::node_element) n = n.next_sibling();
    return n;
  };
  pugi::xml_node ca = nextElement(a.first_child()), cb = nextElement(b.first_child());
  for (; ca && cb; ca = nextElement(ca.next_sibling()), cb = nextElement(cb.next_sibling()))
    if (auto r = sameTree(ca, cb, path); !r) return r;
  if (ca || cb)
    return testing::AssertionFailure() << path << ": extra child " << (ca ? ca.name() : cb.name());
  return testing::AssertionSuccess();
}

}  // namespace drv::msg::test
