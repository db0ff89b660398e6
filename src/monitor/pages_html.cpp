#include "monitor/pages_html.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "monitor/html.h"

namespace drv::monitor {
namespace {

std::string two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

std::string timeText(const DateTime& t) {
  return std::to_string(t.year) + "-" + two(t.month) + "-" + two(t.day) + " " + two(t.hour) + ":" +
         two(t.minute) + ":" + two(t.second);
}

std::string resultText(int status) {
  return status == kStatusOk ? "OK" : "ER";
}

std::string resultCell(int status) {
  return status == kStatusOk ? "<td class=\"r ok\">OK</td>" : "<td class=\"r er\">ER</td>";
}

std::string callLink(std::int64_t id, std::string_view text) {
  return "<a href=\"/monitor/call?id=" + std::to_string(id) + "\">" + escapeHtml(text) + "</a>";
}

std::string callRows(const std::vector<CallRow>& rows) {
  std::string out =
      "<table class=\"calls\"><thead><tr><th>No</th><th>Zaman</th><th>İşlem</th><th>Tip</th>"
      "<th>webServiceReqId</th><th>Sonuç</th></tr></thead><tbody>";
  for (const CallRow& r : rows) {
    out += "<tr><td>" + callLink(r.id, std::to_string(r.id)) + "</td><td>" + escapeHtml(timeText(r.time)) +
           "</td><td>" + escapeHtml(r.actionCode) + "</td><td>" + escapeHtml(r.processType) + "</td><td>" +
           callLink(r.id, r.requestId) + "</td>" + resultCell(r.status) + "</tr>";
  }
  out += "</tbody></table>";
  return out;
}

std::optional<DateTime> parseDay(std::string_view text) {
  if (text.size() != 10) return std::nullopt;
  auto d = DateTime::parseXml(text);
  if (d) d->offsetMinutes.reset();
  return d;
}

std::string minuteLabel(const DateTime& from, std::size_t i) {
  DateTime t = addSeconds(from, 60LL * static_cast<long long>(i));
  return two(t.hour) + ":" + two(t.minute);
}

std::string dayLabel(const DateTime& from, std::size_t i) {
  DateTime t = addSeconds(from, 3600LL * static_cast<long long>(i));
  return two(t.day) + "." + two(t.month) + " " + two(t.hour) + ":00";
}

std::string actionTable(const std::map<std::string, Counts>& byAction) {
  if (byAction.empty()) return "<p class=\"empty\">Bu dönemde çağrı yok.</p>";
  std::string out =
      "<table class=\"counts\"><thead><tr><th>İşlem "
      "kodu</th><th>OK</th><th>ER</th><th>Toplam</th></tr></thead>"
      "<tbody>";
  for (const auto& [code, c] : byAction)
    out += "<tr><td>" + escapeHtml(code.empty() ? "(yok)" : code) + "</td><td>" + std::to_string(c.ok) +
           "</td><td>" + std::to_string(c.error) + "</td><td>" + std::to_string(c.ok + c.error) +
           "</td></tr>";
  out += "</tbody></table>";
  return out;
}

void addParam(std::string& q, std::string_view name, const std::string& value) {
  if (value.empty()) return;
  if (!q.empty()) q += "&";
  q += name;
  q += "=";
  q += encodeQueryValue(value);
}

std::string input(std::string_view name, std::string_view label, const std::string& value,
                  std::string_view type = "text") {
  return "<label>" + std::string(label) + "<input type=\"" + std::string(type) + "\" name=\"" +
         std::string(name) + "\" value=\"" + escapeHtml(value) + "\" maxlength=\"100\"></label>";
}

}  // namespace

std::optional<std::string> SearchForm::toFilter(CallFilter& f) const {
  if (!from.empty()) {
    f.from = parseDay(from);
    if (!f.from) return "Başlangıç tarihi YYYY-AA-GG biçiminde olmalı.";
  }
  if (!to.empty()) {
    auto day = parseDay(to);
    if (!day) return "Bitiş tarihi YYYY-AA-GG biçiminde olmalı.";
    f.to = addSeconds(*day, 24 * 3600);
  }
  f.actionCode = action;
  if (result == "OK")
    f.status = kStatusOk;
  else if (result == "ER")
    f.status = kStatusError;
  else if (!result.empty())
    return "Sonuç OK veya ER olmalı.";
  f.errorCode = error;
  f.requestId = reqid;
  f.invoice = invoice;
  f.jobOrder = joborder;
  if (!before.empty()) {
    std::int64_t id = 0;
    auto [end, ec] = std::from_chars(before.data(), before.data() + before.size(), id);
    if (ec != std::errc() || end != before.data() + before.size() || id <= 0)
      return "Sayfa göstergesi geçersiz.";
    f.before = id;
  }
  return std::nullopt;
}

std::string SearchForm::queryString() const {
  std::string q;
  addParam(q, "from", from);
  addParam(q, "to", to);
  addParam(q, "action", action);
  addParam(q, "result", result);
  addParam(q, "error", error);
  addParam(q, "reqid", reqid);
  addParam(q, "invoice", invoice);
  addParam(q, "joborder", joborder);
  return q;
}

std::string trafficChart(const std::vector<Counts>& buckets, std::size_t labelEvery,
                         std::string (*label)(const DateTime&, std::size_t), const DateTime& from,
                         std::string_view title) {
  constexpr double kWidth = 760, kHeight = 160, kLeft = 40, kBottom = 20, kTop = 10;
  long max = 1;
  for (const Counts& c : buckets) max = std::max(max, c.ok + c.error);
  const double plotW = kWidth - kLeft - 5, plotH = kHeight - kBottom - kTop;
  const double barW = plotW / static_cast<double>(std::max<std::size_t>(1, buckets.size()));
  char buf[256];
  std::string out = "<svg class=\"chart\" viewBox=\"0 0 760 160\" role=\"img\" aria-label=\"" +
                    escapeHtml(title) + "\" xmlns=\"http://www.w3.org/2000/svg\">";
  std::snprintf(buf, sizeof buf,
                "<line class=\"axis\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>"
                "<text class=\"lbl\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%ld</text>"
                "<text class=\"lbl\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">0</text>",
                kLeft, kTop + plotH, kLeft + plotW, kTop + plotH, kLeft - 4, kTop + 8, max, kLeft - 4,
                kTop + plotH);
  out += buf;
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    const Counts& c = buckets[i];
    const double x = kLeft + barW * static_cast<double>(i);
    const double hOk = plotH * static_cast<double>(c.ok) / static_cast<double>(max);
    const double hEr = plotH * static_cast<double>(c.error) / static_cast<double>(max);
    const std::string tip =
        label(from, i) + " – OK " + std::to_string(c.ok) + ", ER " + std::to_string(c.error);
    out += "<g><title>" + escapeHtml(tip) + "</title>";
    if (c.ok > 0) {
      std::snprintf(buf, sizeof buf,
                    "<rect class=\"ok\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>", x + 0.5,
                    kTop + plotH - hOk, std::max(0.5, barW - 1), hOk);
      out += buf;
    }
    if (c.error > 0) {
      std::snprintf(buf, sizeof buf,
                    "<rect class=\"er\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>", x + 0.5,
                    kTop + plotH - hOk - hEr, std::max(0.5, barW - 1), hEr);
      out += buf;
    }
    out += "</g>";
    if (labelEvery && i % labelEvery == 0) {
      std::snprintf(buf, sizeof buf, "<text class=\"lbl\" x=\"%.1f\" y=\"%.1f\">", x, kHeight - 5);
      out += buf + escapeHtml(label(from, i)) + "</text>";
    }
  }
  out += "</svg>";
  return out;
}

