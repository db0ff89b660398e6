#include "support/tds_recorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <stdexcept>

#include "common/utf8.h"

namespace drv::test {
namespace {

// Packet types (client to server and back).
constexpr uint8_t kBatch = 0x01;
constexpr uint8_t kRpc = 0x03;
constexpr uint8_t kReply = 0x04;
constexpr uint8_t kAttention = 0x06;
constexpr uint8_t kTransaction = 0x0E;
constexpr uint8_t kLogin7 = 0x10;
constexpr uint8_t kPrelogin = 0x12;

// Tokens.
constexpr uint8_t kColMetadata = 0x81;
constexpr uint8_t kRow = 0xD1;
constexpr uint8_t kError = 0xAA;
constexpr uint8_t kLoginAck = 0xAD;
constexpr uint8_t kFeatureExtAck = 0xAE;
constexpr uint8_t kReturnValue = 0xAC;
constexpr uint8_t kReturnStatus = 0x79;
constexpr uint8_t kEnvChange = 0xE3;
constexpr uint8_t kDone = 0xFD;
constexpr uint8_t kDoneProc = 0xFE;
constexpr uint8_t kDoneInProc = 0xFF;

constexpr uint16_t kDoneMore = 0x01;
constexpr uint16_t kDoneError = 0x02;
constexpr uint16_t kDoneCount = 0x10;
constexpr uint16_t kDoneAttention = 0x20;

constexpr std::size_t kPacketSize = 4096;
constexpr uint16_t kSpid = 51;
// Turkish_CI_AS: LCID 0x041F, case-, kana- and width-insensitive, accent-sensitive (code page 1254).
constexpr unsigned char kCollation[5] = {0x1F, 0x04, 0xD0, 0x00, 0x00};

const char* procedureName(uint16_t id) {
  static const char* const names[] = {"",
                                      "sp_cursor",
                                      "sp_cursoropen",
                                      "sp_cursorprepare",
                                      "sp_cursorexecute",
                                      "sp_cursorprepexec",
                                      "sp_cursorunprepare",
                                      "sp_cursorfetch",
                                      "sp_cursoroption",
                                      "sp_cursorclose",
                                      "sp_executesql",
                                      "sp_prepare",
                                      "sp_execute",
                                      "sp_prepexec",
                                      "sp_prepexecrpc",
                                      "sp_unprepare"};
  return id < sizeof names / sizeof names[0] ? names[id] : "";
}

// Reads the little-endian fields of a message body; throws at its end.
class In {
 public:
  explicit In(std::string_view s) : s_(s) {}
  bool done() const { return p_ >= s_.size(); }
  std::size_t pos() const { return p_; }
  uint8_t peek() const {
    need(1);
    return static_cast<uint8_t>(s_[p_]);
  }
  uint8_t u8() {
    need(1);
    return static_cast<uint8_t>(s_[p_++]);
  }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }
  uint64_t u64() { return u32() | (static_cast<uint64_t>(u32()) << 32); }
  std::string bytes(std::size_t n) {
    need(n);
    std::string out(s_.substr(p_, n));
    p_ += n;
    return out;
  }
  void skip(std::size_t n) {
    need(n);
    p_ += n;
  }
  std::string utf16(std::size_t chars) { return utf8FromUtf16le(bytes(chars * 2)); }

 private:
  void need(std::size_t n) const {
    if (s_.size() - p_ < n) throw std::runtime_error("TDS message ends early");
  }
  std::string_view s_;
  std::size_t p_ = 0;
};

class Out {
 public:
  void u8(uint8_t v) { b_ += static_cast<char>(v); }
  void u16(uint16_t v) {
    u8(static_cast<uint8_t>(v));
    u8(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v));
    u16(static_cast<uint16_t>(v >> 16));
  }
  void u64(uint64_t v) {
    u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(v >> 32));
  }
  void raw(std::string_view s) { b_ += s; }
  void raw(const unsigned char* p, std::size_t n) { b_.append(reinterpret_cast<const char*>(p), n); }
  // B_VARCHAR: a length in UTF-16 units, then the text.
  void bvarchar(std::string_view utf8) {
    const std::string w = utf16le(utf8);
    u8(static_cast<uint8_t>(w.size() / 2));
    raw(w);
  }
  void usvarchar(std::string_view utf8) {
    const std::string w = utf16le(utf8);
    u16(static_cast<uint16_t>(w.size() / 2));
    raw(w);
  }
  std::string& str() { return b_; }

 private:
  std::string b_;
};

