"""Charts in QGIS (PyQGIS, offscreen), as a GIS user opens them: each chart
is made by `tilechart make`, loaded with QgsRasterLayer(path, name, 'gdal')
with no option and no renderer set, and a map canvas is rendered to PNG.
Colours at known places are compared with the module's own decode
(`tilechart render`), places with the host library's mapping (`tilechart
locate`), and the collar with the background. rasterio's RPC transformer is
held to the same mapping.

Environment (set by ctest): TILECHART_TEST_CLI, TILECHART_TEST_SCRATCH,
GDAL_DRIVER_PATH, TILECHART_MODULE, QT_QPA_PLATFORM=offscreen,
QGIS_PREFIX_PATH=/usr.
"""
import json
import os
import subprocess
import sys
import unittest

from PIL import Image

CLI = os.environ["TILECHART_TEST_CLI"]
SCRATCH = os.environ["TILECHART_TEST_SCRATCH"]
BACKGROUND = (255, 0, 255)  # a colour no chart here uses

from qgis.core import (QgsApplication, QgsCoordinateReferenceSystem, QgsMapRendererParallelJob,
                       QgsMapSettings, QgsRasterLayer, QgsRectangle)
from qgis.PyQt.QtCore import QSize
from qgis.PyQt.QtGui import QColor

APP = QgsApplication([], False)
APP.initQgis()


