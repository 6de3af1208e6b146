"""`tilechart serve` against clients that are slow, abusive or foreign, over
loopback: every connection has TCP_NODELAY; a Host naming another site is
refused (421); heads too large or with too many fields are refused (431)
and the connection closed; pipelined requests are answered in order; Range
is ignored (the whole tile under 200); tiles may not be embedded by other
sites; no folder of this machine shows in the API; one connection over the
cap gets 503; a second server on a port in use refuses to start; hundreds
of slow clients hold up no one, and one trickling a byte at a time is cut
off at the head's deadline; locate refuses what is not a plain number and
answers with `locate --json`'s fields."""
import ctypes
import json
import os
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_harness import Server, make_fixtures  # noqa: E402

TILE = '/api/charts/harbour/tiles/tile/0/0/0.png'
# The server's deadline for a whole request head (server/http_server.h).
HEAD_DEADLINE = 10


def raw_request(port, data, timeout=10):
    """Sends `data` on a new connection; gives everything read until the
    server closes it or `timeout` passes."""
    s = socket.create_connection(('127.0.0.1', port), timeout=timeout)
    try:
        s.sendall(data)
        chunks = []
        while True:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                break
            chunks.append(chunk)
        return b''.join(chunks)
    finally:
        s.close()


def status_of(answer):
    return int(answer.split(b' ', 2)[1]) if answer.startswith(b'HTTP/1.') else None


def server_socket_option(pid, server_port, client_port, level, option):
    """A socket option of the server's end of one connection, read through a
    copy of its descriptor (pidfd_getfd; the server is our child). None when
    the system does not allow it."""
    inode = None
    for table in ('/proc/%d/net/tcp' % pid, '/proc/%d/net/tcp6' % pid):
        with open(table) as lines:
            next(lines)
            for line in lines:
                fields = line.split()
                local, remote = fields[1], fields[2]
                if (int(local.rsplit(':', 1)[1], 16) == server_port and
                        int(remote.rsplit(':', 1)[1], 16) == client_port):
                    inode = fields[9]
    if inode is None:
        return None
    target = None
    for fd in os.listdir('/proc/%d/fd' % pid):
        try:
            if os.readlink('/proc/%d/fd/%s' % (pid, fd)) == 'socket:[%s]' % inode:
                target = int(fd)
        except OSError:
            continue
    if target is None:
        return None
    libc = ctypes.CDLL(None, use_errno=True)
    pidfd_getfd = 438  # x86_64 system call number
    pidfd = os.pidfd_open(pid)
    try:
        copy = libc.syscall(pidfd_getfd, pidfd, target, 0)
    finally:
        os.close(pidfd)
    if copy < 0:
        return None
    with socket.socket(fileno=copy) as s:
        return s.getsockopt(level, option)


class HardeningTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.folder, _ = make_fixtures('hardening')
        cls.charts = os.path.join(cls.folder, 'charts')
        cls.server = Server([cls.charts])
        cls.port = cls.server.port

    @classmethod
    def tearDownClass(cls):
        # A clean stop after all of it (and, in the ThreadSanitizer build,
        # no report, which would make the exit code 66).
        code = cls.server.stop()
        if code != 0:
            raise AssertionError('the server stopped with %d: %s' %
                                 (code, ''.join(cls.server.errors)[-2000:]))

    def test_every_connection_has_nodelay(self):
        connection = self.server.connect()
        self.assertEqual(self.server.get('/api/status', connection=connection)[0], 200)
        client_port = connection.sock.getsockname()[1]
        value = server_socket_option(self.server.process.pid, self.port, client_port,
                                     socket.IPPROTO_TCP, socket.TCP_NODELAY)
        connection.close()
        if value is None:
            self.skipTest('the system does not let us read the server\'s socket')
        self.assertNotEqual(value, 0)

    def test_only_this_servers_names_are_answered(self):
        port = self.port
        cases = [('localhost:%d' % port, 200), ('127.0.0.1:%d' % port, 200),
                 ('[::1]:%d' % port, 200), ('LOCALHOST', 200), ('127.0.0.1', 200),
                 ('evil.example:%d' % port, 421), ('evil.example', 421),
                 ('localhost.evil.example:%d' % port, 421), ('localhost:%d' % (port + 1), 421),
                 ('127.0.0.2:%d' % port, 421), ('[::1', 421), ('', 421)]
        for host, expected in cases:
            answer = raw_request(port, b'GET /api/charts HTTP/1.1\r\nHost: %s\r\n'
                                 b'Connection: close\r\n\r\n' % host.encode())
            self.assertEqual(status_of(answer), expected, host)
            if expected == 421:
                self.assertIn(b'"error"', answer)
        # HTTP/1.1 needs a Host; HTTP/1.0, which no browser sends, may go without.
        self.assertEqual(status_of(raw_request(port, b'GET /api/charts HTTP/1.1\r\n\r\n')), 400)
        self.assertEqual(status_of(raw_request(port, b'GET /api/charts HTTP/1.0\r\n\r\n')), 200)

    def test_oversized_heads_are_refused_and_closed(self):
        many = b''.join(b'X-Field-%d: %d\r\n' % (n, n) for n in range(100))
        huge = b'X-Big: ' + b'a' * 20000 + b'\r\n'
        long_line = b'X-Long: ' + b'b' * 8000 + b'\r\n'
        cases = [(many, 431), (huge, 431), (long_line * 3, 431), (long_line, 200)]
        for extra, expected in cases:
            # No Connection: close: the server must close after a refusal on its own.
            answer = raw_request(self.port, b'GET /api/status HTTP/1.1\r\nHost: localhost\r\n' +
                                 extra + b'\r\n', timeout=5 if expected == 200 else 10)
            self.assertEqual(status_of(answer), expected, len(extra))
            if expected != 200:
                self.assertIn(b'Connection: close', answer)
                self.assertIn(b'"error"', answer)

    def test_pipelined_requests_are_answered_in_order(self):
        paths = ['/api/charts/harbour', '/api/charts/coast', '/api/status', '/api/charts/harbour']
        data = b''.join(b'GET %s HTTP/1.1\r\nHost: localhost\r\n\r\n' % p.encode() for p in paths)
        s = socket.create_connection(('127.0.0.1', self.port), timeout=10)
        s.sendall(data + b'GET /api/status HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n')
        answer = b''
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
        s.close()
        self.assertEqual(answer.count(b'HTTP/1.1 200 OK'), 5)
        ids = [body.split(b'"', 1)[0] for body in answer.split(b'{"id":"')[1:]]
        self.assertEqual(ids, [b'harbour', b'coast', b'harbour'])

    def test_tiles_are_whole_and_for_this_site_only(self):
        status, headers, whole = self.server.get(TILE)
        self.assertEqual(status, 200)
        self.assertEqual(headers['cross-origin-resource-policy'], 'same-origin')
        status, headers, ranged = self.server.get(TILE, {'Range': 'bytes=0-9'})
        self.assertEqual(status, 200)
        self.assertEqual(ranged, whole)
        self.assertNotIn('content-range', headers)

    def test_no_folder_of_this_machine_shows(self):
        status, headers, body = self.server.get('/api/charts')
        self.assertEqual(status, 200)
        self.assertNotIn(os.path.abspath(self.folder).encode(), body)
        for chart in json.loads(body)['charts']:
            self.assertEqual(chart['description']['path'], chart['id'] + '.chart')

    def test_locate_refuses_what_is_no_plain_number(self):
        for query in ['x=0x1p3&y=1', 'x=1&y=inf', 'lat=1&lon=1e17', 'lat=1&lon=-nan',
                      'lat=1e-400000&lon=1', 'lat=+1&lon=1', 'lat=1&lon=%201', 'lat=1&lon=0x10']:
            status, _, body = self.server.get('/api/charts/harbour/locate?' + query)
            self.assertEqual(status, 400, query)
            self.assertIn('error', json.loads(body))

    def test_locate_answers_as_the_command_line_does(self):
        chart = os.path.join(self.charts, 'harbour.chart')
        status, centre = self.server.json('/api/charts/harbour/locate?x=300&y=200')
        self.assertEqual(status, 200)
        lat, lon = centre['latitude'], centre['longitude']
        # The same place one turn east, normalised back.
        status, served = self.server.json('/api/charts/harbour/locate?lat=%r&lon=%r' %
                                          (lat, lon + 360))
        self.assertEqual(status, 200)
        done = subprocess.run([os.environ['TILECHART_TEST_CLI'], 'locate', chart, '--json',
                               '--latlon', '%r,%r' % (lat, lon + 360)],
                              capture_output=True, text=True, timeout=30, check=True)
        printed = json.loads(done.stdout)[0]
        for key, value in printed.items():
            self.assertIn(key, served)
            if key != 'input':
                self.assertEqual(served[key], value, key)
        self.assertAlmostEqual(served['longitude'], lon, 9)
        self.assertAlmostEqual(served['pixel']['x'], 300, 6)

    def test_slow_clients_hold_up_no_one_and_trickling_is_cut_off(self):
        slow = []
        for n in range(300):
            s = socket.create_connection(('127.0.0.1', self.port))
            s.sendall(b'GET /api/status HTTP/1.1\r\nHost: localhost\r\nX-Slow: ')
            slow.append(s)
        trickler = socket.create_connection(('127.0.0.1', self.port), timeout=1)
        trickler.sendall(b'GET /api/status HTTP/1.1\r\nHost: localhost\r\n')
        cut_after = [None]

        def trickle():
            started = time.monotonic()
            try:
                while time.monotonic() - started < HEAD_DEADLINE + 10:
                    trickler.sendall(b'X')
                    try:
                        if trickler.recv(1) == b'':
                            break
                    except socket.timeout:
                        continue
            except OSError:
                pass
            cut_after[0] = time.monotonic() - started

        thread = threading.Thread(target=trickle)
        thread.start()
        try:
            connection = self.server.connect(timeout=10)
            for _ in range(100):
                status, _, _ = self.server.get(TILE, connection=connection)
                self.assertEqual(status, 200)
            connection.close()
        finally:
            thread.join()
            trickler.close()
            for s in slow:
                s.close()
        self.assertLess(cut_after[0], HEAD_DEADLINE + 5)

    def test_one_connection_over_the_cap_gets_503(self):
        with Server([self.charts], '--max-connections', '4') as server:
            held = [socket.create_connection(('127.0.0.1', server.port)) for _ in range(4)]
            try:
                time.sleep(0.2)
                answer = raw_request(server.port,
                                     b'GET /api/status HTTP/1.1\r\nHost: localhost\r\n\r\n')
                self.assertEqual(status_of(answer), 503)
            finally:
                for s in held:
                    s.close()
            time.sleep(0.2)
            self.assertEqual(server.get('/api/status')[0], 200)

    def test_many_charts_past_the_soft_descriptor_limit(self):
        import resource
        import shutil
        folder = os.path.join(self.folder, 'many')
        os.makedirs(folder, exist_ok=True)
        for n in range(150):
            shutil.copy(os.path.join(self.charts, 'coast.chart'),
                        os.path.join(folder, 'c%03d.chart' % n))

        def limit(soft, hard):
            return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))

        # A soft limit below the charts (Debian's is 1024) is raised to the
        # hard one.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < 1024:
            self.skipTest('the hard limit on open files is only %d' % hard)
        server = subprocess.Popen([os.environ['TILECHART_TEST_CLI'], 'serve', folder,
                                   '--port', '0'], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, preexec_fn=limit(64, 1024))
        try:
            self.assertIn('Serving 150 charts', server.stdout.readline())
        finally:
            server.terminate()
            server.communicate(timeout=30)

    def test_a_port_in_use_is_refused(self):
        done = subprocess.run([os.environ['TILECHART_TEST_CLI'], 'serve', self.charts,
                               '--port', str(self.port)],
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 2)
        self.assertIn('in use', done.stderr)
        self.assertEqual(self.server.get('/api/status')[0], 200)


if __name__ == '__main__':
    unittest.main(verbosity=2)
