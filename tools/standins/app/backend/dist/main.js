// Stand-in backend: a small point-of-sale page on 127.0.0.1:$PORT (3000).
//
// Records, in $TARVELO_STANDIN_LOG (when set):
//   backend.jsonl  one line per start: {start, pid, argv, cwd, env}
//   loads.jsonl    one line per page load in a browser: {start, href}
// Steered by $TARVELO_STANDIN_LOG/backend.json (read at every start; all optional):
//   {"delay_ms": 0,        wait this long before listening
//    "exit75_starts": 0,   the first N starts end with 75 before they listen
//    "exit_code": null,    end at once with this code instead of listening
//    "chatter_ms": 0}      write a line to standard output this often
// or by the variable TARVELO_STANDIN_BACKEND_DELAY_MS (the file wins).
// While it runs: GET /__exit75 answers, then ends the process with code 75;
// GET /__exit?code=N likewise with N.
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');

const dir = process.env.TARVELO_STANDIN_LOG || '';

function readConfig() {
  try {
    return JSON.parse(fs.readFileSync(path.join(dir, 'backend.json'), 'utf8'));
  } catch {
    return {};
  }
}

function append(file, record) {
  if (dir) fs.appendFileSync(path.join(dir, file), JSON.stringify(record) + '\n');
}

// How many starts came before this one, kept in a counter file.
function countStart() {
  if (!dir) return 1;
  const file = path.join(dir, 'backend.starts');
  let n = 0;
  try {
    n = parseInt(fs.readFileSync(file, 'utf8'), 10) || 0;
  } catch {}
  fs.writeFileSync(file, String(n + 1));
  return n + 1;
}

const config = readConfig();
const start = countStart();
append('backend.jsonl', {
  start,
  pid: process.pid,
  argv: process.argv.slice(1),
  cwd: process.cwd(),
  env: process.env,
});
process.stdout.write('backend: inicio ' + start + ' (pid ' + process.pid + ')\n');
process.stderr.write('backend: registro de errores del inicio ' + start + '\n');

if (config.exit_code !== undefined && config.exit_code !== null) process.exit(config.exit_code);
if (start <= (config.exit75_starts || 0)) {
  process.stderr.write('backend: pide reinicio antes de escuchar\n');
  process.exit(75);
}

const page = `<!doctype html>
<html lang="es">
<head>
<meta charset="utf-8">
<title>Tarvelo Punto de venta</title>
<style>
  body { margin: 0; font-family: sans-serif; background: #101418; color: #e8eef2; }
  header { padding: 24px 32px; background: #0b3d2e; }
  h1 { margin: 0; font-size: 32px; }
  main { padding: 24px 32px; }
  .total { font-size: 48px; color: #7fe0a8; }
</style>
</head>
<body>
<header><h1 id="titulo">Tarvelo Punto de venta</h1></header>
<main>
  <p id="inicio" data-start="${start}">Inicio del backend número ${start}</p>
  <p>Venta actual</p>
  <p class="total">$ 0,00</p>
</main>
<script src="/public/pos-tools.js"></script>
<script>
  fetch('/__loaded?href=' + encodeURIComponent(location.href)).catch(() => {});
</script>
</body>
</html>
`;

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.pathname === '/') {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end(page);
  } else if (url.pathname === '/__loaded') {
    append('loads.jsonl', { start, href: url.searchParams.get('href') });
    res.writeHead(204);
    res.end();
  } else if (url.pathname === '/__exit75' || url.pathname === '/__exit') {
    const code = url.pathname === '/__exit75' ? 75 : parseInt(url.searchParams.get('code'), 10) || 0;
    process.stdout.write('backend: termina con ' + code + '\n');
    res.writeHead(200, { 'Content-Type': 'text/plain' });
    res.end('adios\n', () => process.exit(code));
  } else if (url.pathname.startsWith('/public/')) {
    const file = path.join(__dirname, 'public', path.basename(url.pathname));
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404);
        res.end();
        return;
      }
      res.writeHead(200, { 'Content-Type': 'text/javascript; charset=utf-8' });
      res.end(data);
    });
  } else {
    res.writeHead(404);
    res.end();
  }
});

if (config.chatter_ms) {
  let n = 0;
  setInterval(() => process.stdout.write('backend: sigo vivo ' + start + '.' + ++n + '\n'), config.chatter_ms);
}

const delay = config.delay_ms ?? (parseInt(process.env.TARVELO_STANDIN_BACKEND_DELAY_MS, 10) || 0);
setTimeout(() => {
  server.listen(parseInt(process.env.PORT, 10) || 3000, '127.0.0.1', () => {
    process.stdout.write('backend: escuchando en 127.0.0.1:' + server.address().port + '\n');
  });
}, delay);
