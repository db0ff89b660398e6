// The endpoint's operations served by the request frame: each call gets its own TDraveltoWS on the
// connection settings; osImpExpInterface runs through the table of action codes.
#pragma once

#include "db/db.h"
#include "service/operation_registry.h"
#include "soap/message_operations.h"

namespace drv::soap {

// The table of this build: every action code served, each with its operation. Codes not in it are
// answered as unknown. Built once; safe to read from any thread. Operations of the business folders
// are registered here, above them, so that they depend on the request frame and not the reverse.
const service::OperationRegistry& standardOperations();

// `settings` and `operations` must outlive the result.
MessageOperations serviceOperations(const db::ConnectionSettings& settings,
                                    const service::OperationRegistry& operations = standardOperations());

}  // namespace drv::soap
