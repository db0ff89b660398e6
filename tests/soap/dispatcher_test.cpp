/*
 * Hands SOAP bodies and action texts straight to dispatchSoap, without a network, and checks the
 * HTTP status and the answer or fault that comes back. The table-driven test and the fault tests
 * use FakeDraveltoWS, whose fields choose the result. The TypedDraveltoWS tests pass lambdas
 * instead, to see the message object the service receives and how its result is written. Those
 * lambdas store what they saw in locals of the test, which are read after dispatchSoap has
 * returned.
 */
#include "soap/dispatcher.h"

#include <gtest/gtest.h>

#include "soap/typed_draveltows.h"
#include "soap_test_support.h"

namespace drv::soap::test {
namespace {

// This action carries its own double quotes, as a SOAPAction header does, while kImpExpAction has
// none, so the table covers both spellings.
const std::string kServiceTestAction = "\"urn:DraveltoWSIntf-IDraveltoWS#ServiceTest\"";
const std::string kImpExpAction = "urn:DraveltoWSIntf-IDraveltoWS#osImpExpInterface";
const std::string kServiceTestElement = R"(<ServiceTest xmlns="urn:DraveltoWSIntf-IDraveltoWS"/>)";
const std::string kImpExp =
    R"(<ns1:ImpExpInterface xmlns:ns1="urn:DraveltoWSIntf"><webServiceReqId>R-1</webServiceReqId></ns1:ImpExpInterface>)";

// nested(2) gives "<a><a></a></a>": each element is the sole child of the one before. With
// kMaxXmlDepth levels inside ServiceTest, the enclosing elements alone take the document past the
// limit.
std::string nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "<a>";
  for (int i = 0; i < depth; ++i) s += "</a>";
  return s;
}

struct Case {
  // Becomes the last part of the gtest name, so it must be unique in the table and consist of
  // letters, digits and underscores.
  const char* name;
  std::string soapAction;
  std::string body;
  // Also selects the branch of the test: a row with a code here expects status 500.
  std::string faultcode;  // empty: a 200 answer is expected
  std::string expect;     // in the faultstring, or in the answer
};

class DispatcherTest : public testing::TestWithParam<Case> {};

TEST_P(DispatcherTest, AnswersOrFaults) {
  const Case& c = GetParam();
  // A new fake for each row, so no row depends on what another one set.
  FakeDraveltoWS intf;
  auto answer = dispatchSoap(c.soapAction, c.body, intf);
  // Read for good answers too: they must give an empty fault code, so a fault sent with status 200
  // does not pass.
  auto fault = faultOf(answer.body);
  if (c.faultcode.empty()) {
    EXPECT_EQ(answer.status, 200u) << fault.text;
    EXPECT_EQ(fault.code, "");
    EXPECT_NE(answer.body.find(c.expect), std::string::npos) << answer.body;
  } else {
    // Faults caused by the client are sent with 500 as well, as SOAP 1.1 requires over HTTP.
    EXPECT_EQ(answer.status, 500u);
    EXPECT_EQ(fault.code, c.faultcode) << fault.text;
    EXPECT_NE(fault.text.find(c.expect), std::string::npos) << fault.text;
  }
}

// The rows use the strings defined above, and objects of one file are initialised from top to
// bottom, so the table must stay below them. RawNul passes the length 45 because the literal holds
// a zero byte that would otherwise end it: 21 bytes up to A, the zero, B and 22 bytes of closing
// tags. RawControlCharacter is split into two literals because B is a hex digit and would be read
// as part of \x01.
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
    // Characters: refused before parsing, naming the element, so that no answer echoes them.
    {"InvalidUtf8", "", envelope("<ServiceTest><reqId>a\xff</reqId></ServiceTest>"), "soap:Client",
     "Invalid UTF-8 at offset"},
    {"OverlongUtf8", "", envelope("<ServiceTest><reqId>\xc0\xaf</reqId></ServiceTest>"), "soap:Client",
     "in element 'reqId'"},
    {"RawSurrogateUtf8", "", envelope("<ServiceTest><reqId>\xed\xa0\x80</reqId></ServiceTest>"),
     "soap:Client", "Invalid UTF-8"},
    {"SurrogateReference", "", envelope("<ServiceTest><reqId>&#xD800;</reqId></ServiceTest>"), "soap:Client",
     "&#xD800; in element 'reqId'"},
    {"ReferenceBeyondUnicode", "", envelope("<ServiceTest><reqId>&#x110000;</reqId></ServiceTest>"),
     "soap:Client", "&#x110000; in element 'reqId'"},
    {"ControlReference", "", envelope("<ServiceTest><reqId>&#1;</reqId></ServiceTest>"), "soap:Client",
     "&#1; in element 'reqId'"},
    {"NulReference", "", envelope("<ServiceTest><reqId>A&#0;B</reqId></ServiceTest>"), "soap:Client",
     "&#0; in element 'reqId'"},
    {"RawControlCharacter", "",
     envelope("<ServiceTest><reqId>A\x01"
              "B</reqId></ServiceTest>"),
     "soap:Client", "Character U+0001"},
    {"RawNul", "", envelope(std::string("<ServiceTest><reqId>A\0B</reqId></ServiceTest>", 45)), "soap:Client",
     "Character U+0000"},
    {"ForbiddenCharacterInAttribute", "", envelope("<ServiceTest><x a=\"&#xFFFE;\"/></ServiceTest>"),
     "soap:Client", "in element 'x'"},
    {"AllowedCharactersPass", "",
     envelope("<ServiceTest><x a=\"&#x9;&#x10FFFF;\">\t&#xD7FF;&#xE000;ş𝄞</x></ServiceTest>"), "",
     "<return>00</return>"},
    // Shape: more nodes than the size allows is refused before the document is built.
    {"ManyEmptyElements", "",
     envelope("<ServiceTest>" +
              [] {
                std::string s;
                // 20,000 elements of 4 bytes make 80,000 bytes, which at one node per 16 bytes
                // have room for about 5,000.
                for (int i = 0; i < 20000; ++i) s += "<a/>";
                return s;
              }() +
              "</ServiceTest>"),
     "soap:Client", "at most one per 16 bytes"},
    {"ManyAttributes", "",
     envelope("<ServiceTest><a " +
              [] {
                std::string s;
                // Each attribute takes 5 bytes, so 100,000 bytes have room for about 6,250 nodes
                // and the 20,000 attributes must count as nodes to be refused. The name repeats,
                // yet the expected text is the one about the node count.
                for (int i = 0; i < 20000; ++i) s += "b='' ";
                return s;
              }() +
              "/></ServiceTest>"),
     "soap:Client", "at most one per 16 bytes"},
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

// The generator replaces gtest's running index with the row's name, so a failure shows which row
// it was, and a single row can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Envelopes, DispatcherTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DispatcherFaults, OperationErrorsBecomeFaultsWithTheirText) {
  FakeDraveltoWS intf;
  intf.clientFault = "Element 'invoice': invalid xs:decimal";
  // The request itself is well formed, so the fault can come from nowhere but the operation. Its
  // text must arrive word for word, including the quotes and the colon.
  auto answer = dispatchSoap(kImpExpAction, envelope(kImpExp), intf);
  EXPECT_EQ(answer.status, 500u);
  EXPECT_EQ(faultOf(answer.body).code, "soap:Client");
  EXPECT_EQ(faultOf(answer.body).text, intf.clientFault);

