// Start-up schema upgrade: brings an older desktop-product database up to what the service needs.
// Every step checks whether its object exists, so the upgrade can run any number of times.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace drv::schema {

// One column the upgrade adds, in the upgrade's order.
struct UpgradeColumn {
  std::string table;
  std::string column;
  std::string type;          // SQL Server type text, e.g. "varchar(1)", "numeric(13,4)"
  std::string defaultValue;  // SQL literal written into existing rows; empty = none
};

const std::vector<UpgradeColumn>& upgradeColumns();

// Where the upgrade's statements go. The SQL Server path speaks through this seam so its exact
// statements can be checked without a server.
class UpgradeTarget {
 public:
  virtual ~UpgradeTarget() = default;
  virtual db::Dialect dialect() const = 0;
  virtual void execute(const std::string& sql) = 0;
  // First column of the first row, or nullopt when the query returns no row.
  virtual std::optional<std::string> queryFirst(const std::string& sql) = 0;
  // Column names of a table, empty when the table does not exist (non-SQL-Server dialects).
  virtual std::vector<std::string> columnsOf(const std::string& table) = 0;
};

// The statements of the SQL Server upgrade, without the column additions (those depend on the
// table's object id): the test table and the three index statements, in order.
std::vector<std::string> sqlServerFixedStatements();
// The column addition for SQL Server, given the table's object id as text.
std::string sqlServerAddColumn(const UpgradeColumn& c, const std::string& objectId);

struct UpgradeResult {
  bool ok = true;
  std::string error;  // the database's error text of the statement that failed
};

// Runs the whole upgrade. Stops at the first failing statement and reports its error text.
UpgradeResult runUpgrade(UpgradeTarget& target);
UpgradeResult runUpgrade(db::Connection& c);

// TabloKolonEkle / TabloKolonEkleWithValues: add one column if the table exists and lacks it.
// Throws db::DbError when the statement fails.
void TabloKolonEkle(UpgradeTarget& t, const std::string& table, const std::string& column,
                    const std::string& type, const std::string& nullability);
void TabloKolonEkleWithValues(UpgradeTarget& t, const std::string& table, const std::string& column,
                              const std::string& type, const std::string& defaultValue,
                              const std::string& nullability);

}  // namespace drv::schema
