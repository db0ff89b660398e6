#include "service/draveltows.h"

#include <filesystem>
#include <mutex>

#include "common/console.h"
#include "db/connection_events.h"

namespace drv::service {
namespace {

std::mutex& serviceTestMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

bool TDraveltoWS::OpenTavroDB(std::string_view actionCode, std::string_view webServiceReqId, int attempts) {
  CloseTavroDB();
  openError_ = nullptr;
  for (int attempt = 1;; ++attempt) {
    try {
      TavroDB_ = pool_->acquire();
      break;
    } catch (const std::exception& e) {
      db::events::connectionBroken();
      if (attempt < attempts) continue;
      openError_ = std::current_exception();
      WriteConsol(std::string("Veritabanı bağlantısı kurulamadı! - ") + e.what());
      return false;
    }
  }
  db::events::connectionTaken();
  WriteConsol("Veritabanı bağlatısı kuruldu. " + callTail(actionCode, webServiceReqId));
  return true;
}

void TDraveltoWS::CloseTavroDB() {
  if (!TavroDB_) return;
  TavroDB_.release();
  db::events::connectionReturned();
}

std::string TDraveltoWS::ServiceTest() {
  WriteConsol("Test servisi çağrıldı.");
  std::string result = "00";
  if (!OpenTavroDB("TEST", "0000")) {
    result = "10";
  } else {
    result = "11";
    try {
      // Each test writes, reads and deletes a row of its own, so that tests running at the same time
      // (here or in another instance on the same database) cannot take away each other's row; the
      // lock keeps this process's tests from queueing on the table in parallel.
      std::lock_guard lock(serviceTestMutex());
      db::Connection& c = TavroDB();
      db::RowSet rows = db::RowSet::open(c, "DRV_DBTEST", "ID = 0", {}, db::Lock::Default);
      rows.append();
      rows.set("TESTDATA", "TEST");
      rows.post();
      const std::int32_t id = rows.identity();
      db::RowSet check = db::RowSet::open(c, "DRV_DBTEST", "ID = ?", {id}, db::Lock::Default);
      if (!check.empty() && check.field("TESTDATA").asText() == "TEST") result = "00";
      check.first();
      while (!check.empty()) check.remove();
    } catch (const std::exception&) {
      result = "11";
    }
    CloseTavroDB();
  }
  if (result == "00")
    WriteConsol("Test Sonuç: [00]-Başarılı");
  else if (result == "10")
    WriteConsol("Test Sonuç: [10]-Veritabanı bağlantı hatası");
  else
    WriteConsol("Test Sonuç: [11]-Tablo yazma okuma hatası");
  return result;
}

void SetAppInUse(db::Connection& c, std::string_view name, int value) {
  // The row exists after the first call: one statement then instead of a read and a write.
  if (c.execute("UPDATE PROGRAMSTATUS SET APPINUSE = ? WHERE NAME = ?", {value, db::Value(name)}) > 0) return;
  db::RowSet rs = db::RowSet::forAppend(c, "PROGRAMSTATUS");
  rs.append();
  rs.set("NAME", db::Value(name));
  rs.set("APPINUSE", value);
  rs.post();
}

bool DatabaseAnswers(const db::ConnectionSettings& settings) {
  try {
    if (settings.backend == db::Backend::SQLite && !std::filesystem::exists(settings.server)) return false;
    auto c = db::Connection::open(settings);
    c->scalar("SELECT COUNT(*) FROM PROGRAMSTATUS WHERE 1 = 0");
    c->close();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace drv::service
