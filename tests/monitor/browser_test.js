// The message monitor in Debian's chromium, driven headless: log in, find a call by its
// webServiceReqId, open it, follow a relation, see a request holding <script> as text, watch a
// console line arrive on the live page; a wrong password gets 401, an address outside
// MonitoringClients 403. With SHOTS set, the four pages are saved there as PNG files instead.
// Environment: URL, OTHER_URL (the same service through an address not on MonitoringClients),
// USER_NAME, PASSWORD, REQ_FIRST, REQ_SECOND (a later call on the same invoice), REQ_SCRIPT.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const https = require('https');
const puppeteer = require('puppeteer-core');

const env = (name) => {
  if (!process.env[name]) throw new Error('missing ' + name);
  return process.env[name];
};
const url = env('URL');
const shots = process.env.SHOTS || '';

function check(ok, what) {
  if (!ok) throw new Error('FAILED: ' + what);
  console.log('ok: ' + what);
}

// A ServiceTest call, so that a console line is written while the live page is open.
function serviceTest() {
  const body = '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><ServiceTest/></s:Body></s:Envelope>';
  return new Promise((resolve, reject) => {
    const req = https.request(url + '/soap/IDraveltoWS', {
      method: 'POST', rejectUnauthorized: false,
      headers: { 'Content-Type': 'text/xml; charset=utf-8', SOAPAction: '"urn:DraveltoWSIntf-IDraveltoWS#ServiceTest"' },
    }, (res) => { res.resume(); res.on('end', resolve); });
    req.on('error', reject);
    req.end(body);
  });
}

async function search(page, reqId) {
  await page.goto(url + '/monitor/calls');
  await page.type('input[name=reqid]', reqId);
  await Promise.all([page.waitForNavigation(), page.click('form.search button')]);
  return page.$$eval('table.calls tbody tr', (rows) => rows.map((r) => r.innerText));
}

async function main() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'drv-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: false,  // the flag below says it, as the documented command line does
    acceptInsecureCerts: true,
    userDataDir: profile,
    defaultViewport: { width: 1100, height: 820 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync', '--ignore-certificate-errors', '--lang=tr',
      '--user-data-dir=' + profile],
  });
  try {
    const page = await browser.newPage();
    page.setDefaultTimeout(15000);
    if (!shots) {
      await page.authenticate({ username: env('USER_NAME'), password: 'not-the-password' });
      const refused = await page.goto(url + '/monitor');
      check(refused.status() === 401, 'a wrong password is answered 401');
    }
    await page.authenticate({ username: env('USER_NAME'), password: env('PASSWORD') });
    const traffic = await page.goto(url + '/monitor');
    check(traffic.status() === 200 && (await page.$$('svg.chart')).length === 2, 'the traffic page draws its two charts');
    check(/default-src 'none'/.test(traffic.headers()['content-security-policy'] || ''), 'pages carry a strict policy');
    if (shots) await page.screenshot({ path: path.join(shots, 'monitor-traffic.png'), fullPage: true });

    const rows = await search(page, env('REQ_FIRST'));
    check(rows.length === 1 && rows[0].includes(env('REQ_FIRST')), 'the search by webServiceReqId finds the call');
    if (shots) {
      await page.goto(url + '/monitor/calls?action=I');
      await page.screenshot({ path: path.join(shots, 'monitor-calls.png'), fullPage: false });
      await search(page, env('REQ_FIRST'));
    }
    await Promise.all([page.waitForNavigation(), page.click('table.calls tbody tr a')]);
    const entries = await page.$$eval('table.entries tbody tr', (r) => r.map((x) => x.innerText));
    check(entries.some((e) => /OK\s+İşlem Başarılı/.test(e)), 'the call shows its answer entries');
    const xml = await page.$eval('pre.xml', (p) => p.innerText);
    check(xml.includes('<webServiceReqId>' + env('REQ_FIRST') + '</webServiceReqId>'), 'the request is shown laid out');
    if (shots) await page.screenshot({ path: path.join(shots, 'monitor-call.png'), fullPage: false });
    const link = await page.$('section.relation table.calls a');
    check(link !== null, 'the call links to the other calls on its invoice');
    await Promise.all([page.waitForNavigation(), link.click()]);
    const other = await page.$eval('dl.call', (d) => d.innerText);
    check(other.includes(env('REQ_SECOND')), 'the relation link opens the later call on the same invoice');

    if (!shots) {
      const found = await search(page, env('REQ_SCRIPT'));
      check(found.length === 1 && found[0].includes('<script>'), 'a webServiceReqId holding <script> is listed as text');
      await Promise.all([page.waitForNavigation(), page.click('table.calls tbody tr a')]);
      const scripts = await page.$$eval('script', (s) => s.length);
      const ran = await page.evaluate(() => window.__x === 1);
      const shown = await page.$eval('dl.call', (d) => d.innerText);
      check(scripts === 0 && !ran && shown.includes('<script>'), 'the call holding <script> shows it as text and runs nothing');
      const download = await page.evaluate(async (u) => (await fetch(u)).text(),
        await page.$eval('a.download', (a) => a.href));
      check(download.includes('<ImpExpInterface'), 'the request can be downloaded');
    }

    await page.goto(url + '/monitor/live');
    await serviceTest();
    await page.waitForFunction(() => [...document.querySelectorAll('#live li')].some((li) => li.textContent.includes('Test servisi çağrıldı.')));
    check(true, 'the live page receives the console line of a new call');
    if (shots) await page.screenshot({ path: path.join(shots, 'monitor-live.png'), fullPage: false });

    if (!shots) {
      const outside = await browser.newPage();
      await outside.authenticate({ username: env('USER_NAME'), password: env('PASSWORD') });
      const res = await outside.goto(env('OTHER_URL') + '/monitor');
      check(res.status() === 403, 'an address outside MonitoringClients is answered 403');
    }
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e.message || e); process.exit(1); });
