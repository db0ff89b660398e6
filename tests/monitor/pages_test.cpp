// The monitor's pages: escaping of every value from the log, the live ring and its events, and the
// handler's answers (method, login, security headers) over a real SQLite log.
#include "monitor/monitor_pages.h"

#include <gtest/gtest.h>

#include "monitor/html.h"
#include "monitor/live_lines.h"
#include "monitor/pages_html.h"
#include "support/test_database.h"

namespace drv::monitor {
namespace {

namespace http = boost::beast::http;

TEST(Html, EscapesEveryCharacterThatCouldEndTextOrAnAttribute) {
  struct {
    std::string_view in, out;
  } cases[] = {
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"a & b \"c\"", "a &amp; b &quot;c&quot;"},
      {"&amp;", "&amp;amp;"},
      {"Gümrük İşlemi", "Gümrük İşlemi"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeHtml(c.in), c.out);
  EXPECT_EQ(encodeQueryValue("G 1&x=<ş>"), "G%201%26x%3D%3C%C5%9F%3E");
  EXPECT_EQ(decodeQueryValue(encodeQueryValue("G 1&x=<ş>")), "G 1&x=<ş>");
  EXPECT_EQ(decodeQueryValue("a+b%2"), "a b%2") << "a cut escape stays as it is";
}

TEST(CallPageHtml, RequestAndAnswerTextsShowAsText) {
  CallDetail c;
  c.row = {7, *DateTime::parseDb("2026-03-01 08:00:00"), "I", "IM", "<b>REQ</b>", kStatusError};
  c.xml = "<ImpExpInterface><note>&lt;script&gt;alert(1)&lt;/script&gt;</note><x a=\"1\"/></ImpExpInterface>";
  c.entries = {{"153", "<img src=x onerror=alert(1)>"}};
  c.relations = {
      {"INV", 5, "G-\"1\"", {{8, *DateTime::parseDb("2026-03-01 08:01:00"), "IU", "IM", "R2", kStatusOk}}}};
  const std::string page = callPage(c);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<b>REQ"), std::string::npos);
  EXPECT_NE(page.find("&amp;lt;script&amp;gt;alert(1)"), std::string::npos)
      << "the XML's own escape, shown as text";
  EXPECT_NE(page.find("&lt;x a=&quot;1&quot; /&gt;"), std::string::npos) << "laid out, then escaped";
  EXPECT_NE(page.find("href=\"/monitor/call?id=8\""), std::string::npos) << "the other call on the invoice";
  EXPECT_NE(page.find("href=\"/monitor/call/request?id=7\""), std::string::npos);
  EXPECT_EQ(page.find("style="), std::string::npos) << "no inline style: the policy forbids it";
}

TEST(CallsPageHtml, NextPageCarriesTheSearchAndTheCursorOnly) {
  SearchForm form;
  form.reqid = "R&1\"";
  form.result = "ER";
  CallPage page;
  page.rows = {{42, *DateTime::parseDb("2026-03-01 08:00:00"), "I", "IM", "R&1\"", kStatusError}};
  page.next = 42;
  const std::string html = callsPage(form, &page);
  EXPECT_NE(html.find("href=\"/monitor/calls?result=ER&amp;reqid=R%261%22&amp;before=42\""),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("value=\"R&amp;1&quot;\""), std::string::npos) << "the form keeps the value, escaped";

  auto formOf = [](std::string from, std::string to, std::string result, std::string before) {
    SearchForm f;
    f.from = std::move(from);
    f.to = std::move(to);
    f.result = std::move(result);
    f.before = std::move(before);
    return f;
  };
  struct {
    SearchForm form;
    bool ok;
  } cases[] = {{formOf("2026-03-01", "2026-03-02", "", ""), true},
               {formOf("01.03.2026", "", "", ""), false},
               {formOf("", "2026-13-01", "", ""), false},
               {formOf("", "", "OK", ""), true},
               {formOf("", "", "maybe", ""), false},
               {formOf("", "", "", "12"), true},
               {formOf("", "", "", "-3"), false},
               {formOf("", "", "", "1x"), false}};
  for (const auto& c : cases) {
    CallFilter f;
    EXPECT_EQ(!c.form.toFilter(f).has_value(), c.ok) << c.form.queryString() << " " << c.form.before;
  }
  CallFilter f;
  ASSERT_FALSE(formOf("2026-03-01", "2026-03-01", "", "").toFilter(f));
  EXPECT_EQ(f.to->toDbText(), "2026-03-02 00:00:00") << "the end day is included whole";
}

TEST(LiveLines, AReaderBehindLosesLinesAndIsToldHowMany) {
  LiveLines ring(4);
  for (int i = 1; i <= 6; ++i) ring.append("satır " + std::to_string(i));
  auto r = ring.since(1);
  EXPECT_EQ(r.lost, 1u) << "line 2 was overwritten";
  ASSERT_EQ(r.lines.size(), 4u);
  EXPECT_EQ(r.lines.front().number, 3u);
  EXPECT_EQ(r.lines.back().text, "satır 6");
  EXPECT_TRUE(ring.since(6).lines.empty());
  EXPECT_EQ(ring.since(0).lines.size(), 4u) << "a first visit starts at the oldest kept";
  EXPECT_EQ(ring.since(99).lines.size(), 4u) << "a number of an earlier run starts again";
  auto capped = ring.since(2, 2);
  EXPECT_EQ(capped.lost, 2u);
  EXPECT_EQ(capped.lines.front().number, 5u);
  EXPECT_EQ(liveEvents(capped),
            "retry: 1000\n\nevent: lost\ndata: 2\n\nid: 5\ndata: satır 5\n\nid: 6\ndata: satır 6\n\n");
}

class MonitorPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = db_.connect();
    c->execute(
        "INSERT INTO DRV_Message (MessageTime, MessageType, ActionCode, webServiceReqId, processType, InOut, "
        "MessageXML, ResponseXML, insert_user, Status) VALUES (?, 'IMPEXP', 'I', 'REQ-1', 'IM', 'GELEN', "
        "'<ImpExpInterface/>', '', 0, 1)",
        {DateTime::now()});
    PagesConfig config;
    config.users = {{"ayse", hashPassword("doğru")}};
    config.database = db_.settings();
    pages_ = std::make_unique<MonitorPages>(std::move(config));
  }

