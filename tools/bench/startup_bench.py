#!/usr/bin/env python3
"""Start-up benchmark of the shell next to its floor, under one X server.

Times from process start until the splash page is on screen (its amber logo
and its status text seen in the window's centre, read with XGetImage), then
reads the resident memory of the process and of its whole process tree. The
floor is a bare GTK window with one WebKitGTK view loading the same page from
a custom scheme (floor_scheme.cpp, built here). Each shell run gets a fresh
temporary installation. Hosts alternate run by run, in turns of
order; medians and ratios print.

usage: startup_bench.py [--runs N] [--build DIR]
Starts its own Xvfb and openbox unless --display is given.
"""
import argparse, ctypes, os, shutil, signal, statistics, subprocess, sys, tempfile, time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, '..', '..'))
SCREEN = (1600, 1000)
AMBER, GREY, BACKGROUND = (0xF2, 0xA9, 0x00), (0x9a, 0x9a, 0xa2), (0x17, 0x18, 0x1c)
RED = (0xe5, 0x61, 0x5a)


class XImage(ctypes.Structure):
    _fields_ = [(n, ctypes.c_int) for n in ('width', 'height', 'xoffset', 'format')] + \
               [('data', ctypes.c_void_p)] + \
               [(n, ctypes.c_int) for n in ('byte_order', 'bitmap_unit', 'bitmap_bit_order',
                                           'bitmap_pad', 'depth', 'bytes_per_line',
                                           'bits_per_pixel')]


