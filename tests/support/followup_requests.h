// Requests of the follow-up action codes over stored invoices and job orders of many lines, and the
// pre-declarations a bonded-warehouse entry needs, for the round-trip figures (tsql_round_trips,
// invoice_bench).
#pragma once

#include <string>

#include "convert/validation_requests.h"
#include "db/db.h"
#include "support/fixtures.h"

namespace drv::test {

// "IC" of the stored invoice `invGUID`.
inline msg::ImpExpInterface cancelInvoiceRequest(const std::string& invGUID) {
  msg::ImpExpInterface r = completeRequest("IC", "IM");
  r.invoice.resize(1);
  r.invoice[0].set_invGUID(invGUID);
  return r;
}

// "R", "DC" or "JC" of the stored job order `number`, naming its lines 1..lines on invoice `invGUID`.
inline msg::ImpExpInterface jobOrderFollowupRequest(const std::string& actionCode, const std::string& number,
                                                    const std::string& invGUID, int lines) {
  msg::ImpExpInterface r = jobOrderRequest(number, invGUID, lines);
  r.set_actionCode(actionCode);
  r.jobOrder->set_jobOrderComments("takip");
  return r;
}

// Unloading data of a bonded-warehouse entry line, every field given.
inline msg::processBasedFields2 unloadingFields() {
  msg::processBasedFields2 p;
  p.set_bwhUnloadingDate(*DateTime::parseXml("2019-05-02T08:00:00Z"));
  p.set_bwhUnloadingQty(Decimal::of("12345678901234.5678"));
  p.set_bwhUnloadingPackQty(4);
  p.set_damagedMaterial(true);
  p.set_bwhUnloadingComment("boşaltıldı");
  p.set_urgentFlag(false);
  return p;
}

// "BWH" or "UBWH" of lines 1..lines of the stored invoice `invGUID`, each with its unloading data.
inline msg::ImpExpInterface bondedWarehouseRequest(const std::string& actionCode, const std::string& invGUID,
                                                   int lines) {
  msg::ImpExpInterface r = jobOrderFollowupRequest(actionCode, "BWH-JO", invGUID, lines);
  for (msg::invoiceLine& l : r.invoice[0].invoiceLine) l.set_processBasedFields(unloadingFields());
  return r;
}

// One pre-declaration of a bonded-warehouse procedure with a line on every line of the stored
// invoice `invGUID`.
inline void addBondedPreDeclaration(db::Connection& c, const std::string& invGUID) {
  Fixture f(c);
  PreDeclarationRef p = f.preDeclaration();
  f.set("DRV_PreDeclaration", "PreDeclarationID", p.id(), "cpcCode", db::Value("7100"));
  c.execute(
      "INSERT INTO DRV_PreDeclarationLine (PreDeclarationID, InvoiceLineID) SELECT ?, il.InvoiceLineID "
      "FROM DRV_InvoiceLine il JOIN DRV_Invoice i ON i.InvoiceID = il.InvoiceID WHERE i.invGUID = ?",
      {db::Value(p.id()), db::Value(invGUID)});
}

}  // namespace drv::test
