/*
 * Compares the connection text built from ConnectionSettings with expected strings; no test here
 * opens a connection. odbcQuote is checked alone first, then through odbcConnectionString, where
 * the same bracing protects the password. The PostgreSQL text comes from backendConnectString,
 * which has to carry the password, while describe must leave it out.
 */
#include <gtest/gtest.h>

#include "db/db.h"

namespace drv::db {
namespace {

// A closing brace inside a braced value is doubled, since a single one would end the value early:
// br}ace becomes {br}}ace}. An empty value is braced too.
TEST(ConnectionString, OdbcValuesAreBracedWhenNeeded) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},       {"with space", "{with space}"}, {"a;b", "{a;b}"},
      {"q\"uote", "{q\"uote}"}, {"br}ace", "{br}}ace}"},        {"", "{}"},
  };
  for (const Case& c : cases) EXPECT_EQ(odbcQuote(c.in), c.out) << c.in;
}

TEST(ConnectionString, SqlLoginAndIntegratedSecurity) {
  ConnectionSettings s;
  s.backend = Backend::ODBC;
  s.server = "db1\\SQLEXPRESS";
  s.database = "TavroDB";
  s.user = "sa";
  s.password = "p;w} \"x";
  std::string cs = odbcConnectionString(s);
  EXPECT_NE(cs.find("UID=sa;PWD={p;w}} \"x};"), std::string::npos) << cs;
  EXPECT_NE(cs.find("ClientCharset=UTF-8"), std::string::npos);
  EXPECT_EQ(cs.find("Trusted_Connection"), std::string::npos);

  // This exact lower-case name selects integrated security, so neither UID nor PWD may appear
  // although s.password is still set.
  s.user = "windowsdomainuser";
  cs = odbcConnectionString(s);
  EXPECT_NE(cs.find("Trusted_Connection=Yes;"), std::string::npos);
  EXPECT_EQ(cs.find("PWD="), std::string::npos);
  EXPECT_EQ(cs.find("UID="), std::string::npos);

  s.user = "WindowsDomainUser";  // any other case is an ordinary login name
  cs = odbcConnectionString(s);
  EXPECT_NE(cs.find("UID=WindowsDomainUser;"), std::string::npos);
}

TEST(ConnectionString, SeveralPostgreSqlHostsTakeTheOneThatAcceptsWrites) {
  ConnectionSettings s;
  s.backend = Backend::PostgreSQL;
  s.server = "db1,db2";
  s.port = "5432,5433";
  s.database = "d";
  // Hosts and ports pair up by position: db1 with 5432, db2 with 5433.
  EXPECT_NE(backendConnectString(s).find("host='db1,db2' port='5432,5433' target_session_attrs=read-write "),
            std::string::npos)
      << backendConnectString(s);
  s.server = "db1";
  s.port = "5432";
  EXPECT_EQ(backendConnectString(s).find("target_session_attrs"), std::string::npos)
      << "one host: no question of which one";
}

TEST(ConnectionString, DescriptionHasNoSecret) {
  ConnectionSettings s;
  s.backend = Backend::PostgreSQL;
  s.server = "h";
  s.database = "d";
  s.user = "u";
  s.password = "secret-password";
  EXPECT_EQ(describe(s).find("secret"), std::string::npos);
  EXPECT_NE(backendConnectString(s).find("password='secret-password'"), std::string::npos);
}

}  // namespace
}  // namespace drv::db