bool readAll(int fd, char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool sendAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    p += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

struct Message {
  uint8_t type = 0;
  std::string body;
};

// One client message: packets up to the one marked end-of-message.
std::optional<Message> readMessage(int fd) {
  Message m;
  for (;;) {
    char h[8];
    if (!readAll(fd, h, sizeof h)) return std::nullopt;
    const std::size_t length = (static_cast<uint8_t>(h[2]) << 8) | static_cast<uint8_t>(h[3]);
    if (length < sizeof h) return std::nullopt;
    const std::size_t old = m.body.size();
    m.body.resize(old + length - sizeof h);
    if (!readAll(fd, m.body.data() + old, length - sizeof h)) return std::nullopt;
    m.type = static_cast<uint8_t>(h[0]);
    if (static_cast<uint8_t>(h[1]) & 0x01) return m;
  }
}

bool sendMessage(int fd, std::string_view body) {
  uint8_t packet = 1;
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(kPacketSize - 8, body.size() - at);
    const bool last = at + n == body.size();
    const std::size_t length = n + 8;
    const char h[8] = {static_cast<char>(kReply),      static_cast<char>(last ? 0x01 : 0x00),
                       static_cast<char>(length >> 8), static_cast<char>(length & 0xFF),
                       static_cast<char>(kSpid >> 8),  static_cast<char>(kSpid & 0xFF),
                       static_cast<char>(packet++),    0};
    if (!sendAll(fd, h, sizeof h) || !sendAll(fd, body.data() + at, n)) return false;
    at += n;
  } while (at < body.size());
  return true;
}

// TYPE_INFO and the value after it, as an RPC parameter carries them.
void readTypeAndValue(In& in, TdsParam& p) {
  p.type = in.u8();
  auto byteLenValue = [&](bool zeroIsNull) {
    const uint8_t n = in.u8();
    if (n == 0 && zeroIsNull) return;
    p.value = in.bytes(n);
  };
  switch (p.type) {
    case 0x1F:  // NULLTYPE
      return;
    case 0x30:
    case 0x32:
      p.value = in.bytes(1);
      return;
    case 0x34:
      p.value = in.bytes(2);
      return;
    case 0x38:
    case 0x3A:
    case 0x3B:
    case 0x7A:
      p.value = in.bytes(4);
      return;
    case 0x3C:
    case 0x3D:
    case 0x3E:
    case 0x7F:
      p.value = in.bytes(8);
      return;
    case 0x24:  // GUID, INTN, BITN, FLTN, MONEYN, DATETIMN and the old byte-length binary and text
    case 0x26:
    case 0x68:
    case 0x6D:
    case 0x6E:
    case 0x6F:
    case 0x25:
    case 0x27:
    case 0x2D:
    case 0x2F:
      p.maxLength = in.u8();
      byteLenValue(true);
      return;
    case 0x37:  // DECIMAL, NUMERIC, DECIMALN, NUMERICN: length, precision, scale
    case 0x3F:
    case 0x6A:
    case 0x6C:
      p.maxLength = in.u8();
      in.skip(2);
      byteLenValue(true);
      return;
    case 0x28:  // DATEN
      byteLenValue(true);
      return;
    case 0x29:  // TIMEN, DATETIME2N, DATETIMEOFFSETN: scale
    case 0x2A:
    case 0x2B:
      p.scale = in.u8();
      byteLenValue(true);
      return;
    case 0xA5:  // BIGVARBINARY, BIGVARCHAR, BIGBINARY, BIGCHAR, NVARCHAR, NCHAR
    case 0xA7:
    case 0xAD:
    case 0xAF:
    case 0xE7:
    case 0xEF: {
      p.maxLength = in.u16();
      if (p.type != 0xA5 && p.type != 0xAD) in.skip(5);  // collation
      if (p.maxLength == 0xFFFF) {                       // (MAX): partially length-prefixed chunks
        const uint64_t total = in.u64();
        if (total == ~0ull) return;
        std::string v;
        for (uint32_t n = in.u32(); n != 0; n = in.u32()) v += in.bytes(n);
        p.value = std::move(v);
        return;
      }
      const uint16_t n = in.u16();
      if (n != 0xFFFF) p.value = in.bytes(n);
      return;
    }
    case 0x22:  // IMAGE, TEXT, NTEXT
    case 0x23:
    case 0x63: {
      p.maxLength = in.u32();
      if (p.type != 0x22) in.skip(5);
      const uint32_t n = in.u32();
      if (n != 0xFFFFFFFFu) p.value = in.bytes(n);
      return;
    }
    default:
      throw std::runtime_error("TDS type " + std::to_string(p.type) + " is not known to the recorder");
  }
}

