// The web console in headless Chromium against a real `zav run`: the page and its files, the share
// table, create with the byte hint, edit, delete, the QR dialog (its image decoded with zbarimg),
// the token dialog, server refusals in alerts, and HTML in share data shown as text.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const ZAV = process.env.ZAV_BIN;
const ADMIN = 'http://127.0.0.1:6510';
const OUT_DIR = process.env.ZAV_BROWSER_OUT || fs.mkdtempSync(path.join(os.tmpdir(), 'zav-browser-out-'));
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

let zav;
let zavStderr = '';
let context;
let page;
const pageErrors = [];

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function api(method, p, body) {
  const resp = await fetch(ADMIN + p, {
    method,
    redirect: 'manual',
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await resp.text();
  let json = null;
  try { json = JSON.parse(text); } catch { /* plain-text refusal */ }
  return { status: resp.status, text, json, headers: resp.headers };
}

async function createShare(fields) {
  const r = await api('POST', '/qrcode/shares', { status: 'active', total_traffic: 0, ...fields });
  assert.equal(r.status, 201, r.text);
  return r.json;
}

function tomorrowUTC(days = 1) {
  return new Date(Date.now() + days * 86400000).toISOString().slice(0, 10);
}

async function reload() {
  await page.click('#btn-refresh');
  // The list is replaced as a whole; wait until the server's current count is on screen.
  const { json } = await api('GET', '/qrcode/shares');
  const want = json.length === 0 ? 1 : json.length;
  await page.waitForFunction((n) => document.querySelectorAll('#share-body tr').length === n, want);
}

function row(key) {
  return page.locator('#share-body tr').filter({
    has: page.locator('td:nth-child(2)', { hasText: new RegExp('^' + key.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '$') }),
  });
}

async function cells(key) {
  return row(key).locator('td').allTextContents();
}

// Runs `action` and answers the browser dialog (alert or confirm) it raises; gives its text.
async function answerDialog(action, accept) {
  const shown = page.waitForEvent('dialog');
  const done = action();
  const dialog = await shown;
  const message = dialog.message();
  const type = dialog.type();
  if (accept) await dialog.accept(); else await dialog.dismiss();
  await done;
  return { message, type };
}

// Starts `zav run` in a fresh working directory; `publicHost` answers the public-host question.
async function startZav(publicHost = '') {
  const workdir = fs.mkdtempSync(path.join(os.tmpdir(), 'zav-browser-'));
  const ports = [await freePort(), await freePort(), await freePort(), await freePort()];
  zavStderr = '';
  zav = spawn(ZAV, ['run'], { cwd: workdir, stdio: ['pipe', 'ignore', 'pipe'] });
  zav.stderr.on('data', (d) => { zavStderr += d; });
  // The four edge ports, defaults for the four upstream TLS questions, then the public host.
  zav.stdin.end(ports.map((p) => `${p}\n`).join('') + '\n\n\n\n' + publicHost + '\n');
  for (let i = 0; ; i++) {
    try {
      if ((await api('GET', '/qrcode/config')).status === 200) return;
    } catch { /* not listening yet */ }
    if (zav.exitCode !== null || i > 400) throw new Error('zav run did not come up: ' + zavStderr);
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function stopZav() {
  if (!zav || zav.exitCode !== null) return;
  const ended = new Promise((r) => zav.once('exit', r));
  zav.kill('SIGINT');
  await ended;
}

before(async () => {
  assert.ok(ZAV, 'ZAV_BIN names the built zav');
  await startZav();

  context = await chromium.launchPersistentContext(fs.mkdtempSync(path.join(os.tmpdir(), 'zav-chromium-')), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    acceptDownloads: true,
    viewport: { width: 1600, height: 800 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  page = context.pages()[0] ?? await context.newPage();
  page.on('pageerror', (e) => pageErrors.push(String(e)));
});

after(async () => {
  if (context) await context.close();
  await stopZav();
});

// A failed test may leave a dialog open over the page; the next one starts without it.
beforeEach(async () => {
  if (page) await page.evaluate(() => document.querySelectorAll('dialog[open]').forEach((d) => d.close()));
});

test('the page and its files are served by the admin server', async () => {
  const root = await api('GET', '/');
  assert.equal(root.status, 200);
  assert.equal(root.headers.get('content-type'), 'text/html; charset=utf-8');
  assert.match(root.text, /<title>ZAV 边缘代理管理<\/title>/);

  const js = await api('GET', '/static/app.js');
  assert.equal(js.status, 200);
  assert.match(js.headers.get('content-type'), /javascript/);
  assert.match(js.text, /1073741824/);
  assert.equal((await api('GET', '/static/app.css')).headers.get('content-type'), 'text/css; charset=utf-8');
  assert.equal((await api('GET', '/static/logo.svg')).headers.get('content-type'), 'image/svg+xml');
  assert.equal((await api('GET', '/static/')).text, root.text);
  const index = await api('GET', '/static/index.html');
  assert.equal(index.status, 301);
  assert.equal(index.headers.get('location'), './');

  for (const p of ['/static/missing.js', '/index.html', '/static/sub/app.js']) {
    const r = await api('GET', p);
    assert.equal(r.status, 404, p);
    assert.equal(r.text, '404 page not found\n', p);
  }
});

test('page load shows the header, the eleven columns and the empty list', async () => {
  await page.goto(ADMIN + '/');
  assert.equal(await page.title(), 'ZAV 边缘代理管理');
  assert.equal(await page.locator('html').getAttribute('lang'), 'zh-CN');
  const logo = page.locator('.topbar img');
  assert.equal(await logo.getAttribute('alt'), 'ZAV');
  assert.equal(await logo.getAttribute('src'), '/static/logo.svg');
  assert.deepEqual(await logo.evaluate((img) => [img.naturalWidth > 0, img.width, img.height]), [true, 40, 40]);
  assert.match(await page.locator('.topbar').innerText(), /ZAV 边缘代理\s+本机管理控制台/);
  assert.deepEqual(await page.locator('.toolbar button').allTextContents(), ['创建', '刷新列表']);
  assert.equal(await page.locator('#msg').isVisible(), false);

  assert.deepEqual(await page.locator('#share-table thead th').allTextContents(), [
    '序号', '主键', 'token_key', '所有者', '已使用流量(GB)', '总流量(GB)', '到期时间', '状态', '备注', '二维码', '操作',
  ]);
  const empty = page.locator('#share-body td');
  await empty.first().waitFor();
  assert.deepEqual(await empty.allTextContents(), ['暂无记录']);
  assert.equal(await empty.getAttribute('colspan'), '11');

  const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(bg, 'rgb(244, 246, 251)');
});

test('the list shows every share as the server has it', async () => {
  const expire = tomorrowUTC(30);
  const s = await createShare({ key: 'list-a', total_traffic: 1073741824, used_traffic: 536870912,
    expire_at: expire, remark: '备注一' });
  await createShare({ key: 'list-b', status: 'disabled' });
  await reload();
  assert.deepEqual(await cells('list-a'), [
    String(s.id), 'list-a', s.token_key, '-', '0.500', '1.000', expire, '启用', '备注一', '二维码', 'Token编辑删除',
  ]);
  const b = await cells('list-b');
  assert.deepEqual(b.slice(4, 9), ['0.000', '0.000', '永久', '禁用', '']);
  assert.equal(await row('list-a').locator('button', { hasText: '删除' }).evaluate(
    (el) => getComputedStyle(el).color), 'rgb(220, 38, 38)');
});

test('create shows the byte count as the total is typed and sends it', async () => {
  await page.click('#btn-create');
  const dlg = page.locator('#dlg-share');
  await dlg.waitFor();
  assert.equal(await page.locator('#share-title').textContent(), '创建二维码分享');
  assert.equal(await page.locator('#f-total-hint').textContent(), '');
  assert.equal(await page.locator('#f-status').inputValue(), 'active');
  assert.deepEqual(await page.locator('#f-status option').allTextContents(), ['0 - 启用', '1 - 禁用']);

  await page.locator('#f-total').pressSequentially('1.5');
  assert.equal(await page.locator('#f-total-hint').textContent(), '-> 已换算为 1610612736 字节');
  await page.locator('#f-total').fill('');
  assert.equal(await page.locator('#f-total-hint').textContent(), '');
  await page.locator('#f-total').pressSequentially('1.5');
  assert.equal(await page.locator('#f-total-hint').textContent(), '-> 已换算为 1610612736 字节');

  const expire = tomorrowUTC(10);
  await page.locator('#f-expire').fill(expire);
  await page.locator('#f-remark').fill('  created in the browser  ');
  await page.screenshot({ path: path.join(OUT_DIR, 'create-dialog.png') });
  const before = (await api('GET', '/qrcode/shares')).json.map((s) => s.key);
  await page.click('#share-save');
  await page.locator('#msg.msg-ok').waitFor();
  assert.equal(await dlg.isVisible(), false);

  const msg = await page.locator('#msg').textContent();
  const key = msg.replace('创建成功: key=', '');
  assert.equal(msg, '创建成功: key=' + key);
  assert.match(key, UUID_V4);
  assert.ok(!before.includes(key));
  const s = (await api('GET', '/qrcode/shares/' + key)).json;
  assert.equal(s.total_traffic, 1610612736);
  assert.equal(s.used_traffic, 0);
  assert.equal(s.status, 'active');
  assert.equal(s.remark, 'created in the browser');
  assert.equal(s.expire_at, expire);
  await row(key).waitFor();
  assert.deepEqual((await cells(key)).slice(5, 9), ['1.500', expire, '启用', 'created in the browser']);
});

test('edit opens with the share in gigabytes and saves the change', async () => {
  await createShare({ key: 'edit-me', total_traffic: 1073741824, expire_at: tomorrowUTC(5), remark: 'old' });
  await reload();
  await row('edit-me').locator('button', { hasText: '编辑' }).click();
  assert.equal(await page.locator('#share-title').textContent(), '更新二维码分享 — edit-me');
  assert.equal(await page.locator('#f-total').inputValue(), '1.000');
  assert.equal(await page.locator('#f-total-hint').textContent(), '-> 已换算为 1073741824 字节');
  assert.equal(await page.locator('#f-expire').inputValue(), tomorrowUTC(5));
  assert.equal(await page.locator('#f-remark').inputValue(), 'old');

  // Unchanged total, cleared expiry, new status and remark.
  await page.locator('#f-expire').fill('');
  await page.locator('#f-status').selectOption('disabled');
  await page.locator('#f-remark').fill('new');
  await page.click('#share-save');
  await page.locator('#msg.msg-ok', { hasText: '更新成功' }).waitFor();
  assert.equal(await page.locator('#msg').textContent(), '更新成功');

  const s = (await api('GET', '/qrcode/shares/edit-me')).json;
  assert.equal(s.total_traffic, 1073741824);
  assert.equal(s.status, 'disabled');
  assert.equal(s.remark, 'new');
  assert.equal(s.expire_at, undefined);
  await page.waitForFunction(() => [...document.querySelectorAll('#share-body tr')]
    .some((tr) => tr.cells[1].textContent === 'edit-me' && tr.cells[8].textContent === 'new'));
  assert.deepEqual((await cells('edit-me')).slice(5, 9), ['1.000', '永久', '禁用', 'new']);
});

test('server refusals of a save are shown in an alert and keep the dialog open', async () => {
  const today = new Date().toISOString().slice(0, 10);
  await row('edit-me').locator('button', { hasText: '编辑' }).click();
  await page.locator('#f-expire').fill(today);
  const { type, message } = await answerDialog(() => page.click('#share-save'), true);
  assert.equal(type, 'alert');
  assert.equal(message, `到期日期必须晚于今天（${today}），留空表示永久`);
  assert.equal(await page.locator('#dlg-share').isVisible(), true);
  await page.click('#share-cancel');
  assert.equal(await page.locator('#dlg-share').isVisible(), false);
  assert.equal((await api('GET', '/qrcode/shares/edit-me')).json.expire_at, undefined);

  // An "expired" share matches neither choice; saving it as is sends an empty status.
  await createShare({ key: 'was-expired', status: 'expired', total_traffic: 1073741824 });
  await reload();
  assert.equal((await cells('was-expired'))[7], '已过期');
  await row('was-expired').locator('button', { hasText: '编辑' }).click();
  assert.equal(await page.locator('#f-status').inputValue(), '');
  const refusal = await api('PUT', '/qrcode/shares/was-expired',
    { total_traffic: 1073741824, status: '', remark: '' });
  assert.equal(refusal.status, 400);
  const shown = await answerDialog(() => page.click('#share-save'), true);
  assert.equal(shown.type, 'alert');
  assert.equal(shown.message, refusal.text.trim());
  await page.click('#share-cancel');
});

test('delete asks first and removes the share only when confirmed', async () => {
  await createShare({ key: 'delete-me' });
  await reload();
  const del = () => row('delete-me').locator('button', { hasText: '删除' }).click();

  const no = await answerDialog(del, false);
  assert.equal(no.type, 'confirm');
  assert.equal(no.message, '确定删除 key=delete-me 吗？');
  assert.equal((await api('GET', '/qrcode/shares/delete-me')).status, 200);

  const yes = await answerDialog(del, true);
  assert.equal(yes.message, '确定删除 key=delete-me 吗？');
  await page.locator('#msg.msg-ok', { hasText: '删除成功' }).waitFor();
  assert.equal((await api('GET', '/qrcode/shares/delete-me')).status, 404);
  await row('delete-me').waitFor({ state: 'detached' });

  // Gone behind the page's back: the refusal is shown as an error message.
  await createShare({ key: 'delete-twice' });
  await reload();
  assert.equal((await api('DELETE', '/qrcode/shares/delete-twice')).status, 204);
  await answerDialog(() => row('delete-twice').locator('button', { hasText: '删除' }).click(), true);
  await page.locator('#msg.msg-error').waitFor();
  assert.equal(await page.locator('#msg').textContent(), '删除失败: 记录不存在');
  assert.equal(await page.locator('#msg').evaluate((el) => getComputedStyle(el).color), 'rgb(185, 28, 28)');
});

test('the QR dialog shows the image, its payload and a download of the same code', async () => {
  const s = await createShare({ key: 'qr-share' });
  await reload();
  await row('qr-share').locator('button', { hasText: '二维码' }).click();
  await page.locator('#dlg-qr').waitFor();
  assert.equal(await page.locator('#qr-title').textContent(), '分享二维码 — qr-share');
  const img = page.locator('#qr-img');
  assert.equal(await img.getAttribute('alt'), '分享二维码');
  assert.match(await img.getAttribute('src'), /^\/qrcode\/shares\/qr-share\/qrcode\.png\?t=\d+$/);
  await page.waitForFunction(() => document.getElementById('qr-img').complete);
  assert.deepEqual(await img.evaluate((el) => [el.naturalWidth > 0, el.width, el.height]), [true, 256, 256]);
  assert.match(await page.locator('#dlg-qr').innerText(), /扫码获取 token（mint URL）/);

  // The page builds the payload from the configured mint base, as the server builds the image.
  const base = (await api('GET', '/qrcode/config')).json.mint_base_url;
  assert.equal(base, 'http://127.0.0.1:6510');
  const payload = JSON.stringify({ type: 9, content: `${base}/qrcode/mint/qr-share?token_key=${s.token_key}` });
  assert.equal(await page.locator('#qr-payload').textContent(),
    payload + '\n\n扫码后请求 content 中的 URL，并附加 owner 参数');

  const link = page.locator('#qr-download');
  assert.equal(await link.textContent(), '下载二维码');
  assert.equal(await link.getAttribute('download'), 'share-qr-share-qrcode.png');
  assert.match(await link.getAttribute('href'), /^\/qrcode\/shares\/qr-share\/qrcode\.png\?download=1&t=\d+$/);
  const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
  assert.equal(download.suggestedFilename(), 'share-qr-share-qrcode.png');
  const file = path.join(OUT_DIR, 'share-qr-share-qrcode.png');
  await download.saveAs(file);
  assert.equal(execFileSync('zbarimg', ['--raw', '-q', file]).toString().trim(), payload);

  // The image the dialog shows carries the same code.
  const shot = path.join(OUT_DIR, 'qr-dialog-image.png');
  await img.screenshot({ path: shot });
  assert.equal(execFileSync('zbarimg', ['--raw', '-q', shot]).toString().trim(), payload);
  await page.screenshot({ path: path.join(OUT_DIR, 'qr-dialog.png') });
  await page.click('#qr-close');
  assert.equal(await page.locator('#dlg-qr').isVisible(), false);
});

test('the token dialog lists the minted tokens', async () => {
  const s = await createShare({ key: 'tok-share' });
  await createShare({ key: 'tok-none' });
  const mint = await api('GET', `/qrcode/mint/tok-share?token_key=${s.token_key}&owner=alice`);
  assert.equal(mint.status, 200, mint.text);
  const tokens = (await api('GET', '/qrcode/shares/tok-share/tokens')).json;
  assert.equal(tokens.length, 1);
  await reload();

  await row('tok-none').locator('button', { hasText: 'Token' }).click();
  assert.equal(await page.locator('#tokens-title').textContent(), 'Token 列表 — tok-none');
  await page.locator('#tokens-body td', { hasText: '暂无 token' }).waitFor();
  await page.click('#tokens-close');

  await row('tok-share').locator('button', { hasText: 'Token' }).click();
  assert.equal(await page.locator('#tokens-title').textContent(), 'Token 列表 — tok-share');
  assert.deepEqual(await page.locator('#dlg-tokens thead th').allTextContents(), ['#', '操作者', 'token', '创建时间']);
  await page.locator('#tokens-body td.mono').waitFor();
  const got = await page.locator('#tokens-body tr td').allTextContents();
  assert.deepEqual(got, ['1', 'alice', tokens[0].token,
    tokens[0].created_at.replace('T', ' ').slice(0, 19)]);
  assert.match(got[3], /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  assert.match(got[2], /^[0-9a-f]{64}$/);
  await page.screenshot({ path: path.join(OUT_DIR, 'token-dialog.png') });
  await page.click('#tokens-close');
});

test('HTML in share data is shown as text', async () => {
  const remark = '<b id="injected">bold</b> & "quoted" <img src=x onerror="window.hacked=1">';
  const key = 'k<i id="ikey">x</i>&"';
  await createShare({ key, remark });
  await reload();
  const r = row(key);
  await r.waitFor();
  const c = await cells(key);
  assert.equal(c[1], key);
  assert.equal(c[8], remark);
  assert.equal(await page.locator('#injected, #ikey, #share-body img').count(), 0);
  assert.equal(await page.evaluate(() => window.hacked), undefined);

  // The key is escaped on its way into the API paths too.
  await r.locator('button', { hasText: 'Token' }).click();
  await page.locator('#tokens-body td', { hasText: '暂无 token' }).waitFor();
  await page.click('#tokens-close');
  await answerDialog(() => r.locator('button', { hasText: '删除' }).click(), true);
  await page.locator('#msg.msg-ok', { hasText: '删除成功' }).waitFor();
  assert.equal((await api('GET', '/qrcode/shares/' + encodeURIComponent(key))).status, 404);

  await createShare({ key: 'shown', remark });
  await reload();
  await page.screenshot({ path: path.join(OUT_DIR, 'console.png'), fullPage: true });
});

test('with a public address the QR payload carries the public mint URL', async () => {
  await stopZav();
  // The public server then listens on its fixed port 6511 (taken under the same lock as 6510).
  await startZav('127.0.0.1');
  const publicBase = 'http://127.0.0.1:6511';
  assert.equal((await api('GET', '/qrcode/config')).json.mint_base_url, publicBase);
  // The public server carries no console.
  for (const p of ['/', '/static/app.js']) {
    const r = await fetch(publicBase + p);
    assert.equal(r.status, 404, p);
    assert.equal(await r.text(), '404 page not found\n', p);
  }
  const s = await createShare({ key: 'public-qr' });
  await page.goto(ADMIN + '/');
  await row('public-qr').locator('button', { hasText: '二维码' }).click();
  const payload = JSON.stringify({ type: 9, content: `${publicBase}/qrcode/mint/public-qr?token_key=${s.token_key}` });
  await page.locator('#qr-payload', { hasText: publicBase }).waitFor();
  assert.equal((await page.locator('#qr-payload').textContent()).split('\n')[0], payload);
  await page.waitForFunction(() => document.getElementById('qr-img').complete);
  const shot = path.join(OUT_DIR, 'qr-public-image.png');
  await page.locator('#qr-img').screenshot({ path: shot });
  assert.equal(execFileSync('zbarimg', ['--raw', '-q', shot]).toString().trim(), payload);
  await page.click('#qr-close');
});

test('the page raised no script errors', () => {
  assert.deepEqual(pageErrors, []);
});
