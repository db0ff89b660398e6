// The table of action codes of this build: every `actionCode` the service serves, with its operation.
#pragma once

#include "service/operation_registry.h"

namespace drv::app {

// Built once; safe to read from any thread. Codes not in it are answered as unknown.
const service::OperationRegistry& actionCodes();

}  // namespace drv::app
