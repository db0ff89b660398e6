#include "messages/DraveltoWSIntf.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "messages/message_schema.h"
#include "messages/xml_tree.h"
#include "messages/xs_values.h"

namespace drv::msg {
namespace {

using test::kFixture;
using test::parse;
using test::sameTree;

pugi::xml_document xsdDocument() {
  pugi::xml_document doc = parse("<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'/>");
  appendXsdTypes(doc.document_element());
  return doc;
}

// Builds an instance of complexType `typeName` from the XSD alone: each element once, repeating ones twice.
void sampleFromXsd(const pugi::xml_node& schemaNode, std::string_view typeName, pugi::xml_node into) {
  pugi::xml_node type =
      schemaNode.find_child_by_attribute("xs:complexType", "name", std::string(typeName).c_str());
  ASSERT_TRUE(type) << "no complexType " << typeName;
  static const std::pair<std::string_view, const char*> kSamples[] = {
      {"xs:string", "s"},      {"xs:int", "-42"},    {"xs:boolean", "true"},
      {"xs:decimal", "12.50"}, {"xs:double", "0.5"}, {"xs:dateTime", "2024-05-06T07:08:09+03:00"},
  };
  for (pugi::xml_node e : type.child("xs:sequence").children("xs:element")) {
    const int copies = std::string_view(e.attribute("maxOccurs").value()) == "unbounded" ? 2 : 1;
    const std::string_view xsType = e.attribute("type").value();
    for (int i = 0; i < copies; ++i) {
      pugi::xml_node child = into.append_child(e.attribute("name").value());
      if (xsType.substr(0, 4) == "ns1:") {
        sampleFromXsd(schemaNode, xsType.substr(4), child);
        continue;
      }
      const char* value = nullptr;
      for (const auto& [name, sample] : kSamples)
        if (name == xsType) value = sample;
      ASSERT_TRUE(value) << "unexpected type " << xsType;
      child.text() = value;
    }
  }
}

TEST(MessageXsd, ReaderAndWriterFollowTheSchema) {
  pugi::xml_document xsd = xsdDocument();
  pugi::xml_node schemaNode = xsd.document_element();
  EXPECT_STREQ(schemaNode.attribute("targetNamespace").value(), kTypesNamespace);
  EXPECT_STREQ(schemaNode.attribute("xmlns:ns1").value(), kTypesNamespace);
  for (const char* root : {"ImpExpInterface", "ImpExpInterface_Res"})
    EXPECT_STREQ(schemaNode.find_child_by_attribute("xs:element", "name", root).attribute("type").value(),
                 (std::string("ns1:") + root).c_str());

  // A request built from the schema alone reads into the types and writes back unchanged.
  pugi::xml_document sample;
  pugi::xml_node root = sample.append_child("ImpExpInterface");
  sampleFromXsd(schemaNode, "ImpExpInterface", root);
  const ImpExpInterface req = readImpExpInterface(root);
  EXPECT_EQ(req.invoice.at(1).invoiceLine.at(1).processBasedFields->surveillanceCertDate->offsetMinutes, 180);
  pugi::xml_document written;
  writeImpExpInterface(written, req, WriteStyle::Message);
  EXPECT_TRUE(sameTree(root, written.document_element()));

  pugi::xml_document sampleRes;
  pugi::xml_node resRoot = sampleRes.append_child("ImpExpInterface_Res");
  sampleFromXsd(schemaNode, "ImpExpInterface_Res", resRoot);
  pugi::xml_document writtenRes;
  writeImpExpInterfaceRes(writtenRes, readImpExpInterfaceRes(resRoot));
  EXPECT_TRUE(sameTree(resRoot, writtenRes.document_element()));
}

TEST(MessageXsd, KeepsTheSchemaPrefixesItFinds) {
  pugi::xml_document doc = parse(
      "<definitions xmlns:t='urn:DraveltoWSIntf'><types><schema xmlns='http://www.w3.org/2001/XMLSchema' "
      "targetNamespace='urn:DraveltoWSIntf'/></types></definitions>");
  pugi::xml_node schemaNode = doc.document_element().child("types").child("schema");
  appendXsdTypes(schemaNode);
  pugi::xml_node root = schemaNode.find_child_by_attribute("element", "name", "ImpExpInterface");
  EXPECT_STREQ(root.attribute("type").value(), "t:ImpExpInterface");
  EXPECT_FALSE(schemaNode.attribute("xmlns:ns1"));

  pugi::xml_document other =
      parse("<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:x'/>");
  EXPECT_THROW(appendXsdTypes(other.document_element()), std::invalid_argument);
}

// The schema is a valid XML Schema and the fixture and a written answer are valid against it.
TEST(MessageXsd, XmllintValidatesFixtureAndAnswer) {
  if (std::system("xmllint --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint not installed";
  const std::string dir = testing::TempDir();
  const std::string xsdFile = dir + "drv_messages.xsd", resFile = dir + "drv_messages_res.xml";
  ASSERT_TRUE(xsdDocument().save_file(xsdFile.c_str()));

  pugi::xml_document res;
  ImpExpInterface_Res answer;
  answer.set_webServiceReqId("R1");
  answer.set_result("OK");
  answer.AppendError("OK", "İşlem Başarılı");
  writeImpExpInterfaceRes(res, answer);
  ASSERT_TRUE(res.save_file(resFile.c_str()));

  for (const std::string& file : {kFixture, resFile}) {
    const std::string cmd = "xmllint --noout --schema '" + xsdFile + "' '" + file + "' 2>&1";
    std::string output;
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_TRUE(pipe);
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) output += buf;
    EXPECT_EQ(pclose(pipe), 0) << cmd << "\n" << output;
  }
}

}  // namespace
}  // namespace drv::msg