std::string trafficPage(const Traffic& t, std::int64_t inProgress) {
  long hourOk = 0, hourEr = 0;
  for (const Counts& c : t.minutes) {
    hourOk += c.ok;
    hourEr += c.error;
  }
  std::string body = "<p class=\"now\">Şu anda işlenen çağrı: <strong>" + std::to_string(inProgress) +
                     "</strong> &middot; Son bir saatte: <span class=\"ok\">" + std::to_string(hourOk) +
                     " OK</span>, <span class=\"er\">" + std::to_string(hourEr) + " ER</span></p>";
  body +=
      "<p class=\"legend\"><span class=\"key ok\"></span>Başarılı (OK) <span class=\"key er\"></span>Hatalı "
      "(ER)</p>";
  body += "<h2>Son bir saat, dakika başına çağrı</h2>";
  body += trafficChart(t.minutes, 10, &minuteLabel, t.minutesFrom, "Son bir saat, dakika başına çağrı");
  body += "<h2>Son 7 gün, saat başına çağrı</h2>";
  body += trafficChart(t.hours, 24, &dayLabel, t.hoursFrom, "Son 7 gün, saat başına çağrı");
  body += "<div class=\"cols\"><section><h2>İşlem koduna göre, son bir saat</h2>" +
          actionTable(t.byActionHour) + "</section><section><h2>İşlem koduna göre, son 7 gün</h2>" +
          actionTable(t.byActionWeek) + "</section>";
  body += "<section><h2>En sık hata kodları, son 24 saat</h2>";
  if (t.topErrors.empty()) {
    body += "<p class=\"empty\">Hata yok.</p>";
  } else {
    body += "<table class=\"counts\"><thead><tr><th>Kod</th><th>Sayı</th></tr></thead><tbody>";
    for (const auto& [code, n] : t.topErrors)
      body += "<tr><td><a href=\"/monitor/calls?error=" + encodeQueryValue(code) + "\">" + escapeHtml(code) +
              "</a></td><td>" + std::to_string(n) + "</td></tr>";
    body += "</tbody></table>";
  }
  body += "</section></div>";
  return pageFrame("Trafik", "traffic", body);
}

