// The follow-up operations' end-to-end fixture: a fresh database on every backend, the fixture
// builder and the real table of action codes behind HTTPS.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/validation_requests.h"
#include "support/fixture_test.h"
#include "support/followup_requests.h"
#include "support/https_endpoint.h"

namespace drv::followup {

// A request for job order `no` naming job-order lines `lines` (on one invoice line each).
inline msg::ImpExpInterface jobOrderRequest(const std::string& ac, const std::string& no,
                                            std::vector<int32_t> lines, const std::string& comments = "not") {
  msg::ImpExpInterface r = test::completeRequest(ac, "IM");
  r.jobOrder->set_jobOrderId(no);
  r.jobOrder->set_jobOrderComments(comments);
  msg::invoice& inv = r.invoice[0];
  msg::invoiceLine model = inv.invoiceLine[0];
  inv.invoiceLine.clear();
  for (int32_t n : lines) {
    msg::invoiceLine l = model;
    l.set_lineNo(n);
    l.set_jobOrderLine(n);
    inv.invoiceLine.push_back(l);
  }
  return r;
}

class FollowupTest : public test::EndToEndTest {
 protected:
  int count(const std::string& sql, const db::Params& p = {}) { return conn().scalar(sql, p)->asInt(); }
  std::string text(const std::string& sql, const db::Params& p = {}) {
    return conn().scalar(sql, p)->asText();
  }
};

}  // namespace drv::followup
