// Internals of the database layer shared by its translation units: the one encoding of a Value as
// a bound parameter, a statement as every runner takes it, and the runners of the client libraries.
#pragma once

#include <cstddef>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <set>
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
  std::tm tm{};    // Kind::DateTime: whole seconds
  int millis = 0;  // Kind::DateTime: the fraction, 0-999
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

// "YYYY-MM-DD HH:MM:SS", with ".fff" when millis is not 0, and the shortest exact text of a double:
// the forms every backend reads.
std::string tmText(const std::tm& t, int millis = 0);
std::string dateTimeText(const Param& p);
std::string doubleText(double d);
// ASCII lower case: identifiers as the server folds them unquoted.
std::string lowerAscii(std::string_view s);
// PostgreSQL: the type of each column of `table` (lower-case name to the catalogue's data_type), as
// learned by the connection to `identity`; empty when the table has not been learned (no query).
std::map<std::string, std::string> pgColumnTypes(std::string_view identity, std::string_view table);

// How the database returns a value just written, for reading a posted row back without a query.
Field fieldOf(Value&& v);

// What a runner reads back from a statement.
enum class Read {
  Count,           // the affected row count
  CountRow,        // the affected row count as a counted batch selects it (see sql::counted)
  Rows,            // rows with column names, each value in the form the backends share for a plain query
  RowsAsText,      // rows of `columns` values, each in the server's character form (exact decimals)
  FirstValue,      // the first value of the first row (an identity read back), as text
  EachFirstValue,  // per result set of a batch, in order: a row of its first value, as text
  EachRows,        // per result set of a batch, in order: its rows as Rows reads them (Result::sets)
  EachRowsAsText,  // as EachRows, each value as RowsAsText reads it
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
  std::vector<Result> sets;              // EachRows
};

// The statement of a queued post (RowSet::deferPosts), shared by the posts of one shape.
struct WriteShape {
  enum class Kind { Insert, Update };
  Kind kind = Kind::Insert;
  std::string table;
  std::vector<std::string> columns;
  std::vector<Value::Kind> kinds;
  std::string identity;           // Insert: the identity column read back, empty when none
  std::vector<std::string> keys;  // Update
  std::vector<bool> keyIsNull;
  std::string sql;  // render() for the connection's dialect

  // The statement as a connection of dialect `d` runs it: an insert returns its identity (a row),
  // an update and on SQL Server every write select their own row count (sql::counted).
  std::string render(Dialect d) const;
  // Whether the post's result is a row of one value (an identity, or a count selected on SQL
  // Server) rather than the affected count.
  bool returnsIdentity() const { return kind == Kind::Insert && !identity.empty(); }
};

// Identities of a row set's queued inserts, by row index, as the flush delivers them.
struct Landing {
  std::set<std::size_t> waiting;
  std::vector<std::pair<std::size_t, Field>> arrived;
};

struct QueuedWrite {
  std::shared_ptr<const WriteShape> shape;
  Params params;
  std::shared_ptr<Landing> landing;
  std::size_t row = 0;
};

// The values a SQL Server batch may bind: the driver sends a batch as a procedure call with two
// parameters of its own, the text and the parameters' declarations.
inline constexpr std::size_t kSqlServerBatchValues = Connection::kSqlServerBatchParameters - 2;
// The queued posts in batches of at most `maxParams` parameters (a post with more goes alone):
// the end index of each batch.
std::vector<std::size_t> batchEnds(const std::vector<QueuedWrite>& writes, std::size_t maxParams);
// The batch of writes [begin, end) as one SQL Server text: each post's statement with its result
// select, in order (one result set per post).
std::string sqlServerBatch(const std::vector<QueuedWrite>& writes, std::size_t begin, std::size_t end,
                           Dialect d = Dialect::SqlServer);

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
