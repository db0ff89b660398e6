// The endpoint's operations served by the request frame: each call gets its own TDraveltoWS on the
// connection settings; osImpExpInterface runs through the table of action codes.
#pragma once

#include "db/db.h"
#include "service/operation_registry.h"
#include "soap/message_operations.h"

namespace drv::soap {

// `settings` and `operations` must outlive the result.
MessageOperations serviceOperations(
    const db::ConnectionSettings& settings,
    const service::OperationRegistry& operations = service::standardOperations());

}  // namespace drv::soap
