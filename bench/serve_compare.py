#!/usr/bin/python3
"""`tilechart serve` beside MapServer (WMS through our GDAL driver, FastCGI
behind nginx) and nginx serving the same tiles as static files, all on
loopback, one chart, driven by wrk (bench/tile_load.lua). Ratios are within
this one run. Cases:

  cold   every tile of the pyramid once, in one shuffled order, 32
         connections, on a server just started
  warm   random tiles over the whole pyramid, 32 connections
  hot    256 tiles answered before, in turn, 32 connections
  slow   1000 connections sending a request head a byte at a time, and one
         well-behaved client asking for random tiles (tilechart only: its
         p99 is the figure)
  memory tilechart's resident set at each --cache-mb of MEMORY_BUDGETS: with
         its chart open and nothing made, and at its peak over a cold pass
         and 5 s of warm load (with the cold pass's rate beside it)

Prints a markdown table and the goals met; exits 0 (the figures are the
result, not a check).

  serve_compare.py --cli BIN --plugins DIR --chart CHART --work DIR
                   [--seconds 10] [--reference-cli OLD_BIN]
"""
import argparse
import json
import os
import random
import resource
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.request
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
LUA = os.path.join(HERE, 'tile_load.lua')
CONNECTIONS = 32
WRK_THREADS = 4
SLOW_CONNECTIONS = 1000
MEMORY_BUDGETS = (32, 128)


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def wait_for_port(port, seconds=30):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            socket.create_connection(('127.0.0.1', port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError('nothing listens on port %d' % port)


def wrk(port, paths, mode, seconds, connections=CONNECTIONS, threads=WRK_THREADS):
    """Runs wrk; gives its JSON line as a dict (req/s added)."""
    threads = min(threads, connections)
    command = ['wrk', '-t', str(threads), '-c', str(connections), '-d', '%ds' % seconds,
               '--timeout', '10s', '-s', LUA, 'http://127.0.0.1:%d' % port, '--', paths, mode,
               str(threads)]
    done = subprocess.run(command, capture_output=True, text=True, check=True)
    line = [l for l in done.stdout.splitlines() if l.startswith('{')][-1]
    result = json.loads(line)
    result['rate'] = result['requests'] / result['seconds'] if result['seconds'] else 0.0
    return result


def _once_client(port, paths, next_index, results):
    """One kept-alive client process: takes the next path in turn until none
    is left; puts its latencies and error counts on `results`."""
    import http.client
    connection = http.client.HTTPConnection('127.0.0.1', port, timeout=60)
    mine, errors, non200 = [], 0, 0
    while True:
        with next_index.get_lock():
            index = next_index.value
            next_index.value += 1
        if index >= len(paths):
            break
        start = time.perf_counter()
        try:
            connection.request('GET', paths[index])
            response = connection.getresponse()
            response.read()
            if response.status != 200:
                non200 += 1
        except (OSError, http.client.HTTPException):
            errors += 1
            connection.close()
            connection = http.client.HTTPConnection('127.0.0.1', port, timeout=60)
            continue
        mine.append(time.perf_counter() - start)
    connection.close()
    results.put((mine, errors, non200))


def every_path_once(port, paths, connections=CONNECTIONS):
    """Every path once, `connections` kept-alive clients taking the next
    path in turn (wrk cannot stop after a count): as wrk's dict. Each client
    is a process of its own: threads of one Python process share one
    interpreter lock and top out near the rate of a fast server (nginx
    serving files), which would make every fast server look alike."""
    import multiprocessing
    context = multiprocessing.get_context('fork')
    next_index = context.Value('l', 0)
    results = context.Queue()
    clients = [context.Process(target=_once_client, args=(port, paths, next_index, results))
               for _ in range(connections)]
    started = time.perf_counter()
    for c in clients:
        c.start()
    latencies, errors = [], [0, 0]
    for _ in clients:
        mine, failed, non200 = results.get()
        latencies.extend(mine)
        errors[0] += failed
        errors[1] += non200
    elapsed = time.perf_counter() - started
    for c in clients:
        c.join()
    latencies.sort()

    def at(fraction):
        return latencies[min(len(latencies) - 1, int(fraction * len(latencies)))] * 1000

    return {'requests': len(latencies), 'seconds': elapsed, 'errors': errors[0],
            'non200': errors[1], 'p50': at(0.5), 'p90': at(0.9), 'p99': at(0.99),
            'max': latencies[-1] * 1000, 'rate': len(latencies) / elapsed}


def write_paths(path, paths):
    with open(path, 'w') as out:
        out.write('\n'.join(paths) + '\n')
    return path


class Process:
    def __init__(self, command, env=None, stdout=subprocess.DEVNULL):
        self.process = subprocess.Popen(command, env=env, stdout=stdout, stderr=subprocess.PIPE,
                                        text=True)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def start_tilechart(cli, chart, extra=()):
    port = free_port()
    server = Process([cli, 'serve', chart, '--port', str(port)] + list(extra),
                     stdout=subprocess.PIPE)
    line = server.process.stdout.readline()
    if 'Serving' not in line:
        raise RuntimeError('tilechart serve did not start: %r' % line)
    return server, port


def pyramid(width, height, max_zoom):
    """Every (z, x, y) of the view's pyramid."""
    tiles = []
    for zoom in range(max_zoom + 1):
        span = 256 << (max_zoom - zoom)
        tiles += [(zoom, x, y) for x in range(-(-width // span)) for y in range(-(-height // span))]
    return tiles


class SlowClients:
    """SLOW_CONNECTIONS connections each sending a request head a byte at a
    time, one byte a second each; any the server closes are opened again."""

    def __init__(self, port, count):
        self.port = port
        self.sockets = []
        self.stopping = threading.Event()
        for _ in range(count):
            self.sockets.append(self._open())
        self.thread = threading.Thread(target=self._drip)
        self.thread.start()

    def _open(self):
        s = socket.create_connection(('127.0.0.1', self.port))
        s.setblocking(False)
        try:
            s.send(b'GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ')
        except OSError:
            pass
        return s

    def _drip(self):
        while not self.stopping.wait(1.0):
            for i, s in enumerate(self.sockets):
                try:
                    s.send(b'x')
                except OSError:
                    s.close()
                    try:
                        self.sockets[i] = self._open()
                    except OSError:
                        pass

    def close(self):
        self.stopping.set()
        self.thread.join()
        for s in self.sockets:
            s.close()


def resident_mib(pid, field):
    """VmRSS (now) or VmHWM (the peak) of a process, in MiB."""
    with open('/proc/%d/status' % pid) as status:
        for line in status:
            if line.startswith(field + ':'):
                return int(line.split()[1]) / 1024
    raise RuntimeError('no %s for process %d' % (field, pid))


def memory_case(cli, chart, budget, paths, paths_file):
    """tilechart at --cache-mb `budget`: resident set with its chart open and
    nothing made, its peak over a cold pass and 5 s of warm load, the cold
    pass's rate and what the cache counted at its most."""
    server, port = start_tilechart(cli, chart, ['--cache-mb', str(budget)])
    try:
        pid = server.process.pid
        idle = resident_mib(pid, 'VmRSS')
        cold = every_path_once(port, paths)
        wrk(port, paths_file, 'random', 5)
        peak = resident_mib(pid, 'VmHWM')
        status = json.load(urllib.request.urlopen('http://127.0.0.1:%d/api/status' % port))
    finally:
        server.stop()
    return {'budget': budget, 'idle': idle, 'peak': peak, 'cold': cold['rate'],
            'counted': status['cache']['peakBytes'] / 2**20,
            'builds': status['cache']['mostBuilds']}


def mapfile(path, chart, width, height, transform):
    west, dx, _, north, _, dy = transform
    east, south = west + dx * width, north + dy * height
    with open(path, 'w') as out:
        out.write('''MAP
  NAME "bench"
  EXTENT %r %r %r %r
  SIZE 256 256
  PROJECTION "init=epsg:4326" END
  OUTPUTFORMAT
    NAME "png"
    DRIVER AGG/PNG
    MIMETYPE "image/png"
    IMAGEMODE RGBA
    EXTENSION "png"
    TRANSPARENT ON
  END
  WEB
    METADATA
      "wms_title" "bench"
      "wms_srs" "EPSG:4326"
      "wms_enable_request" "*"
    END
  END
  LAYER
    NAME "chart"
    TYPE RASTER
    STATUS ON
    DATA "%s"
    PROJECTION "init=epsg:4326" END
    METADATA "wms_title" "chart" END
  END
END
''' % (west, south, east, north, chart))


def wms_path(tile, max_zoom, transform):
    zoom, x, y = tile
    west, dx, _, north, _, dy = transform
    span = 256 << (max_zoom - zoom)
    x0, x1 = west + dx * x * span, west + dx * (x + 1) * span
    y0, y1 = north + dy * (y + 1) * span, north + dy * y * span
    return ('/wms?SERVICE=WMS&VERSION=1.1.1&REQUEST=GetMap&LAYERS=chart&STYLES=&SRS=EPSG:4326'
            '&BBOX=%.10f,%.10f,%.10f,%.10f&WIDTH=256&HEIGHT=256&FORMAT=image/png'
            '&TRANSPARENT=TRUE' % (x0, y0, x1, y1))


def nginx_conf(work, port, static, socket_path):
    user = 'user root root;\n' if os.geteuid() == 0 else ''
    conf = os.path.join(work, 'nginx.conf')
    with open(conf, 'w') as out:
        out.write('''%sworker_processes auto;
daemon off;
pid %s/nginx.pid;
error_log %s/nginx-error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 1000000;
  client_body_temp_path %s/tmp-body;
  fastcgi_temp_path %s/tmp-fastcgi;
  proxy_temp_path %s/tmp-proxy;
  uwsgi_temp_path %s/tmp-uwsgi;
  scgi_temp_path %s/tmp-scgi;
  types { image/png png; }
  server {
    listen 127.0.0.1:%d;
    location /tiles/ { root %s; }
    location /wms {
      include /etc/nginx/fastcgi_params;
      fastcgi_pass unix:%s;
      fastcgi_keep_conn on;
    }
  }
}
''' % (user, work, work, work, work, work, work, work, port, static, socket_path))
    return conf


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--cli', required=True)
    parser.add_argument('--plugins', required=True)
    parser.add_argument('--chart', required=True)
    parser.add_argument('--work', required=True)
    parser.add_argument('--seconds', type=int, default=10)
    parser.add_argument('--rounds', type=int, default=3)
    parser.add_argument('--reference-cli')
    args = parser.parse_args()
    # The slow clients need a descriptor each, past Debian's default 1024.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    chart = os.path.abspath(args.chart)
    seconds = args.seconds

    info = json.loads(subprocess.run(
        ['gdalinfo', '-json', chart], capture_output=True, text=True, check=True,
        env=dict(os.environ, GDAL_DRIVER_PATH=args.plugins)).stdout)
    width, height = info['size']
    transform = info['geoTransform']

    # The view's tile paths, from a server of ours, and the same tiles as
    # files for nginx.
    static = os.path.join(work, 'static')
    server, port = start_tilechart(args.cli, chart)
    try:
        catalogue = json.load(urllib.request.urlopen('http://127.0.0.1:%d/api/charts' % port))
        summary = catalogue['charts'][0]
        max_zoom = summary['view']['maxZoom']
        tiles = pyramid(width, height, max_zoom)
        random.Random(1).shuffle(tiles)
        base = '/api/charts/%s/tiles/tile' % summary['id']

        def fetch(tile):
            z, x, y = tile
            body = urllib.request.urlopen('http://127.0.0.1:%d%s/%d/%d/%d.png' %
                                          (port, base, z, x, y)).read()
            folder = os.path.join(static, 'tiles', str(z), str(x))
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, '%d.png' % y), 'wb') as out:
                out.write(body)
        with ThreadPoolExecutor(8) as pool:
            list(pool.map(fetch, tiles))
    finally:
        server.stop()

    # MapServer under spawn-fcgi, nginx in front of it and of the files.
    for name in ('tmp-body', 'tmp-fastcgi', 'tmp-proxy', 'tmp-uwsgi', 'tmp-scgi'):
        os.makedirs(os.path.join(work, name))
    mapfile_path = os.path.join(work, 'bench.map')
    mapfile(mapfile_path, chart, width, height, transform)
    socket_path = os.path.join(work, 'mapserv.sock')
    pidfile = os.path.join(work, 'mapserv.pid')
    # MapServer 8 reads its settings from a configuration file of its own.
    config = os.path.join(work, 'mapserver.conf')
    with open(config, 'w') as out:
        out.write('CONFIG\n  ENV\n    MS_MAPFILE "%s"\n    GDAL_DRIVER_PATH "%s"\n  END\nEND\n' %
                  (mapfile_path, os.path.abspath(args.plugins)))
    env = dict(os.environ, MAPSERVER_CONFIG_FILE=config, GDAL_DRIVER_PATH=args.plugins)
    processes = str(os.cpu_count() or 4)
    subprocess.run(['spawn-fcgi', '-s', socket_path, '-F', processes, '-P', pidfile, '-M', '0666',
                    '--', '/usr/bin/mapserv'], env=env, check=True, capture_output=True)
    nginx_port = free_port()
    nginx = Process(['nginx', '-c', nginx_conf(work, nginx_port, static, socket_path), '-p', work])

    servers = {'tilechart': args.cli}
    if args.reference_cli:
        servers['tilechart before'] = args.reference_cli
    paths = {name: ['%s/%d/%d/%d.png' % (base, z, x, y) for z, x, y in tiles] for name in servers}
    paths['nginx static'] = ['/tiles/%d/%d/%d.png' % tile for tile in tiles]
    paths['MapServer'] = [wms_path(tile, max_zoom, transform) for tile in tiles]
    files = {}
    for name, list_ in paths.items():
        stem = os.path.join(work, name.replace(' ', '-'))
        files[name] = (write_paths(stem + '-paths', list_), write_paths(stem + '-hot', list_[:256]))
    # Each round starts our servers afresh (cold is their first answers) and
    # runs every case on every server one after the other, so that what
    # else the machine does weighs on all of them alike; the figures are
    # the medians of the rounds.
    rounds = []
    try:
        wait_for_port(nginx_port)
        probe = urllib.request.urlopen('http://127.0.0.1:%d%s' %
                                       (nginx_port, paths['MapServer'][0])).read()
        if probe[:8] != b'\x89PNG\r\n\x1a\n':
            raise RuntimeError('MapServer did not answer with a PNG: %r' % probe[:300])
        for _ in range(args.rounds):
            started = {name: start_tilechart(cli, chart) for name, cli in servers.items()}
            ports = {name: port for name, (_, port) in started.items()}
            ports['nginx static'] = ports['MapServer'] = nginx_port
            row = {name: {} for name in ports}
            try:
                for name in ports:
                    row[name]['cold'] = every_path_once(ports[name], paths[name])
                for case, mode in (('warm', 'random'), ('hot', 'cycle')):
                    for name in ports:
                        all_paths, hot_paths = files[name]
                        chosen = all_paths if case == 'warm' else hot_paths
                        if case == 'hot':
                            wrk(ports[name], chosen, mode, 1)
                        row[name][case] = wrk(ports[name], chosen, mode, seconds)
                for name in servers:
                    slow = SlowClients(ports[name], SLOW_CONNECTIONS)
                    try:
                        time.sleep(1)
                        row[name]['slow'] = wrk(ports[name], files[name][0], 'random', seconds,
                                                connections=1, threads=1)
                    finally:
                        slow.close()
            finally:
                for server, _ in started.values():
                    server.stop()
            rounds.append(row)
        memory = [memory_case(args.cli, chart, budget, paths['tilechart'], files['tilechart'][0])
                  for budget in MEMORY_BUDGETS]
    finally:
        nginx.stop()
        # mapserv's FastCGI loop takes no notice of SIGTERM.
        with open(pidfile) as pids:
            for pid in pids.read().split():
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except (ProcessLookupError, ValueError):
                    pass

    def median(name, case):
        runs = sorted((r[name][case] for r in rounds), key=lambda run: run['rate'])
        return runs[len(runs) // 2]

    results = {name: {case: median(name, case) for case in rounds[0][name]}
               for name in rounds[0]}
    print('### tilechart serve beside MapServer and nginx (%d x %d chart, %d tiles, %d s a '
          'case, median of %d rounds)' % (width, height, len(tiles), seconds, args.rounds))
    print()
    print('| server | cold req/s (p99 ms) | warm req/s (p99 ms) | hot req/s (p99 ms) | '
          'slow: 1 client beside %d slow, p99 ms |' % SLOW_CONNECTIONS)
    print('|---|---:|---:|---:|---:|')
    for name, row in results.items():
        cells = ['%.0f (%.1f)%s' % (row[c]['rate'], row[c]['p99'],
                                    ' %d errors' % row[c]['errors'] if row[c]['errors'] else '')
                 for c in ('cold', 'warm', 'hot')]
        slow = row.get('slow')
        cells.append('%.1f (%.0f req/s%s)' % (slow['p99'], slow['rate'],
                                               ', %d errors' % slow['errors'] if slow['errors']
                                               else '') if slow else 'n/a')
        print('| %s | %s |' % (name, ' | '.join(cells)))
    ours, ms, ng = results['tilechart'], results['MapServer'], results['nginx static']
    goals = [
        ('hot >= 0.7x nginx static', ours['hot']['rate'] / ng['hot']['rate'], 0.7),
        ('warm >= 2x MapServer', ours['warm']['rate'] / ms['warm']['rate'], 2.0),
        ('cold >= 2x MapServer', ours['cold']['rate'] / ms['cold']['rate'], 2.0),
    ]
    print()
    for text, ratio, goal in goals:
        print('- %s: %.2fx, %s' % (text, ratio, 'met' if ratio >= goal else 'NOT met'))
    print('- warm p99 <= 100 ms: %.1f ms, %s' % (ours['warm']['p99'],
                                                 'met' if ours['warm']['p99'] <= 100 else 'NOT met'))
    print('- beside %d slow connections, p99 <= 100 ms: %.1f ms, %s' % (
        SLOW_CONNECTIONS, ours['slow']['p99'], 'met' if ours['slow']['p99'] <= 100 else 'NOT met'))
    print()
    print('| --cache-mb | resident, chart open, nothing made (MiB) | peak resident, cold + 5 s warm '
          '(MiB) | peak over budget + idle | most counted by the cache (MiB) | builds at once '
          '| cold req/s |')
    print('|---:|---:|---:|---:|---:|---:|---:|')
    for m in memory:
        print('| %d | %.0f | %.0f | %.2fx | %.0f | %d | %.0f |' % (
            m['budget'], m['idle'], m['peak'], m['peak'] / (m['budget'] + m['idle']), m['counted'],
            m['builds'], m['cold']))
    with open(os.path.join(work, 'results.json'), 'w') as out:
        json.dump({'rounds': rounds, 'memory': memory}, out, indent=1)


if __name__ == '__main__':
    main()