def run(*args, stdin=None):
    done = subprocess.run([CLI, *args], input=stdin, capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise AssertionError(f"tilechart {' '.join(args)}: {done.stderr}")
    return done.stdout


def palette_image(name, width, height, index_at, rotate=0):
    """A palette PNG (so `make` keeps its palette) showing colour
    index_at(x, y) of 256 distinct ones (none magenta); with `rotate`, the
    same colours in another palette: entry j holds colour j + rotate."""
    image = Image.new("P", (width, height))
    colours = []
    for j in range(256):
        i = (j + rotate) % 256
        colours += [(i * 7) % 256, 255 - i, (i * 53) % 200]
    image.putpalette(colours)
    image.putdata([(index_at(x, y) - rotate) % 256 for y in range(height) for x in range(width)])
    path = os.path.join(SCRATCH, name + ".png")
    image.save(path)
    return path


def make_chart(name, image, *placement):
    path = os.path.join(SCRATCH, name + ".chart")
    run("make", image, "-o", path, *placement)
    decoded = os.path.join(SCRATCH, name + "-decoded.png")
    run("render", path, "-o", decoded)
    return path, Image.open(decoded).convert("RGB")


def chart_pixels(chart, places):
    """The host library's pixel (x, y) for each (lat, lon); None off the image."""
    text = "".join(f"{lat!r},{lon!r}\n" for lat, lon in places)
    done = subprocess.run([CLI, "locate", chart, "--latlon", "-", "--json"], input=text,
                          capture_output=True, text=True, timeout=120)
    answers = json.loads(done.stdout)
    return [(a["pixel"]["x"], a["pixel"]["y"]) if a.get("insideImage") else None for a in answers]


def chart_places(chart, pixels):
    text = "".join(f"{x!r},{y!r}\n" for x, y in pixels)
    done = subprocess.run([CLI, "locate", chart, "--pixel", "-", "--json"], input=text,
                          capture_output=True, text=True, timeout=120)
    return [(a["latitude"], a["longitude"]) for a in json.loads(done.stdout)]


def render(layers, extent, size, name):
    """The layers drawn on a canvas in EPSG:4326 over extent (W, S, E, N)."""
    settings = QgsMapSettings()
    settings.setLayers(layers)
    settings.setDestinationCrs(QgsCoordinateReferenceSystem("EPSG:4326"))
    settings.setExtent(QgsRectangle(*extent))
    settings.setOutputSize(QSize(*size))
    settings.setBackgroundColor(QColor(*BACKGROUND))
    job = QgsMapRendererParallelJob(settings)
    job.start()
    job.waitForFinished()
    image = job.renderedImage()
    path = os.path.join(SCRATCH, name + "-qgis.png")
    image.save(path)
    return settings, Image.open(path).convert("RGB")


def canvas_places(settings, points):
    extent = settings.visibleExtent()
    step = settings.mapUnitsPerPixel()
    return [(extent.yMaximum() - (j + 0.5) * step, extent.xMinimum() + (i + 0.5) * step)
            for i, j in points]


def layer(path):
    loaded = QgsRasterLayer(path, os.path.basename(path), "gdal")
    assert loaded.isValid(), path
    return loaded


def charted(x, y, left, top, right, bottom):
    """Whether a chart pixel point lies in the charted area (edges at
    left..right, top..bottom); None within a pixel and a half of its edge."""
    margin = min(x - left, right - x, y - top, bottom - y)
    return None if abs(margin) < 1.5 else margin > 0


class QgisDrawsChartsTest(unittest.TestCase):
    def check_canvas(self, charts, extent, size, name, collar_expected):
        """Every 9th canvas pixel: the colour of the chart pixel the host
        library puts there (where it lies well inside a block of one
        colour), or the background where no chart's charted area is."""
        settings, canvas = render([layer(c[0]) for c in charts], extent, size, name)
        points = [(i, j) for j in range(2, size[1], 9) for i in range(2, size[0], 9)]
        places = canvas_places(settings, points)
        located = [chart_pixels(c[0], places) for c in charts]
        matched = background = 0
        for k, (i, j) in enumerate(points):
            got = canvas.getpixel((i, j))
            want = None
            for (chart, decoded, inside), pixels in zip(charts, located):
                p = pixels[k]
                where = None if p is None else inside(*p)
                if where is None and p is not None:
                    want = "edge"  # within a pixel and a half of the collar
                    break
                if not where:
                    continue
                x, y = int(p[0]), int(p[1])
                # Away from block edges: one colour within two pixels.
                around = {decoded.getpixel((min(max(x + dx, 0), decoded.width - 1),
                                            min(max(y + dy, 0), decoded.height - 1)))
                          for dx in (-2, 2) for dy in (-2, 2)}
                want = decoded.getpixel((x, y)) if len(around) == 1 else "edge"
                break
            if want == "edge":
                continue
            if want is None:
                self.assertEqual(got, BACKGROUND, f"{name}: canvas {i},{j} outside every chart")
                background += 1
            else:
                self.assertEqual(got, want, f"{name}: canvas {i},{j} at {places[k]}")
                matched += 1
        self.assertGreater(matched, 200, name)
        if collar_expected:
            self.assertGreater(background, 50, name)

    def test_charts_in_their_colours_with_the_collar_hidden(self):
        blocks = palette_image("blocks", 400, 300, lambda x, y: (x // 20 + 20 * (y // 20)) % 256)
        everywhere = lambda x, y: True
        inside = lambda x0, y0, x1, y1: (lambda x, y: charted(x, y, x0, y0, x1, y1))
        plain = make_chart("qgis-plain", blocks, "--bounds", "41,40,-106,-104.5")
        collar = make_chart("qgis-collar", blocks, "--corners",
                            "30,30,40.9,-105.9;30,269,40.1,-105.9;369,30,40.9,-104.6;"
                            "369,269,40.1,-104.6")
        # Rotated about 20 degrees, a collar of 30 pixels.
        rotated = make_chart("qgis-rotated", blocks, "--corners",
                             "30,30,41.0,-106.0;30,269,40.25,-105.8;369,30,41.2,-104.9;"
                             "369,269,40.45,-104.7")
        cases = [("plain", [plain + (everywhere,)], False),
                 ("collar", [collar + (inside(30, 30, 370, 270),)], True),
                 ("rotated", [rotated + (None,)], True)]
        for name, charts, collared in cases:
            with self.subTest(name):
                if name == "rotated":  # the neatline is the chart's own
                    ring = chart_places(rotated[0], [(30.5, 30.5)])
                    self.assertEqual(len(ring), 1)
                    charts = [(rotated[0], rotated[1], inside(30, 30, 370, 270))]
                self.check_canvas(charts, (-106.3, 39.8, -104.3, 41.3), (600, 450), name,
                                  collared)
                loaded = layer(charts[0][0])
                self.assertEqual(loaded.renderer().type(),
                                 "multibandcolor" if collared else "paletted", name)

    def test_adjacent_charts_meet_without_their_collars(self):
        # One image of 600 x 300 cut in two at column 300, each half with
        # a collar of 20 columns of the other half, each in a palette of
        # its own (as charts made from colour images have).
        whole = lambda x, y: ((x // 25) * 37 + (y // 25) * 11) % 256
        west_image = palette_image("west", 320, 300, lambda x, y: whole(x, y))
        east_image = palette_image("east", 320, 300, lambda x, y: whole(x + 280, y), rotate=101)
        west = make_chart("qgis-west", west_image, "--corners",
                          "0,0,41,-106;0,299,40,-106;299,0,41,-105.0033333;"
                          "299,299,40,-105.0033333")
        east = make_chart("qgis-east", east_image, "--corners",
                          "20,0,41,-105;20,299,40,-105;319,0,41,-104.0033333;"
                          "319,299,40,-104.0033333")
        charts = [west + (lambda x, y: charted(x, y, 0, -9, 300, 309),),
                  east + (lambda x, y: charted(x, y, 20, -9, 330, 309),)]
        self.check_canvas(charts, (-106.05, 39.9, -103.95, 41.1), (630, 360), "adjacent", True)


class PlacesFollowTheMappingTest(unittest.TestCase):
    """A trapezoid chart (a conic picture), drawn by QGIS and transformed by
    rasterio, against the host library's projective mapping: within half a
    pixel (plus half a pixel for QGIS's nearest sampling)."""

    @classmethod
    def setUpClass(cls):
        # Each pixel's colour names its column and row modulo 16.
        image = palette_image("position", 1080, 830, lambda x, y: x % 16 + 16 * (y % 16))
        cls.chart, cls.decoded = make_chart(
            "qgis-trapezoid", image, "--corners",
            "40,40,70,0;40,789,55,2;1039,40,70,20;1039,789,55,18")
        cls.index_of = {}
        source = Image.open(image)
        flat = source.getpalette()
        for i in range(256):
            cls.index_of[tuple(flat[3 * i:3 * i + 3])] = i

    def test_qgis_draws_every_pixel_where_the_mapping_puts_it(self):
        settings, canvas = render([layer(self.chart)], (-1, 54, 21, 71), (1320, 1020), "trapezoid")
        points = [(i, j) for j in range(0, 1020, 11) for i in range(0, 1320, 11)]
        places = canvas_places(settings, points)
        pixels = chart_pixels(self.chart, places)
        # QGIS samples twice (the chart into its warped VRT, that onto the
        # canvas), each nearest, each up to half a cell of about a chart
        # pixel: single points miss by up to about 1.6 chart pixels though
        # the placement is exact (measured 1.09 px on an affine chart
        # through its geotransform, 1.57 on a rotated one, 1.55 here; the
        # four-corner plane missed by 61 px, a 9 x 9 GCP grid by 3.9).
        # gdaltransform and gdalwarp are held to half a pixel precisely in
        # the driver's own tests.
        worst, checked = 0.0, 0
        for (i, j), p in zip(points, pixels):
            if p is None or not (42 < p[0] < 1038 and 42 < p[1] < 788):
                continue
            v = self.index_of[canvas.getpixel((i, j))]
            x = round((p[0] - 0.5 - v % 16) / 16) * 16 + v % 16 + 0.5
            y = round((p[1] - 0.5 - v // 16) / 16) * 16 + v // 16 + 0.5
            worst = max(worst, abs(x - p[0]), abs(y - p[1]))
            checked += 1
        print(f"QGIS on the trapezoid: {checked} points, worst {worst:.2f} px", file=sys.stderr)
        self.assertGreater(checked, 3000)
        self.assertLess(worst, 1.75)

    def test_rasterio_follows_the_mapping(self):
        import rasterio
        from rasterio.transform import RPCTransformer
        with rasterio.open(self.chart) as dataset:
            self.assertIsNotNone(dataset.rpcs)
            grid = [(x, y) for y in range(0, 831, 83) for x in range(0, 1081, 108)]
            with RPCTransformer(dataset.rpcs) as transformer:
                lons, lats = transformer.xy([y for _, y in grid], [x for x, _ in grid],
                                            offset="ul")
        back = chart_pixels(self.chart, list(zip(lats, lons)))
        for (x, y), p in zip(grid, back):
            if p is None:  # on the image's outer edge: outside
                continue
            self.assertLess(max(abs(p[0] - x), abs(p[1] - y)), 0.5, (x, y))


if __name__ == "__main__":
    os.makedirs(SCRATCH, exist_ok=True)
    result = unittest.main(exit=False, verbosity=2).result
    APP.exitQgis()
    sys.exit(0 if result.wasSuccessful() else 1)
