#!/usr/bin/env python3
"""Load benchmark of `tilechart serve`: CLIENTS concurrent clients over
loopback, each with its own keep-alive connection and a bounded number of
requests for tiles at mixed zoom levels and palettes, plus two clients that
stall mid-request for the whole run. Every answer is checked (status, PNG
signature and size, ETag, and the same bytes for the same tile every time);
the server's resident memory is sampled throughout and must stay within the
cache's budget plus a fixed allowance. Prints throughput and latency
percentiles as markdown; exits 1 when any check fails.

  serve_load.py CHART [--clients 32] [--requests 200] [--cache-mb 32]
"""
import argparse
import os
import random
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests',
                                'server'))
from serve_harness import Server  # noqa: E402

# Beyond the cache: the program, the module and its chart, Leaflet's files,
# thread stacks in use and the allocator's slack.
ALLOWANCE_MIB = 48


def tile_keys(chart):
    keys = []
    top = chart['view']['maxZoom']
    for zoom in range(top + 1):
        span = 256 << (top - zoom)
        across = -(-chart['width'] // span)
        down = -(-chart['height'] // span)
        for palette in ('tile', 'alt', 'gray'):
            keys += [(palette, zoom, x, y) for x in range(across) for y in range(down)]
    return keys


def check_png(body):
    if body[:8] != b'\x89PNG\r\n\x1a\n' or body[12:16] != b'IHDR':
        return 'not a PNG'
    width, height = struct.unpack('>II', body[16:24])
    return None if (width, height) == (256, 256) else 'PNG of %dx%d' % (width, height)


def percentile(sorted_values, fraction):
    if not sorted_values:
        return 0.0
    index = min(len(sorted_values) - 1, int(round(fraction * (len(sorted_values) - 1))))
    return sorted_values[index]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('chart')
    parser.add_argument('--clients', type=int, default=32)
    parser.add_argument('--requests', type=int, default=200)
    parser.add_argument('--cache-mb', type=int, default=32)
    args = parser.parse_args()

    failures = []
    with Server([args.chart], '--cache-mb', str(args.cache_mb)) as server:
        _, catalogue = server.json('/api/charts')
        chart = catalogue['charts'][0]
        keys = tile_keys(chart)
        baseline = server.memory_kib()
        peak = [baseline]
        sampling = threading.Event()

        def sample():
            while not sampling.wait(0.05):
                peak[0] = max(peak[0], server.memory_kib())

        sampler = threading.Thread(target=sample)
        sampler.start()

        # Two clients that send half a request and then nothing.
        stalled = []
        for _ in range(2):
            s = socket.create_connection(('127.0.0.1', server.port))
            s.sendall(b'GET /api/charts HTTP/1.1\r\nHost: 127.0.0.1\r\n')
            stalled.append(s)

        seen = {}
        lock = threading.Lock()
        latencies = []

        def client(number):
            rng = random.Random(number)
            connection = server.connect()
            mine = []
            for _ in range(args.requests):
                palette, zoom, x, y = key = rng.choice(keys)
                path = '/api/charts/%s/tiles/%s/%d/%d/%d.png' % (chart['id'], palette, zoom, x, y)
                start = time.perf_counter()
                try:
                    status, headers, body = server.get(path, connection=connection)
                except Exception as error:  # a lost answer
                    with lock:
                        failures.append('%s: %s' % (path, error))
                    connection.close()
                    connection = server.connect()
                    continue
                mine.append(time.perf_counter() - start)
                problem = None
                if status != 200:
                    problem = 'status %d' % status
                else:
                    problem = check_png(body)
                    if problem is None and '-%s-%d-%d-%d"' % key not in headers.get('etag', ''):
                        problem = 'ETag %s' % headers.get('etag')
                with lock:
                    if problem is None and seen.setdefault(key, body) != body:
                        problem = 'different bytes from an earlier answer'
                    if problem:
                        failures.append('%s: %s' % (path, problem))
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
        sampling.set()
        sampler.join()
        for s in stalled:
            s.close()
        _, status = server.json('/api/status')

    cache = status['cache']
    answered = len(latencies)
    expected = args.clients * args.requests
    if answered != expected:
        failures.append('%d of %d requests answered' % (answered, expected))
    if cache['bytes'] > cache['capacityBytes']:
        failures.append('cache holds %d bytes, over its %d' % (cache['bytes'],
                                                               cache['capacityBytes']))
    growth_mib = (peak[0] - baseline) / 1024
    if growth_mib > args.cache_mb + ALLOWANCE_MIB:
        failures.append('memory grew by %.0f MiB, over the cache budget of %d MiB + %d' %
                        (growth_mib, args.cache_mb, ALLOWANCE_MIB))
    if server.exit_code != 0:
        failures.append('the server exited with %s' % server.exit_code)

    latencies.sort()
    print('#### `tilechart serve` under load\n')
    print('%d clients over loopback, %d tile requests each (%d in all) at random over the %d '
          'tiles of every zoom level and palette of a %d x %d chart; two more clients stall '
          'mid-request all along. Cache budget %d MiB.\n' %
          (args.clients, args.requests, expected, len(keys), chart['width'], chart['height'],
           args.cache_mb))
    print('| requests/s | p50 ms | p99 ms | max ms | cache hits | misses | evictions | '
          'memory growth MiB |')
    print('|---:|---:|---:|---:|---:|---:|---:|---:|')
    print('| %.0f | %.2f | %.2f | %.1f | %d | %d | %d | %.0f |' % (
        answered / elapsed, 1000 * percentile(latencies, 0.5),
        1000 * percentile(latencies, 0.99), 1000 * (latencies[-1] if latencies else 0),
        cache['hits'], cache['misses'], cache['evictions'], growth_mib))
    if failures:
        print('\nFAILED: %d problems, the first: %s' % (len(failures), '; '.join(failures[:5])),
              file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
