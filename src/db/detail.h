// Internals of the database layer shared by its translation units: the one encoding of a Value as
// a bound parameter, a statement as every runner takes it, and the runners of the client libraries.
#pragma once

#include <cstddef>
#include <ctime>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace soci {
class session;
}

namespace drv::db::detail {

// One parameter as every client library binds it. Decimals, doubles and booleans become text or
// integers here, once: a double is formatted without the process's LC_NUMERIC, a decimal exactly.
struct Param {
  enum class Kind { Null, Text, Int, DateTime };
  Kind kind = Kind::Null;
  const std::string* text = nullptr;  // Kind::Text: the caller's text, or one owned by EncodedParams
  int32_t integer = 0;
  std::tm tm{};
};

// The parameters of one statement. Texts are borrowed from the Params (a request's XML can be
// megabytes): REQUIRES the Params outlive this object.
class EncodedParams {
 public:
  explicit EncodedParams(const Params& params);
  EncodedParams(EncodedParams&&) = default;
  const std::vector<Param>& items() const { return items_; }
  // Text bytes bound (see Connection::noteBound).
  std::size_t bytes() const { return bytes_; }

 private:
  std::deque<std::string> owned_;  // a deque: texts do not move while more are added
  std::vector<Param> items_;
  std::size_t bytes_ = 0;
};

// "YYYY-MM-DD HH:MM:SS" and the shortest exact text of a double: the forms every backend reads.
std::string tmText(const std::tm& t);
std::string doubleText(double d);

// How the database returns a value just written, for reading a posted row back without a query.
Field fieldOf(Value&& v);

// What a runner reads back from a statement.
enum class Read {
  Count,       // the affected row count
  CountRow,    // the affected row count as a counted batch selects it (see sql::counted)
  Rows,        // rows with column names, each value in the form the backends share for a plain query
  RowsAsText,  // rows of `columns` values, each in the server's character form (exact decimals)
  FirstValue,  // the first value of the first row (an identity read back), as text
};

struct Command {
  std::string_view sql;  // neutral SQL, already rendered for the connection's dialect
  const Params& params;
  Read read = Read::Count;
  std::size_t columns = 0;  // RowsAsText: the number of columns selected
  // Renders the statement for any dialect (the statement trace); empty: `sql` whatever the dialect.
  const Connection::StatementRender* render = nullptr;
};

struct Result {
  long long affected = 0;
  std::vector<std::string> columns;      // Read::Rows
  std::vector<std::vector<Field>> rows;  // Rows, RowsAsText; FirstValue: at most one row
};

// SQLite and PostgreSQL queries through SOCI: the statement prepared once (one-time), its
// parameters bound, executed and read.
Result runSoci(soci::session& s, Dialect d, const Command& command, const EncodedParams& params);

// The statement trace (Connection::setStatementTrace).
bool tracing();
void trace(const Connection::StatementRender& render);

// Converts the exception being handled into DbError with the database's text and the context given
// (call in a catch). A DbError keeps its own context and gains what it lacks.
[[noreturn]] void rethrow(Backend backend, std::string_view statement, std::string_view what);

}  // namespace drv::db::detail
