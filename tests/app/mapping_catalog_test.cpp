#include "app/mapping_catalog.h"

#include <gtest/gtest.h>

#include "service/schema/tables.h"

namespace drv::app {
namespace {

TEST(MappingCatalog, EveryMappedColumnIsInTheSchema) {
  std::vector<service::MappedColumns> all = allMappedColumns();
  ASSERT_FALSE(all.empty());
  for (const service::MappedColumns& m : all) {
    const schema::TableDef& t = schema::table(m.table);  // throws for an unknown table
    for (std::string_view c : m.columns) EXPECT_NE(t.column(c), nullptr) << m.table << "." << c;
  }
}

}  // namespace
}  // namespace drv::app
