// Sample reference data for trying the service with the messages of examples/: the few rows of the
// desktop product's tables that those messages need (a payment type, countries, the bank-code
// translation, a pre-declaration for the example invoice's lines). Not for production databases.
#pragma once

#include <string>
#include <vector>

#include "db/db.h"
#include "service/operation_registry.h"

namespace drv::app {

// The invoice of examples/I.xml, whose lines the sample pre-declaration takes up.
inline constexpr const char* kSampleInvoiceGuid = "9b2f4c1e-6a55-4d1e-9a0c-2026000000a1";

// Adds, in one transaction, every sample row that is missing: a row counts as present when its key
// is there (the bank-code translation: when the table holds any row), whatever its other columns
// hold. Never changes or deletes a row. Lines of the example invoice get a line of the sample
// pre-declaration once they are stored (and only when no pre-declaration uses them yet).
// Returns one line per row added. Throws db::DbError.
// REQUIRES: no transaction open on `c`.
std::vector<std::string> addSampleData(db::Connection& c);

// `operations` with every operation followed by addSampleData on the call's connection, so that
// a running service takes up the example invoice's lines as they arrive; what it adds goes to the
// console. A failure there is written to the console and leaves the answer as it was.
service::OperationRegistry withSampleData(const service::OperationRegistry& operations);

}  // namespace drv::app
