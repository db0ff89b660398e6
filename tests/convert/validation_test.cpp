/*
 * Checks which fields a request must carry for its action code and processing type, and what the
 * validation lists when they are absent. The bulk is a table: a case starts from a complete
 * request, changes it and compares the entire resulting list. This rests on the test that complete
 * requests give an empty list, so an entry in a table case comes from the change. Entries end in a
 * comma, and their order is part of the expected text. Separate tests cover code matching, console
 * lines and repeated line numbers.
 */
#include "convert/validation.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/console.h"
#include "convert/validation_requests.h"

namespace drv::convert {
namespace {

using test::completeRequest;

// The action codes for which a complete request must pass without an entry.
constexpr const char* kActions[] = {"I", "IU", "J", "JU", "R", "BWH", "UBWH", "GPI", "IC", "JC", "DC"};

// Runs the validation and returns its list of missing fields. It also checks on each run that the
// flag and the list agree: the flag is set exactly when the list has text.
std::string missingFields(const msg::ImpExpInterface& r) {
  FieldValidationType v{true, "left over,"};  // the validation resets what it is given
  // The last argument is the tail of the console lines, such as "IU - 4711".
  ImpExpInterfaceFieldValidation(r, v, r.actionCode + " - " + r.webServiceReqId);
  EXPECT_EQ(v.notValidatedFieldsExists, !v.notValidatedFields.empty());
  return v.notValidatedFields;
}

// Both codes must be found, the type in the first list and the action in the second. A code counts
// when a semicolon closes it, so in "IM;EX" only IM is a code. Whole codes are compared: "I" does
// not match "IM", and an empty code matches nothing.
TEST(FieldRequired, MatchesCodesOfBothListsIgnoringCase) {
  struct Case {
    const char *pType, *pTypes, *action, *actions;
    bool expected;
  } cases[] = {
      {"IM", "IM;EX;", "I", "I;IU;", true}, {"im", "IM;EX;", "iu", "I;IU;", true},
      {"EX", "IM;", "I", "I;IU;", false},   {"IM", "IM;", "J", "I;IU;", false},
      {"EX", "IM;EX", "I", "I;", false},  // text after the last ";" is no code
      {"I", "IM;", "I", "I;IU;", false},  // a prefix of a code is not the code
      {"", "IM;EX;", "I", "I;", false},     {"IM", "IM;", "", "I;", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FieldRequired(c.pType, c.pTypes, c.action, c.actions), c.expected)
        << c.pType << " " << c.pTypes << " " << c.action << " " << c.actions;
}

// Since the comma follows an entry rather than separating two, a list that is not empty ends in a
// comma. The expected texts further down rely on this.
TEST(SetValidationResult, SetsTheFlagAndAppendsWithAComma) {
  bool exists = false;
  std::string list;
  SetValidationResult(exists, list, "cb");
  SetValidationResult(exists, list, "invoice[0].plant");
  EXPECT_TRUE(exists);
  EXPECT_EQ(list, "cb,invoice[0].plant,");
}

// Covers 11 actions with 2 types, 22 requests in all. If one of them listed a field, the table
// cases built on the same request could not be trusted to show the effect of their change.
TEST(ImpExpInterfaceFieldValidation, ACompleteRequestPassesForEveryActionAndType) {
  for (const char* action : kActions)
    for (const char* type : {"IM", "EX"})
      EXPECT_EQ(missingFields(completeRequest(action, type)), "") << action << type;
}

// One field taken away at a time from a complete request: the entry appears where the rule holds
// and nowhere else.
struct Case {
  // Becomes part of the test's name, so it must be unique in the table and hold just letters,
  // digits or underscores, as GoogleTest demands.
  const char* name;
  const char* action;
  const char* type;
  // Applied to a fresh complete request, which it edits in place.
  std::function<void(msg::ImpExpInterface&)> change;
  // The complete list with its closing comma, or the empty text where the rule does not apply.
  const char* expected;
};

// These accessors return references, so a change made through them lands in the request itself.
// The at() calls throw on a wrong index instead of reading past the end.
msg::invoice& inv(msg::ImpExpInterface& r, size_t v = 0) {
  return r.invoice.at(v);
}
msg::invoiceLine& line(msg::ImpExpInterface& r, size_t w = 0) {
  return inv(r).invoiceLine.at(w);
}
// Dereferences the address, so it must not be used once a case has reset partnerAddress.
msg::partnerAddress2& address(msg::ImpExpInterface& r) {
  return *inv(r).partners.at(0).partnerAddress;
}

// Expected texts follow the validation's own spelling, which differs from the members in places:
// partnerType is listed as partnersType, and an absent processBasedFields as processBaseFields. An
// absent parent lists the fields required below it, so no job order gives three entries for J, one
// for DC and none for I. Numbers such as lineNo count as absent when 0. Cases named "NotFor" show
// where a rule stops, for example gWeight being asked for with EX but not with IM.
const Case kCases[] = {
    // request and job-order header
    {"webServiceReqId", "I", "IM", [](auto& r) { r.webServiceReqId.clear(); }, "webServiceReqId,"},
    {"webServiceReqIdOtherType", "I", "XX", [](auto& r) { r.webServiceReqId.clear(); }, ""},
    {"cb", "UBWH", "EX", [](auto& r) { r.cb.clear(); }, "cb,"},
    {"jobOrderId", "JC", "IM", [](auto& r) { r.jobOrder->jobOrderId.clear(); }, "jobOrderId,"},
    {"jobOrderAbsentForDC", "DC", "EX", [](auto& r) { r.jobOrder.reset(); }, "jobOrderId,"},
    {"jobOrderAbsentForJ", "J", "IM", [](auto& r) { r.jobOrder.reset(); }, "jobOrderId,jobOrderDate,jobOrderCreator,"},
    {"jobOrderAbsentForInvoice", "I", "IM", [](auto& r) { r.jobOrder.reset(); }, ""},
    {"jobOrderDate", "R", "EX", [](auto& r) { r.jobOrder->jobOrderDate.reset(); }, "jobOrderDate,"},
    {"jobOrderCreator", "JU", "IM", [](auto& r) { r.jobOrder->jobOrderCreator.clear(); }, "jobOrderCreator,"},
    {"jobOrderCreatorNotForJC", "JC", "IM", [](auto& r) { r.jobOrder->jobOrderCreator.clear(); }, ""},
    // job-order parties: each rule over every party before the next rule
    {"jobOrderParties", "J", "IM",
     [](auto& r) {
       // A second party is copied from the first, then both lose their type and the first its
       // address. The two type entries come before the address entry because a rule goes over all
       // parties before the next rule starts.
       auto& ps = r.jobOrder->partners;
       ps.push_back(ps[0]);
       ps[0].partnerType.clear();
       ps[0].partnerAddress.reset();
       ps[1].partnerType.clear();
     },
     "jobOrder.partners[0].partnersType,jobOrder.partners[1].partnersType,jobOrder.partners[0].partnerAddress.addrNo,"},
    {"jobOrderPartyAddrNo", "JU", "IM", [](auto& r) { r.jobOrder->partners[0].partnerAddress->addrNo.clear(); },
     "jobOrder.partners[0].partnerAddress.addrNo,"},
    {"jobOrderPartiesNotForExport", "J", "EX", [](auto& r) { r.jobOrder->partners[0].partnerType.clear(); }, ""},
    // invoice header
    {"invoiceNo", "I", "IM", [](auto& r) { inv(r).invoiceNo.clear(); }, "invoice[0].invoiceNo,"},
    {"invoiceNoNotForJ", "J", "IM", [](auto& r) { inv(r).invoiceNo.clear(); }, ""},
    {"invoiceDate", "IU", "EX", [](auto& r) { inv(r).invoiceDate.reset(); }, "invoice[0].invoiceDate,"},
    {"invGUID", "GPI", "IM", [](auto& r) { inv(r).invGUID.clear(); }, "invoice[0].invGUID,"},
    {"customsDate", "I", "EX", [](auto& r) { inv(r).customsDate.reset(); }, "invoice[0].customsDate,"},
    {"company", "I", "IM", [](auto& r) { inv(r).company.clear(); }, "invoice[0].company,"},
    {"plant", "IU", "IM", [](auto& r) { inv(r).plant.clear(); }, "invoice[0].plant,"},
    {"operationGroup", "I", "EX", [](auto& r) { inv(r).operationGroup.clear(); }, "invoice[0].operationGroup,"},
    {"totAmount", "I", "IM", [](auto& r) { inv(r).totAmount.reset(); }, "invoice[0].totAmount,"},
    {"grossAmount", "I", "IM", [](auto& r) { inv(r).grossAmount.reset(); }, "invoice[0].grossAmount,"},
    {"currency", "IU", "EX", [](auto& r) { inv(r).currency.clear(); }, "invoice[0].currency,"},
    {"gWeight", "I", "EX", [](auto& r) { inv(r).gWeight.reset(); }, "invoice[0].gWeight,"},
    {"gWeightNotForImport", "I", "IM", [](auto& r) { inv(r).gWeight.reset(); }, ""},
    {"numberOfPackages", "IU", "EX", [](auto& r) { inv(r).numberOfPackages = 0; }, "invoice[0].numberOfPackages,"},
    // invoice parties
    {"partnerType", "I", "IM", [](auto& r) { inv(r).partners[0].partnerType.clear(); },
     "invoice[0].partners[0].partnersType,"},
    {"addrNo", "I", "EX", [](auto& r) { address(r).addrNo.clear(); }, "invoice[0].partners[0].partnerAddress.addrNo,"},
    {"addrName", "IU", "IM", [](auto& r) { address(r).addrName.clear(); },
     "invoice[0].partners[0].partnerAddress.addrName,"},
    {"addrStreet", "I", "IM", [](auto& r) { address(r).addrStreet.clear(); },
     "invoice[0].partners[0].partnerAddress.addrStreet,"},
    {"addrCity", "I", "EX", [](auto& r) { address(r).addrCity.clear(); },
     "invoice[0].partners[0].partnerAddress.addrCity,"},
    {"addrCtry", "IU", "EX", [](auto& r) { address(r).addrCtry.clear(); },
     "invoice[0].partners[0].partnerAddress.addrCtry,"},
    {"addrRelation", "I", "IM", [](auto& r) { address(r).addrRelation.clear(); },
     "invoice[0].partners[0].partnerAddress.addrRelation,"},
    {"addrRelationNotForExport", "I", "EX", [](auto& r) { address(r).addrRelation.clear(); }, ""},
    {"partiesNotForJobOrders", "J", "IM", [](auto& r) { inv(r).partners[0].partnerType.clear(); }, ""},
    {"partyWithoutAddress", "I", "IM", [](auto& r) { inv(r).partners[0].partnerAddress.reset(); },
     "invoice[0].partners[0].partnerAddress.addrNo,invoice[0].partners[0].partnerAddress.addrName,"
     "invoice[0].partners[0].partnerAddress.addrStreet,invoice[0].partners[0].partnerAddress.addrCity,"
     "invoice[0].partners[0].partnerAddress.addrCtry,invoice[0].partners[0].partnerAddress.addrRelation,"},
    {"notifyPartyNeedsNoAddressLines", "I", "IM",
     [](auto& r) {
       auto& p = inv(r).partners[0];
       p.set_partnerType("NK");
       auto& a = *p.partnerAddress;
       // Clears the fields that completeRequest filled in. With type NK, a number and a name are
       // enough: street, city, country and relation are not asked for.
       a = {};
       a.set_addrNo("9");
       a.set_addrName("Bildirim");
     },
     ""},
    {"everyPartyInTurn", "I", "IM",
     [](auto& r) {
       // Invoice parties are handled the other way round from job-order parties: all rules run on
       // one party before the next. The city of party 0 is therefore listed ahead of the type of
       // party 1, although the type rule comes first within a party.
       auto& ps = inv(r).partners;
       ps.push_back(ps[0]);
       ps[0].partnerAddress->addrCity.clear();
       ps[1].partnerType.clear();
     },
     "invoice[0].partners[0].partnerAddress.addrCity,invoice[0].partners[1].partnersType,"},
    // payment and process fields
    {"paymentInformation", "R", "IM", [](auto& r) { inv(r).paymentInformation.reset(); },
     "invoice[0].paymentInformation,"},
    {"paymentInformationNotForGPI", "GPI", "IM", [](auto& r) { inv(r).paymentInformation.reset(); }, ""},
    {"paymentType", "J", "EX", [](auto& r) { inv(r).paymentInformation->paymentType.clear(); },
     "invoice[0].paymentInformation.paymentType,"},
    {"paymentBankCode", "JU", "EX", [](auto& r) { inv(r).paymentInformation->paymentBankCode.clear(); },
     "invoice[0].paymentInformation.paymentBankCode,"},
    {"paymentBankCodeNotForInvoices", "I", "EX", [](auto& r) { inv(r).paymentInformation->paymentBankCode.clear(); },
     ""},
    {"paymentBankCodeNotForImport", "J", "IM", [](auto& r) { inv(r).paymentInformation->paymentBankCode.clear(); },
     ""},
    {"processBasedFields", "R", "EX", [](auto& r) { inv(r).processBasedFields.reset(); },
     "invoice[0].processBaseFields,"},
    {"processBasedFieldsNotForImport", "I", "IM", [](auto& r) { inv(r).processBasedFields.reset(); }, ""},
    {"invoiceType", "IU", "EX", [](auto& r) { inv(r).processBasedFields->invoiceType.clear(); },
     "invoice[0].processBasedFields.invoiceType,"},
    {"invoiceTypeNotForJobOrders", "J", "EX", [](auto& r) { inv(r).processBasedFields->invoiceType.clear(); }, ""},
    // invoice lines
    {"lineNo", "BWH", "IM", [](auto& r) { line(r).lineNo = 0; }, "invoice[0].invoiceLine[0].lineNo,"},
    {"jobOrderLineImport", "JC", "IM", [](auto& r) { line(r).jobOrderLine = 0; },
     "invoice[0].invoiceLine[0].jobOrderLine,"},
    {"jobOrderLineNotForImportRedress", "R", "IM", [](auto& r) { line(r).jobOrderLine = 0; }, ""},
    {"jobOrderLineExportRedress", "R", "EX", [](auto& r) { line(r).jobOrderLine = 0; },
     "invoice[0].invoiceLine[0].jobOrderLine,"},
    {"jobOrderLineExportDC", "DC", "EX", [](auto& r) { line(r).jobOrderLine = 0; },
     "invoice[0].invoiceLine[0].jobOrderLine,"},
    {"amount", "I", "EX", [](auto& r) { line(r).amount.reset(); }, "invoice[0].invoiceLine[0].amount,"},
    {"amountNotForImport", "I", "IM", [](auto& r) { line(r).amount.reset(); }, ""},
    {"quantity", "IU", "EX", [](auto& r) { line(r).quantity.reset(); }, "invoice[0].invoiceLine[0].quantity,"},
    {"unit", "I", "EX", [](auto& r) { line(r).unit_.clear(); }, "invoice[0].invoiceLine[0].unit,"},
    {"cpcCode", "JU", "IM", [](auto& r) { line(r).cpcCode.clear(); }, "invoice[0].invoiceLine[0].cpcCode,"},
    {"cpcCodeNotForInvoices", "I", "IM", [](auto& r) { line(r).cpcCode.clear(); }, ""},
    {"businessUnitCodeSent", "I", "EX", [](auto& r) { line(r).businessUnitCodeSent.clear(); },
     "invoice[0].invoiceLine[0].businessUnitCodeSent,"},
    {"item", "IU", "EX", [](auto& r) { line(r).item.reset(); }, "invoice[0].invoiceLine[0].item,"},
    {"itemNo", "I", "EX", [](auto& r) { line(r).item->itemNo.clear(); }, "invoice[0].invoiceLine[0].item.itemNo,"},
    {"itemDesc", "I", "EX", [](auto& r) { line(r).item->itemDesc.clear(); },
     "invoice[0].invoiceLine[0].item.itemDesc,"},
    {"unitPrice", "I", "EX", [](auto& r) { line(r).item->unitPrice.reset(); },
     "invoice[0].invoiceLine[0].item.unitPrice,"},
    {"hsCode", "I", "EX", [](auto& r) { line(r).item->hsCode.clear(); }, "invoice[0].invoiceLine[0].item.hsCode,"},
    {"coo", "IU", "EX", [](auto& r) { line(r).item->coo.clear(); }, "invoice[0].invoiceLine[0].item.coo,"},
    {"itemNotForImport", "I", "IM", [](auto& r) { line(r).item.reset(); }, ""},
    {"lineProcessBasedFields", "BWH", "IM", [](auto& r) { line(r).processBasedFields.reset(); },
     "invoice[0].invoiceLine[0].processBaseFields,"},
    {"lineProcessBasedFieldsNotForUBWH", "UBWH", "IM", [](auto& r) { line(r).processBasedFields.reset(); }, ""},
    {"bwhUnloadingDate", "BWH", "IM", [](auto& r) { line(r).processBasedFields->bwhUnloadingDate.reset(); },
     "invoice[0].invoiceLine[0].processBaseFields.bwhUnloadingDate,"},
    {"bwhUnloadingQty", "BWH", "IM", [](auto& r) { line(r).processBasedFields->bwhUnloadingQty.reset(); },
     "invoice[0].invoiceLine[0].processBaseFields.bwhUnloadingQty,"},
    {"bwhNotForExport", "BWH", "EX", [](auto& r) { line(r).processBasedFields.reset(); }, ""},
    // invoices and lines as a whole
    {"noInvoiceWhateverTheType", "XX", "XX", [](auto& r) { r.invoice.clear(); }, "invoice,"},
    {"noLineWhateverTheType", "IC", "IM", [](auto& r) { inv(r).invoiceLine.clear(); }, "invoice[0].invoiceLine,"},
    {"noLineOfAnUnknownType", "I", "XX", [](auto& r) { inv(r).invoiceLine.clear(); }, "invoice[0].invoiceLine,"},
    {"lowerCaseTypeAndAction", "i", "ex", [](auto& r) { line(r).item->coo.clear(); },
     "invoice[0].invoiceLine[0].item.coo,"},
    {"indicesOfLaterInvoicesAndLines", "I", "IM",
     [](auto& r) {
       // Copies the complete invoice, so the second one starts without missing fields.
       r.invoice.push_back(inv(r));
       // Taken after the push_back, since growing the vector may move the invoices and leave an
       // earlier reference dangling.
       auto& second = inv(r, 1);
       second.invGUID.clear();
       second.invoiceLine.push_back(second.invoiceLine[0]);
       second.invoiceLine[1].lineNo = 0;
     },
     "invoice[1].invGUID,invoice[1].invoiceLine[1].lineNo,"},
    {"orderAcrossTables", "I", "EX",
     [](auto& r) {
       // The fields are removed in a different order from the one expected. The list follows the
       // validation's order: request, invoice header, parties, process fields, then lines.
       r.webServiceReqId.clear();
       line(r).unit_.clear();
       inv(r).processBasedFields.reset();
       address(r).addrCtry.clear();
       inv(r).currency.clear();
     },
     "webServiceReqId,invoice[0].currency,invoice[0].partners[0].partnerAddress.addrCtry,"
     "invoice[0].processBaseFields,invoice[0].invoiceLine[0].unit,"},
};

// Makes each table row a test of its own, so one failing rule does not hide the others and can be
// run alone by name.
class FieldRule : public ::testing::TestWithParam<Case> {};

TEST_P(FieldRule, ListsExactlyTheMissingEntries) {
  const Case& c = GetParam();
  msg::ImpExpInterface r = completeRequest(c.action, c.type);
  c.change(r);
  // Comparing the whole text catches surplus entries and a changed order as well as a missing
  // entry.
  EXPECT_EQ(missingFields(r), c.expected);
}

// The function at the end names a test after its row instead of its index, giving names that end
// in "/cb" or "/plant".
INSTANTIATE_TEST_SUITE_P(Rules, FieldRule, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// No field rule applies to type XX, so even an empty invoice with an empty line passes. The
// invoice and the line have to be there, because their absence is reported whatever the type, as
// the table shows.
TEST(ImpExpInterfaceFieldValidation, AnUnknownTypeWithOneBareLineAsksForNothing) {
  msg::ImpExpInterface r;
  r.set_actionCode("I");
  r.set_processType("XX");
  r.invoice.emplace_back().invoiceLine.emplace_back();
  EXPECT_EQ(missingFields(r), "");
}

TEST(ImpExpInterfaceFieldValidation, WritesItsTwoConsoleLines) {
  // The console list has to exist before the validation runs, or there would be nothing to collect
  // its lines, and the lines must be taken before it is destroyed.
  KonsolList::create();
  msg::ImpExpInterface r = completeRequest("IU", "IM");
  r.set_webServiceReqId("4711");
  missingFields(r);
  std::vector<std::string> lines = KonsolList::take();
  KonsolList::destroy();
  // ASSERT stops the test here if the count is wrong, so the indexing below stays in range.
  ASSERT_EQ(lines.size(), 2u);
  // Only the end of the line is compared, which leaves open what stands before the "> ".
  EXPECT_TRUE(lines[0].ends_with("> Alan yeterlilik kontrolü başladı. IU - 4711")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("> Alan yeterlilik kontrolü bitti. IU - 4711")) << lines[1];
}

// True means no objection, which includes requests the check does not apply to: other actions, no
// invoice or no lines. Only the first invoice is looked at, so 5 and 5 in the second go through.
// The action is compared with its case, unlike in FieldRequired, so "iu" is not checked.
TEST(InvoiceLineNoCheck, FindsARepeatedNumberInTheFirstInvoiceOfInvoiceRequests) {
  struct Case {
    const char* name;
    const char* action;
    // The outer list holds the invoices and the inner ones their line numbers: {} is a request
    // without an invoice, {{}} one invoice without lines.
    std::vector<std::vector<int>> lineNos;  // per invoice
    bool expected;
  } cases[] = {
      {"distinct", "I", {{1, 2, 3}}, true},
      {"repeated", "I", {{1, 2, 1}}, false},
      {"repeatedOnUpdate", "IU", {{7, 7}}, false},
      {"twoAbsentNumbersAreBothZero", "I", {{0, 0}}, false},
      {"repeatedInTheSecondInvoiceOnly", "I", {{1, 2}, {5, 5}}, true},
      {"notAnInvoiceAction", "J", {{1, 1}}, true},
      {"actionComparedWithItsCase", "iu", {{1, 1}}, true},
      {"noInvoice", "I", {}, true},
      {"noLine", "I", {{}}, true},
  };
  for (const Case& c : cases) {
    msg::ImpExpInterface r;
    r.set_actionCode(c.action);
    for (const auto& numbers : c.lineNos) {
      msg::invoice& inv = r.invoice.emplace_back();
      for (int n : numbers) {
        msg::invoiceLine& l = inv.invoiceLine.emplace_back();
        // A 0 in the table means the number is not set at all. Two such lines both count as 0 and
        // are reported as a repeat.
        if (n != 0) l.set_lineNo(n);
      }
    }
    EXPECT_EQ(InvoiceLineNoCheck(r), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace drv::convert
