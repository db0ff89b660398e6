// A request that carries every field the required-field rules ask for, for any action code and
// processing type: tests remove one field and see exactly its entry.
#pragma once

#include <string>

#include "messages/DraveltoWSIntf.h"

namespace drv::test {

// Builds a new request on each call and returns it by value, so a test may change its own copy
// freely. It has one job-order party and one invoice with one party and one line, which lets tests
// reach everything at index 0.
inline msg::ImpExpInterface completeRequest(const std::string& actionCode, const std::string& processType) {
  msg::ImpExpInterface r;
  r.set_actionCode(actionCode);
  r.set_processType(processType);
  r.set_webServiceReqId("REQ-1");
  r.cb = "X";

  msg::jobOrder jo;
  jo.set_jobOrderId("JO-1");
  // The parse result is dereferenced without a check, so the date literals in this function have
  // to stay valid.
  jo.set_jobOrderDate(*DateTime::parseXml("2024-05-02T10:00:00"));
  jo.set_jobOrderCreator("ayşe");
  msg::partners jp;
  jp.set_partnerType("SH");
  jp.partnerAddress.emplace().set_addrNo("A1");
  jo.set_partners({jp});
  r.set_jobOrder(jo);

  msg::invoice inv;
  inv.set_invoiceNo("F-1");
  inv.set_invoiceDate(*DateTime::parseXml("2024-05-01"));
  inv.set_invGUID("G-1");
  inv.set_customsDate(*DateTime::parseXml("2024-05-03"));
  inv.set_company("C1");
  inv.set_plant("P1");
  inv.set_operationGroup("OG");
  inv.set_totAmount(Decimal::of("100.50"));
  inv.set_grossAmount(Decimal::of("120"));
  inv.set_currency("EUR");
  inv.set_gWeight(Decimal::of("12.5"));
  inv.set_numberOfPackages(3);
  msg::partners2 p;
  p.set_partnerType("SE");
  // The reference points into p, and the braces in set_partners below copy p. The address
  // therefore has to be filled before that call.
  msg::partnerAddress2& a = p.partnerAddress.emplace();
  a.set_addrNo("1");
  a.set_addrName("Satıcı");
  a.set_addrStreet("Cadde 1");
  a.set_addrCity("İzmir");
  a.set_addrCtry("TR");
  a.set_addrRelation("R");
  inv.set_partners({p});
  msg::paymentInformation pay;
  pay.set_paymentType("T");
  pay.set_paymentBankCode("B");
  inv.set_paymentInformation(pay);
  msg::processBasedFields3 pbf;
  pbf.set_invoiceType("IT");
  inv.set_processBasedFields(pbf);

  msg::invoiceLine line;
  line.set_lineNo(1);
  line.set_jobOrderLine(10);
  line.set_amount(Decimal::of("5"));
  line.set_quantity(Decimal::of("2"));
  line.set_unit_("KG");
  line.set_cpcCode("4000");
  line.set_businessUnitCodeSent("BU");
  msg::item it;
  it.set_itemNo("M1");
  it.set_itemDesc("Malzeme");
  it.set_unitPrice(Decimal::of("2.5"));
  it.set_hsCode("8471");
  it.set_coo("DE");
  line.set_item(it);
  msg::processBasedFields2 lp;
  lp.set_bwhUnloadingDate(*DateTime::parseXml("2024-05-04"));
  lp.set_bwhUnloadingQty(Decimal::of("1"));
  line.set_processBasedFields(lp);
  // The line is copied into the invoice here, and the invoice into the request below; later
  // changes to the local objects would not reach the result.
  inv.invoiceLine.push_back(line);

  r.set_invoice({inv});
  return r;
}

// A new job order `number` of `lines` lines, line n naming line n of the stored invoice `invGUID`.
inline msg::ImpExpInterface jobOrderRequest(const std::string& number, const std::string& invGUID,
                                            int lines) {
  // Starts from the complete import request for a new job order, so the job order and the first
  // invoice used below are known to exist.
  msg::ImpExpInterface r = completeRequest("J", "IM");
  r.jobOrder->set_jobOrderId(number);
  msg::invoice& inv = r.invoice[0];
  inv.set_invGUID(invGUID);
  // The ready-made line is dropped, and the new ones carry nothing but their numbers, a quantity
  // and a cpcCode.
  inv.invoiceLine.clear();
  // Counting starts at 1 because the field validation treats a line number of 0 as absent. With
  // lines = 3 the numbers are 1, 2 and 3; with 0 the invoice stays without lines.
  for (int n = 1; n <= lines; ++n) {
    msg::invoiceLine& l = inv.invoiceLine.emplace_back();
    l.set_lineNo(n);
    l.set_jobOrderLine(n);
    l.set_quantity(Decimal::of("2.5"));
    l.set_cpcCode("4000");
  }
  return r;
}

}  // namespace drv::test
