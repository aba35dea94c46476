#!/usr/bin/env python3
"""Start-up benchmark of the shell next to its floor, under one X server.

The shell starts as on a shop's server computer whose service is running and
whose backend answers at once: a stored server role, the installer's database
settings, a compiled sc.exe stand-in that reports the service running, and a
point-of-sale page served here on 127.0.0.1:3000 from the first moment. The
floor (bench/bench_floor, built by CMake) is a bare GTK window with one
WebKitGTK view, maximised like the shell's, that loads the same page at the
same address directly.

The page is the same for both. It reports its load event, waits until the
process tree's memory has been read, then times sequential bridge round trips
(the shell: leer_config_impresora_local, answered from a stored impresora.json;
the floor: a script message handler that echoes) and print calls of several
sizes (the shell: imprimir_bytes_local with a compiled RawPrint.exe stand-in
that only exits; the floor: the same argument passed one way to a handler that
answers null). With --scroll it then fills itself with a long product list and
scrolls it, timing the frames.

Every run gets fresh data folders; the first round is a warm-up; hosts
alternate their order round by round; medians over the runs are printed side
by side with the ratios. Meant to be started by run.sh, which builds the
programs and gives the run a private network namespace.
"""
import argparse, fcntl, json, os, queue, shutil, signal, statistics, subprocess, sys, tempfile
import threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, '..', '..'))
SCREEN = (1920, 1080)
PORT = 3000
PORT_LOCK = '/tmp/tarvelo-tests-port-3000.lock'
IDENTIFIER = 'com.tarvelo.app'
SIZES = [1024, 100 * 1024, 1024 * 1024, 10 * 1024 * 1024]
RUN_LIMIT_S = 180
PRINT_LOG_LINE = 'Impresión local enviada'
GOALS = {'load': 1.05, 'tree': 5.0, 'rtt': 1.10}

PAGE = r"""<!doctype html><html><head><meta charset="utf-8"><title>Punto de venta</title>
<style>
body { margin: 0; background: #f4f4f6; color: #202124; font: 15px sans-serif; }
header { position: sticky; top: 0; background: #17181c; color: #fff; padding: 12px 20px; }
.row { display: flex; gap: 16px; align-items: center; margin: 6px 16px; padding: 10px 14px;
       background: #fff; border-bottom: 1px solid #ddd; }
.rich .row { background: linear-gradient(#fff, #f0f0f3); border-radius: 8px;
             box-shadow: 0 1px 3px rgba(0,0,0,.25); }
.row b { flex: 1; } .row .precio { color: #0a7d32; font-weight: bold; }
.row .chip { padding: 2px 8px; border-radius: 10px; background: #f2a900; color: #17181c; }
</style></head>
<body><header>Punto de venta</header><main id="lista"></main><script>
const plan = %PLAN%;
const shell = !!window.nativeBridge;
const post = (o) => fetch('/report', {method: 'POST', body: JSON.stringify({...o, token: plan.token})});
const roundTrip = shell ? () => window.nativeBridge.invoke('leer_config_impresora_local')
                        : (i) => window.webkit.messageHandlers.bench.postMessage({i});
const print = shell ? (a) => window.nativeBridge.invoke('imprimir_bytes_local', a)
                    : (a) => window.webkit.messageHandlers.sink.postMessage(a);
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1;
                         return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const frame = () => new Promise((done) => requestAnimationFrame(done));
async function scroll() {
  const list = document.getElementById('lista');
  let html = '';
  for (let i = 0; i < plan.rows; i++)
    html += '<div class="row"><span class="chip">' + (1000 + i) + '</span><b>Producto ' + i +
            ' de la lista</b><span>Stock ' + (i * 7 % 91) + '</span><span class="precio">$ ' +
            (i * 13 % 997) + ',00</span></div>';
  list.innerHTML = html;
  if (plan.rich) list.className = 'rich';
  for (let i = 0; i < 10; i++) await frame();
  const gaps = [];
  let last = await frame();
  for (let i = 0; i < plan.frames; i++) {
    window.scrollBy(0, 40);
    const now = await frame();
    gaps.push(now - last);
    last = now;
  }
  const slow = gaps.filter((g) => g > 25).length;
  return {median_ms: median(gaps), mean_ms: gaps.reduce((a, b) => a + b, 0) / gaps.length,
          slow_frames: slow};
}
window.addEventListener('load', async () => {
  await post({kind: 'loaded', t: Date.now(), shell});
  await fetch('/go?token=' + plan.token);
  try {
    for (let i = 0; i < 20; i++) await roundTrip(i);
    const t0 = performance.now();
    for (let i = 0; i < plan.calls; i++) await roundTrip(i);
    await post({kind: 'rtt', us: (performance.now() - t0) * 1000 / plan.calls});
    for (const size of plan.sizes) {
      const args = {impresora: 'Caja 1', datosHex: '1b40'.repeat(size / 2)};
      try {
        await print(args);
      } catch (e) {
        await post({kind: 'print', size, refused: String(e)});
        continue;
      }
      // The page's clock ticks in whole milliseconds: small sizes take more calls.
      const calls = Math.max(plan.prints, Math.min(20, Math.floor(2e6 / size)));
      const t = performance.now();
      for (let k = 0; k < calls; k++) await print(args);
      await post({kind: 'print', size, ms: (performance.now() - t) / calls});
    }
    if (plan.frames > 0) await post({kind: 'scroll', ...(await scroll())});
  } catch (e) {
    await post({kind: 'error', error: String(e)});
  }
  await post({kind: 'done'});
});
</script></body></html>"""