std::string upperTrimmed(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  std::string u(s.substr(b));
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

void writeDone(Out& o, uint8_t token, uint16_t status, uint64_t count, bool tds72) {
  o.u8(token);
  o.u16(status);
  o.u16(0);
  if (tds72)
    o.u64(count);
  else
    o.u32(static_cast<uint32_t>(count));
}

void writeOneReply(Out& o, const TdsReply& r, bool inProc, uint16_t more, bool tds72);

// The tokens of one statement's answer (and those of the statements after it), ending in DONE (or
// DONEINPROC inside a procedure).
void writeReply(Out& o, const TdsReply& r, bool inProc, uint16_t more, bool tds72) {
  writeOneReply(o, r, inProc, r.then.empty() ? more : kDoneMore, tds72);
  for (std::size_t i = 0; i < r.then.size(); ++i)
    writeOneReply(o, r.then[i], inProc, i + 1 < r.then.size() ? kDoneMore : more, tds72);
}

void writeOneReply(Out& o, const TdsReply& r, bool inProc, uint16_t more, bool tds72) {
  const uint8_t done = inProc ? kDoneInProc : kDone;
  if (r.error) {
    Out e;
    e.u32(static_cast<uint32_t>(r.errorNumber));
    e.u8(1);   // state
    e.u8(16);  // severity: a user error
    e.usvarchar(*r.error);
    e.bvarchar("recorder");
    e.bvarchar("");
    e.u32(1);
    o.u8(kError);
    o.u16(static_cast<uint16_t>(e.str().size()));
    o.raw(e.str());
    writeDone(o, done, static_cast<uint16_t>(kDoneError | more), 0, tds72);
    return;
  }
  if (r.columns.empty()) {
    writeDone(o, done, static_cast<uint16_t>((r.rowCount ? kDoneCount : 0) | more),
              static_cast<uint64_t>(r.rowCount.value_or(0)), tds72);
    return;
  }
  o.u8(kColMetadata);
  o.u16(static_cast<uint16_t>(r.columns.size()));
  for (const auto& c : r.columns) {
    if (tds72)
      o.u32(0);  // user type
    else
      o.u16(0);
    o.u16(0x0001);  // nullable
    if (c.integer) {
      o.u8(0x26);
      o.u8(4);
    } else {
      o.u8(0xE7);
      o.u16(8000);
      o.raw(kCollation, sizeof kCollation);
    }
    o.bvarchar(c.name);
  }
  for (const auto& row : r.rows) {
    o.u8(kRow);
    for (std::size_t i = 0; i < r.columns.size(); ++i) {
      const std::optional<std::string>& v = i < row.size() ? row[i] : std::nullopt;
      if (r.columns[i].integer) {
        if (!v) {
          o.u8(0);
          continue;
        }
        o.u8(4);
        o.u32(static_cast<uint32_t>(std::stol(*v)));
      } else {
        if (!v) {
          o.u16(0xFFFF);
          continue;
        }
        const std::string w = utf16le(*v);
        o.u16(static_cast<uint16_t>(w.size()));
        o.raw(w);
      }
    }
  }
  writeDone(o, done, static_cast<uint16_t>(kDoneCount | more), r.rows.size(), tds72);
}

void writeEnvChange(Out& o, uint8_t type, std::string_view newValue, std::string_view oldValue) {
  Out v;
  v.u8(type);
  v.bvarchar(newValue);
  v.bvarchar(oldValue);
  o.u8(kEnvChange);
  o.u16(static_cast<uint16_t>(v.str().size()));
  o.raw(v.str());
}

void writeEnvChangeBytes(Out& o, uint8_t type, std::string_view newValue, std::string_view oldValue) {
  o.u8(kEnvChange);
  o.u16(static_cast<uint16_t>(3 + newValue.size() + oldValue.size()));
  o.u8(type);
  o.u8(static_cast<uint8_t>(newValue.size()));
  o.raw(newValue);
  o.u8(static_cast<uint8_t>(oldValue.size()));
  o.raw(oldValue);
}

std::string preloginReply() {
  // VERSION (16.0.2000), ENCRYPTION = not supported (so the client neither encrypts the login nor
  // anything after it), INSTOPT, MARS off.
  struct Option {
    uint8_t token;
    std::string data;
  };
  const std::vector<Option> options = {{0x00, std::string("\x10\x00\x07\xD0\x00\x00", 6)},
                                       {0x01, std::string("\x02", 1)},
                                       {0x02, std::string("\x00", 1)},
                                       {0x04, std::string("\x00", 1)}};
  Out o;
  std::size_t offset = options.size() * 5 + 1;
  for (const auto& opt : options) {
    o.u8(opt.token);
    o.u8(static_cast<uint8_t>(offset >> 8));
    o.u8(static_cast<uint8_t>(offset & 0xFF));
    o.u8(0);
    o.u8(static_cast<uint8_t>(opt.data.size()));
    offset += opt.data.size();
  }
  o.u8(0xFF);
  for (const auto& opt : options) o.raw(opt.data);
  return o.str();
}

// Skips the ALL_HEADERS block that TDS 7.2 and later put before a batch, an RPC or a transaction
// request.
In afterHeaders(std::string_view body, bool tds72) {
  In in(body);
  if (tds72) in.skip(In(body).u32());
  return in;
}

// LOGINACK and its companions for a LOGIN7 message; `database` receives the database asked for.
std::string loginReply(std::string_view body, bool& tds72, std::string& database) {
  In in(body);
  in.skip(4);
  const uint32_t version = in.u32();
  tds72 = (version >> 24) >= 0x72;
  in.skip(19);
  const bool extension = in.u8() & 0x10;
  In offsets(body);
  offsets.skip(68);
  const uint16_t at = offsets.u16(), chars = offsets.u16();
  database = In(body.substr(at)).utf16(chars);

  Out o;
  writeEnvChange(o, 1, database.empty() ? "master" : database, "master");
  writeEnvChangeBytes(o, 7, std::string_view(reinterpret_cast<const char*>(kCollation), 5), "");
  writeEnvChange(o, 2, "us_english", "");
  writeEnvChange(o, 4, std::to_string(kPacketSize), std::to_string(kPacketSize));
  Out ack;
  ack.u8(1);  // T-SQL
  for (int shift = 24; shift >= 0; shift -= 8) ack.u8(static_cast<uint8_t>(version >> shift));
  ack.bvarchar("Microsoft SQL Server");
  ack.raw(std::string("\x10\x00\x07\xD0", 4));
  o.u8(kLoginAck);
  o.u16(static_cast<uint16_t>(ack.str().size()));
  o.raw(ack.str());
  if (extension) {
    o.u8(kFeatureExtAck);
    o.u8(0xFF);  // no feature acknowledged
  }
  writeDone(o, kDone, 0, 0, tds72);
  return o.str();
}

// The answer to a transaction manager request; `what` receives its readable form.
std::string transactionReply(std::string_view body, bool tds72, std::string& what) {
  static const std::string descriptor("\x01\x00\x00\x00\x00\x00\x00\x00", 8);
  const uint16_t type = afterHeaders(body, tds72).u16();
  Out o;
  if (type == 5) {
    what = "BEGIN TRANSACTION";
    writeEnvChangeBytes(o, 8, descriptor, "");
  } else if (type == 7) {
    what = "COMMIT";
    writeEnvChangeBytes(o, 9, "", descriptor);
  } else if (type == 8) {
    what = "ROLLBACK";
    writeEnvChangeBytes(o, 10, "", descriptor);
  } else {
    what = "transaction request " + std::to_string(type);
  }
  writeDone(o, kDone, 0, 0, tds72);
  return o.str();
}

// The RPCs of one message, with the statement, declarations and values of the system procedures
// told apart. `prepared` names the statement behind each handle.
std::vector<TdsRequest> readRpcs(std::string_view body, bool tds72,
                                 const std::map<int, std::string>& prepared) {
  In in = afterHeaders(body, tds72);
  std::vector<TdsRequest> calls;
  while (!in.done()) {
    TdsRequest r;
    r.kind = TdsRequest::Kind::Rpc;
    const uint16_t nameLength = in.u16();
    r.procedure = nameLength == 0xFFFF ? procedureName(in.u16()) : in.utf16(nameLength);
    in.skip(2);  // option flags
    while (!in.done() && in.peek() < 0x80) {
      TdsParam p;
      p.name = in.utf16(in.u8());
      p.status = in.u8();
      readTypeAndValue(in, p);
      r.params.push_back(std::move(p));
    }
    if (!in.done()) in.skip(1);  // the separator before the next RPC
    const auto& ps = r.params;
    std::size_t firstValue = 0;
    if (r.procedure == "sp_executesql" && !ps.empty()) {
      r.sql = ps[0].text();
      if (ps.size() > 1) r.declarations = ps[1].text();
      firstValue = std::min<std::size_t>(2, ps.size());
    } else if ((r.procedure == "sp_prepexec" || r.procedure == "sp_prepare") && ps.size() >= 3) {
      r.declarations = ps[1].text();
      r.sql = ps[2].text();
      firstValue = r.procedure == "sp_prepare" ? ps.size() : 3;
    } else if ((r.procedure == "sp_execute" || r.procedure == "sp_unprepare") && !ps.empty()) {
      if (ps[0].value && ps[0].value->size() == 4) {
        auto it = prepared.find(static_cast<int>(In(*ps[0].value).u32()));
        if (it != prepared.end()) r.sql = it->second;
      }
      firstValue = 1;
    }
    r.values.assign(ps.begin() + static_cast<long>(firstValue), ps.end());
    calls.push_back(std::move(r));
  }
  return calls;
}

// RETURNVALUE of the handle that sp_prepare and sp_prepexec give back in their first parameter.
void writeHandle(Out& o, std::string_view parameter, int handle, bool tds72) {
  o.u8(kReturnValue);
  o.u16(0);  // ordinal
  o.bvarchar(parameter);
  o.u8(0x01);  // output parameter
  if (tds72)
    o.u32(0);  // user type
  else
    o.u16(0);
  o.u16(0);  // flags
  o.u8(0x26);
  o.u8(4);
  o.u8(4);
  o.u32(static_cast<uint32_t>(handle));
}

}  // namespace

