#include "soap/wsdl.h"

#include <set>

#include <gtest/gtest.h>

#include "messages/DraveltoWSIntf.h"
#include "soap/binding.h"
#include "soap_test_support.h"

namespace drv::soap::test {
namespace {

TEST(EndpointAuthority, TakesOnlyHostAndPort) {
  const std::string fallback = "localhost:8443";
  struct {
    std::string host, expected;
  } cases[] = {
      {"example.com:8443", "example.com:8443"},
      {"example.com", "example.com"},
      {"10.0.0.5:1", "10.0.0.5:1"},
      {"[::1]:65535", "[::1]:65535"},
      {"[fe80::1]", "[fe80::1]"},
      {"", fallback},
      {"example.com:", fallback},
      {"example.com:0", fallback},
      {"example.com:65536", fallback},
      {"example.com:80a", fallback},
      {"example.com:80:90", fallback},
      {"example.com/x", fallback},
      {"user@example.com", fallback},
      {"a\"><script>", fallback},
      {"-example.com", fallback},
      {"[::1", fallback},
      {"[::1]x", fallback},
      {"[::g]", fallback},
      {std::string(254, 'a'), fallback},
  };
  for (const auto& c : cases) EXPECT_EQ(endpointAuthority(c.host, 8443), c.expected) << c.host;
}

class WsdlTest : public testing::Test {
 protected:
  void SetUp() override {
    text_ = wsdlDocument("example.com:9443", &msg::appendXsdTypes);
    ASSERT_TRUE(doc_.load_string(text_.c_str())) << text_;
    defs_ = doc_.child("definitions");
  }
  pugi::xml_node named(const char* kind, std::string_view name) {
    return defs_.find_child_by_attribute(kind, "name", std::string(name).c_str());
  }

  std::string text_;
  pugi::xml_document doc_;
  pugi::xml_node defs_;
};

TEST_F(WsdlTest, NamesAndLocation) {
  EXPECT_STREQ(defs_.attribute("xmlns").value(), "http://schemas.xmlsoap.org/wsdl/");
  auto port = named("service", "IDraveltoWSservice").child("port");
  EXPECT_STREQ(port.attribute("name").value(), "IDraveltoWSPort");
  EXPECT_STREQ(port.attribute("binding").value(), "tns:IDraveltoWSbinding");
  EXPECT_STREQ(port.child("soap:address").attribute("location").value(),
               "https://example.com:9443/soap/IDraveltoWS");
  EXPECT_TRUE(named("portType", "IDraveltoWS"));
  EXPECT_STREQ(named("binding", "IDraveltoWSbinding").attribute("type").value(), "tns:IDraveltoWS");
  EXPECT_STREQ(defs_.attribute("xmlns:tns").value(), "urn:DraveltoWSIntf-IDraveltoWS");
  EXPECT_STREQ(defs_.attribute("xmlns:ns1").value(), "urn:DraveltoWSIntf");
}

// WS-I Basic Profile 1.1: document/literal, one part per message referring to an element, no
// namespace on soap:body, a distinct body element for every operation.
TEST_F(WsdlTest, IsDocumentLiteralBasicProfile) {
  auto binding = named("binding", "IDraveltoWSbinding");
  EXPECT_STREQ(binding.child("soap:binding").attribute("style").value(), "document");
  EXPECT_STREQ(binding.child("soap:binding").attribute("transport").value(),
               "http://schemas.xmlsoap.org/soap/http");

  std::vector<std::string> operations;
  std::set<std::string> requestElements;
  for (auto op : named("portType", "IDraveltoWS").children("operation")) {
    std::string name = op.attribute("name").value();
    operations.push_back(name);
    auto bop = binding.find_child_by_attribute("operation", "name", name.c_str());
    ASSERT_TRUE(bop) << name;
    EXPECT_EQ(std::string(bop.child("soap:operation").attribute("soapAction").value()),
              "urn:DraveltoWSIntf-IDraveltoWS#" + name);
    for (const char* dir : {"input", "output"}) {
      auto body = bop.child(dir).child("soap:body");
      EXPECT_STREQ(body.attribute("use").value(), "literal") << name;
      EXPECT_FALSE(body.attribute("namespace")) << name;
      EXPECT_FALSE(body.attribute("encodingStyle")) << name;
      std::string message = op.child(dir).attribute("message").value();
      ASSERT_TRUE(message.starts_with("tns:"));
      auto parts = named("message", message.substr(4)).children("part");
      ASSERT_EQ(std::distance(parts.begin(), parts.end()), 1) << message;
      EXPECT_FALSE(parts.begin()->attribute("type")) << message;
      std::string element = parts.begin()->attribute("element").value();
      EXPECT_FALSE(element.empty()) << message;
      if (std::string(dir) == "input") requestElements.insert(element);
    }
  }
  EXPECT_EQ(operations, (std::vector<std::string>{"osImpExpInterface", "ServiceTest"}));
  EXPECT_EQ(requestElements, (std::set<std::string>{"ns1:ImpExpInterface", "tns:ServiceTest"}));
}

TEST_F(WsdlTest, EveryPartElementIsDeclaredInItsSchema) {
  std::map<std::string, std::string> prefixes = {{"ns1", "urn:DraveltoWSIntf"},
                                                 {"tns", "urn:DraveltoWSIntf-IDraveltoWS"}};
  for (auto message : defs_.children("message")) {
    std::string element = message.child("part").attribute("element").value();
    auto colon = element.find(':');
    auto ns = prefixes.at(element.substr(0, colon));
    auto schema = defs_.child("types").find_child_by_attribute("xs:schema", "targetNamespace", ns.c_str());
    ASSERT_TRUE(schema) << ns;
    EXPECT_TRUE(schema.find_child_by_attribute("xs:element", "name", element.substr(colon + 1).c_str()))
        << element;
  }
  auto ret = defs_.select_node("//*[@name='ServiceTestResponse']//*[@name='return']").node();
  EXPECT_STREQ(ret.attribute("type").value(), "xs:string");
}

// Every type the message schema refers to is defined there or is a built-in XML Schema type.
TEST_F(WsdlTest, MessageTypeReferencesResolve) {
  auto schema =
      defs_.child("types").find_child_by_attribute("xs:schema", "targetNamespace", "urn:DraveltoWSIntf");
  std::set<std::string> defined;
  for (auto ct : schema.children("xs:complexType")) defined.insert(ct.attribute("name").value());
  EXPECT_TRUE(defined.count("ImpExpInterface") && defined.count("ImpExpInterface_Res"));
  int references = 0;
  for (auto typed : schema.select_nodes(".//@type")) {
    std::string type = typed.attribute().value();
    ++references;
    if (type.starts_with("ns1:")) {
      EXPECT_TRUE(defined.count(type.substr(4))) << type;
    } else {
      EXPECT_TRUE(type.starts_with("xs:")) << type;
    }
  }
  EXPECT_GT(references, 2);
}

TEST(ServicePages, ListTheInterfaceAndLinkTheWsdl) {
  for (const auto& page : {serviceInfoPage(), wsdlListPage()}) {
    EXPECT_NE(page.find("IDraveltoWS"), std::string::npos);
    EXPECT_NE(page.find("href=\"/wsdl/IDraveltoWS\""), std::string::npos);
  }
  for (const auto& op : kMethods) EXPECT_NE(serviceInfoPage().find(op.name), std::string::npos);
}

}  // namespace
}  // namespace drv::soap::test
