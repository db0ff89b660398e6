// Keys held in the database: two service machines (two key tables) on one database serialise on a
// key, a call that waits too long keeps none of its keys, and a session goes back to the pool as
// it came (no key, no lock timeout).
#include <gtest/gtest.h>

#include <chrono>

#include "service/key_locks.h"
#include "support/db_test_env.h"

namespace drv::service {
namespace {

using namespace std::chrono_literals;

class KeyLocksTest : public test::BackendTest {};

CallKey key(const char* value) {
  return {std::string(kKeyInvoice), value};
}

TEST_P(KeyLocksTest, MachinesSerialiseOnAKeyAndAFailedWaitKeepsNothing) {
  if (!backend().server) GTEST_SKIP() << "keys are held in the database on a server only";
  KeyLockTable machineA, machineB, machineC;
  std::unique_ptr<db::Connection> b = database().connect(), c = database().connect();
  std::optional<HeldKeys> a;
  a.emplace(machineA, conn(), std::vector<CallKey>{key("K2")}, 5s);

  // K1 is free and sorts first: the attempt may get it before it waits for K2.
  EXPECT_THROW(HeldKeys(machineB, *b, {key("K2"), key("K1")}, 300ms), db::DbError);
  EXPECT_NO_THROW(HeldKeys(machineC, *c, {key("K1")}, 300ms)) << "the failed attempt kept K1";

  a.reset();
  {
    HeldKeys both(machineB, *b, {key("K1"), key("K2")}, 5s);
    EXPECT_THROW(HeldKeys(machineA, conn(), {key("K1")}, 300ms), db::DbError);
  }
  EXPECT_NO_THROW(HeldKeys(machineA, conn(), {key("K1"), key("K2")}, 300ms)) << "given back";
  if (backend().dialect == db::Dialect::PostgreSQL) {
    EXPECT_EQ(b->scalar("SELECT current_setting('lock_timeout')")->asText(), "0");
  }
  EXPECT_TRUE(b->isOpen());
  EXPECT_TRUE(conn().isOpen());
}

DRV_INSTANTIATE_BACKENDS(KeyLocksTest);

}  // namespace
}  // namespace drv::service
