// Statements through SOCI: SQLite, and queries on PostgreSQL.
#include <soci/soci.h>

#include "db/detail.h"
#include "db/sql_dialect.h"

namespace drv::db::detail {
namespace {

Field rowField(const soci::row& r, std::size_t i) {
  if (r.get_indicator(i) == soci::i_null) return Field(true, {});
  switch (r.get_properties(i).get_data_type()) {
    case soci::dt_string:
      return Field(false, r.get<std::string>(i));
    case soci::dt_double:
      return Field(false, doubleText(r.get<double>(i)));
    case soci::dt_integer:
      return Field(false, std::to_string(r.get<int>(i)));
    case soci::dt_long_long:
      return Field(false, std::to_string(r.get<long long>(i)));
    case soci::dt_unsigned_long_long:
      return Field(false, std::to_string(r.get<unsigned long long>(i)));
    case soci::dt_date:
      return Field(false, tmText(r.get<std::tm>(i)));
    default:
      return Field(false, r.get<std::string>(i));
  }
}

// Storage for the values SOCI binds by reference, alive as long as the statement.
struct Bindings {
  std::deque<soci::indicator> inds;
  std::deque<int> ints;
  std::deque<std::string> dates;
  const std::string none;

  void bind(soci::statement& st, const Param& p) {
    inds.push_back(p.kind == Param::Kind::Null ? soci::i_null : soci::i_ok);
    switch (p.kind) {
      case Param::Kind::Null:
        st.exchange(soci::use(none, inds.back()));
        break;
      case Param::Kind::Text:
        st.exchange(soci::use(*p.text, inds.back()));
        break;
      case Param::Kind::Int:
        ints.push_back(p.integer);
        st.exchange(soci::use(ints.back(), inds.back()));
        break;
      case Param::Kind::DateTime:
        // As text, the form both clients send a std::tm in, with its fraction.
        dates.push_back(dateTimeText(p));
        st.exchange(soci::use(dates.back(), inds.back()));
        break;
    }
  }
};

}  // namespace

Result runSoci(soci::session& s, Dialect d, const Command& command, const EncodedParams& params) {
  soci::statement st(s);
  soci::row row;
  // Text columns read as the server writes them: exact decimals (a soci::row reads them as double).
  const std::size_t textColumns = command.read == Read::RowsAsText   ? command.columns
                                  : command.read == Read::FirstValue ? 1
                                                                     : 0;
  std::vector<std::string> texts(textColumns);
  std::vector<soci::indicator> textInds(textColumns, soci::i_ok);
  if (command.read == Read::Rows) st.exchange(soci::into(row));
  for (std::size_t i = 0; i < textColumns; ++i) st.exchange(soci::into(texts[i], textInds[i]));
  Bindings b;
  for (const Param& p : params.items()) b.bind(st, p);
  st.alloc();
  // One-time: PostgreSQL then gets the statement with its parameters in one round trip instead of
  // prepare, execute and deallocate.
  st.prepare(sql::adapt(d, command.sql), soci::details::st_one_time_query);
  st.define_and_bind();
  bool got = st.execute(true);

  Result out;
  if (command.read == Read::Count) {
    out.affected = st.get_affected_rows();
    return out;
  }
  if (command.read == Read::Rows)
    for (std::size_t i = 0; i < row.size(); ++i) out.columns.push_back(row.get_properties(i).get_name());
  while (got) {
    std::vector<Field> fields;
    if (command.read == Read::Rows) {
      fields.reserve(row.size());
      for (std::size_t i = 0; i < row.size(); ++i) fields.push_back(rowField(row, i));
    } else {
      fields.reserve(textColumns);
      for (std::size_t i = 0; i < textColumns; ++i)
        fields.emplace_back(textInds[i] == soci::i_null, texts[i]);
    }
    out.rows.push_back(std::move(fields));
    if (command.read == Read::FirstValue) break;
    got = st.fetch();
  }
  return out;
}

}  // namespace drv::db::detail
