// A fresh database per test on every backend, with a fixture builder on its connection.
#pragma once

#include <memory>

#include "support/db_test_env.h"
#include "support/fixtures.h"

namespace drv::test {

class FixtureTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    fixture_ = std::make_unique<Fixture>(conn());
  }
  void TearDown() override {
    fixture_.reset();
    BackendTest::TearDown();
  }
  Fixture& f() { return *fixture_; }

 private:
  std::unique_ptr<Fixture> fixture_;
};

}  // namespace drv::test