std::string utf16le(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  auto put = [&](uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    std::size_t n = 1;
    if (c >= 0xF0)
      cp = c & 0x07, n = 4;
    else if (c >= 0xE0)
      cp = c & 0x0F, n = 3;
    else if (c >= 0xC0)
      cp = c & 0x1F, n = 2;
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 | (cp >> 10));
      put(0xDC00 | (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

std::string utf8FromUtf16le(std::string_view w) {
  std::string out;
  for (std::size_t i = 0; i + 1 < w.size(); i += 2) {
    uint32_t u = static_cast<uint8_t>(w[i]) | (static_cast<uint8_t>(w[i + 1]) << 8);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < w.size()) {
      const uint32_t lo = static_cast<uint8_t>(w[i + 2]) | (static_cast<uint8_t>(w[i + 3]) << 8);
      u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
      i += 2;
    }
    drv::appendUtf8(out, u);
  }
  return out;
}

std::string TdsParam::text() const {
  if (!value) return {};
  if (type == 0xE7 || type == 0xEF || type == 0x63) return utf8FromUtf16le(*value);
  return *value;
}

std::string TdsParam::typeName() const {
  switch (type) {
    case 0xE7:
      return "nvarchar";
    case 0xEF:
      return "nchar";
    case 0xA7:
    case 0x27:
      return "varchar";
    case 0xAF:
    case 0x2F:
      return "char";
    case 0x63:
      return "ntext";
    case 0x23:
      return "text";
    case 0x22:
      return "image";
    case 0xA5:
    case 0x25:
      return "varbinary";
    case 0x26:
    case 0x38:
      return "int";
    case 0x7F:
      return "bigint";
    case 0x68:
    case 0x32:
      return "bit";
    case 0x6D:
    case 0x3E:
      return "float";
    case 0x6A:
    case 0x6C:
      return "decimal";
    case 0x6F:
    case 0x3D:
      return "datetime";
    case 0x2A:
      return "datetime2";
    case 0x28:
      return "date";
    case 0x1F:
      return "null";
    default: {
      char b[8];
      std::snprintf(b, sizeof b, "0x%02X", type);
      return b;
    }
  }
}

int roundTrips(const std::vector<TdsRequest>& requests) {
  std::set<std::pair<int, int>> turns;
  for (const auto& r : requests)
    if (r.kind != TdsRequest::Kind::Login) turns.emplace(r.session, r.turn);
  return static_cast<int>(turns.size());
}

// ---------------------------------------------------------------------------------------------

TdsRecorder::TdsRecorder(Options options) : options_(options) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("recorder: socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("recorder: cannot listen on the loopback");
  }
  port_ = ntohs(a.sin_port);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

TdsRecorder::~TdsRecorder() {
  stop();
}

void TdsRecorder::stop() {
  if (stopping_.exchange(true)) return;
  const uint64_t one = 1;
  [[maybe_unused]] auto w = ::write(wakeFd_, &one, sizeof one);
  acceptThread_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : sessionFds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : sessionThreads_) t.join();
  for (int fd : sessionFds_) ::close(fd);
  ::close(listenFd_);
  ::close(wakeFd_);
}

db::ConnectionSettings TdsRecorder::settings() const {
  db::ConnectionSettings s;
  s.backend = db::Backend::ODBC;
  s.driver = "FreeTDS";
  s.server = "127.0.0.1";
  s.port = std::to_string(port_);
  s.database = "TavroDB";
  s.user = "drv";
  s.password = "recorded";
  return s;
}

void TdsRecorder::respond(TdsResponder responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

std::vector<TdsRequest> TdsRecorder::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> TdsRecorder::faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

void TdsRecorder::clear() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void TdsRecorder::record(TdsRequest r) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(r));
}

