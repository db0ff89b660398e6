#include "soap/dispatcher.h"

#include <gtest/gtest.h>

#include "soap/typed_draveltows.h"
#include "soap_test_support.h"

namespace drv::soap::test {
namespace {

const std::string kServiceTestAction = "\"urn:DraveltoWSIntf-IDraveltoWS#ServiceTest\"";
const std::string kImpExpAction = "urn:DraveltoWSIntf-IDraveltoWS#osImpExpInterface";
const std::string kServiceTestElement = R"(<ServiceTest xmlns="urn:DraveltoWSIntf-IDraveltoWS"/>)";
const std::string kImpExp =
    R"(<ns1:ImpExpInterface xmlns:ns1="urn:DraveltoWSIntf"><webServiceReqId>R-1</webServiceReqId></ns1:ImpExpInterface>)";

std::string nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "<a>";
  for (int i = 0; i < depth; ++i) s += "</a>";
  return s;
}

struct Case {
  const char* name;
  std::string soapAction;
  std::string body;
  std::string faultcode;  // empty: a 200 answer is expected
  std::string expect;     // in the faultstring, or in the answer
};

class DispatcherTest : public testing::TestWithParam<Case> {};

TEST_P(DispatcherTest, AnswersOrFaults) {
  const Case& c = GetParam();
  FakeDraveltoWS intf;
  auto answer = dispatchSoap(c.soapAction, c.body, intf);
  auto fault = faultOf(answer.body);
  if (c.faultcode.empty()) {
    EXPECT_EQ(answer.status, 200u) << fault.text;
    EXPECT_EQ(fault.code, "");
    EXPECT_NE(answer.body.find(c.expect), std::string::npos) << answer.body;
  } else {
    EXPECT_EQ(answer.status, 500u);
    EXPECT_EQ(fault.code, c.faultcode) << fault.text;
    EXPECT_NE(fault.text.find(c.expect), std::string::npos) << fault.text;
  }
}

const Case kCases[] = {
    // Operation selection.
    {"ServiceTestByElement", "", envelope(kServiceTestElement), "", "<return>00</return>"},
    {"ServiceTestOpenCloseNoNamespace", "", envelope("<ServiceTest></ServiceTest>"), "",
     "<return>00</return>"},
    {"ServiceTestByQuotedAction", kServiceTestAction, envelope(kServiceTestElement), "",
     R"(<tns:ServiceTestResponse xmlns:tns="urn:DraveltoWSIntf-IDraveltoWS"><return>00</return>)"},
    {"ServiceTestEmptyQuotedAction", "\"\"", envelope("<ServiceTest/>"), "", "<return>00</return>"},
    {"ImpExpByAction", kImpExpAction, envelope(kImpExp), "", "<webServiceReqId>R-1</webServiceReqId>"},
    {"ImpExpByElement", "", envelope(kImpExp), "", "ImpExpInterface_Res"},
    {"ImpExpWrapped", "",
     envelope(R"(<m:osImpExpInterface xmlns:m="urn:DraveltoWSIntf-IDraveltoWS">)" + kImpExp +
              "</m:osImpExpInterface>"),
     "", "<webServiceReqId>R-1</webServiceReqId>"},
    {"HeaderWithoutMustUnderstand", "",
     R"(<e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/"><e:Header><x:Trace xmlns:x="urn:x" e:mustUnderstand="0"/></e:Header><e:Body><ServiceTest/></e:Body></e:Envelope>)",
     "", "<return>00</return>"},
    {"EscapesAndCdataPass", "",
     envelope("<ServiceTest><!-- & --><x a=\"&amp;&#65;&#x42;\"><![CDATA[ & <y> ]]></x></ServiceTest>"), "",
     "<return>00</return>"},
    {"UnknownOperation", "", envelope("<Delete/>"), "soap:Client", "Unknown operation 'Delete'"},
    {"ForeignNamespace", "", envelope(R"(<ServiceTest xmlns="urn:other"/>)"), "soap:Client",
     "Unknown operation"},
    {"UnknownAction", "\"urn:x#Delete\"", envelope(kServiceTestElement), "soap:Client",
     "Unknown SOAPAction 'urn:x#Delete'"},
    {"ActionDisagreesWithBody", kServiceTestAction, envelope(kImpExp), "soap:Client",
     "expects the body element ServiceTest"},
    {"WrapperWithoutRequest", "", envelope("<osImpExpInterface><other/></osImpExpInterface>"), "soap:Client",
     "expects the body element ImpExpInterface"},
    // Refused XML.
    {"MalformedXml", "", envelope("<ServiceTest>"), "soap:Client", "Malformed XML"},
    {"NotXmlAtAll", "", "hello", "soap:Client", "Malformed XML"},
    {"Doctype", "", "<!DOCTYPE x [<!ENTITY e \"v\">]>" + envelope("<ServiceTest>&e;</ServiceTest>"),
     "soap:Client", "DOCTYPE"},
    {"UndeclaredEntity", "", envelope("<ServiceTest>&e;</ServiceTest>"), "soap:Client", "undeclared entity"},
    {"StrayAmpersand", "", envelope("<ServiceTest>a & b</ServiceTest>"), "soap:Client", "undeclared entity"},
    {"TooDeep", "", envelope("<ServiceTest>" + nested(kMaxXmlDepth) + "</ServiceTest>"), "soap:Client",
     "deeper than 64"},
    {"UndeclaredPrefix", "", envelope("<q:ServiceTest/>"), "soap:Client", "prefix 'q' is not declared"},
    // Refused envelopes.
    {"NotAnEnvelope", "", "<ServiceTest/>", "soap:Client", "Not a SOAP envelope"},
    {"Soap12Envelope", "",
     R"(<e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope"><e:Body><ServiceTest/></e:Body></e:Envelope>)",
     "soap:VersionMismatch", "SOAP 1.2"},
    {"NoBody", "", R"(<e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/"/>)", "soap:Client",
     "no Body"},
    {"EmptyBody", "", envelope(" "), "soap:Client", "Body is empty"},
    {"MustUnderstandHeader", "",
     R"(<e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/"><e:Header><x:Security xmlns:x="urn:x" e:mustUnderstand="1"/></e:Header><e:Body><ServiceTest/></e:Body></e:Envelope>)",
     "soap:MustUnderstand", "'Security' is not understood"},
};

