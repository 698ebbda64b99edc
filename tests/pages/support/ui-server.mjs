// Stand-in asset server used until the shell's compiled asset map can be served by a test
// program: serves the ui/ folder on 127.0.0.1 with each page's Content-Security-Policy, the
// inline scripts of a page allowed by the SHA-256 hashes of their bytes as read from disk
// (computed once, at start, like the build does). Prints its base URL, then serves until killed.
//
//   node ui-server.mjs UI_DIR

import { createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const uiDir = path.resolve(process.argv[2]);
const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.png': 'image/png', '.ttf': 'font/ttf',
  '.txt': 'text/plain; charset=utf-8',
};

function inlineScriptHashes(html) {
  const hashes = [];
  for (const m of html.matchAll(/<script>([\s\S]*?)<\/script>/g)) {
    hashes.push(`'sha256-${createHash('sha256').update(m[1], 'utf8').digest('base64')}'`);
  }
  return hashes;
}

function csp(hashes) {
  return [
    "default-src 'self'",
    ['script-src', "'self'", ...hashes].join(' '),
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' orlo-asset: data:",
    'connect-src orlo-ipc: http://ipc.localhost',
    "media-src 'self' orlo-asset:",
  ].join('; ');
}

const assets = new Map();
for (const entry of fs.readdirSync(uiDir, { recursive: true, withFileTypes: true })) {
  if (!entry.isFile()) continue;
  const full = path.join(entry.parentPath ?? entry.path, entry.name);
  const rel = path.relative(uiDir, full).split(path.sep).join('/');
  const body = fs.readFileSync(full);
  const headers = { 'Content-Type': TYPES[path.extname(rel)] || 'application/octet-stream' };
  if (rel.endsWith('.html')) headers['Content-Security-Policy'] = csp(inlineScriptHashes(body.toString('utf8')));
  assets.set(rel, { body, headers });
}

const server = http.createServer((req, res) => {
  const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
  const asset = assets.get(rel);
  if (!asset) {
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found');
    return;
  }
  res.writeHead(200, asset.headers);
  res.end(asset.body);
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`http://127.0.0.1:${server.address().port}/\n`);
});
process.on('SIGTERM', () => server.close(() => process.exit(0)));