void TdsRecorder::acceptLoop() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents || stopping_) return;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::lock_guard lock(mutex_);
    sessionFds_.push_back(fd);
    const int session = ++sessions_;
    sessionThreads_.emplace_back([this, fd, session] { serve(fd, session); });
  }
}

std::optional<TdsReply> TdsRecorder::chooseReply(const TdsRequest& r) {
  TdsResponder responder;
  {
    std::lock_guard lock(mutex_);
    responder = responder_;
  }
  if (responder)
    if (auto chosen = responder(r)) return chosen;
  const std::string u = upperTrimmed(r.sql);
  std::vector<TdsReply> selected;  // per SCOPE_IDENTITY() or @@ROWCOUNT selected, in order
  for (std::size_t at = 0;;) {
    const std::size_t id = u.find("SCOPE_IDENTITY", at), count = u.find("@@ROWCOUNT", at);
    if (id == std::string::npos && count == std::string::npos) break;
    if (id < count) {
      selected.push_back(TdsReply::single("id", nextIdentity_++));
      at = id + 1;
    } else {
      selected.push_back(TdsReply::single("affected", 1));
      at = count + 1;
    }
  }
  if (selected.size() > 1) {
    TdsReply first = std::move(selected.front());
    first.then.assign(std::make_move_iterator(selected.begin() + 1), std::make_move_iterator(selected.end()));
    return first;
  }
  if (selected.size() == 1 && u.find("OUTPUT INSERTED") == std::string::npos)
    return std::move(selected.front());
  if (u.find("OUTPUT INSERTED") != std::string::npos || u.find("SCOPE_IDENTITY") != std::string::npos)
    return TdsReply::single("id", nextIdentity_++);
  if (u.find("@@ROWCOUNT") != std::string::npos) return TdsReply::single("affected", 1);
  if (u.rfind("SELECT CASE WHEN EXISTS", 0) == 0 || u.rfind("SELECT COUNT(", 0) == 0)
    return TdsReply::single("n", 0);
  if (u.rfind("SELECT", 0) == 0) {
    TdsReply empty;
    empty.columns.push_back({"c", false});
    return empty;
  }
  for (const char* write : {"INSERT", "UPDATE", "DELETE"})
    if (u.rfind(write, 0) == 0) return TdsReply::affected(1);
  return TdsReply{};
}

