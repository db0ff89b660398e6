// The cause of a call that failed on its infrastructure, as the operator is told it: one console
// line after the call's quoted lines, and a count per kind in the metrics. The line names the kind,
// the database's SQLSTATE and native error number, the database's message and the step and
// statement that failed. It never carries a parameter value or a password: message data stays in
// the message log.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "common/metrics.h"
#include "db/db.h"

namespace drv::service {

// The kind of a database error, from its SQLSTATE or native number (SQLite result codes, PostgreSQL
// SQLSTATEs, SQL Server error numbers) and, where a client reports neither, its fixed message text.
metrics::DbErrorKind dbErrorKind(const db::DbError& e);

// "INSERT DRV_Message", "SELECT INVOICE": the verb and first table of a neutral statement; empty
// when the statement says nothing that can be named.
std::string statementName(std::string_view sql);

// The database's message cut to what carries no value: its first line, without the parts in which
// servers repeat a key or a converted value.
std::string safeDatabaseMessage(const db::DbError& e);

// Writes the cause line of `failure` in `step` (what the frame was doing: "kontrol", "yazma", ...),
// ending with the call's tail, at the journal's error priority, and counts a database error in the
// metrics. `connectionLost`: the call's connection was found dead after the failure (some drivers
// report a lost server only as the failure of whatever they tried next). Never throws.
void reportFailureCause(const std::exception& failure, std::string_view step, std::string_view tail,
                        bool connectionLost = false);

}  // namespace drv::service
