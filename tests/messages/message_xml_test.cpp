/*
 * Checks the mapping between XML and the request and response structs in both directions. Requests
 * are parsed from literal strings or from a shared fixture, read into structs, and compared member
 * by member; they are then written in the wire or log style and compared as trees or exact
 * strings. Each optional member is paired with a `_Specified` flag, and many checks turn on the
 * difference between absent, present but empty, and present with a value. The schema tables serve
 * here to prove that the fixture is complete enough for the round trip to mean something.
 */
#include "messages/DraveltoWSIntf.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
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
using test::loadFixture;
using test::localName;
using test::parse;
using test::raw;
using test::sameTree;

// The parsed document dies on return, so the struct has to own everything it took from it. A
// ReadError passes straight through to the caller, which the failure test relies on.
ImpExpInterface readXml(const std::string& xml) {
  pugi::xml_document doc = parse(xml);
  return readImpExpInterface(doc.document_element());
}

// Writing into an empty document makes the request its root element. The exact strings expected
// below contain no indentation between elements.
std::string writeXml(const ImpExpInterface& req, WriteStyle style) {
  pugi::xml_document out;
  writeImpExpInterface(out, req, style);
  return raw(out.document_element());
}

// ---- round trip of the full fixture ------------------------------------------------------------

TEST(MessageRoundTrip, FullRequestReadsWritesAndReadsBackTheSame) {
  // Kept alive for the whole test, because pugixml nodes are only handles into their document and
  // the fixture is compared again after writing.
  pugi::xml_document fixture = loadFixture();
  const ImpExpInterface req = readImpExpInterface(fixture.document_element());

  // A few values that only the right kind and member produce.
  ASSERT_TRUE(req.jobOrder && req.jobOrder->jobOrderDate);
  // An offset of 180 minutes is +03:00, so hour 7 in UTC corresponds to hour 10 in the message.
  // Checking both shows that the offset is stored and also applied in the right direction.
  EXPECT_EQ(req.jobOrder->jobOrderDate->offsetMinutes, 180);
  EXPECT_EQ(req.jobOrder->jobOrderDate->toUtc().hour, 7);
  EXPECT_EQ(req.jobOrder->partners.at(0).partnerAddress->addrStreet, "Çiçek Sok. No:5 & 7");
  ASSERT_EQ(req.invoice.size(), 2u);
  const invoice& inv = req.invoice[0];
  // Decimals are compared as text because the number of fraction digits matters: "1250.50" must
  // keep its final zero, and "-49.5" must not gain one.
  EXPECT_EQ(inv.totAmount->text(), "1250.50");
  EXPECT_EQ(inv.discount->text(), "-49.5");
  // `focFlag` is false yet specified, so a false value in the message stays distinct from a
  // missing element.
  EXPECT_TRUE(inv.manualInvoice && inv.manualInvoice_Specified && !inv.focFlag && inv.focFlag_Specified);
  EXPECT_EQ(inv.addCosts.at(1).type_, "INSURANCE");
  ASSERT_EQ(inv.invoiceLine.size(), 2u);
  EXPECT_EQ(inv.invoiceLine[0].unit_, "PCE");
  // The lowest value a 32-bit signed integer can hold, which breaks a parser that reads the digits
  // as a positive int and negates afterwards.
  EXPECT_EQ(inv.invoiceLine[0].order->orderLineNo, -2147483648);
  EXPECT_EQ(inv.invoiceLine[0].bom->var_, "V2");
  EXPECT_EQ(inv.invoiceLine[0].item->itemDesc, "Rulman <6204>");
  EXPECT_EQ(inv.paymentInformation->paymentDate->millis, 250);
  // The second invoice leaves out its number, so the round trip also covers an absent element.
  EXPECT_FALSE(req.invoice[1].invoiceNo_Specified);

  // Two comparisons are needed: the tree shows that nothing was lost or altered on the way out,
  // and reading it back shows that values and presence flags both survive.
  pugi::xml_document written;
  writeImpExpInterface(written, req, WriteStyle::Message);
  EXPECT_TRUE(sameTree(fixture.document_element(), written.document_element()));
  EXPECT_EQ(readImpExpInterface(written.document_element()), req);

  // The fixture has no empty node, so the log element differs only in its root's namespace.
  pugi::xml_document log;
  writeImpExpInterface(log, req, WriteStyle::Log);
  EXPECT_STREQ(log.document_element().name(), "ImpExpInterface");
  EXPECT_FALSE(log.document_element().first_attribute());
  EXPECT_TRUE(sameTree(fixture.document_element(), log.document_element()));
}

