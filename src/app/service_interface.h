// `IDraveltoWS` served by the request frame: each call gets its own TDraveltoWS on the connection
// settings; osImpExpInterface runs through the table of action codes.
#pragma once

#include "db/db.h"
#include "service/operation_registry.h"
#include "soap/typed_draveltows.h"

namespace drv::app {

// `settings` and `actionCodes` must outlive the result.
soap::TypedDraveltoWS serviceInterface(const db::ConnectionSettings& settings,
                                       const service::OperationRegistry& actionCodes);

}  // namespace drv::app