  // Cleared before the server error is set, so that the second half sees one kind of failure at a
  // time.
  intf.clientFault.clear();
  intf.serverError = "Veri tabanı bağlantısı kurulamadı!";
  // Both operations are tried, since each is called on its own path through the dispatcher. The
  // action is empty, so the body element chooses between them, and the text with Turkish letters
  // has to survive as UTF-8.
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
  // The quotes around the action are taken off before it is reported. faultOf gives the text after
  // XML unescaping, so a text escaped twice would fail here.
  EXPECT_EQ(faultOf(answer.body).text, "Unknown SOAPAction 'urn:<x>&'");
  // Looks at the raw bytes, where markup from the action must not appear as a tag.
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
  // The first callable answers ImpExpInterface and the second supplies the text that ServiceTest
  // returns, which is why the later call expects 11.
  TypedDraveltoWS intf(
      [&](const msg::ImpExpInterface& req) {
        seenActionCode = req.actionCode;
        msg::ImpExpInterface_Res res;
        // Echoes the id of the request, so that the answer proves the value went through reading,
        // the service and writing.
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
  // Stops the test here on failure, as the steps below read the answer as a document.
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(seenActionCode, "GPI");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(answer.body.c_str()));
  // Matches by local name, so the test does not depend on the prefix chosen for the answer.
  auto resElement = doc.select_node("//*[local-name()='ImpExpInterface_Res']").node();
  auto res = msg::readImpExpInterfaceRes(resElement);
  EXPECT_EQ(res.webServiceReqId, "R-7");
  EXPECT_EQ(res.result, "OK");
  ASSERT_EQ(res.errors.size(), 1u);
  // The description has letters outside ASCII, so this also checks that the answer keeps its UTF-8
  // through writing and parsing.
  EXPECT_EQ(res.errors[0].errorDescription, "İşlem Başarılı");

  answer = dispatchSoap("", envelope("<ServiceTest/>"), intf);
  EXPECT_NE(answer.body.find("<return>11</return>"), std::string::npos);

  // 12,5 has a decimal comma, which xs:decimal does not allow. The field is inside an invoice, so
  // the fault has to give the path of the parent as well as the name of the field.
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

// What the service sees of a request sent in another encoding or with text split by markup.
TEST(TypedDraveltoWSTest, EncodingsAndSplitTextReachTheServiceAsUtf8) {
  std::string seenId;
  TypedDraveltoWS intf(
      [&](const msg::ImpExpInterface& req) {
        seenId = req.webServiceReqId;
        return msg::ImpExpInterface_Res{};
      },
      [] { return std::string("00"); });
  // The encoding goes into the XML declaration alone: no bytes are converted here. A caller either
  // converts the result with utf16 or passes bytes that already fit the declared encoding.
  auto request = [](const std::string& reqIdXml, const char* encoding = "utf-8") {
    return "<?xml version=\"1.0\" encoding=\"" + std::string(encoding) + "\"?>" +
           envelope(R"(<ns1:ImpExpInterface xmlns:ns1="urn:DraveltoWSIntf"><webServiceReqId>)" + reqIdXml +
                    "</webServiceReqId></ns1:ImpExpInterface>");
  };
  // UTF-8 text to UTF-16 code units, with or without a byte order mark.
  auto utf16 = [](const std::string& utf8, bool littleEndian, bool bom) {
    // Works in two steps, from bytes to code points and then to 16-bit units, because a code point
    // may need one unit or two. The input must be well-formed UTF-8, as the continuation bytes are
    // not checked.
    std::u32string cps;
    for (std::size_t i = 0; i < utf8.size();) {
      auto c = static_cast<unsigned char>(utf8[i]);
      // The lead byte gives the length, and 0x7F >> n masks out its length bits. For ş, bytes C5
      // 9F: n is 2, C5 & 1F is 5, and (5 << 6) | 1F gives U+015F.
      std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      char32_t cp = n == 1 ? c : c & (0x7F >> n);
      for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
      cps += cp;
      i += n;
    }
    std::string out;
    auto unit = [&](char16_t u) {
      char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
      // The braces build a string of two characters. With parentheses the first value would be
      // taken as a repeat count.
      out += littleEndian ? std::string{lo, hi} : std::string{hi, lo};
    };
    // Written through unit(), so the mark comes out in the same byte order as the text: FF FE for
    // little endian.
    if (bom) unit(0xFEFF);
    for (char32_t cp : cps) {
      if (cp < 0x10000) {
        unit(static_cast<char16_t>(cp));
      } else {
        // Code points from 0x10000 up become a surrogate pair. For U+1D11E the rest is D11E: its
        // upper bits are 34, giving D834, and its lower ten bits are 11E, giving DD1E.
        unit(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        unit(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      }
    }
    return out;
  };
  // The unpaired surrogate is the unit D800 followed by 0041, appended as four little-endian
  // bytes; the length keeps the zero bytes. In the ISO-8859-1 row, FE and E7 are single bytes that
  // stand for þ and ç, and the service must see them as UTF-8.
  struct {
    const char* name;
    std::string body;
    std::string seen;  // empty: a soap:Client fault
  } cases[] = {
      {"UTF-16LE with BOM, &amp;", utf16(request("A&amp;B ş 𝄞", "UTF-16"), true, true), "A&B ş 𝄞"},
      {"UTF-16BE without BOM", utf16(request("A&amp;B ğ", "UTF-16"), false, false), "A&B ğ"},
      {"UTF-16 with an undeclared entity", utf16(request("&e;", "UTF-16"), true, true), ""},
      {"UTF-16 with an unpaired surrogate",
       utf16(request("x", "UTF-16"), true, true) + std::string("\x00\xD8\x41\x00", 4), ""},
      {"ISO-8859-1 declared", request("\xFE\xE7", "ISO-8859-1"), "þç"},
      {"text split by a comment and CDATA", request("A<!-- c -->B<![CDATA[&C]]>"), "AB&C"},
  };
  for (const auto& c : cases) {
    // Reset for each case, so an id left by an earlier case cannot pass for this one when the
    // service is not called.
    seenId = "(not called)";
    auto answer = dispatchSoap(kImpExpAction, c.body, intf);
    if (c.seen.empty()) {
      EXPECT_EQ(faultOf(answer.body).code, "soap:Client") << c.name;
      continue;
    }
    EXPECT_EQ(answer.status, 200u) << c.name << ": " << faultOf(answer.body).text;
    EXPECT_EQ(seenId, c.seen) << c.name;
  }
}

// The objects a request makes are bounded by its size: thousands of empty invoices (each a large
// object) in a small body are refused naming where the bound was passed; the same count of invoices
// with real content is read.
TEST(TypedDraveltoWSTest, RequestsMakingMoreObjectsThanTheirSizeAllowsAreRefused) {
  int invoices = 0;
  TypedDraveltoWS intf(
      [&](const msg::ImpExpInterface& req) {
        invoices = static_cast<int>(req.invoice.size());
        return msg::ImpExpInterface_Res{};
      },
      [] { return std::string("00"); });
  auto request = [](const std::string& invoice, int n) {
    std::string all;
    for (int i = 0; i < n; ++i) all += invoice;
    return envelope(R"(<ns1:ImpExpInterface xmlns:ns1="urn:DraveltoWSIntf">)" + all +
                    "</ns1:ImpExpInterface>");
  };
  // Padded so that the request is not refused earlier for having too many elements for its size.
  const std::string empty = "<invoice" + std::string(8, ' ') + "/>";
  // Each empty invoice costs sizeof(msg::invoice) and earns kObjectBytesPerBodyByte for each of
  // its 18 bytes, so the quotient is the count at which the shortfall uses up kObjectAllowance.
  // The extra 100 covers rounding and what the envelope's own bytes earn. The object must be
  // larger than what its 18 bytes earn: the subtraction is unsigned and would wrap.
  const int n =
      static_cast<int>(kObjectAllowance / (sizeof(msg::invoice) - kObjectBytesPerBodyByte * empty.size())) +
      100;
  auto answer = dispatchSoap(kImpExpAction, request(empty, n), intf);
  EXPECT_EQ(faultOf(answer.body).code, "soap:Client");
  // The fault names the path of the element at which the bound was passed, so a sender can find
  // it.
  EXPECT_NE(faultOf(answer.body).text.find("ImpExpInterface/invoice"), std::string::npos)
      << faultOf(answer.body).text;
  EXPECT_NE(faultOf(answer.body).text.find("more objects than its size allows"), std::string::npos);

  // The same n is sent again, so the two requests differ in the bytes behind each invoice and not
  // in the number of objects made for them.
  const std::string real =
      "<invoice><invoiceNo>F-2024-000001</invoiceNo><invGUID>" + std::string(36, 'g') +
      "</invGUID><currency>EUR</currency><totAmount>1234.50</totAmount>"
      "<invoiceDate>2024-03-15T10:30:00+03:00</invoiceDate><company>" +
      std::string(40, 'c') +
      "</company><plant>P1</plant><operationGroup>OG</operationGroup>"
      "<gWeight>12.5</gWeight><nWeight>11</nWeight><numberOfPackages>3</numberOfPackages>"
      "</invoice>";
  answer = dispatchSoap(kImpExpAction, request(real, n), intf);
  EXPECT_EQ(answer.status, 200u) << faultOf(answer.body).text;
  // Counts what the service received, so invoices dropped in reading would show even with status
  // 200.
  EXPECT_EQ(invoices, n);
}

// A large job order is a real request, not an inflated one: 10,000 lines of the usual shape (each
// line a large object for its few bytes of XML) are read whole.
TEST(TypedDraveltoWSTest, AJobOrderOfTenThousandLinesIsRead) {
  std::size_t lines = 0;
  TypedDraveltoWS intf(
      [&](const msg::ImpExpInterface& req) {
        // An empty invoice list gives 0, so a request read without its invoice fails the count
        // below instead of indexing an empty vector.
        lines = req.invoice.empty() ? 0 : req.invoice[0].invoiceLine.size();
        return msg::ImpExpInterface_Res{};
      },
      [] { return std::string("00"); });
  std::string invoice = "<invoice><invGUID>" + std::string(36, 'g') + "</invGUID>";
  for (int n = 1; n <= 10000; ++n) {
    const std::string no = std::to_string(n);
    invoice += "<invoiceLine><lineNo>" + no + "</lineNo><jobOrderLine>" + no +
               "</jobOrderLine><quantity>2.5</quantity><cpcCode>4000</cpcCode></invoiceLine>";
  }
  invoice += "</invoice>";
  const auto answer = dispatchSoap(
      kImpExpAction,
      envelope(R"(<ns1:ImpExpInterface xmlns:ns1="urn:DraveltoWSIntf"><actionCode>J</actionCode>)"
               "<jobOrder><jobOrderId>JO-1</jobOrderId></jobOrder>" +
               invoice + "</ns1:ImpExpInterface>"),
      intf);
  EXPECT_EQ(answer.status, 200u) << faultOf(answer.body).text;
  EXPECT_EQ(lines, 10000u);
}

}  // namespace
}  // namespace drv::soap::test