INSTANTIATE_TEST_SUITE_P(Envelopes, DispatcherTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DispatcherFaults, OperationErrorsBecomeFaultsWithTheirText) {
  FakeDraveltoWS intf;
  intf.clientFault = "Element 'invoice': invalid xs:decimal";
  auto answer = dispatchSoap(kImpExpAction, envelope(kImpExp), intf);
  EXPECT_EQ(answer.status, 500u);
  EXPECT_EQ(faultOf(answer.body).code, "soap:Client");
  EXPECT_EQ(faultOf(answer.body).text, intf.clientFault);

  intf.clientFault.clear();
  intf.serverError = "Veri tabanı bağlantısı kurulamadı!";
  for (const auto& body : {envelope(kImpExp), envelope("<ServiceTest/>")}) {
    answer = dispatchSoap("", body, intf);
    EXPECT_EQ(answer.status, 500u);
    EXPECT_EQ(faultOf(answer.body).code, "soap:Server");
    EXPECT_EQ(faultOf(answer.body).text, intf.serverError);
  }
}

TEST(DispatcherFaults, FaultTextIsEscaped) {
  FakeDraveltoWS intf;
  auto answer = dispatchSoap("\"urn:<x>&\"", envelope("<ServiceTest/>"), intf);
  EXPECT_EQ(faultOf(answer.body).text, "Unknown SOAPAction 'urn:<x>&'");
  EXPECT_EQ(answer.body.find("<x>"), std::string::npos);
}

}  // namespace
}  // namespace drv::soap::test

namespace drv::soap::test {
namespace {

// The message types behind the seam: the request object reaches the service, its answer is written
// as ImpExpInterface_Res, and an element that does not read becomes a soap:Client fault naming it.
TEST(TypedDraveltoWSTest, ReadsTheRequestAndWritesTheAnswer) {
  std::string seenActionCode;
  TypedDraveltoWS intf(
      [&](const msg::ImpExpInterface& req) {
        seenActionCode = req.actionCode;
        msg::ImpExpInterface_Res res;
        res.set_webServiceReqId(req.webServiceReqId);
        res.set_result("OK");
        res.AppendError("OK", "İşlem Başarılı");
        return res;
      },
      [] { return std::string("11"); });

  auto answer = dispatchSoap(
      kImpExpAction,
      envelope(R"(<ns1:ImpExpInterface xmlns:ns1="urn:DraveltoWSIntf"><actionCode>GPI</actionCode>)"
               "<webServiceReqId>R-7</webServiceReqId><cb/></ns1:ImpExpInterface>"),
      intf);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(seenActionCode, "GPI");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(answer.body.c_str()));
  auto resElement = doc.select_node("//*[local-name()='ImpExpInterface_Res']").node();
  auto res = msg::readImpExpInterfaceRes(resElement);
  EXPECT_EQ(res.webServiceReqId, "R-7");
  EXPECT_EQ(res.result, "OK");
  ASSERT_EQ(res.errors.size(), 1u);
  EXPECT_EQ(res.errors[0].errorDescription, "İşlem Başarılı");

  answer = dispatchSoap("", envelope("<ServiceTest/>"), intf);
  EXPECT_NE(answer.body.find("<return>11</return>"), std::string::npos);

  answer = dispatchSoap(
      kImpExpAction,
      envelope(
          R"(<ns1:ImpExpInterface xmlns:ns1="urn:DraveltoWSIntf"><cb/><invoice><totAmount>12,5</totAmount>)"
          "</invoice></ns1:ImpExpInterface>"),
      intf);
  EXPECT_EQ(answer.status, 500u);
  auto fault = faultOf(answer.body);
  EXPECT_EQ(fault.code, "soap:Client");
  EXPECT_NE(fault.text.find("ImpExpInterface/invoice"), std::string::npos) << fault.text;
  EXPECT_NE(fault.text.find("totAmount"), std::string::npos) << fault.text;
}

}  // namespace
}  // namespace drv::soap::test