class Screen:
    """A small region of the root window, read straight from the X server."""
    def __init__(self, display):
        self.x = ctypes.CDLL('libX11.so.6')
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        for _ in range(50):
            self.d = self.x.XOpenDisplay(display.encode())
            if self.d:
                break
            time.sleep(0.1)
        if not self.d:
            sys.exit(f'cannot open display {display}')
        self.root = self.x.XDefaultRootWindow(self.d)

    def region(self, x, y, w, h):
        img = self.x.XGetImage(self.d, self.root, x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            return []
        im = img.contents
        raw = ctypes.string_at(im.data, im.bytes_per_line * h)
        step = im.bits_per_pixel // 8
        px = [(raw[r * im.bytes_per_line + c * step + 2], raw[r * im.bytes_per_line + c * step + 1],
               raw[r * im.bytes_per_line + c * step]) for r in range(h) for c in range(w)]
        self.x.XFree(im.data)
        self.x.XFree(ctypes.cast(img, ctypes.c_void_p))
        return px

    def splash_shown(self):
        w, h = 360, 160
        px = self.region(SCREEN[0] // 2 - w // 2, SCREEN[1] // 2 - h // 2, w, h)
        near = lambda c, t: sum(1 for p in px if max(abs(p[i] - c[i]) for i in range(3)) <= t)
        status = max(near(GREY, 24), near(RED, 24))
        return near(AMBER, 24) >= 30 and status >= 30 and near(BACKGROUND, 4) > len(px) // 2


def tree_rss_kib(pid):
    """VmRSS of pid and of the sum over pid and all its descendants."""
    kids = {}
    for d in os.listdir('/proc'):
        if d.isdigit():
            try:
                with open(f'/proc/{d}/stat') as f:
                    kids.setdefault(int(f.read().rsplit(')', 1)[1].split()[1]), []).append(int(d))
            except OSError:
                pass
    own = total = 0
    todo = [pid]
    while todo:
        p = todo.pop()
        try:
            with open(f'/proc/{p}/status') as f:
                for line in f:
                    if line.startswith('VmRSS:'):
                        v = int(line.split()[1])
                        total += v
                        own = v if p == pid else own
        except OSError:
            pass
        todo += kids.get(p, [])
    return own, total


def shell_env(root):
    env = dict(os.environ)
    for name, sub in (('APPDATA', 'appdata'), ('XDG_DATA_HOME', 'xdg-data'), ('HOME', 'home'),
                      ('XDG_CONFIG_HOME', 'home/.config'), ('XDG_CACHE_HOME', 'home/.cache'),
                      ('TMPDIR', 'tmp'),
                      ('XDG_RUNTIME_DIR', 'xdg-runtime')):
        os.makedirs(os.path.join(root, sub), mode=0o700, exist_ok=True)
        env[name] = os.path.join(root, sub)
    env['PATH'] = os.path.join(SOURCE, 'tools', 'standins') + ':' + env.get('PATH', '')
    # A stored server role keeps the splash page on screen (a new computer
    # would move on to the role choice at once); without PROGRAMDATA the
    # backend start stops early and the page shows why, in red.
    env.pop('PROGRAMDATA', None)
    app_data = os.path.join(env['XDG_DATA_HOME'], 'com.tarvelo.app')
    os.makedirs(app_data, exist_ok=True)
    with open(os.path.join(app_data, 'modo.json'), 'w') as f:
        f.write('{"modo": "servidor"}')
    return env


def run_once(screen, argv, env, timeout=60):
    t0 = time.monotonic()
    p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         start_new_session=True)
    out = {}
    try:
        deadline = t0 + timeout
        while time.monotonic() < deadline and p.poll() is None:
            if screen.splash_shown():
                out['load_ms'] = (time.monotonic() - t0) * 1000
                time.sleep(0.5)
                out['rss'] = tree_rss_kib(p.pid)
                break
            time.sleep(0.005)
    finally:
        os.killpg(p.pid, signal.SIGTERM)
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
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
    env = dict(os.environ, DISPLAY=display)
    wm = subprocess.Popen(['openbox'], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    return display, [wm, xvfb]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--runs', type=int, default=7)
    ap.add_argument('--build', default=os.path.join(SOURCE, 'build'))
    ap.add_argument('--display')
    a = ap.parse_args()

    work = tempfile.mkdtemp(prefix='tarvelo-bench-')
    floor = os.path.join(work, 'floor_scheme')
    flags = subprocess.check_output(['pkg-config', '--cflags', '--libs', 'webkit2gtk-4.1']).split()
    subprocess.check_call(['g++', '-O2', '-std=c++20', os.path.join(HERE, 'floor_scheme.cpp'),
                           '-o', floor] + [f.decode() for f in flags])
    page = os.path.join(work, 'index.html')
    with open(os.path.join(SOURCE, 'pages', 'splash', 'index.html')) as f:
        open(page, 'w').write(f.read())
    shell = os.path.join(a.build, 'Tarvelo')

    display, started = (a.display, []) if a.display else start_x()
    os.environ['DISPLAY'] = display
    screen = Screen(display)
    # Both get a fresh set of data folders: empty caches cost both alike.
    hosts = [('floor', lambda i: ([floor, page], shell_env(os.path.join(work, f'floor{i}')))),
             ('Tarvelo', lambda i: ([shell], shell_env(os.path.join(work, f'run{i}'))))]
    res = {n: [] for n, _ in hosts}
    try:
        for i in range(a.runs + 1):  # the first round warms the caches
            # Every other round the other host goes first, so order costs both alike.
            for name, make in (hosts if i % 2 else hosts[::-1]):
                argv, env = make(i)
                r = run_once(screen, argv, env)
                if i:
                    res[name].append(r)
    finally:
        for p in started:
            p.terminate()
            p.wait()
        shutil.rmtree(work, ignore_errors=True)

    med = lambda xs: statistics.median(xs) if xs else float('nan')
    print(f'{"host":10} {"load ms":>9} {"own RSS MiB":>12} {"tree RSS MiB":>13}  runs={a.runs}')
    summary = {}
    for name, _ in hosts:
        rs = [r for r in res[name] if 'load_ms' in r]
        summary[name] = (med([r['load_ms'] for r in rs]), med([r['rss'][0] / 1024 for r in rs]),
                         med([r['rss'][1] / 1024 for r in rs]))
        load, own, tree = summary[name]
        missed = len(res[name]) - len(rs)
        print(f'{name:10} {load:9.0f} {own:12.1f} {tree:13.1f}' + (f'  ({missed} runs never showed the page)' if missed else ''))
    (fl, fo, ft), (sl, so, st) = summary['floor'], summary['Tarvelo']
    print(f'Tarvelo/floor: load {sl / fl:.2f}x  own RSS {so / fo:.2f}x  tree RSS {st / ft:.2f}x')


if __name__ == '__main__':
    main()