// Guards the fixture: every element of every type reachable from the request appears in it.
TEST(MessageRoundTrip, FixtureCarriesEveryElementOfEveryRequestType) {
  using schema::Kind;
  using schema::TypeDesc;
  // Keys have the form "Type.element", not a full path, so an element of a type used in several
  // places counts as found once it appears in any of them.
  std::set<std::string> expected, found;
  // Held in a std::function so that the lambda can call itself through its captured name. A key
  // that is already in the set stops the descent, so a type reached twice is expanded only once
  // and a type containing itself would not recurse forever.
  std::function<void(const TypeDesc&)> expect = [&](const TypeDesc& t) {
    for (const schema::Field& f : t.fields) {
      if (!expected.insert(std::string(t.name) + "." + std::string(f.element)).second) continue;
      if (f.kind == Kind::Object) expect(*f.nested());
    }
  };
  // Walks the actual XML alongside the tables. Prefixes are stripped before matching, and elements
  // the table does not know are passed over silently, since this test looks only for what is
  // missing.
  std::function<void(const pugi::xml_node&, const TypeDesc&)> visit = [&](const pugi::xml_node& e,
                                                                          const TypeDesc& t) {
    for (pugi::xml_node c : e.children()) {
      for (const schema::Field& f : t.fields) {
        if (f.element != localName(c.name())) continue;
        found.insert(std::string(t.name) + "." + std::string(f.element));
        if (f.kind == Kind::Object) visit(c, *f.nested());
      }
    }
  };
  const TypeDesc& root = schema::typeOf<ImpExpInterface>();
  expect(root);
  // The temporary document lives until the end of this full expression, which is long enough for
  // the whole recursive visit.
  visit(loadFixture().document_element(), root);
  // Missing names are collected first so that one failure lists them all instead of stopping at
  // the first.
  std::set<std::string> missing;
  for (const auto& e : expected)
    if (!found.count(e)) missing.insert(e);
  EXPECT_TRUE(missing.empty()) << "not in the fixture: " << testing::PrintToString(missing);
}

// ---- reading conventions -----------------------------------------------------------------------

struct ReadCase {
  const char* name;
  std::string xml;
  // Runs the assertions for one case. A failing ASSERT_ inside it returns from this function only,
  // so the remaining cases still run.
  std::function<void(const ImpExpInterface&)> check;
};

