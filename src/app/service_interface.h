// `IDraveltoWS` served by the request frame: each call gets its own TDraveltoWS, with connections
// from one pool on the connection settings; osImpExpInterface runs through the table of action codes.
#pragma once

#include <functional>
#include <memory>

#include "db/db.h"
#include "db/pool.h"
#include "service/operation_registry.h"
#include "soap/typed_draveltows.h"

namespace drv::app {

// `settings` and `actionCodes` must outlive the result.
soap::TypedDraveltoWS serviceInterface(const db::ConnectionSettings& settings,
                                       const service::OperationRegistry& actionCodes);
// The same on a pool of the caller's (one the caller can warm before calls arrive).
soap::TypedDraveltoWS serviceInterface(std::shared_ptr<db::ConnectionPool> pool,
                                       const service::OperationRegistry& actionCodes);

// The health check's database probe: service::DatabaseAnswers, asked at most once a second; callers
// meanwhile get the last answer (so a client polling /health cannot flood the database with
// connections). `settings` must outlive the result.
std::function<bool()> databaseProbe(const db::ConnectionSettings& settings);

}  // namespace drv::app
