// What the steps of one job-order save share: the call, the job order being written, its update
// level and the row sets that stay open while the lines are written. Internal to src/joborder.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "db/db.h"
#include "joborder/job_order_mapping.h"
#include "messages/DraveltoWSIntf.h"
#include "service/child_rows.h"
#include "service/operation_frame.h"

namespace drv::joborder {

class LineDeclarations;

// The child rows of the job order's lines, one table each, read at first need.
struct LineChildRows {
  std::optional<service::ChildRows> additionalFields{};
  std::optional<service::ChildRows> regimeSpecific{};
  std::optional<service::ChildRows> oneToOneStock{};
};

// A stored invoice the request names, read once per invGUID: its rows, the live-first row first,
// and the DRV_Partners of every one of them (by ID; a partner belongs to the invoice whose identity
// it carries).
struct StoredInvoice {
  db::RowSet rows;
  db::RowSet partners;
};
using StoredInvoices = std::map<std::string, StoredInvoice, std::less<>>;

// What the write goes on with, read with the check before anything is written (a read first
// writes what is queued, in a round trip of its own). What is not here is read at first need.
struct SaveReads {
  std::optional<db::RowSet> partners;  // the job order's DRV_joPartners, by ID
  LineChildRows children;
  StoredInvoices invoices;  // by invGUID
  // The stored lines of an invoice of the request (by its position there), as storedLine reads them.
  std::map<size_t, service::ChildRows> storedLines;
};

struct SaveContext {
  service::Call& call;
  int status;  // JOBORDER_STATUS
  int level;   // GuncellemeSeviye
  int32_t JobOrderID;
  db::RowSet& header;  // the DRV_JobOrder row, open until the commit
  // Every line row of the job order, deleted ones included, keyed by jobOrderLine; read once.
  service::ChildRows& lines;
  LineDeclarations& declarations;
  LineChildRows children{};
  bool headerAdded = false;              // the header row is new: no row refers to its identity yet
  std::optional<db::RowSet> partners{};  // the job order's DRV_joPartners when read ahead
  StoredInvoices invoices{};

  db::Connection& c() const { return call.TavroDB(); }
  const msg::ImpExpInterface& request() const { return call.request; }
  const std::string& jobOrderNumber() const { return call.request.jobOrder->jobOrderId; }
  bool allows(std::string_view rule) const { return JFCU(status, level, rule); }
  // A "172" warning: an entry that leaves `result` alone, and its console line.
  void warn(const std::string& text) const { call.notice("172", text); }
};

// One invoice of the request while its lines are written, and what is stored for it: each read
// once, when first needed, so that its lines never read the same row again.
struct InvoiceContext {
  const msg::invoice& invoice;
  bool carried = false;  // its own data has been carried onto the stored invoice
  // The stored invoice (no rows when it is not stored), shared by the invoices of one invGUID.
  StoredInvoice* stored = nullptr;
  // Its stored lines that lines of this invoice name, keyed by line_No, the live row first.
  std::optional<service::ChildRows> storedLines{};
};

// The invoice line being written and its job-order line row (in append or edit state until it is
// posted, then positioned on the posted row).
struct LineContext {
  InvoiceContext& inv;
  const msg::invoice& invoice;
  const msg::invoiceLine& line;
  db::RowSet& row;
  bool appended;  // the row is new: no row of this call or before refers to it yet
  int32_t n() const { return line.jobOrderLine; }
};

}  // namespace drv::joborder