TEST(MessageRead, Conventions) {
  const ReadCase cases[] = {
      {"empty webServiceReqId is present and empty", "<ImpExpInterface><webServiceReqId/></ImpExpInterface>",
       [](const ImpExpInterface& r) {
         // Presence comes from the element, not from its content: `<webServiceReqId/>` sets the
         // flag although the value equals the default.
         EXPECT_TRUE(r.webServiceReqId_Specified);
         EXPECT_EQ(r.webServiceReqId, "");
       }},
      {"absent webServiceReqId", "<ImpExpInterface><actionCode>I</actionCode></ImpExpInterface>",
       [](const ImpExpInterface& r) {
         EXPECT_FALSE(r.webServiceReqId_Specified);
         EXPECT_TRUE(r.actionCode_Specified);
         EXPECT_FALSE(r.invoice_Specified);
         EXPECT_TRUE(r.invoice.empty());
         EXPECT_FALSE(r.jobOrder);
       }},
      {"names are case-sensitive", "<ImpExpInterface><ActionCode>I</ActionCode></ImpExpInterface>",
       [](const ImpExpInterface& r) {
         EXPECT_FALSE(r.actionCode_Specified);
         EXPECT_EQ(r.actionCode, "");
       }},
      {"second jobOrder is ignored, content unchecked",
       "<ImpExpInterface><jobOrder><jobOrderId>A</jobOrderId></jobOrder>"
       "<jobOrder><jobOrderId>B</jobOrderId><jobOrderDate>bad</jobOrderDate></jobOrder></ImpExpInterface>",
       [](const ImpExpInterface& r) { EXPECT_EQ(r.jobOrder->jobOrderId, "A"); }},
      {"second occurrence of a scalar is ignored",
       "<ImpExpInterface><invoice><numberOfPackages>3</numberOfPackages><numberOfPackages>x</"
       "numberOfPackages>"
       "</invoice></ImpExpInterface>",
       [](const ImpExpInterface& r) { EXPECT_EQ(r.invoice.at(0).numberOfPackages, 3); }},
      {"elements type, var and unit fill type_, var_ and unit_; type_ is unknown",
       "<ImpExpInterface><invoice><additionalFields><type_>X</type_><value>v</value></additionalFields>"
       "<addCosts><type>F</type></addCosts><additionalFields><type>T</type></additionalFields>"
       "<invoiceLine><unit>KG</unit><bom><var>V</var></bom><additionalFields><type>L</type></"
       "additionalFields>"
       "</invoiceLine></invoice></ImpExpInterface>",
       [](const ImpExpInterface& r) {
         // `type_` is only the member's name; the element is called `type`. The first entry
         // therefore leaves `type_` unset but still reads its `value`. The two `additionalFields`
         // elements are separated by `addCosts` and still end up in one vector.
         const invoice& i = r.invoice.at(0);
         EXPECT_FALSE(i.additionalFields.at(0).type_Specified);
         EXPECT_EQ(i.additionalFields.at(0).value, "v");
         EXPECT_EQ(i.additionalFields.at(1).type_, "T");
         EXPECT_EQ(i.addCosts.at(0).type_, "F");
         EXPECT_EQ(i.invoiceLine.at(0).unit_, "KG");
         EXPECT_EQ(i.invoiceLine.at(0).bom->var_, "V");
         EXPECT_EQ(i.invoiceLine.at(0).additionalFields.at(0).type_, "L");
       }},
      {"any prefix, any namespace, any order",
       "<a:ImpExpInterface xmlns:a='urn:DraveltoWSIntf' "
       "xmlns:b='urn:other'><b:invoice><a:invGUID>G</a:invGUID>"
       "</b:invoice><a:cb>c</a:cb><processType>EX</processType><b:actionCode>I</b:actionCode>"
       "</a:ImpExpInterface>",
       [](const ImpExpInterface& r) {
         EXPECT_EQ(r.actionCode, "I");
         EXPECT_EQ(r.processType, "EX");
         EXPECT_EQ(r.cb, "c");
         EXPECT_EQ(r.invoice.at(0).invGUID, "G");
       }},
      {"repeating elements in document order, interleaved with others",
       "<ImpExpInterface><invoice><invoiceLine><lineNo>1</lineNo></invoiceLine><invGUID>G</invGUID>"
       "<invoiceLine><lineNo>2</lineNo></invoiceLine><x/><invoiceLine><lineNo>3</lineNo></invoiceLine>"
       "</invoice></ImpExpInterface>",
       [](const ImpExpInterface& r) {
         EXPECT_TRUE(r.invoice_Specified);
         // The three lines are split up by `invGUID` and by an unknown `x`; neither may end the
         // list or disturb its order.
         const auto& lines = r.invoice.at(0).invoiceLine;
         ASSERT_EQ(lines.size(), 3u);
         for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[i].lineNo, i + 1);
       }},
      {"empty decimal and date-time are present nulls",
       "<ImpExpInterface><invoice><totAmount/><invoiceDate>  </invoiceDate></invoice></ImpExpInterface>",
       [](const ImpExpInterface& r) {
         // Blanks alone count as empty, so `invoiceDate` is flagged but holds no value. Integers
         // differ: an empty `numberOfPackages` is an error in the next test.
         const invoice& i = r.invoice.at(0);
         EXPECT_TRUE(i.totAmount_Specified && !i.totAmount);
         EXPECT_TRUE(i.invoiceDate_Specified && !i.invoiceDate);
         EXPECT_FALSE(i.grossAmount_Specified);
       }},
      {"party without address, job order without number",
       "<ImpExpInterface><jobOrder><partners><partnerType>IT</partnerType></partners></jobOrder>"
       "<invoice><partners/></invoice></ImpExpInterface>",
       [](const ImpExpInterface& r) {
         EXPECT_TRUE(r.jobOrder->partners_Specified);
         EXPECT_FALSE(r.jobOrder->partners.at(0).partnerAddress);
         EXPECT_FALSE(r.jobOrder->jobOrderId_Specified);
         // Even an empty `<partners/>` adds an entry, otherwise at(0) would throw here.
         EXPECT_FALSE(r.invoice.at(0).partners.at(0).partnerAddress);
       }},
      {"lexical forms: blanks, signs, 1/0, CDATA, text split by a comment",
       "<ImpExpInterface><invoice><numberOfPackages> +7 </numberOfPackages><focFlag>1</focFlag>"
       "<manualInvoice> 0 </manualInvoice><invoiceNo><![CDATA[A<B]]></invoiceNo><company>ab<!-- c "
       "-->cd</company>"
       "<totAmount> +012.50 </totAmount></invoice></ImpExpInterface>",
       [](const ImpExpInterface& r) {
         // Surrounding blanks and a plus sign are accepted. For " +012.50 " the leading zero goes
         // and the trailing one stays, giving "12.50". Text on both sides of a comment is joined,
         // so "ab" and "cd" become "abcd".
         const invoice& i = r.invoice.at(0);
         EXPECT_EQ(i.numberOfPackages, 7);
         EXPECT_TRUE(i.focFlag);
         EXPECT_TRUE(i.manualInvoice_Specified && !i.manualInvoice);
         EXPECT_EQ(i.invoiceNo, "A<B");
         EXPECT_EQ(i.company, "abcd");
         EXPECT_EQ(i.totAmount->text(), "12.50");
       }},
      {"a known name inside an unknown element is not read",
       "<ImpExpInterface><wrapper><invoice/><actionCode>I</actionCode></wrapper></ImpExpInterface>",
       [](const ImpExpInterface& r) {
         EXPECT_TRUE(r.invoice.empty());
         EXPECT_FALSE(r.actionCode_Specified);
       }},
  };
  // The trace adds the case's name to each failure, including those reported inside its check.
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(readXml(c.xml));
  }
}

