"""`tilechart serve` over loopback: the catalogue, tiles at every zoom
level in every palette, caching headers, bad requests, a damaged chart and
a folder holding a file that is not a chart."""
import json
import os
import sys
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_harness import Server, make_fixtures, png_image  # noqa: E402


def tile_path(chart, palette, zoom, x, y):
    return '/api/charts/%s/tiles/%s/%d/%d/%d.png' % (chart, palette, zoom, x, y)


class ServeApiTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.folder, cls.expected = make_fixtures('api')
        cls.server = Server([os.path.join(cls.folder, 'charts')])
        status, body = cls.server.json('/api/charts')
        assert status == 200, body
        cls.charts = {chart['id']: chart for chart in body['charts']}

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_catalogue_lists_the_charts_and_skips_the_rest(self):
        self.assertEqual(sorted(self.charts), ['coast', 'harbour'])
        notes = ''.join(self.server.errors)
        self.assertIn('skipped', notes)
        self.assertIn('notes.txt', notes)
        harbour = self.charts['harbour']
        self.assertEqual(harbour['title'], 'Harbour approaches')
        self.assertEqual((harbour['width'], harbour['height']), (600, 400))
        self.assertEqual(harbour['scaleDenominator'], 25000)
        # Zoom 0 holds the whole chart in one 256-pixel tile: 600 pixels need
        # two halvings (to 150; one gives 300), so the top zoom is 2.
        self.assertEqual(harbour['view']['maxZoom'], 2)
        self.assertEqual(self.charts['coast']['view']['maxZoom'], 1)
        status, one = self.server.json('/api/charts/harbour')
        self.assertEqual(status, 200)
        self.assertEqual(one['id'], 'harbour')

    def test_every_zoom_level_shows_the_decoded_colours(self):
        for name in ('harbour', 'coast'):
            chart = self.charts[name]
            expected = self.expected[name]
            top = chart['view']['maxZoom']
            for zoom in range(top + 1):
                shift = top - zoom
                span = 256 << shift
                across = -(-chart['width'] // span)
                down = -(-chart['height'] // span)
                for palette in ('tile', 'alt', 'gray'):
                    images = {}
                    for x in range(across):
                        for y in range(down):
                            status, headers, body = self.server.get(
                                tile_path(name, palette, zoom, x, y))
                            self.assertEqual(status, 200, (name, palette, zoom, x, y))
                            self.assertEqual(headers['content-type'], 'image/png')
                            images[x, y] = png_image(body)
                            self.assertEqual(images[x, y].size, (256, 256))
                    for spot in expected['spots']:
                        where = (spot['x'] // span, spot['y'] // span)
                        pixel = ((spot['x'] % span) >> shift, (spot['y'] % span) >> shift)
                        r, g, b, a = images[where].getpixel(pixel)
                        context = (name, palette, zoom, spot)
                        self.assertEqual(a, 255, context)
                        if palette == 'gray':
                            self.assertTrue(r == g == b, context)
                        else:
                            self.assertEqual([r, g, b], spot[palette], context)
                    # Beyond the image's right and bottom edges: transparent.
                    if chart['width'] % span:
                        last = images[across - 1, 0]
                        self.assertEqual(last.getpixel((255, 0))[3], 0, (name, zoom))

    def test_catalogue_carries_the_georeference(self):
        harbour = self.charts['harbour']
        expected = self.expected['harbour']
        self.assertEqual(harbour['description']['image'], {'width': 600, 'height': 400})
        # The box of the image's outer edges: half a pixel beyond the corner
        # pixels' centres, which the corners tie.
        neatline = harbour['description']['georeference']['neatline']
        box = neatline['boundingBox']
        half_lat = (expected['north'] - expected['south']) / (expected['height'] - 1) / 2
        half_lon = (expected['east'] - expected['west']) / (expected['width'] - 1) / 2
        self.assertAlmostEqual(box['north'], expected['north'] + half_lat, 9)
        self.assertAlmostEqual(box['south'], expected['south'] - half_lat, 9)
        self.assertAlmostEqual(box['west'], expected['west'] - half_lon, 9)
        self.assertAlmostEqual(box['east'], expected['east'] + half_lon, 9)
        self.assertEqual(neatline['pixels'], [[0, 0], [0, 400], [600, 400], [600, 0]])
        self.assertEqual(len(neatline['lonLat']), 4)

    def test_locate_both_ways(self):
        e = self.expected['harbour']
        w, h = e['width'], e['height']
        # Corners tie the centres of the corner pixels.
        cases = [((0.5, 0.5), (e['north'], e['west']), (0, 0)),
                 ((w - 0.5, h - 0.5), (e['south'], e['east']), (5, 4)),
                 ((w / 2, h / 2), ((e['north'] + e['south']) / 2, (e['west'] + e['east']) / 2),
                  (3, 2))]
        for (x, y), (lat, lon), tile in cases:
            status, place = self.server.json('/api/charts/harbour/locate?x=%r&y=%r' % (x, y))
            self.assertEqual(status, 200, place)
            self.assertAlmostEqual(place['latitude'], lat, 9)
            self.assertAlmostEqual(place['longitude'], lon, 9)
            self.assertTrue(place['insideImage'])
            self.assertRegex(place['latitudeDms'], r'^\d+d\d\d\'\d\d\.\d\d"[NS]$')
            self.assertEqual((place['tile']['column'], place['tile']['row']), tile)
            status, back = self.server.json('/api/charts/harbour/locate?lat=%r&lon=%r' % (lat, lon))
            self.assertEqual(status, 200, back)
            self.assertAlmostEqual(back['pixel']['x'], x, 6)
            self.assertAlmostEqual(back['pixel']['y'], y, 6)
            self.assertEqual(back['view']['zoom'], self.charts['harbour']['view']['maxZoom'])
        status, away = self.server.json('/api/charts/harbour/locate?lat=0&lon=0')
        self.assertEqual(status, 200)
        self.assertFalse(away['insideImage'])
        self.assertIsNone(away['tile'])

    def test_tiles_carry_an_etag_and_are_kept(self):
        path = tile_path('harbour', 'tile', 1, 1, 0)
        status, headers, body = self.server.get(path)
        self.assertEqual(status, 200)
        self.assertIn('max-age', headers['cache-control'])
        etag = headers['etag']
        status, again, empty = self.server.get(path, {'If-None-Match': etag})
        self.assertEqual((status, empty), (304, b''))
        self.assertEqual(again['etag'], etag)
        # Another palette is another tile.
        status, other, _ = self.server.get(tile_path('harbour', 'alt', 1, 1, 0))
        self.assertNotEqual(other['etag'], etag)
        _, thumbnail, _ = self.server.get('/api/charts/harbour/thumbnail.png')
        self.assertEqual(thumbnail['content-type'], 'image/png')

    def test_bad_requests_get_short_json_messages(self):
        cases = [
            ('/api/charts/nowhere', 404),
            (tile_path('nowhere', 'tile', 0, 0, 0), 404),
            ('/api/charts/harbour/tiles/red/0/0/0.png', 400),
            ('/api/charts/harbour/tiles/tile/x/0/0.png', 400),
            ('/api/charts/harbour/tiles/tile/0/0/1e3.png', 400),
            ('/api/charts/harbour/tiles/tile/-1/0/0.png', 400),
            ('/api/charts/harbour/tiles/tile/0/99999999999999999999/0.png', 400),
            (tile_path('harbour', 'tile', 3, 0, 0), 404),
            (tile_path('harbour', 'tile', 2, 3, 0), 404),
            (tile_path('harbour', 'tile', 0, 0, 1), 404),
            ('/api/nothing', 404),
            ('/no/such/page', 404),
            ('/chart/nowhere', 404),
            ('/page/../../etc/passwd', 404),
            ('/page/%2e%2e%2fCMakeLists.txt', 404),
            ('/leaflet/../../../../etc/passwd', 404),
            ('/leaflet/leaflet-src.js', 404),
            ('/api/charts/%2fetc%2fpasswd', 404),
            ('/api/charts/..%2f..%2fetc%2fpasswd/tiles/tile/0/0/0.png', 404),
            ('/' + 'a' * 10000, 414),
            ('/api/charts/harbour/locate', 400),
            ('/api/charts/harbour/locate?x=1', 400),
            ('/api/charts/harbour/locate?x=1&y=2&lat=3&lon=4', 400),
            ('/api/charts/harbour/locate?x=abc&y=2', 400),
            ('/api/charts/harbour/locate?x=nan&y=2', 400),
            ('/api/charts/harbour/locate?lat=91&lon=2', 400),
            ('/api/charts/harbour/locate?lat=1e999&lon=2', 400),
            ('/api/charts/nowhere/locate?lat=1&lon=2', 404),
        ]
        for path, expected in cases:
            status, headers, body = self.server.get(path)
            self.assertEqual(status, expected, path[:80])
            self.assertTrue(headers['content-type'].startswith('application/json'), path[:80])
            message = json.loads(body)['error']
            self.assertLess(len(message), 300, path[:80])
        status, _, body = self.server.get('/api/charts', method='POST', body=b'x' * 4096)
        self.assertEqual(status, 405)
        self.assertIn('error', json.loads(body))

    def test_pages_and_leaflet_are_served(self):
        for path, kind in [('/', 'text/html'), ('/chart/harbour', 'text/html'),
                           ('/page/viewer.js', 'text/javascript'),
                           ('/leaflet/leaflet.js', 'text/javascript'),
                           ('/leaflet/leaflet.css', 'text/css')]:
            status, headers, body = self.server.get(path)
            self.assertEqual(status, 200, path)
            self.assertTrue(headers['content-type'].startswith(kind), path)
            if kind == 'text/html':
                # Everything the page loads comes from this server.
                self.assertNotRegex(body, rb'(src|href)="(https?:)?//')

    def test_stalled_clients_hold_up_no_one_else(self):
        import socket
        stalled = []
        for _ in range(4):
            s = socket.create_connection(('127.0.0.1', self.server.port))
            s.sendall(b'GET /api/charts HTTP/1.1\r\nHost: localhost\r\n')
            stalled.append(s)
        try:
            status, _, _ = self.server.get(tile_path('harbour', 'gray', 0, 0, 0))
            self.assertEqual(status, 200)
        finally:
            for s in stalled:
                s.close()

    def test_clients_that_hang_up_mid_answer_leave_it_serving(self):
        import socket
        import struct
        for _ in range(20):
            s = socket.create_connection(('127.0.0.1', self.server.port))
            # Closing with unread data and no linger resets the connection.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
            s.sendall(b'GET /leaflet/leaflet.js HTTP/1.1\r\nHost: localhost\r\n\r\n')
            s.recv(16)
            s.close()
        self.assertEqual(self.server.get('/api/status')[0], 200)

    def test_concurrent_requests_for_one_tile_agree(self):
        path = tile_path('coast', 'alt', 0, 0, 0)
        with ThreadPoolExecutor(16) as pool:
            answers = list(pool.map(lambda _: self.server.get(path), range(32)))
        self.assertEqual({status for status, _, _ in answers}, {200})
        self.assertEqual(len({body for _, _, body in answers}), 1)


class DamagedChartTest(unittest.TestCase):

    def test_damaged_tiles_are_drawn_marked_and_reported(self):
        folder, expected = make_fixtures('damaged')
        with Server([os.path.join(folder, 'damaged')]) as server:
            status, body = server.json('/api/charts')
            self.assertEqual(status, 200)
            charts = {c['id']: c for c in body['charts']}
            chart = charts['damaged']
            top = chart['view']['maxZoom']
            # The whole chart (300 x 200, tiles of 100 x 100) is one view tile.
            status, headers, png = server.get(tile_path(chart['id'], 'tile', top, 0, 0))
            self.assertEqual(status, 200)
            self.assertEqual(headers.get('x-damaged-tiles'), '1,4')
            image = png_image(png)
            status, report = server.json('/api/charts/%s/damage' % chart['id'])
            self.assertEqual(status, 200)
            tiles = {t['number']: t for t in report['damagedTiles']}
            self.assertEqual(sorted(tiles), expected['damaged']['damagedTiles'])
            self.assertEqual(tiles[1]['step'], 'checksum mismatch')
            self.assertEqual(tiles[4]['step'], 'damaged stream')
            self.assertIn('tile 1', tiles[1]['message'])
            stripes = {(208, 0, 0), (255, 255, 255)}
            damaged_places = set()
            for tile in tiles.values():
                damaged_places.add((tile['column'], tile['row']))
                left, top_row = 100 * tile['column'], 100 * tile['row']
                marks = {image.getpixel((x, top_row + 50))[:3] for x in range(left, left + 100)}
                self.assertEqual(marks, stripes, tile)
            # The sound tiles keep their colours.
            for column in range(3):
                for row in range(2):
                    if (column, row) not in damaged_places:
                        colour = image.getpixel((100 * column + 25, 100 * row + 25))[:3]
                        self.assertNotIn(colour, stripes)
            # The zoom-0 tile is made of the same tiles and still served.
            status, headers, _ = server.get(tile_path(chart['id'], 'gray', 0, 0, 0))
            self.assertEqual((status, headers.get('x-damaged-tiles')), (200, '1,4'))

            # A chart whose corners give no georeference is still shown,
            # but has no places to locate.
            nowhere = charts['nowhere']['description']['georeference']
            self.assertIn('corner', nowhere['problem'])
            status, _, _ = server.get(tile_path('nowhere', 'tile', 0, 0, 0))
            self.assertEqual(status, 200)
            status, answer = server.json('/api/charts/nowhere/locate?x=1&y=1')
            self.assertEqual(status, 404)
            self.assertIn('no georeference', answer['error'])
        self.assertEqual(server.exit_code, 0)


class StartAndStopTest(unittest.TestCase):

    def test_ctrl_c_stops_cleanly(self):
        folder, _ = make_fixtures('stop')
        server = Server([os.path.join(folder, 'charts', 'coast.chart')])
        self.assertEqual(server.get('/api/status')[0], 200)
        self.assertEqual(server.stop(), 0)
        self.assertIn('Stopped', server.tail)

    def test_nothing_to_serve_is_an_error(self):
        import subprocess
        folder, _ = make_fixtures('empty')
        done = subprocess.run([os.environ['TILECHART_TEST_CLI'], 'serve',
                               os.path.join(folder, 'charts', 'notes.txt'), '--port', '0'],
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 2)
        self.assertIn('notes.txt', done.stderr)
        self.assertIn('no charts to serve', done.stderr)


if __name__ == '__main__':
    unittest.main(verbosity=2)
