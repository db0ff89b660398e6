// Reading a result through the ODBC statement handle, every value whole.
//
// A driver describes a VARCHAR(n) column as n characters, and a buffer bound by that size cuts text
// whose characters take more than one byte (every Turkish letter beyond ASCII in UTF-8), mid-character.
// Values are therefore fetched with SQLGetData in pieces until the driver has no more.
// Internal to the database layer.
#pragma once

#include <string>
#include <vector>

#include <soci/soci.h>

#include "db/db.h"

namespace drv::db::detail {

// How values become the text of a Field.
enum class OdbcText {
  AsSent,  // every column as the driver's character form (what a bound text buffer receives)
  Typed,   // dates without fractions, floating and decimal columns through a double, integers as digits:
           // the forms the other backends give a plain query
};

struct OdbcResult {
  std::vector<std::string> columns;
  std::vector<std::vector<Field>> rows;
};

// REQUIRES: `st` was executed without data exchange (execute(false)) on an ODBC session and has no
// into elements. Reads all its rows.
OdbcResult readWhole(soci::statement& st, OdbcText mode);

}  // namespace drv::db::detail
