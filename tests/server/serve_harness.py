"""Starting `tilechart serve` on a free loopback port, talking to it, and
stopping it again, for the server's tests and its load benchmark.

The programs come from the environment ctest sets: TILECHART_TEST_CLI (tilechart),
TILECHART_TEST_FIXTURES (the fixture writer), TILECHART_TEST_SCRATCH (a folder of the
test's own)."""
import http.client
import io
import json
import os
import re
import shutil
import signal
import subprocess
import threading

ADDRESS = re.compile(r'at (http://127\.0\.0\.1:(\d+)/)')


def make_fixtures(name):
    """Writes the fixture charts into a fresh folder; gives the folder and
    what the fixture writer says to expect of them."""
    folder = os.path.join(os.environ['TILECHART_TEST_SCRATCH'], name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    done = subprocess.run([os.environ['TILECHART_TEST_FIXTURES'], folder], check=True,
                          capture_output=True, text=True)
    return folder, json.loads(done.stdout)


class Server:
    """One `tilechart serve` process on 127.0.0.1 and a port the system
    chose. Use as a context manager: leaving it stops the server with SIGINT
    and checks that it stopped cleanly."""

    def __init__(self, paths, *options):
        self.command = [os.environ['TILECHART_TEST_CLI'], 'serve', *paths, '--port', '0', *options]
        self.process = subprocess.Popen(self.command, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.errors = []
        self._stderr = threading.Thread(target=self._read_stderr, daemon=True)
        self._stderr.start()
        line = self.process.stdout.readline()
        found = ADDRESS.search(line)
        if not found:
            self.process.kill()
            self.process.wait()
            self._stderr.join()
            raise RuntimeError('serve did not start: %r %s' % (line, ''.join(self.errors)))
        self.url = found.group(1)
        self.port = int(found.group(2))
        self.exit_code = None

    def _read_stderr(self):
        for line in self.process.stderr:
            self.errors.append(line)

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        self.stop()

    def stop(self):
        """Ctrl-C, then waits for the exit; gives the exit code."""
        if self.exit_code is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            self.tail = self.process.stdout.read()
            self._stderr.join()
            self.exit_code = self.process.returncode
        return self.exit_code

    def memory_kib(self):
        """The server's resident memory (VmRSS), in KiB."""
        with open('/proc/%d/status' % self.process.pid) as status:
            for line in status:
                if line.startswith('VmRSS:'):
                    return int(line.split()[1])
        return 0

    def connect(self, timeout=30):
        return http.client.HTTPConnection('127.0.0.1', self.port, timeout=timeout)

    def get(self, path, headers=None, method='GET', body=None, connection=None):
        """(status, headers as a dict with lower-case names, body bytes)."""
        own = connection is None
        connection = connection or self.connect()
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            data = response.read()
            return response.status, {k.lower(): v for k, v in response.getheaders()}, data
        finally:
            if own:
                connection.close()

    def json(self, path):
        status, headers, body = self.get(path)
        return status, json.loads(body)


def png_image(data):
    """A PNG's pixels as an RGBA image (Python's PIL)."""
    from PIL import Image
    return Image.open(io.BytesIO(data)).convert('RGBA')