class Harness:
    """The page's server on 127.0.0.1:3000 and the reports of the current run."""

    def __init__(self, plan):
        self.plan = dict(plan)
        self.token = ''
        self.reports = queue.Queue()
        self.go = threading.Event()
        harness = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def reply(self, code, body=b'', kind='text/plain'):
                self.send_response(code)
                self.send_header('Content-Type', kind)
                self.send_header('Content-Length', str(len(body)))
                self.send_header('Cache-Control', 'no-store')
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                if self.path == '/':
                    plan = dict(harness.plan, token=harness.token)
                    page = PAGE.replace('%PLAN%', json.dumps(plan)).encode()
                    self.reply(200, page, 'text/html; charset=utf-8')
                elif self.path.startswith('/go'):
                    harness.go.wait(30)
                    self.reply(204)
                else:
                    self.reply(404)

            def do_POST(self):
                n = int(self.headers.get('Content-Length', 0))
                try:
                    report = json.loads(self.rfile.read(min(n, 1 << 20)) or b'{}')
                except ValueError:
                    report = {}
                if report.get('token') == harness.token:
                    harness.reports.put(report)
                self.reply(204)

        ThreadingHTTPServer.allow_reuse_address = True
        ThreadingHTTPServer.daemon_threads = True
        self.server = ThreadingHTTPServer(('127.0.0.1', PORT), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def new_run(self, token):
        self.token = token
        self.go.clear()
        while not self.reports.empty():
            self.reports.get()


def process_tree(pid):
    kids = {}
    for d in os.listdir('/proc'):
        if d.isdigit():
            try:
                with open(f'/proc/{d}/stat') as f:
                    kids.setdefault(int(f.read().rsplit(')', 1)[1].split()[1]), []).append(int(d))
            except (OSError, IndexError, ValueError):
                pass
    tree, todo = [], [pid]
    while todo and len(tree) < 1000:
        p = todo.pop()
        tree.append(p)
        todo += kids.get(p, [])
    return tree


def status_kib(pid, key):
    try:
        with open(f'/proc/{pid}/status') as f:
            for line in f:
                if line.startswith(key + ':'):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_rss_kib(pid):
    """VmRSS of pid, and summed over pid and all its descendants."""
    tree = process_tree(pid)
    return status_kib(pid, 'VmRSS'), sum(status_kib(p, 'VmRSS') for p in tree), tree


def fresh_env(root, base_env, extra):
    env = dict(base_env)
    for name, sub in (('APPDATA', 'appdata'), ('XDG_DATA_HOME', 'xdg-data'), ('HOME', 'home'),
                      ('XDG_CONFIG_HOME', 'home/.config'), ('XDG_CACHE_HOME', 'home/.cache'),
                      ('XDG_STATE_HOME', 'home/.local/state'), ('TMPDIR', 'tmp'),
                      ('PROGRAMDATA', 'programdata'), ('XDG_RUNTIME_DIR', 'xdg-runtime')):
        os.makedirs(os.path.join(root, sub), mode=0o700, exist_ok=True)
        env[name] = os.path.join(root, sub)
    env.update(extra)
    return env


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w') as f:
        f.write(text)


def shell_installation(root):
    """A server computer whose service runs: role, database settings, printer settings."""
    app_data = os.path.join(root, 'xdg-data', IDENTIFIER)
    write(os.path.join(app_data, 'modo.json'), '{\n  "modo": "servidor"\n}')
    write(os.path.join(app_data, 'impresora.json'),
          '{\n  "printer_name": "Caja 1",\n  "paper_size": "80mm",\n  "cut_paper": true,\n'
          '  "open_drawer": false\n}')
    write(os.path.join(root, 'programdata', 'Tarvelo', 'postgres.json'),
          '{"user": "tarvelo", "password": "clave", "database": "pos", "port": 5432}')


def run_once(harness, argv, env, token, log=None):
    harness.new_run(token)
    t0 = time.time() * 1000
    p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         start_new_session=True)
    out, tree = {'prints': {}}, [p.pid]
    deadline = time.monotonic() + RUN_LIMIT_S
    try:
        while time.monotonic() < deadline:
            try:
                r = harness.reports.get(timeout=1)
            except queue.Empty:
                if p.poll() is not None:
                    out['error'] = f'the host ended with {p.returncode}'
                    break
                continue
            kind = r.get('kind')
            if kind == 'loaded':
                out['load_ms'] = r['t'] - t0
                out['shell_page'] = r.get('shell')
                time.sleep(0.5)
                own, total, tree = tree_rss_kib(p.pid)
                out['own_kib'], out['tree_kib'] = own, total
                harness.go.set()
            elif kind == 'rtt':
                out['rtt_us'] = r['us']
            elif kind == 'print' and 'refused' in r:
                out.setdefault('refused', {})[r['size']] = r['refused']
            elif kind == 'print':
                out['prints'][r['size']] = r['ms']
            elif kind == 'scroll':
                out['scroll'] = r
            elif kind == 'error':
                out['error'] = r['error']
            elif kind == 'done':
                out['peak_own_kib'] = status_kib(p.pid, 'VmHWM')
                break
        else:
            out['error'] = 'no end within %d s' % RUN_LIMIT_S
    finally:
        tree = set(tree) | set(process_tree(p.pid))
        try:
            os.killpg(p.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
        for pid in tree - {p.pid}:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    if log and os.path.exists(log):
        with open(log, encoding='utf-8', errors='replace') as f:
            out['log'] = [line.split('] ', 1)[-1].rstrip('\n') for line in f]
    time.sleep(0.3)  # let the window go before the next host draws
    return out


def start_x():
    r, w = os.pipe()
    xvfb = subprocess.Popen(['Xvfb', '-displayfd', str(w), '-screen', '0',
                             f'{SCREEN[0]}x{SCREEN[1]}x24', '-nolisten', 'tcp'],
                            pass_fds=(w,), stderr=subprocess.DEVNULL)
    os.close(w)
    display = ':' + os.read(r, 16).decode().strip()
    os.close(r)
    wm = subprocess.Popen(['openbox'], env=dict(os.environ, DISPLAY=display),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    return display, [wm, xvfb]


def fixed_programdata_dir(build):
    try:
        with open(os.path.join(build, 'CMakeCache.txt')) as f:
            for line in f:
                if line.startswith('TARVELO_PROGRAMDATA_FIXED_DIR:'):
                    return line.split('=', 1)[1].strip()
    except OSError:
        pass
    return '/var/lib/tarvelo'


def med(xs):
    xs = [x for x in xs if x is not None]
    return statistics.median(xs) if xs else float('nan')


def size_text(n):
    return f'{n // (1024 * 1024)} MiB' if n >= 1024 * 1024 else f'{n // 1024} KiB'


def report(res, runs, a):
    f, s = res['floor'], res['shell']
    notes = []
    pick = lambda rs, key: med([r.get(key) for r in rs])
    rows = []
    fl, sl = pick(f, 'load_ms'), pick(s, 'load_ms')
    rows.append(('load ms (to the loaded page)', f'{fl:.0f}', f'{sl:.0f}', f'{sl / fl:.2f}x',
                 f'<= {GOALS["load"]:.2f}x'))
    ft, st = pick(f, 'tree_kib') / 1024, pick(s, 'tree_kib') / 1024
    rows.append(('process tree RSS MiB', f'{ft:.1f}', f'{st:.1f}', f'{st - ft:+.1f} MiB',
                 f'<= +{GOALS["tree"]:.0f} MiB'))
    fo, so = pick(f, 'own_kib') / 1024, pick(s, 'own_kib') / 1024
    rows.append(('  own process RSS MiB', f'{fo:.1f}', f'{so:.1f}', f'{so - fo:+.1f} MiB', ''))
    fr, sr = pick(f, 'rtt_us'), pick(s, 'rtt_us')
    rows.append(('bridge round trip us', f'{fr:.0f}', f'{sr:.0f}', f'{sr / fr:.2f}x',
                 f'<= {GOALS["rtt"]:.2f}x'))
    for size in a.sizes:
        fp = med([r['prints'].get(size) for r in f])
        sp = med([r['prints'].get(size) for r in s])
        refused = [r['refused'][size] for r in f + s if size in r.get('refused', {})]
        rows.append((f'print {size_text(size)} ms (hex {size_text(2 * size)})', f'{fp:.1f}',
                     f'{sp:.1f}', f'{sp / fp:.1f}x' if fp > 0 and sp == sp else 'refused'
                     if refused else '', ''))
        if refused:
            notes.append(f'print {size_text(size)}: {refused[0]}')
    fh, sh = pick(f, 'peak_own_kib') / 1024, pick(s, 'peak_own_kib') / 1024
    rows.append(('own peak RSS MiB (after prints)', f'{fh:.1f}', f'{sh:.1f}',
                 f'{sh - fh:+.1f} MiB', ''))
    if a.frames:
        for key, label in (('median_ms', 'scroll frame ms (median)'),
                           ('mean_ms', 'scroll frame ms (mean)'),
                           ('slow_frames', f'scroll frames > 25 ms (of {a.frames})')):
            fv = med([r.get('scroll', {}).get(key) for r in f])
            sv = med([r.get('scroll', {}).get(key) for r in s])
            rows.append((label, f'{fv:.1f}', f'{sv:.1f}', f'{sv / fv:.2f}x' if fv else '', ''))
    widths = [max(len(r[i]) for r in rows + [('', 'floor', 'shell', 'shell/floor', 'goal')])
              for i in range(5)]
    line = lambda r: '  '.join(c.ljust(widths[0]) if i == 0 else c.rjust(widths[i])
                               for i, c in enumerate(r))
    print(line(('', 'floor', 'shell', 'shell/floor', 'goal')))
    for r in rows:
        print(line(r))
    for note in notes:
        print(note)
    for name, rs in res.items():
        failed = [r.get('error') for r in rs if r.get('error') or 'load_ms' not in r]
        if failed:
            print(f'{name}: {len(failed)} of {len(rs)} runs failed: {failed[0]}')


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('--runs', type=int, default=7, help='measured runs per host (default 7)')
    ap.add_argument('--build', default=os.path.join(SOURCE, 'build'))
    ap.add_argument('--calls', type=int, default=500, help='round trips per run')
    ap.add_argument('--prints', type=int, default=3,
                    help='least print calls per size and run (small sizes take up to 20)')
    ap.add_argument('--sizes', type=lambda t: [int(x) for x in t.split(',')], default=SIZES,
                    help='print sizes in bytes, comma-separated')
    ap.add_argument('--scroll', type=int, default=0, metavar='FRAMES',
                    help='then scroll a long list for this many frames and time them')
    ap.add_argument('--rows', type=int, default=2000, help='rows of the scrolled list')
    ap.add_argument('--flat-rows', action='store_true',
                    help='rows without the rounded corners, gradient and shadow')
    ap.add_argument('--compositing', choices=('default', 'on', 'off'), default='default',
                    help='on: WEBKIT_FORCE_COMPOSITING_MODE=1, off: '
                    'WEBKIT_DISABLE_COMPOSITING_MODE=1, for both hosts')
    ap.add_argument('--shell-env', action='append', default=[], metavar='NAME=VALUE',
                    help='an extra environment variable for the shell only')
    ap.add_argument('--cpus', type=int, default=0, metavar='N',
                    help='run both hosts on the first N processors only (a small till)')
    ap.add_argument('--display', help='use this X server instead of starting Xvfb and openbox')
    a = ap.parse_args()
    a.runs = max(1, min(a.runs, 50))
    a.sizes = [s + s % 2 for s in a.sizes]
    a.frames = max(0, min(a.scroll, 5000))

    build = os.path.abspath(a.build)
    shell_program = os.path.join(build, 'Tarvelo')
    floor_program = os.path.join(build, 'bench', 'bench_floor')
    standin = os.path.join(build, 'bench', 'bench_standin')
    for p in (shell_program, floor_program, standin):
        if not os.access(p, os.X_OK):
            sys.exit(f'missing {p}: build the target startup_bench_programs (run.sh does)')
    fixed = fixed_programdata_dir(build)
    if os.path.lexists(fixed):
        sys.exit(f'{fixed} exists: the shell would write its service file there')

    # In a private network namespace (run.sh) port 3000 is this run's alone;
    # otherwise it is shared with the tests and taken under their lock.
    lock = None
    if os.environ.get('TARVELO_BENCH_PRIVATE_NET') != '1':
        lock = open(PORT_LOCK, 'a')
        print('waiting for the port-3000 lock ...', file=sys.stderr)
        fcntl.flock(lock, fcntl.LOCK_EX)

    work = tempfile.mkdtemp(prefix='tarvelo-bench-')
    started = []
    try:
        install = os.path.join(work, 'install')
        tools = os.path.join(install, 'app', 'backend', 'tools')
        os.makedirs(tools)
        shutil.copy2(shell_program, os.path.join(install, 'Tarvelo'))
        shutil.copy2(standin, os.path.join(tools, 'RawPrint.exe'))
        standins = os.path.join(work, 'standins')
        os.makedirs(standins)
        for name in ('sc.exe', 'icacls.exe'):
            shutil.copy2(standin, os.path.join(standins, name))

        harness = Harness({'calls': a.calls, 'sizes': a.sizes, 'prints': a.prints,
                           'frames': a.frames, 'rows': a.rows, 'rich': not a.flat_rows})
        display, started = (a.display, []) if a.display else start_x()
        base = dict(os.environ, DISPLAY=display)
        for name in ('WEBKIT_DISABLE_COMPOSITING_MODE', 'WEBKIT_FORCE_COMPOSITING_MODE'):
            base.pop(name, None)
        if a.compositing == 'off':
            base['WEBKIT_DISABLE_COMPOSITING_MODE'] = '1'
        if a.compositing == 'on':
            base['WEBKIT_FORCE_COMPOSITING_MODE'] = '1'
        path = standins + ':' + base.get('PATH', '/usr/bin:/bin')
        shell_extra = dict(kv.split('=', 1) for kv in a.shell_env)

        def floor(i):
            root = os.path.join(work, f'floor{i}')
            return [floor_program, f'http://localhost:{PORT}/'], fresh_env(root, base, {}), None

        def shell(i):
            root = os.path.join(work, f'shell{i}')
            env = fresh_env(root, base, dict(shell_extra, PATH=path))
            shell_installation(root)
            log = os.path.join(root, 'appdata', IDENTIFIER, 'startup.log')
            return [os.path.join(install, 'Tarvelo')], env, log

        hosts = [('floor', floor), ('shell', shell)]
        res = {name: [] for name, _ in hosts}
        print(f'load average before: {os.getloadavg()[0]:.2f}; runs {a.runs} (+1 warm-up); '
              f'compositing {a.compositing}', file=sys.stderr)
        for i in range(a.runs + 1):
            for name, make in (hosts if i % 2 else hosts[::-1]):
                argv, env, log = make(i)
                if a.cpus > 0:
                    argv = ['taskset', '-c', f'0-{a.cpus - 1}'] + argv
                r = run_once(harness, argv, env, f'{name}-{i}-{time.time_ns()}', log)
                if r.get('shell_page') is not (name == 'shell'):
                    r.setdefault('error', 'the page found the wrong bridge')
                if i:
                    res[name].append(r)
                print(f'  round {i} {name}: load {r.get("load_ms", float("nan")):.0f} ms'
                      + (f'  ({r["error"]})' if r.get('error') else ''), file=sys.stderr)
        print(f'load average after: {os.getloadavg()[0]:.2f}', file=sys.stderr)
        harness.server.shutdown()
    finally:
        for p in started:
            p.terminate()
            p.wait()
        shutil.rmtree(work, ignore_errors=True)

    print(f'Tarvelo start-up next to the floor: medians of {a.runs} runs, '
          f'compositing {a.compositing}' + (f', on {a.cpus} processors' if a.cpus > 0 else '')
          + (', flat rows' if a.frames and a.flat_rows else ''))
    report(res, a.runs, a)
    logs = [r['log'] for r in res['shell'] if r.get('log')]
    if logs:
        printed = [line for line in logs[-1] if line.startswith(PRINT_LOG_LINE)]
        print(f'shell start-up log (last run, without its {len(printed)} print lines):')
        for line in logs[-1]:
            if not line.startswith(PRINT_LOG_LINE):
                print('  ' + line)


if __name__ == '__main__':
    main()
