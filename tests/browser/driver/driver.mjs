// Drives one headless Debian Chromium for the join page tests: JSON commands on
// standard input, one a line ({"id": n, "cmd": ..., ...}); each is answered on standard
// output by {"event": "reply", "id": n, "ok": true|false, ...}. What the pages print on
// their consoles and their errors go to standard error. One browser serves every page;
// each page has a context of its own (its own storage: a pupil of its own).
import {createInterface} from 'node:readline';
import {mkdirSync} from 'node:fs';
import {join} from 'node:path';
import {chromium} from 'playwright-core';

const executablePath = process.env.QJ_CHROMIUM || '/usr/bin/chromium';
// The machine has no network beyond loopback: everything that would phone out stays off.
const args = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage',
  '--autoplay-policy=no-user-gesture-required', '--use-fake-ui-for-media-stream',
];
// More flags for one run (space-separated), to try what a change of them costs or saves.
if (process.env.QJ_CHROMIUM_EXTRA_ARGS) args.push(...process.env.QJ_CHROMIUM_EXTRA_ARGS.split(/\s+/).filter(Boolean));

const browser = await chromium.launch({executablePath, headless: true, args, timeout: 60000});
const pages = new Map();

function emit(event) {
  process.stdout.write(JSON.stringify(event) + '\n');
}

async function open(command) {
  const options = {
    viewport: command.viewport || {width: 1280, height: 720},
    isMobile: Boolean(command.mobile),
    hasTouch: Boolean(command.touch),
    deviceScaleFactor: command.scale || 1,
    acceptDownloads: true,
    locale: 'zh-CN',
  };
  if (command.userAgent) options.userAgent = command.userAgent;
  const context = await browser.newContext(options);
  if (command.initScript) await context.addInitScript(command.initScript);
  const page = await context.newPage();
  page.on('console', (message) => process.stderr.write(`[${command.page}] ${message.text()}\n`));
  page.on('pageerror', (error) => process.stderr.write(`[${command.page}] page error: ${error.message}\n`));
  pages.set(command.page, {context, page});
  const response = await page.goto(command.url, {waitUntil: 'load', timeout: 30000});
  return {status: response ? response.status() : 0};
}

function pageOf(command) {
  const entry = pages.get(command.page);
  if (!entry) throw new Error('no page ' + command.page);
  return entry.page;
}

async function run(command) {
  switch (command.cmd) {
    case 'open':
      return open(command);
    case 'fill':
      await pageOf(command).fill(command.selector, command.text, {timeout: 10000});
      return {};
    case 'click': {
      const page = pageOf(command);
      if (command.tap) await page.tap(command.selector, {timeout: 10000});
      else await page.click(command.selector, {timeout: 10000});
      return {};
    }
    case 'eval': {
      // The expression is the test's own, evaluated in the page.
      const value = await pageOf(command).evaluate(command.expression);
      return {value: value === undefined ? null : value};
    }
    case 'text':
      return {value: await pageOf(command).locator(command.selector).first().innerText({timeout: 10000})};
    case 'visible':
      return {value: await pageOf(command).locator(command.selector).first().isVisible()};
    case 'resize':
      await pageOf(command).setViewportSize(command.viewport);
      return {};
    case 'screenshot':
      await pageOf(command).screenshot({path: command.path});
      return {};
    case 'download': {
      const page = pageOf(command);
      const [download] = await Promise.all([
        page.waitForEvent('download', {timeout: command.timeoutMs || 30000}),
        page.click(command.selector, {timeout: 10000}),
      ]);
      mkdirSync(command.folder, {recursive: true});
      const name = download.suggestedFilename();
      const path = join(command.folder, 'saved-' + Date.now());
      await download.saveAs(path);
      return {name, path, failure: await download.failure()};
    }
    case 'close': {
      const entry = pages.get(command.page);
      if (entry) await entry.context.close();
      pages.delete(command.page);
      return {};
    }
    case 'quit':
      await browser.close();
      emit({event: 'reply', id: command.id, ok: true});
      process.exit(0);
      return {};
    default:
      throw new Error('unknown command ' + command.cmd);
  }
}

const input = createInterface({input: process.stdin});
input.on('line', (line) => {
  let command;
  try {
    command = JSON.parse(line);
  } catch (error) {
    emit({event: 'reply', id: -1, ok: false, error: 'not JSON'});
    return;
  }
  // Commands run side by side: a test may wait on one page while another works.
  run(command)
      .then((result) => emit({event: 'reply', id: command.id, ok: true, ...result}))
      .catch((error) => emit({event: 'reply', id: command.id, ok: false, error: String(error && error.message)}));
});
input.on('close', async () => {
  await browser.close().catch(() => {});
  process.exit(0);
});
emit({event: 'ready', version: browser.version()});
