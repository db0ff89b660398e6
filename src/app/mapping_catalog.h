// Every mapping table of the business operations, so that one check can hold them against the
// schema description: a column a table names but the schema lacks would fail at the first call.
#pragma once

#include <vector>

#include "service/mapping.h"

namespace drv::app {

// One entry per mapping table of every operation in the table of action codes.
std::vector<service::MappedColumns> allMappedColumns();

}  // namespace drv::app
