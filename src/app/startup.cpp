#include "app/startup.h"

#include "common/console.h"
#include "service/schema/tables.h"
#include "service/schema/upgrade.h"

namespace drv::app {

StartupResult startDataModule(const ServiceSettings& settings) {
  StartupResult r;
  schema::registerNaturalKeys();
  if (!settings.databaseConfigured) return r;
  std::unique_ptr<db::Connection> c;
  try {
    c = db::Connection::open(settings.database);
  } catch (const std::exception& e) {
    r.endProgram = true;
    r.messages.push_back(kConnectFailedText);
    r.messages.push_back(e.what());
    return r;
  }
  try {
    // The embedded database has no desktop product beside it: the service creates every table.
    if (settings.database.backend == db::Backend::SQLite && !c->tableExists("DRV_Invoice"))
      schema::createDatabase(*c);
  } catch (const std::exception& e) {
    r.messages.push_back(e.what());
    return r;
  }
  schema::UpgradeResult up = schema::runUpgrade(*c);
  if (!up.ok) {
    // The connection stays as it is and the console is not created; the service can still start.
    r.messages.push_back(up.error);
    return r;
  }
  c->close();
  KonsolList::create();
  return r;
}

void createFreshDatabase(const ServiceSettings& settings) {
  schema::registerNaturalKeys();
  auto c = db::Connection::open(settings.database);
  schema::createDatabase(*c);
}

}  // namespace drv::app