  HttpResponse get(std::string target, std::string authorization = "Basic YXlzZTpkb8SfcnU=",
                   http::verb method = http::verb::get) {
    HttpRequest req{method, target, 11};
    if (!authorization.empty()) req.set(http::field::authorization, authorization);
    return pages_->handle(req, "192.0.2.5");
  }

  test::TestDatabase db_{"sqlite"};
  std::unique_ptr<MonitorPages> pages_;
};

TEST_F(MonitorPagesTest, AnswersOnlyReadsOfKnownUsersWithAStrictPolicy) {
  auto post = get("/monitor", "Basic YXlzZTpkb8SfcnU=", http::verb::post);
  EXPECT_EQ(post.result(), http::status::method_not_allowed);
  auto anonymous = get("/monitor", "");
  EXPECT_EQ(anonymous.result(), http::status::unauthorized);
  EXPECT_TRUE(std::string(anonymous[http::field::www_authenticate]).starts_with("Basic realm="));
  EXPECT_EQ(get("/monitor", "Basic YXlzZTp5YW5sxLHFnw==").result(),
            http::status::unauthorized);  // ayse:yanlış

  for (const char* target : {"/monitor", "/monitor/calls?reqid=REQ-1", "/monitor/call?id=1", "/monitor/live",
                             "/monitor/style.css"}) {
    auto res = get(target);
    EXPECT_EQ(res.result(), http::status::ok) << target << "\n" << res.body();
    EXPECT_TRUE(std::string(res["Content-Security-Policy"]).starts_with("default-src 'none'")) << target;
    EXPECT_EQ(res[http::field::cache_control], "no-store") << target;
  }
  EXPECT_NE(get("/monitor/calls?reqid=REQ-1").body().find("href=\"/monitor/call?id=1\""), std::string::npos);
  auto download = get("/monitor/call/request?id=1");
  EXPECT_EQ(download.body(), "<ImpExpInterface/>");
  EXPECT_EQ(download[http::field::content_disposition], "attachment; filename=\"message-1.xml\"");
  EXPECT_EQ(get("/monitor/call?id=2").result(), http::status::not_found);
  EXPECT_EQ(get("/monitor/call?id=1;drop").result(), http::status::bad_request);
  EXPECT_EQ(get("/monitor/calls?reqid=" + std::string(300, 'x')).result(), http::status::bad_request);
  EXPECT_EQ(get("/monitor/nothing").result(), http::status::not_found);
}

}  // namespace
}  // namespace drv::monitor
