#!/usr/bin/env python3
"""Mixed SOAP load for the soak and the cluster test: the example messages of examples/ sent as
stories (I, IU, GPI, J, JU, R, BWH, UBWH, DC, JC, IC) under keys of their own, over kept-alive
HTTPS connections. Writes one CSV line per call:
  start_s,latency_ms,target,action,key,req_id,http_status,result,codes
where result is OK, ER, fault, busy (503) or none (no answer) and codes the answer's error codes.

--keys 0: every story has new keys (steady growth, mostly "OK"). --keys K: the calls pick one of
K keys and a random action at random, so that calls on one key meet on different instances."""
import argparse
import http.client
import os
import random
import re
import ssl
import sys
import threading
import time

STORY = ["I", "IU", "GPI", "J", "JU", "R", "BWH", "UBWH", "DC", "JC", "IC"]
GUID = "9b2f4c1e-6a55-4d1e-9a0c-2026000000a1"
JOB = "JO-2026-0001"
REQ = re.compile(r"<webServiceReqId>[^<]*</webServiceReqId>")
ACTION = '"urn:DraveltoWSIntf-IDraveltoWS#osImpExpInterface"'


def load_examples(folder):
    out = {}
    for code in STORY:
        with open(os.path.join(folder, code + ".xml"), encoding="utf-8") as f:
            out[code] = f.read()
    return out


def message(examples, code, key, req_id):
    text = examples[code].replace(GUID, "guid-" + key).replace(JOB, "JO-" + key)
    return REQ.sub("<webServiceReqId>" + req_id + "</webServiceReqId>", text, count=1).encode("utf-8")


class Client:
    def __init__(self, targets, timeout):
        self.targets = targets
        self.timeout = timeout
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        self.ctx.check_hostname = False
        self.ctx.verify_mode = ssl.CERT_NONE
        self.conn = None
        self.target = None

    def call(self, body):
        if self.conn is None:
            self.target = random.choice(self.targets)
            host, port = self.target.rsplit(":", 1)
            self.conn = http.client.HTTPSConnection(host, int(port), timeout=self.timeout, context=self.ctx)
        try:
            self.conn.request("POST", "/soap/IDraveltoWS", body,
                              {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": ACTION})
            res = self.conn.getresponse()
            text = res.read().decode("utf-8", "replace")
            if res.getheader("Connection", "").lower() == "close":
                self.close()
            return res.status, text
        except (OSError, http.client.HTTPException):
            self.close()
            return 0, ""

    def close(self):
        if self.conn is not None:
            self.conn.close()
        self.conn = None


def classify(status, text):
    if status == 0:
        return "none", ""
    if status == 503:
        return "busy", ""
    m = re.search(r"<result>(OK|ER)</result>", text)
    codes = ";".join(re.findall(r"<errorCode>([^<]*)</errorCode>", text))
    if m:
        return m.group(1), codes
    return ("fault" if "Fault" in text else "other:%d" % status), codes


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--target", action="append", required=True, help="host:port (repeatable)")
    p.add_argument("--examples", required=True)
    p.add_argument("--clients", type=int, default=4)
    p.add_argument("--rate", type=float, default=0, help="calls per second in all (0: as fast as answered)")
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--keys", type=int, default=0)
    p.add_argument("--prefix", default=str(int(time.time())))
    p.add_argument("--timeout", type=float, default=60)
    p.add_argument("--out", required=True)
    a = p.parse_args()

    examples = load_examples(a.examples)
    out = open(a.out, "w", buffering=1)
    out.write("start_s,latency_ms,target,action,key,req_id,http_status,result,codes\n")
    lock = threading.Lock()
    t0 = time.monotonic()
    end = t0 + a.seconds
    counter = [0]

    def next_index():
        with lock:
            counter[0] += 1
            return counter[0]

    def run(i):
        rnd = random.Random(i * 7919 + 1)
        client = Client(a.target, a.timeout)
        story, step = None, 0
        sent = 0
        while True:
            if a.rate > 0:
                due = t0 + (sent * a.clients + i) / a.rate
                now = time.monotonic()
                if due > now:
                    time.sleep(due - now)
            if time.monotonic() >= end:
                break
            sent += 1
            n = next_index()
            if a.keys > 0:
                key = "%s-k%d" % (a.prefix, rnd.randrange(a.keys))
                code = rnd.choice(STORY)
            else:
                if story is None or step == len(STORY):
                    story, step = "%s-c%d-s%d" % (a.prefix, i, n), 0
                key, code = story, STORY[step]
                step += 1
            req_id = "%s-r%d" % (a.prefix, n)
            started = time.monotonic()
            status, text = client.call(message(examples, code, key, req_id))
            latency = (time.monotonic() - started) * 1000
            result, codes = classify(status, text)
            if result in ("none", "busy"):
                time.sleep(0.1)  # no instance takes calls now: do not spin
            with lock:
                out.write("%.3f,%.2f,%s,%s,%s,%s,%d,%s,%s\n" % (started - t0, latency, client.target or "",
                                                             code, key, req_id, status, result, codes))
        client.close()

    threads = [threading.Thread(target=run, args=(i,)) for i in range(a.clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    out.close()


if __name__ == "__main__":
    sys.exit(main())
