// "BWH" / "UBWH": records (status 0) or withdraws (status 1) the unloading of invoice lines into a
// bonded warehouse, one DRV_BWH row per invoice line and pre-declaration line. All or nothing:
// every line is tried and every unmatched one listed ("193", "194", "999"), then everything is
// rolled back ("Tüm işlemler geri alındı"). The log relates the invoices ("INV") and, on the same
// entry, the pre-declarations ("DECL").
#pragma once

#include "service/mapping.h"
#include "service/operation_registry.h"

namespace drv::followup {

inline constexpr int kBwhEntry = 0;       // "BWH"
inline constexpr int kBwhWithdrawal = 1;  // "UBWH"

service::Operation AntrepoGirisKaydet(int BWH_STATUS);

// The unloading columns a "BWH" writes from a line's process-based fields.
const service::MappingTable<msg::processBasedFields2>& unloadingColumns();

}  // namespace drv::followup