std::string callsPage(const SearchForm& form, const CallPage* page, std::string_view problem) {
  std::string body = "<form class=\"search\" method=\"get\" action=\"/monitor/calls\">";
  body += input("from", "Başlangıç tarihi", form.from, "date");
  body += input("to", "Bitiş tarihi", form.to, "date");
  body += input("action", "İşlem kodu", form.action);
  body += "<label>Sonuç<select name=\"result\">";
  for (const char* r : {"", "OK", "ER"})
    body += std::string("<option value=\"") + r + "\"" + (form.result == r ? " selected" : "") + ">" +
            (*r ? r : "Hepsi") + "</option>";
  body += "</select></label>";
  body += input("error", "Hata kodu", form.error);
  body += input("reqid", "webServiceReqId", form.reqid);
  body += input("invoice", "Fatura GUID veya numarası", form.invoice);
  body += input("joborder", "İş emri numarası", form.joborder);
  body += "<button type=\"submit\">Ara</button></form>";
  if (!problem.empty()) body += "<p class=\"problem\">" + escapeHtml(problem) + "</p>";
  if (page) {
    if (page->rows.empty()) {
      body += "<p class=\"empty\">Kayıt bulunamadı.</p>";
    } else {
      body += callRows(page->rows);
      std::string q = form.queryString();
      if (page->next)
        body += "<p class=\"pager\"><a rel=\"next\" href=\"/monitor/calls?" + escapeHtml(q) +
                (q.empty() ? "" : "&amp;") + "before=" + std::to_string(*page->next) +
                "\">Sonraki sayfa</a></p>";
      if (!form.before.empty())
        body += "<p class=\"pager\"><a href=\"/monitor/calls?" + escapeHtml(q) + "\">İlk sayfa</a></p>";
    }
  }
  return pageFrame("Çağrı Ara", "calls", body);
}

std::string callPage(const CallDetail& c) {
  const CallRow& r = c.row;
  std::string body = "<dl class=\"call\"><dt>Zaman</dt><dd>" + escapeHtml(timeText(r.time)) +
                     "</dd><dt>İşlem kodu</dt><dd>" + escapeHtml(r.actionCode) +
                     "</dd><dt>İşlem tipi</dt><dd>" + escapeHtml(r.processType) +
                     "</dd><dt>webServiceReqId</dt><dd>" + escapeHtml(r.requestId) +
                     "</dd><dt>Mesaj</dt><dd>" + escapeHtml(c.messageType) + " / " + escapeHtml(c.inOut) +
                     "</dd><dt>Sonuç</dt><dd class=\"" + (r.status == kStatusOk ? "ok" : "er") + "\">" +
                     resultText(r.status) + "</dd></dl>";
  body += "<h2>Cevap</h2>";
  if (c.entries.empty()) {
    body += "<p class=\"empty\">Cevapta satır yok.</p>";
  } else {
    body += "<table class=\"entries\"><thead><tr><th>Kod</th><th>Açıklama</th></tr></thead><tbody>";
    for (const auto& [code, text] : c.entries)
      body += "<tr><td>" + escapeHtml(code) + "</td><td>" + escapeHtml(text) + "</td></tr>";
    body += "</tbody></table>";
  }
  body += "<h2>İlişkiler</h2>";
  if (c.relations.empty()) body += "<p class=\"empty\">İlişkili kayıt yok.</p>";
  for (const Relation& rel : c.relations) {
    std::string kind = rel.type == "INV"    ? "Fatura"
                       : rel.type == "JO"   ? "İş emri"
                       : rel.type == "DECL" ? "Ön beyanname"
                                            : rel.type;
    body += "<section class=\"relation\"><h3>" + escapeHtml(kind) + " " + std::to_string(rel.recordId);
    if (!rel.label.empty()) body += " – " + escapeHtml(rel.label);
    body += "</h3>";
    if (rel.others.empty())
      body += "<p class=\"empty\">Bu kayıtta başka çağrı yok.</p>";
    else
      body += "<p>Aynı kayıttaki diğer çağrılar:</p>" + callRows(rel.others);
    body += "</section>";
  }
  body += "<h2>İstek</h2><p><a class=\"download\" href=\"/monitor/call/request?id=" + std::to_string(r.id) +
          "\" download>Orijinal XML'i indir</a></p><pre class=\"xml\"><code>" + escapeHtml(prettyXml(c.xml)) +
          "</code></pre>";
  return pageFrame("Çağrı " + std::to_string(r.id), "calls", body);
}

