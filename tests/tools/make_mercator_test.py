"""`tilechart make --projection mercator` on a real Mercator map: Debian's
OpenStreetMap zoom-0 tile (marble-qt-data), upscaled to 2048 pixels, made
with --bounds 85.0511,-85.0511,-180,180. Known cities must land within a
pixel of where the map shows them: the chart row `locate` gives for a
city's latitude holds the image row of the city's Mercator northing.

Environment (set by ctest): TILECHART_TEST_CLI, TILECHART_TEST_SCRATCH.
"""
import json
import math
import os
import subprocess
import sys
import unittest

from PIL import Image

CLI = os.environ["TILECHART_TEST_CLI"]
SCRATCH = os.environ["TILECHART_TEST_SCRATCH"]
TILE = "/usr/share/marble/data/maps/earth/openstreetmap/0/0/0.png"
SIZE = 2048
CITIES = {  # latitude, longitude
    "London": (51.5074, -0.1278),
    "Reykjavik": (64.1466, -21.9426),
    "New York": (40.7128, -74.0060),
    "Singapore": (1.3521, 103.8198),
    "Sydney": (-33.8688, 151.2093),
    "Cape Town": (-33.9249, 18.4241),
    "Ushuaia": (-54.8019, -68.3030),
}


def run(*args, stdin=None):
    done = subprocess.run([CLI, *args], input=stdin, capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise AssertionError(f"tilechart {' '.join(args)}: {done.stderr}")
    return done.stdout


def mercator_row(latitude):
    """The image row position (0 at the top edge) of a latitude on the tile."""
    northing = math.log(math.tan(math.pi / 4 + math.radians(latitude) / 2))
    return (1 - northing / math.pi) / 2 * SIZE


class MercatorMakeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(SCRATCH, exist_ok=True)
        # Bicubic, so neighbouring image rows differ and a row can be told
        # from the next.
        cls.image = Image.open(TILE).convert("RGB").resize((SIZE, SIZE), Image.BICUBIC)
        cls.image_path = os.path.join(SCRATCH, "osm-2048.png")
        cls.image.save(cls.image_path)
        bounds = "--bounds=85.0511,-85.0511,-180,180"
        cls.charts = {}
        for projection in ("mercator", "latitude"):
            chart = os.path.join(SCRATCH, f"osm-{projection}.chart")
            run("make", cls.image_path, "-o", chart, bounds, "--projection", projection)
            decoded = os.path.join(SCRATCH, f"osm-{projection}.png")
            run("render", chart, "-o", decoded)
            cls.charts[projection] = (chart, Image.open(decoded).convert("RGB"))

    def image_row_of(self, decoded, chart_row, near):
        """The image row, within 16 of `near`, that chart row `chart_row`
        is a copy of (its colours reduced to the chart's 256)."""
        chart = list(decoded.crop((0, chart_row, SIZE, chart_row + 1)).getdata())
        best, best_row = None, None
        for row in range(max(0, near - 16), min(SIZE, near + 17)):
            line = self.image.crop((0, row, SIZE, row + 1)).getdata()
            miss = sum(abs(a - b) for p, q in zip(chart, line) for a, b in zip(p, q))
            if best is None or miss < best:
                best, best_row = miss, row
        return best_row

    def located_rows(self, chart):
        text = "".join(f"{lat},{lon}\n" for lat, lon in CITIES.values())
        answers = json.loads(run("locate", chart, "--latlon", "-", "--json", stdin=text))
        return {name: a["pixel"]["y"] for name, a in zip(CITIES, answers)}

    def test_cities_land_where_the_map_shows_them(self):
        chart, decoded = self.charts["mercator"]
        for name, row in self.located_rows(chart).items():
            want = mercator_row(CITIES[name][0])
            got = self.image_row_of(decoded, int(row), int(want))
            with self.subTest(name):
                self.assertLessEqual(abs(got + 0.5 - want), 1.0, f"{name}: image row {got}, "
                                     f"the map shows it at {want:.1f}")

    def test_without_the_option_the_rows_are_taken_as_latitude(self):
        # The fault the option mends: London's latitude lands on row 404,
        # the map shows London at row 681.
        chart, _ = self.charts["latitude"]
        london = self.located_rows(chart)["London"]
        self.assertAlmostEqual(london, 403.9, delta=1)
        self.assertAlmostEqual(mercator_row(51.5074), 681.4, delta=1)


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
