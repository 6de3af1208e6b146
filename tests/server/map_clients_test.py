"""The world map's tiles and the standard endpoints as map clients use
them: XYZ tiles, TileJSON and WMTS capabilities over loopback; GDAL's WMTS
client against the same chart read through our GDAL driver and warped to
Web Mercator with gdalwarp; QGIS (PyQGIS, offscreen) drawing the XYZ layer;
and a chart remade while the server runs."""
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_harness import Server, make_fixtures, png_image  # noqa: E402

SEA = (198, 219, 230)


def tile_of(lat, lon, zoom):
    """The tile holding a place, and the pixel inside it."""
    n = 2 ** zoom
    x = (lon + 180) / 360 * n
    y = (1 - math.log(math.tan(math.radians(lat)) + 1 / math.cos(math.radians(lat))) / math.pi) / 2 * n
    return (int(x), int(y)), (int((x % 1) * 256), int((y % 1) * 256))


def close(actual, expected, tolerance=3):
    return all(abs(a - e) <= tolerance for a, e in zip(actual, expected))


def open_files(server):
    """The files the server process holds open."""
    names = []
    fds = '/proc/%d/fd' % server.process.pid
    for fd in os.listdir(fds):
        try:
            names.append(os.readlink(os.path.join(fds, fd)))
        except OSError:
            continue
    return names


class MapClientsTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.folder, expected = make_fixtures('clients')
        cls.world = expected['world']
        cls.server = Server([os.path.join(cls.folder, 'world')])
        status, cls.catalogue = cls.server.json('/api/charts')
        assert status == 200, cls.catalogue
        cls.charts = {c['file']: c for c in cls.catalogue['charts']}

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def colour_at(self, lat, lon, zoom, path=None):
        (x, y), (px, py) = tile_of(lat, lon, zoom)
        url = (path or self.catalogue['world']['tiles'].split('?')[0])
        status, headers, body = self.server.get(
            url.replace('{z}', str(zoom)).replace('{x}', str(x)).replace('{y}', str(y)))
        self.assertEqual(status, 200, (lat, lon, zoom, body[:200]))
        return png_image(body).getpixel((px, py))

    def test_catalogue_names_files_and_ids(self):
        self.assertIn('skipped', ''.join(self.server.errors))
        self.assertIn('readme.txt: not a chart', ''.join(self.server.errors))
        fiji = self.charts['fiji.chart']
        self.assertEqual(fiji['title'], 'fiji.chart')
        self.assertTrue(fiji['untitled'])
        self.assertEqual(self.charts['K\u00fcste \u00c6r\u00f8.chart']['id'], 'kuste-aero')
        # The most detailed chart has the smallest ground size of a pixel.
        sizes = {f: c['xyz']['pixelMetres'] for f, c in self.charts.items()}
        self.assertLess(sizes['detail.chart'], sizes['grid-ne.chart'])
        self.assertLess(sizes['grid-ne.chart'], sizes['overview.chart'])

    def test_world_quilt_collars_and_order(self):
        charts = self.world['charts']
        for zoom in (9, 11):
            # The middles of two adjacent charts show their own colour (the
            # overview under them does not show through).
            for name, lat, lon in (('grid-nw.chart', 30.8, -49.7), ('grid-ne.chart', 30.55, -48.2),
                                   ('grid-sw.chart', 30.2, -49.5)):
                seen = self.colour_at(lat, lon, zoom)
                self.assertTrue(close(seen, charts[name]['fill']), (name, zoom, seen))
            # The detailed chart lies over the north-east quarter, on top
            # (reduced at zoom 9, where its grid lines blend in a little).
            seen = self.colour_at(30.8, -48.63, zoom)
            self.assertTrue(close(seen, charts['detail.chart']['fill'], 3 if zoom == 11 else 40),
                            (zoom, seen))
            self.assertFalse(close(seen, charts['grid-ne.chart']['fill'], 40), (zoom, seen))
            # Just beyond the group's north edge the collar would be: the
            # base map's sea shows there.
            seen = self.colour_at(31.0 + 5 * 0.5 / 179, -49.5, zoom)
            self.assertTrue(close(seen, SEA), (zoom, seen))
            self.assertFalse(close(seen, self.world['collar'], 20))
        # Nowhere over the quilt, at any zoom, does the collar show, not
        # even as a seam along a neatline from a reduced level.
        collar = self.world['collar']
        template = self.catalogue['world']['tiles'].split('?')[0]
        for zoom in (6, 7, 8, 9, 10):
            (x0, y0), _ = tile_of(31.0, -50.0, zoom)
            (x1, y1), _ = tile_of(30.0, -48.0, zoom)
            for x in range(x0, x1 + 1):
                for y in range(y0, y1 + 1):
                    _, _, body = self.server.get(template.replace('{z}', str(zoom))
                                                 .replace('{x}', str(x)).replace('{y}', str(y)))
                    image = png_image(body).convert('RGB')
                    # The collar is far darker than anything inside (the
                    # darkest, the grid lines, have a luma of 107): even a
                    # quarter of it in a blend shows.
                    dark = [c for _, c in image.getcolors(65536)
                            if 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2] < 104]
                    self.assertEqual(dark, [], (zoom, x, y, collar))
        # Across the antimeridian, on both sides of it.
        fill = charts['fiji.chart']['fill']
        self.assertTrue(close(self.colour_at(-16.4, 179.5, 7), fill))
        self.assertTrue(close(self.colour_at(-16.4, -179.5, 7), fill))
        # Near the pole: drawn up to the map's edge.
        self.assertTrue(close(self.colour_at(84.9, 20.3, 4), charts['polar.chart']['fill']))
        # Open sea, no chart.
        self.assertTrue(close(self.colour_at(20.0, -40.0, 6), SEA))

    def test_tilejson_wmts_and_caching(self):
        status, tilejson = self.server.json('/xyz/world.json')
        self.assertEqual(status, 200)
        self.assertEqual(tilejson['tilejson'], '2.2.0')
        self.assertTrue(tilejson['tiles'][0].startswith('http://127.0.0.1:%d/xyz/world/'
                                                        % self.server.port))
        status, one = self.server.json('/xyz/charts/fiji.json')
        self.assertEqual(status, 200)
        self.assertGreater(one['bounds'][0], one['bounds'][2])  # across the antimeridian
        status, headers, body = self.server.get('/wmts/1.0.0/WMTSCapabilities.xml')
        self.assertEqual(status, 200)
        ns = {'w': 'http://www.opengis.net/wmts/1.0', 'ows': 'http://www.opengis.net/ows/1.1'}
        root = ElementTree.fromstring(body)
        layers = [e.text for e in root.findall('w:Contents/w:Layer/ows:Identifier', ns)]
        self.assertIn('world', layers)
        self.assertIn('kuste-aero', layers)
        # A versioned URL is kept for good, an unversioned one is asked again.
        url = tilejson['tiles'][0].split(str(self.server.port))[1]
        tile = url.replace('{z}', '3').replace('{x}', '2').replace('{y}', '3')
        status, headers, _ = self.server.get(tile)
        self.assertIn('immutable', headers['cache-control'])
        # Map tiles, like the chart page's, are for this site only.
        self.assertEqual(headers['cross-origin-resource-policy'], 'same-origin')
        status, again, _ = self.server.get(tile.split('?')[0],
                                           headers={'If-None-Match': headers['etag']})
        self.assertEqual(status, 304)
        for bad in ('/xyz/world/3/8/0.png', '/xyz/world/25/0/0.png', '/xyz/charts/none/0/0/0.png'):
            status, _, body = self.server.get(bad)
            self.assertEqual(status, 404, bad)
            self.assertIn('error', json.loads(body))
        # A Host naming no name of this server is refused before any route
        # could write it into a document.
        status, _, _ = self.server.get('/xyz/world.json', headers={'Host': 'bad host/'})
        self.assertEqual(status, 421)

    def served_and_warped(self, layer, chart, window):
        """The window (west, north, east, south in degrees) of a WMTS layer
        through GDAL's WMTS client, and the chart read through our driver
        and warped by gdalwarp (bilinear) onto the same grid: both as RGB
        arrays, with the mask of pixels both cover."""
        from osgeo import gdal
        gdal.UseExceptions()
        capabilities = 'WMTS:http://127.0.0.1:%d/wmts/1.0.0/WMTSCapabilities.xml' % self.server.port
        info = gdal.Info(capabilities + ',layer=' + layer, format='json')
        self.assertEqual(info['driverShortName'], 'WMTS')
        scratch = tempfile.mkdtemp(dir=os.environ['TILECHART_TEST_SCRATCH'])
        served = os.path.join(scratch, 'served.tif')
        gdal.Translate(served, capabilities + ',layer=' + layer, projWin=window,
                       projWinSRS='EPSG:4326')
        served_ds = gdal.Open(served)
        gt = served_ds.GetGeoTransform()
        te = [gt[0], gt[3] + gt[5] * served_ds.RasterYSize, gt[0] + gt[1] * served_ds.RasterXSize,
              gt[3]]
        warped = os.path.join(scratch, 'warped.tif')
        gdal.Warp(warped, gdal.OpenEx(os.path.join(self.folder, 'world', chart),
                                      open_options=['RGBA=YES']),
                  dstSRS='EPSG:3857', outputBounds=te, width=served_ds.RasterXSize,
                  height=served_ds.RasterYSize, resampleAlg='bilinear')
        a = served_ds.ReadAsArray().astype(int)
        b = gdal.Open(warped).ReadAsArray().astype(int)
        self.assertEqual(a.shape, b.shape)
        return a[:3], b[:3], (a[3] == 255) & (b[3] == 255)

    def report(self, what, a, b, both):
        import numpy
        difference = numpy.abs(a - b)[:, both]
        mean = float(difference.mean())
        p99 = float(numpy.percentile(difference, 99))
        sys.stderr.write('%s: %d pixels, mean difference %.2f, 99th percentile %.0f, '
                         'largest %d (of 255)\n' % (what, difference.shape[1], mean, p99,
                                                    difference.max()))
        return mean, p99

    def test_gdal_command_line_reads_the_capabilities(self):
        # The README's commands, with this server's port.
        url = 'WMTS:http://127.0.0.1:%d/wmts/1.0.0/WMTSCapabilities.xml' % self.server.port
        done = subprocess.run(['gdalinfo', url], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn('Driver: WMTS', done.stdout)
        self.assertIn('layer=world', done.stdout)
        out = os.path.join(os.environ['TILECHART_TEST_SCRATCH'], 'readme-window.tif')
        done = subprocess.run(['gdal_translate', '-projwin', '-50', '31', '-49', '30.5',
                               '-projwin_srs', 'EPSG:4326', url + ',layer=world', out],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotIn('ERROR', done.stderr)
        done = subprocess.run(['gdalinfo', out], capture_output=True, text=True, timeout=60)
        self.assertIn('Band 4', done.stdout)

    def test_gdal_wmts_matches_the_warped_chart(self):
        # A window inside the neatline, across a tile seam: the grid lines
        # fall on the same pixels.
        a, b, both = self.served_and_warped('grid-nw', 'grid-nw.chart', [-49.9, 30.95, -49.55, 30.6])
        self.assertGreater(both.sum(), 0.9 * both.size)
        mean, p99 = self.report('WMTS against gdalwarp -r bilinear, lined chart', a, b, both)
        self.assertLess(mean, 1.0)
        self.assertLess(p99, 8)
        # Every pixel another colour: what is left is the two samplings'
        # difference (ours from the chart's level at the tile's scale).
        a, b, both = self.served_and_warped('texture', 'texture.chart', [70.1, -20.1, 70.9, -20.9])
        mean, p99 = self.report('WMTS against gdalwarp -r bilinear, textured chart', a, b, both)
        self.assertLess(mean, 4)
        self.assertLess(p99, 40)

    def test_reduced_tiles_are_as_close_to_an_area_average_as_gdals_bilinear(self):
        """Below the chart's own detail, our tiles (the mean levels, one
        bilinear sample between them, several below the smallest) against
        gdalwarp -r average of the chart's own pixels onto the same tile,
        beside gdalwarp's bilinear and nearest on the same grid."""
        from osgeo import gdal
        import numpy
        gdal.UseExceptions()
        chart = self.charts['texture.chart']
        native = chart['xyz']['nativeZoom']
        source = gdal.OpenEx(os.path.join(self.folder, 'world', 'texture.chart'),
                             open_options=['RGBA=YES'])
        half = 20037508.342789244
        scratch = tempfile.mkdtemp(dir=os.environ['TILECHART_TEST_SCRATCH'])
        for zoom in range(native - 1, native - 4, -1):
            (x, y), _ = tile_of(-20.5, 70.5, zoom)
            _, _, body = self.server.get(chart['xyz']['tiles'].replace('{z}', str(zoom))
                                         .replace('{x}', str(x)).replace('{y}', str(y)))
            ours = numpy.asarray(png_image(body)).astype(float).transpose(2, 0, 1)
            span = 2 * half / 2 ** zoom
            bounds = [-half + x * span, half - (y + 1) * span, -half + (x + 1) * span,
                      half - y * span]
            warped = {}
            for method in ('average', 'bilinear', 'near'):
                path = os.path.join(scratch, method + '.tif')
                gdal.Warp(path, source, dstSRS='EPSG:3857', outputBounds=bounds, width=256,
                          height=256, resampleAlg=method)
                warped[method] = gdal.Open(path).ReadAsArray().astype(float)
            reference = warped['average']
            both = (ours[3] == 255) & (reference[3] == 255)

            def rmse(image):
                return float(numpy.sqrt(((image[:3] - reference[:3])[:, both] ** 2).mean()))
            sys.stderr.write('zoom %d (the chart\'s own %d), %d pixels: distance from the area '
                             'average (RMS, of 255): ours %.2f, gdalwarp bilinear %.2f, '
                             'nearest %.2f\n' % (zoom, native, both.sum(), rmse(ours),
                                                 rmse(warped['bilinear']), rmse(warped['near'])))
            self.assertLess(rmse(ours), 1.5 * rmse(warped['bilinear']) + 1)
            self.assertLess(rmse(ours), rmse(warped['near']) / 2)

    def test_qgis_draws_the_xyz_layer(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'qgis_xyz_render.py')
        out = os.path.join(os.environ['TILECHART_TEST_SCRATCH'], 'qgis-xyz.png')
        url = 'http://127.0.0.1:%d%s' % (self.server.port, self.catalogue['world']['tiles'])
        env = dict(os.environ, QT_QPA_PLATFORM='offscreen', QGIS_PREFIX_PATH='/usr')
        done = subprocess.run(['/usr/bin/python3', script, url, out, '-50.0,30.0,-48.0,31.0'],
                              env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with open(out, 'rb') as shot:
            image = png_image(shot.read())
        shots = os.environ.get('TILECHART_TEST_SCREENSHOTS')
        if shots:
            os.makedirs(shots, exist_ok=True)
            shutil.copy(out, os.path.join(shots, 'qgis-xyz-world.png'))
        # The north-west quarter's colour in the upper left of the picture.
        w, h = image.size
        seen = image.getpixel((int(w * 0.15), int(h * 0.3)))
        self.assertTrue(close(seen, self.world['charts']['grid-nw.chart']['fill'], 6), seen)

    def test_world_tiles_made_at_once_match_tiles_made_one_by_one(self):
        from concurrent.futures import ThreadPoolExecutor
        template = self.catalogue['world']['tiles'].split('?')[0]
        paths = [template.replace('{z}', str(z)).replace('{x}', str(x)).replace('{y}', str(y))
                 for z in (8, 9) for x in range(92 << (z - 8), 94 << (z - 8))
                 for y in range(104 << (z - 8), 106 << (z - 8))]
        with Server([os.path.join(self.folder, 'world')]) as fresh:
            serial = [fresh.get(p)[2] for p in paths]
        with Server([os.path.join(self.folder, 'world')]) as fresh:
            with ThreadPoolExecutor(16) as pool:
                together = list(pool.map(lambda p: fresh.get(p)[2], paths * 2))
        self.assertEqual(together[:len(paths)], serial)
        self.assertEqual(together[len(paths):], serial)

    def test_a_remade_chart_gets_new_tile_urls(self):
        folder = os.path.join(os.environ['TILECHART_TEST_SCRATCH'], 'remade')
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        source = os.path.join(self.folder, 'world')
        shutil.copy(os.path.join(source, 'grid-nw.chart'), os.path.join(folder, 'a.chart'))
        with Server([folder]) as server:
            _, before = server.json('/api/charts')
            url = before['charts'][0]['xyz']['tiles']
            # Remade in place: another chart under the same name.
            shutil.copy(os.path.join(source, 'grid-se.chart'), os.path.join(folder, 'a.tmp'))
            os.replace(os.path.join(folder, 'a.tmp'), os.path.join(folder, 'a.chart'))
            shutil.copy(os.path.join(source, 'detail.chart'), os.path.join(folder, 'b.chart'))
            deadline = time.time() + 15
            while time.time() < deadline:
                _, now = server.json('/api/charts')
                if now['generation'] != before['generation'] and len(now['charts']) == 2:
                    break
                time.sleep(0.2)
            self.assertEqual(len(now['charts']), 2)
            remade = [c for c in now['charts'] if c['id'] == 'a'][0]
            self.assertNotEqual(remade['xyz']['tiles'], url)
            self.assertEqual(remade['title'], 'South-east quarter')
            # b is read (opened in the module instances) before it goes.
            self.assertEqual(server.get('/api/charts/b/thumbnail.png')[0], 200)
            self.assertIn(os.path.join(folder, 'b.chart'), open_files(server))
            os.remove(os.path.join(folder, 'b.chart'))
            deadline = time.time() + 15
            while time.time() < deadline and len(server.json('/api/charts')[1]['charts']) != 1:
                time.sleep(0.2)
            self.assertEqual(len(server.json('/api/charts')[1]['charts']), 1)
            changes = server.json('/api/charts')[1]['changes']
            self.assertTrue(any(c.startswith('removed: ') and 'b.chart' in c for c in changes),
                            changes)
            status, _, _ = server.get('/api/charts/b')
            self.assertEqual(status, 404)
            # Charts no longer listed are closed once no request holds them:
            # neither the removed file nor the one remade over stays open.
            def stale():
                return [f for f in open_files(server) if f.startswith(folder) and
                        ('(deleted)' in f or f.endswith('b.chart'))]
            deadline = time.time() + 10
            while time.time() < deadline and stale():
                time.sleep(0.2)
            self.assertFalse(stale())
        notes = ''.join(server.errors)
        self.assertIn('changed: ', notes)
        self.assertIn('added: ', notes)
        self.assertIn('removed: ', notes)


if __name__ == '__main__':
    unittest.main(verbosity=2)
