#!/usr/bin/env python3
"""The world map's tiles under load: a quilt of 4 adjacent charts (the
quarters of a real map, each made a chart with `tilechart make`) over the
base map. Cold: a fresh server, every world tile over the quilt at its four
deepest zoom levels asked once, one at a time; the same for the tiles of
one chart's own view at its full scale, for comparison. Warm: CLIENTS
concurrent clients over loopback, each with its own keep-alive connection,
REQUESTS world tiles each at random among those. Every answer is checked
(status, PNG, the same bytes every time). Prints markdown; exits 1 when a
check fails.

  world_load.py IMAGE [--clients 32] [--requests 200]
"""
import argparse
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests',
                                'server'))
from serve_harness import Server  # noqa: E402

NORTH, SOUTH, WEST, EAST = 60.0, 40.0, 0.0, 40.0


def make_quilt(image, folder):
    from PIL import Image
    whole = Image.open(image).convert('RGB')
    w, h = whole.size
    mid_lat = (NORTH + SOUTH) / 2
    mid_lon = (WEST + EAST) / 2
    quarters = [('nw', (0, 0, w // 2, h // 2), (NORTH, mid_lat, WEST, mid_lon)),
                ('ne', (w // 2, 0, w, h // 2), (NORTH, mid_lat, mid_lon, EAST)),
                ('sw', (0, h // 2, w // 2, h), (mid_lat, SOUTH, WEST, mid_lon)),
                ('se', (w // 2, h // 2, w, h), (mid_lat, SOUTH, mid_lon, EAST))]
    for name, box, (n, s, west, e) in quarters:
        png = os.path.join(folder, name + '.png')
        whole.crop(box).save(png)
        subprocess.run([os.environ['TILECHART_TEST_CLI'], 'make', png, '-o',
                        os.path.join(folder, name + '.chart'), '--bounds',
                        '%r,%r,%r,%r' % (n, s, west, e), '--title', 'Quarter ' + name],
                       check=True, capture_output=True)
        os.remove(png)


def tiles_over(zoom):
    n = 2 ** zoom

    def y_of(lat):
        r = math.radians(lat)
        return (1 - math.log(math.tan(r) + 1 / math.cos(r)) / math.pi) / 2 * n
    xs = range(int((WEST + 180) / 360 * n), int((EAST + 180) / 360 * n - 1e-9) + 1)
    ys = range(int(y_of(NORTH)), int(y_of(SOUTH) - 1e-9) + 1)
    return [(zoom, x, y) for x in xs for y in ys]


def check_png(body):
    if body[:8] != b'\x89PNG\r\n\x1a\n':
        return 'not a PNG'
    return None if struct.unpack('>II', body[16:24]) == (256, 256) else 'not 256 x 256'


def percentile(values, fraction):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(fraction * (len(values) - 1))))] if values else 0


def cold(folder, paths):
    """Each path asked once, one after another, of a fresh server: ms each."""
    with Server([folder]) as server:
        connection = server.connect()
        took = []
        for path in paths:
            start = time.perf_counter()
            status, _, body = server.get(path, connection=connection)
            took.append((time.perf_counter() - start) * 1000)
            if status != 200 or check_png(body):
                raise SystemExit('%s: %s %s' % (path, status, body[:100]))
        connection.close()
    return took


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('image')
    parser.add_argument('--clients', type=int, default=32)
    parser.add_argument('--requests', type=int, default=200)
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix='tilechart-world-')
    failures = []
    try:
        make_quilt(args.image, folder)
        with Server([folder]) as server:
            _, catalogue = server.json('/api/charts')
        world = catalogue['world']
        deepest = max(c['xyz']['nativeZoom'] for c in catalogue['charts'])
        keys = [k for z in range(deepest - 3, deepest + 1) for k in tiles_over(z)]
        template = world['tiles']
        paths = {k: template.replace('{z}', str(k[0])).replace('{x}', str(k[1]))
                 .replace('{y}', str(k[2])) for k in keys}
        native = [paths[k] for k in keys if k[0] == deepest]
        world_cold = cold(folder, native)
        chart = sorted(catalogue['charts'], key=lambda c: c['id'])[0]
        top = chart['view']['maxZoom']
        own = ['/api/charts/%s/tiles/tile/%d/%d/%d.png' % (chart['id'], top, x, y)
               for x in range(-(-chart['width'] // 256)) for y in range(-(-chart['height'] // 256))]
        chart_cold = cold(folder, own)

        with Server([folder]) as server:
            for k in keys:  # made once: what follows is warm
                server.get(paths[k])
            seen = {}
            lock = threading.Lock()
            latencies = []

            def client(number):
                rng = random.Random(number)
                connection = server.connect()
                mine = []
                for _ in range(args.requests):
                    key = rng.choice(keys)
                    start = time.perf_counter()
                    try:
                        status, _, body = server.get(paths[key], connection=connection)
                    except Exception as error:
                        with lock:
                            failures.append('%s: %s' % (paths[key], error))
                        connection = server.connect()
                        continue
                    mine.append((time.perf_counter() - start) * 1000)
                    problem = 'status %d' % status if status != 200 else check_png(body)
                    with lock:
                        if problem is None and seen.setdefault(key, body) != body:
                            problem = 'different bytes from an earlier answer'
                        if problem:
                            failures.append('%s: %s' % (paths[key], problem))
                connection.close()
                with lock:
                    latencies.extend(mine)

            started = time.perf_counter()
            threads = [threading.Thread(target=client, args=(n,)) for n in range(args.clients)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            elapsed = time.perf_counter() - started
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    p99 = percentile(latencies, 0.99)
    world_mean = sum(world_cold) / len(world_cold)
    chart_mean = sum(chart_cold) / len(chart_cold)
    ratio = world_mean / chart_mean
    print('#### World map tiles: a quilt of 4 adjacent charts over the base map\n')
    print('%d world tiles over zooms %d to %d; %d clients x %d requests warm; cold: every '
          'tile of the deepest zoom (%d) of a fresh server, against the %d full-scale view '
          'tiles of one %d x %d quarter.\n' % (len(keys), deepest - 3, deepest, args.clients,
                                              args.requests, len(native), len(own),
                                              chart['width'], chart['height']))
    print('| warm requests/s | warm p50 ms | warm p99 ms | cold world tile ms (mean, p50) | '
          'cold chart tile ms (mean, p50) | cold ratio |')
    print('|---:|---:|---:|---:|---:|---:|')
    print('| %.0f | %.2f | %.2f | %.1f, %.1f | %.1f, %.1f | %.2f |' % (
        len(latencies) / elapsed, percentile(latencies, 0.5), p99, world_mean,
        percentile(world_cold, 0.5), chart_mean, percentile(chart_cold, 0.5), ratio))
    print('\nGoals: warm p99 <= 100 ms: %s; cold within 2x of a chart tile: %s' % (
        'met' if p99 <= 100 else 'NOT met', 'met' if ratio <= 2 else 'NOT met'))
    if failures:
        print('\nFAILED: %d problems, the first: %s' % (len(failures), '; '.join(failures[:5])))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