// Each bad value must raise a ReadError whose path leads to the failing element, whether or not
// the elements carry a prefix.
TEST(MessageRead, ValueThatFailsItsKindNamesTheElement) {
  struct Case {
    // `path` must match exactly, while `value` need only be the start of the quoted text in the
    // message. That is why the date case can give just "2024-13-01".
    std::string xml, path, value;
  };
  // 2147483648 is one above the 32-bit maximum. Path indexes count from 1, so a failure in the
  // second `invoiceLine` reads `invoiceLine[2]`, and an element that is the only one of its name
  // gets no index.
  const Case cases[] = {
      {"<invoice><invoiceLine><lineNo>abc</lineNo></invoiceLine></invoice>",
       "ImpExpInterface/invoice/invoiceLine/lineNo", "abc"},
      {"<invoice><numberOfPackages>2147483648</numberOfPackages></invoice>",
       "ImpExpInterface/invoice/numberOfPackages", "2147483648"},
      {"<invoice><numberOfPackages/></invoice>", "ImpExpInterface/invoice/numberOfPackages", ""},
      {"<invoice><numberOfPackages>1.0</numberOfPackages></invoice>",
       "ImpExpInterface/invoice/numberOfPackages", "1.0"},
      {"<invoice><totAmount>1,5</totAmount></invoice>", "ImpExpInterface/invoice/totAmount", "1,5"},
      {"<invoice><invoiceLine/><invoiceLine><amount>1e3</amount></invoiceLine></invoice>",
       "ImpExpInterface/invoice/invoiceLine[2]/amount", "1e3"},
      {"<jobOrder><jobOrderDate>2024-13-01T00:00:00</jobOrderDate></jobOrder>",
       "ImpExpInterface/jobOrder/jobOrderDate", "2024-13-01"},
      {"<invoice/><invoice><invoiceDate>15.03.2024</invoiceDate></invoice>",
       "ImpExpInterface/invoice[2]/invoiceDate", "15.03.2024"},
      {"<invoice><focFlag>yes</focFlag></invoice>", "ImpExpInterface/invoice/focFlag", "yes"},
      {"<invoice><invoiceLine><processBasedFields><urgentFlag>TRUE</urgentFlag></processBasedFields>"
       "</invoiceLine></invoice>",
       "ImpExpInterface/invoice/invoiceLine/processBasedFields/urgentFlag", "TRUE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    for (const char* prefix : {"", "p:"}) {
      std::string xml = "<ImpExpInterface xmlns:p='urn:DraveltoWSIntf'>" + c.xml + "</ImpExpInterface>";
      // Puts the prefix on opening and closing tags alike: `<invoice>` becomes `<p:invoice>` and
      // `</invoice>` becomes `</p:invoice>`. The expected path stays the same, so paths must be
      // built from local names.
      if (*prefix) xml = std::regex_replace(xml, std::regex("<(/?)([A-Za-z])"), "<$1p:$2");
      try {
        readXml(xml);
        // Reached only when reading succeeded. It does not end the test, so the other prefix and
        // the later cases are still tried.
        ADD_FAILURE() << "no ReadError for " << xml;
      } catch (const ReadError& e) {
        EXPECT_EQ(e.path(), c.path);
        EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
        // The opening quote ties the value to the start of the quoted text; for an empty value,
        // only the quote itself is looked for.
        EXPECT_NE(std::string(e.what()).find("'" + c.value), std::string::npos) << e.what();
      }
    }
  }
}