void TdsRecorder::serve(int fd, int session) {
  int turn = 0;
  bool tds72 = true;
  std::map<int, std::string> prepared;  // handle -> statement
  auto request = [&](TdsRequest::Kind kind) {
    TdsRequest r;
    r.kind = kind;
    r.session = session;
    r.turn = turn;
    return r;
  };
  try {
    while (auto m = readMessage(fd)) {
      ++turn;
      if (options_.silent) continue;
      Out o;
      switch (m->type) {
        case kPrelogin:
          o.raw(preloginReply());
          break;
        case kLogin7: {
          TdsRequest login = request(TdsRequest::Kind::Login);
          o.raw(loginReply(m->body, tds72, login.sql));
          record(std::move(login));
          break;
        }
        case kAttention:
          record(request(TdsRequest::Kind::Attention));
          writeDone(o, kDone, kDoneAttention, 0, tds72);
          break;
        case kTransaction: {
          TdsRequest r = request(TdsRequest::Kind::Transaction);
          o.raw(transactionReply(m->body, tds72, r.sql));
          record(std::move(r));
          break;
        }
        case kBatch: {
          TdsRequest r = request(TdsRequest::Kind::Batch);
          r.sql = utf8FromUtf16le(m->body.substr(afterHeaders(m->body, tds72).pos()));
          const std::optional<TdsReply> reply = chooseReply(r);
          record(r);
          if (reply->stall) continue;
          writeReply(o, *reply, false, 0, tds72);
          break;
        }
        case kRpc: {
          std::vector<TdsRequest> calls = readRpcs(m->body, tds72, prepared);
          bool stall = false;
          for (std::size_t i = 0; i < calls.size() && !stall; ++i) {
            TdsRequest& r = calls[i];
            r.session = session;
            r.turn = turn;
            std::optional<TdsReply> reply = r.procedure == "sp_unprepare" ? TdsReply{} : chooseReply(r);
            record(r);
            stall = reply->stall;
            if (stall) break;
            if (r.procedure == "sp_prepare") {  // the result's description, as a server gives it
              reply->rows.clear();
              reply->error.reset();
              if (!reply->columns.empty()) writeReply(o, *reply, true, kDoneMore, tds72);
            } else if (r.procedure != "sp_unprepare") {
              writeReply(o, *reply, true, kDoneMore, tds72);
            }
            o.u8(kReturnStatus);
            o.u32(0);
            if (r.procedure == "sp_prepexec" || r.procedure == "sp_prepare") {
              const int handle = nextHandle_++;
              prepared[handle] = r.sql;
              writeHandle(o, r.params[0].name, handle, tds72);
            }
            writeDone(o, kDoneProc, i + 1 < calls.size() ? kDoneMore : 0, 0, tds72);
          }
          if (stall) continue;
          break;
        }
        default:
          writeDone(o, kDone, 0, 0, tds72);
          break;
      }
      if (!sendMessage(fd, o.str())) return;
    }
  } catch (const std::exception& e) {
    // A message the recorder cannot read ends the session: the client sees the connection drop.
    {
      std::lock_guard lock(mutex_);
      faults_.push_back("session " + std::to_string(session) + ", turn " + std::to_string(turn) + ": " +
                        e.what());
    }
    ::shutdown(fd, SHUT_RDWR);
  }
}

}  // namespace drv::test
