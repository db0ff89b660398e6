// A loopback TDS 7.x endpoint for tests: it logs any client in without encryption, records what the
// client sends (SQL batches and RPCs with their parameters as they travel) and answers each with a
// small reply. It is a fixture to see what an ODBC driver puts on the wire, not a database.
//
// Every message the client sends is one of its turns (one round trip); a message may carry several
// RPCs, which then share the turn. PRELOGIN and LOGIN7 are turns 1 and 2 of a session.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "db/db.h"

namespace drv::test {

// UTF-16LE bytes of a UTF-8 text (surrogate pairs for characters beyond the BMP), and back.
std::string utf16le(std::string_view utf8);
std::string utf8FromUtf16le(std::string_view utf16);

// One RPC parameter as it travelled: name, TYPE_INFO and raw value bytes.
struct TdsParam {
  std::string name;                  // "@P1", or empty when sent by position
  uint8_t status = 0;                // 1: output parameter
  uint8_t type = 0;                  // TDS type byte: 0xE7 NVARCHAR, 0xA7 VARCHAR, 0x26 INTN, ...
  uint32_t maxLength = 0;            // the TYPE_INFO's length; 0xFFFF for a (MAX) type
  uint8_t scale = 0;                 // TIME, DATETIME2, DATETIMEOFFSET: digits of the fraction
  std::optional<std::string> value;  // NULL when absent; PLP chunks joined

  // The value as UTF-8 text: decoded from UTF-16 for the wide types, the bytes as sent otherwise.
  std::string text() const;
  // "nvarchar", "varchar", "ntext", "int", ...; "0x.." for a type this recorder does not name.
  std::string typeName() const;
  bool isMax() const { return maxLength == 0xFFFF && (type == 0xE7 || type == 0xA7 || type == 0xA5); }
};

struct TdsRequest {
  enum class Kind { Login, Batch, Rpc, Attention, Transaction };
  Kind kind = Kind::Batch;
  int session = 0;               // connection ordinal, from 1
  int turn = 0;                  // the client's turn on its session
  std::string procedure;         // RPC: "sp_executesql", "sp_prepexec", ... (or the name it was called by)
  std::string sql;               // batch text, or the RPC's statement; Login: the database asked for
  std::string declarations;      // the RPC's "@P1 nvarchar(4000),..." parameter
  std::vector<TdsParam> params;  // every RPC parameter, in order
  std::vector<TdsParam> values;  // the statement's values (after handle, statement and declarations)
};

// The answer to one request. Default-constructed: DONE with no row count.
struct TdsReply {
  struct Column {
    std::string name;
    bool integer = false;  // INT, else NVARCHAR(4000)
  };
  std::vector<Column> columns;                                // a result set when not empty
  std::vector<std::vector<std::optional<std::string>>> rows;  // digits for INT, UTF-8 text otherwise
  std::optional<long long> rowCount;                          // for a statement without a result set
  std::optional<std::string> error;                           // an ERROR token instead
  int errorNumber = 50000;                                    // the error's number
  bool stall = false;                                         // no answer until an attention comes
  std::vector<TdsReply> then;  // the answers of the batch's further statements, in order

  static TdsReply affected(long long n) {
    TdsReply r;
    r.rowCount = n;
    return r;
  }
  static TdsReply single(std::string column, long long value) {
    TdsReply r;
    r.columns.push_back({std::move(column), true});
    r.rows.push_back({std::to_string(value)});
    return r;
  }
};

// Chooses the reply to a batch or RPC; nullopt leaves it to the default: a statement with OUTPUT or
// SCOPE_IDENTITY() answers one new identity, one that selects @@ROWCOUNT a count of 1 (a batch of
// several such selects: one result set each, in order), a SELECT of
// COUNT(...) or CASE WHEN EXISTS the value 0, another SELECT an empty result of one column,
// INSERT/UPDATE/DELETE one affected row, anything else DONE.
using TdsResponder = std::function<std::optional<TdsReply>(const TdsRequest&)>;

class TdsRecorder {
 public:
  struct Options {
    bool silent = false;  // accept connections and never answer (a server that hangs at login)
  };
  TdsRecorder() : TdsRecorder(Options{}) {}
  explicit TdsRecorder(Options options);
  // Closes the listener and every session (a client blocked on this recorder then sees the end).
  ~TdsRecorder();
  TdsRecorder(const TdsRecorder&) = delete;
  TdsRecorder& operator=(const TdsRecorder&) = delete;

  int port() const { return port_; }
  // ODBC settings for the FreeTDS driver pointed at this recorder.
  db::ConnectionSettings settings() const;

  void respond(TdsResponder responder);
  std::vector<TdsRequest> requests() const;
  // Messages the recorder could not read (each ended its session), for the test to show.
  std::vector<std::string> faults() const;
  // Forgets what was recorded so far (sessions stay open).
  void clear();
  // Closes every session and the listener now; the destructor's work.
  void stop();

 private:
  void acceptLoop();
  void serve(int fd, int session);
  std::optional<TdsReply> chooseReply(const TdsRequest& r);
  void record(TdsRequest r);

  Options options_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> nextIdentity_{1};
  std::atomic<int> nextHandle_{1};
  mutable std::mutex mutex_;
  TdsResponder responder_;
  std::vector<TdsRequest> requests_;
  std::vector<std::string> faults_;
  std::vector<int> sessionFds_;
  std::vector<std::thread> sessionThreads_;
  std::thread acceptThread_;
  int sessions_ = 0;
};

// The number of distinct client turns among the requests (round trips), not counting logins.
int roundTrips(const std::vector<TdsRequest>& requests);

}  // namespace drv::test