std::string livePage(const std::vector<LiveLines::Line>& lines) {
  const std::uint64_t last = lines.empty() ? 0 : lines.back().number;
  std::string body =
      "<p class=\"note\">Konsol satırları geldikçe eklenir (bu sayfa açıkken). Tarayıcı geri kalırsa "
      "satır kaybeder; servis beklemez.</p><ol id=\"live\" class=\"live\" data-last=\"" +
      std::to_string(last) + "\">";
  for (const auto& l : lines) body += "<li>" + escapeHtml(l.text) + "</li>";
  body += "</ol>";
  return pageFrame("Canlı", "live", body, "/monitor/live.js");
}

std::string liveEvents(const LiveLines::Read& read) {
  std::string out = "retry: 1000\n\n";
  if (read.lost) out += "event: lost\ndata: " + std::to_string(read.lost) + "\n\n";
  // Console lines hold no line breaks (common/console.h), so each is one data line.
  for (const auto& l : read.lines) out += "id: " + std::to_string(l.number) + "\ndata: " + l.text + "\n\n";
  return out;
}

std::string messagePage(std::string_view title, std::string_view text) {
  return pageFrame(title, "", "<p class=\"problem\">" + escapeHtml(text) + "</p>");
}

const std::string_view kStyleSheet = R"(body{margin:0;font-family:sans-serif;color:#1d2733;background:#f6f7f9}
header{display:flex;gap:2em;align-items:center;background:#1f3a5f;color:#fff;padding:.6em 1.2em}
header .brand{font-weight:bold}
nav a{color:#dbe6f3;text-decoration:none;margin-right:1.2em}
nav a.active{color:#fff;border-bottom:2px solid #fff}
main{padding:1em 1.5em;max-width:1100px}
h1{font-size:1.4em;margin:.2em 0 .6em}
h2{font-size:1.1em;margin:1.2em 0 .4em}
h3{font-size:1em}
table{border-collapse:collapse;background:#fff;font-size:.9em}
th,td{border:1px solid #d5dbe3;padding:.25em .6em;text-align:left;vertical-align:top}
th{background:#eef2f7}
td.r,dd.ok,dd.er{font-weight:bold}
.ok{color:#1f7a3a}
.er{color:#b42318}
svg.chart{width:100%;max-width:760px;background:#fff;border:1px solid #d5dbe3}
svg rect.ok{fill:#3aa55d}
svg rect.er{fill:#d9534f}
svg .axis{stroke:#8a96a3}
svg .lbl{font-size:9px;fill:#4a5765}
.legend .key{display:inline-block;width:.8em;height:.8em;margin:0 .3em 0 .8em}
.legend .key.ok{background:#3aa55d}
.legend .key.er{background:#d9534f}
.cols{display:flex;flex-wrap:wrap;gap:2em}
form.search{display:flex;flex-wrap:wrap;gap:.6em 1em;align-items:flex-end;background:#fff;padding:.8em;border:1px solid #d5dbe3}
form.search label{display:flex;flex-direction:column;font-size:.85em}
form.search input,form.search select{font-size:1em;padding:.2em}
button{padding:.35em 1.2em}
dl.call{display:grid;grid-template-columns:max-content auto;gap:.2em 1em;background:#fff;padding:.8em;border:1px solid #d5dbe3}
dl.call dt{font-weight:bold}
dl.call dd{margin:0}
pre.xml{background:#fff;border:1px solid #d5dbe3;padding:.8em;overflow:auto;max-height:40em;font-size:.85em}
ol.live{font-family:monospace;font-size:.85em;background:#fff;border:1px solid #d5dbe3;padding:.6em 2.8em;max-height:36em;overflow:auto}
ol.live li.lost{color:#b42318}
.problem{color:#b42318}
.empty,.note{color:#5b6673}
)";

const std::string_view kLiveScript = R"('use strict';
// Adds the console lines the service sends (Server-Sent Events) to the list of the live page.
(function () {
  const list = document.getElementById('live');
  if (!list || !window.EventSource) return;
  const keep = 500;
  function add(text, cls) {
    const item = document.createElement('li');
    item.textContent = text;
    if (cls) item.className = cls;
    list.appendChild(item);
    while (list.children.length > keep) list.removeChild(list.firstChild);
    list.scrollTop = list.scrollHeight;
  }
  const events = new EventSource('/monitor/live/events?after=' + encodeURIComponent(list.dataset.last || '0'));
  events.onmessage = function (e) { add(e.data); };
  events.addEventListener('lost', function (e) { add(e.data + ' satır kaçırıldı', 'lost'); });
})();
)";

}  // namespace drv::monitor