// ---- writing -----------------------------------------------------------------------------------

TEST(MessageWrite, EmptyAndAbsentMembersByStyle) {
  const ImpExpInterface req = readXml(
      "<ImpExpInterface><actionCode>I</actionCode><webServiceReqId/><processType>IM</processType>"
      "<invoice><totAmount/><invoiceNo></invoiceNo><incoterm><code/></incoterm><focFlag>false</focFlag>"
      "<numberOfPackages>0</numberOfPackages><invoiceLine><unit/></invoiceLine></invoice></ImpExpInterface>");

  // Wire form: every flagged member, required `cb` always, empty ones as empty elements.
  const std::string message = writeXml(req, WriteStyle::Message);
  // Output follows the struct's order, not the input's: `totAmount` came before `invoiceNo` in the
  // input and comes after it here.
  EXPECT_EQ(
      message,
      "<ns1:ImpExpInterface xmlns:ns1=\"urn:DraveltoWSIntf\"><actionCode>I</actionCode><webServiceReqId/>"
      "<processType>IM</processType><cb/><invoice><invoiceNo/><totAmount/><focFlag>false</focFlag>"
      "<numberOfPackages>0</numberOfPackages><incoterm><code/></incoterm><invoiceLine><unit/></invoiceLine>"
      "</invoice></ns1:ImpExpInterface>");
  // `cb` was absent from the input but is present in this message, so equality also requires that
  // an empty `cb` and a missing one read the same.
  EXPECT_EQ(readXml(message), req);

  // Log form: no namespace, no empty nodes (a nested element left empty is dropped too).
  EXPECT_EQ(writeXml(req, WriteStyle::Log),
            "<ImpExpInterface><actionCode>I</actionCode><processType>IM</processType><invoice>"
            "<focFlag>false</focFlag><numberOfPackages>0</numberOfPackages></invoice></ImpExpInterface>");

  // Built in code: unflagged members are not written, repeating ones always are.
  ImpExpInterface built;
  // Assigning directly leaves `actionCode_Specified` false, so the value does not appear in the
  // output below. The setter on the next line also sets its flag, and the invoice is written
  // although `invoice_Specified` was never set.
  built.actionCode = "I";  // no setter, no flag
  built.invoice.emplace_back().set_invGUID("G");
  EXPECT_EQ(writeXml(built, WriteStyle::Log),
            "<ImpExpInterface><invoice><invGUID>G</invGUID></invoice></ImpExpInterface>");
}

// The log text is written directly; it must be exactly what printing the Log-style element gives.
TEST(MessageWrite, LogTextIsThePrintedLogElement) {
  // Builds the reference text through pugixml with a two-space indent. Printing ends with a
  // newline that the log text does not have, hence the trimming.
  auto printed = [](const ImpExpInterface& req) {
    pugi::xml_document doc;
    writeImpExpInterface(doc, req, WriteStyle::Log);
    std::ostringstream out;
    doc.document_element().print(out, "  ", pugi::format_indent);
    std::string text = out.str();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  };
  ImpExpInterface full = readImpExpInterface(loadFixture().document_element());
  ImpExpInterface marked = full;
  // Mixes markup characters, the CDATA end mark, line breaks, control characters and a non-ASCII
  // letter, so that logText has to escape each one just as pugixml does.
  marked.invoice[0].set_invoiceNo("A&B <C> \"q\" 'a' ]]> \t\r\nend \x01\x1f\x7f Ş");
  // The explicit length of 8 keeps the embedded zero byte and "here"; without it the string would
  // end after "cut".
  marked.invoice[0].invoiceLine[0].item->set_itemDesc(std::string("cut\0here", 8));
  ImpExpInterface emptyNested = readXml(
      "<ImpExpInterface><actionCode>I</actionCode><invoice><incoterm><code/></incoterm>"
      "<invoiceLine><unit/></invoiceLine></invoice><invoice/></ImpExpInterface>");
  const ImpExpInterface cases[] = {ImpExpInterface{}, full, marked, emptyNested};
  for (const ImpExpInterface& req : cases) EXPECT_EQ(logText(req), printed(req));
  // Spells out the result as well, since the comparison above would pass if both sides were wrong
  // in the same way. Both invoices vanish because nothing inside them has content.
  EXPECT_EQ(logText(emptyNested), "<ImpExpInterface>\n  <actionCode>I</actionCode>\n</ImpExpInterface>");
}

// Covers a response with nothing set, then one with several errors, then reading that one back.
TEST(MessageWrite, ResponseErrorsAndPresence) {
  ImpExpInterface_Res res;
  pugi::xml_document empty;
  writeImpExpInterfaceRes(empty, res);
  EXPECT_EQ(raw(empty.document_element()), "<ns1:ImpExpInterface_Res xmlns:ns1=\"urn:DraveltoWSIntf\"/>");

  res.set_result("ER");
  res.AppendError("999", "Zorunlu alanlar eksik: invGUID");
  res.AppendError("002", "Veri tabanı işlemi esnasında bir hata oluştu!");
  res.AppendError("OK", "İşlem Başarılı");
  // AppendError flags the code and description of each entry but not the list itself. The errors
  // must be written all the same, as the expected text shows.
  EXPECT_FALSE(res.errors_Specified);
  EXPECT_TRUE(res.errors[1].errorCode_Specified && res.errors[1].errorDescription_Specified);

  pugi::xml_document doc;
  writeImpExpInterfaceRes(doc, res);
  EXPECT_EQ(
      raw(doc.document_element()),
      "<ns1:ImpExpInterface_Res xmlns:ns1=\"urn:DraveltoWSIntf\"><result>ER</result>"
      "<errors><errorCode>999</errorCode><errorDescription>Zorunlu alanlar eksik: invGUID</errorDescription>"
      "</errors><errors><errorCode>002</errorCode><errorDescription>Veri tabanı işlemi esnasında bir hata "
      "oluştu!</errorDescription></errors><errors><errorCode>OK</errorCode><errorDescription>İşlem Başarılı"
      "</errorDescription></errors></ns1:ImpExpInterface_Res>");

  ImpExpInterface_Res back = readImpExpInterfaceRes(doc.document_element());
  EXPECT_TRUE(back.errors_Specified);  // read elements are flagged
  // Equality includes the presence flags, so the one that reading has just set is cleared before
  // comparing with the response built in code.
  back.errors_Specified = false;
  EXPECT_EQ(back, res);
}

// Inside an envelope with a default namespace, unprefixed children such as `result` would inherit
// `urn:env`. The written element must therefore carry `xmlns=""` to cancel it.
TEST(MessageWrite, ChildrenStayUnqualifiedUnderADefaultNamespace) {
  pugi::xml_document doc = parse("<Envelope xmlns='urn:env'><Body/></Envelope>");
  ImpExpInterface_Res res;
  res.set_result("OK");
  writeImpExpInterfaceRes(doc.document_element().child("Body"), res);
  pugi::xml_node written = doc.document_element().child("Body").first_child();
  // Asserted before the value is compared, because pugixml also returns an empty string for an
  // attribute that does not exist.
  ASSERT_TRUE(written.attribute("xmlns"));
  EXPECT_STREQ(written.attribute("xmlns").value(), "");
  EXPECT_STREQ(written.attribute("xmlns:ns1").as_string(), kTypesNamespace);
}

}  // namespace
}  // namespace drv::msg
