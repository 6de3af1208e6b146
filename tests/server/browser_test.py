"""`tilechart serve` in a real browser: Debian's chromium, headless, driven
through chromium-driver by Selenium. Opens the catalogue, opens a chart,
waits for its tiles and checks what a person would see: the colours the
module decodes, the palette switch, the readout, the go-to box. The
screenshots are kept in TILECHART_TEST_SCREENSHOTS for a person to look at."""
import io
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_harness import Server, make_fixtures  # noqa: E402

from PIL import Image  # noqa: E402
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import Select, WebDriverWait  # noqa: E402

SCREENSHOTS = os.environ.get('TILECHART_TEST_SCREENSHOTS', 'screenshots')


# Run before any script of each page: keeps the Leaflet map the page makes
# and offers it to the tests with the page's own conversions (one map unit a
# chart pixel at the tile layer's top native zoom). The page exports
# nothing for the tests; they reach the map the way a Leaflet plug-in does,
# through an init hook.
VIEW_HOOK = """
(() => {
  let leaflet;
  let map = null;
  Object.defineProperty(window, 'L', {
    configurable: true,
    get() { return leaflet; },
    set(value) {
      leaflet = value;
      if (value && value.Map) value.Map.addInitHook(function () { map = this; });
    },
  });
  // The view once the page has made the map and all its controls (the
  // scale bar comes last), else null.
  window.testView = () => {
    if (!map || !document.querySelector('.scale-bar')) return null;
    let maxZoom = null;
    map.eachLayer((layer) => {
      if (layer instanceof leaflet.TileLayer) maxZoom = layer.options.maxNativeZoom;
    });
    return {map, maxZoom,
            toLatLng: (x, y) => map.unproject([x, y], maxZoom),
            toPixel: (latlng) => map.project(latlng, maxZoom)};
  };
})();
"""


def start_browser():
    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    for argument in ('--headless=new', '--window-size=1100,800', '--disable-gpu',
                     '--force-device-scale-factor=1', '--force-color-profile=srgb',
                     '--disable-dev-shm-usage', '--no-first-run'):
        options.add_argument(argument)
    # Chromium's sandbox cannot start as root; as any other user it stays.
    if os.geteuid() == 0:
        options.add_argument('--no-sandbox')
    browser = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
    browser.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': VIEW_HOOK})
    return browser


def wait_for_tiles(wait, fade=0.3):
    """Every tile Leaflet placed has loaded and nothing is moving; then the
    tiles' fade-in of `fade` seconds."""
    wait.until(lambda b: b.execute_script(
        "const all = document.querySelectorAll('.leaflet-tile');"
        "const done = document.querySelectorAll('.leaflet-tile-loaded');"
        "return all.length > 0 && all.length === done.length &&"
        "  !document.querySelector('.leaflet-zoom-anim');"))
    time.sleep(fade)


def close(actual, expected, tolerance=2):
    return all(abs(a - e) <= tolerance for a, e in zip(actual, expected))


class BrowserTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        os.makedirs(SCREENSHOTS, exist_ok=True)
        cls.folder, cls.expected = make_fixtures('browser')
        cls.server = Server([os.path.join(cls.folder, 'charts')])
        cls.browser = start_browser()
        cls.wait = WebDriverWait(cls.browser, 30)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.server.stop()

    def screenshot(self, name):
        path = os.path.join(SCREENSHOTS, name + '.png')
        self.browser.save_screenshot(path)
        return Image.open(path).convert('RGB')

    def open_chart(self, chart):
        self.browser.get(self.server.url + 'chart/' + chart)
        self.wait.until(lambda b: b.execute_script('return !!window.testView()'))
        self.wait_for_tiles()

    def wait_for_tiles(self):
        wait_for_tiles(self.wait)

    def centre_on(self, x, y, zoom_above_top=0):
        """Shows chart pixel (x, y) at the middle of the map; gives the
        screen position of that middle."""
        self.browser.execute_script(
            'const v = window.testView();'
            'v.map.setView(v.toLatLng(arguments[0] + 0.5, arguments[1] + 0.5),'
            '              v.maxZoom + arguments[2], {animate: false});', x, y, zoom_above_top)
        self.wait_for_tiles()
        box = self.browser.find_element(By.ID, 'map').rect
        return int(box['x'] + box['width'] / 2), int(box['y'] + box['height'] / 2)

    def screen_point_of_pixel(self, x, y):
        point = self.browser.execute_script(
            'const v = window.testView();'
            'const p = v.map.latLngToContainerPoint(v.toLatLng(arguments[0], arguments[1]));'
            'return [p.x, p.y];', x, y)
        return point

    def test_catalogue_shows_every_chart_and_opens_one(self):
        self.browser.get(self.server.url + 'catalogue')
        self.wait.until(lambda b: len(b.find_elements(By.CSS_SELECTOR, '.card')) == 2)
        self.wait.until(lambda b: b.execute_script(
            "return [...document.querySelectorAll('.card img')]"
            ".every((i) => i.complete && i.naturalWidth === 256);"))
        cards = {c.get_attribute('data-chart'): c.text
                 for c in self.browser.find_elements(By.CSS_SELECTOR, '.card')}
        self.assertIn('Harbour approaches', cards['harbour'])
        self.assertIn('1:25,000', cards['harbour'])
        self.assertIn('600 \u00d7 400', cards['harbour'])
        outlines = self.browser.find_elements(By.CSS_SELECTOR, '#coverage .outline')
        self.assertEqual({o.get_attribute('data-chart') for o in outlines}, {'harbour', 'coast'})
        self.assertGreater(len(self.browser.find_elements(By.CSS_SELECTOR, '#coverage line')), 4)
        self.screenshot('catalogue')
        self.browser.find_element(By.CSS_SELECTOR, '.card[data-chart=harbour]').click()
        self.wait.until(lambda b: b.current_url.endswith('/chart/harbour'))
        self.wait.until(lambda b: b.execute_script('return !!window.testView()'))
        self.wait_for_tiles()
        self.screenshot('chart-opened')

    def test_spots_show_the_decoded_colours_and_follow_the_palette(self):
        self.open_chart('harbour')
        spot = self.expected['harbour']['spots'][5]
        palette = Select(self.browser.find_element(By.ID, 'palette'))
        for name in ('tile', 'alt'):
            palette.select_by_value(name)
            middle = self.centre_on(spot['x'], spot['y'])
            shot = self.screenshot('harbour-' + name)
            seen = shot.getpixel(middle)
            self.assertTrue(close(seen, spot[name]), (name, seen, spot))
        palette.select_by_value('gray')
        middle = self.centre_on(spot['x'], spot['y'])
        r, g, b = self.screenshot('harbour-gray').getpixel(middle)
        self.assertTrue(abs(r - g) <= 1 and abs(g - b) <= 1, (r, g, b))
        # The whole chart, reduced, at zoom 0.
        self.browser.execute_script('window.testView().map.setZoom(0, {animate: false});')
        self.wait_for_tiles()
        self.screenshot('harbour-zoom-0')

    def test_readout_at_the_corners_gives_their_latitude_and_longitude(self):
        self.open_chart('harbour')
        harbour = self.expected['harbour']
        corners = [((0, 0), harbour['north'], harbour['west']),
                   ((harbour['width'] - 1, harbour['height'] - 1), harbour['south'],
                    harbour['east'])]
        map_box = self.browser.find_element(By.ID, 'map')
        readout = self.browser.find_element(By.ID, 'readout')
        for (x, y), latitude, longitude in corners:
            self.centre_on(x, y, zoom_above_top=2)
            px, py = self.screen_point_of_pixel(x + 0.5, y + 0.5)
            size = map_box.size
            ActionChains(self.browser).move_to_element_with_offset(
                map_box, int(px - size['width'] / 2), int(py - size['height'] / 2)).perform()
            self.wait.until(lambda b: readout.text.startswith('pixel %d, %d ' % (x, y)))
            self.assertAlmostEqual(float(readout.get_attribute('data-latitude')), latitude, 6)
            self.assertAlmostEqual(float(readout.get_attribute('data-longitude')), longitude, 6)
            self.assertRegex(readout.text, r'\d+\.\d{6}\u00b0[NS] \d+\.\d{6}\u00b0[EW]')
            self.assertIn('%dd%02d\'' % (int(latitude), round(latitude % 1 * 60)), readout.text)
        self.screenshot('harbour-readout')

    def test_go_to_centres_the_place_and_refuses_one_off_the_chart(self):
        self.open_chart('harbour')
        harbour = self.expected['harbour']
        box = self.browser.find_element(By.ID, 'goto-input')
        message = self.browser.find_element(By.ID, 'goto-message')
        latitude = (harbour['north'] + harbour['south']) / 2
        longitude = (harbour['west'] + harbour['east']) / 2
        box.clear()
        box.send_keys('%r, %r\n' % (latitude, longitude))
        # The corners tie pixel centres: the middle of the chart is the
        # middle of the corner pixels' centres.
        want = (0.5 + (harbour['width'] - 1) / 2, 0.5 + (harbour['height'] - 1) / 2)
        self.wait.until(lambda b: b.execute_script(
            'const v = window.testView(); const p = v.toPixel(v.map.getCenter());'
            'return Math.abs(p.x - arguments[0]) < 1 && Math.abs(p.y - arguments[1]) < 1;',
            *want))
        self.assertEqual(message.text, '')
        self.wait_for_tiles()
        self.screenshot('harbour-goto')
        box.clear()
        box.send_keys('0, 0\n')
        self.wait.until(lambda b: 'off this chart' in message.text)

    def test_neatline_and_scale_bar(self):
        self.open_chart('harbour')
        self.browser.find_element(By.ID, 'neatline').click()
        self.wait.until(lambda b: b.find_elements(By.CSS_SELECTOR, '.leaflet-overlay-pane path'))
        bar = self.browser.find_element(By.CSS_SELECTOR, '.scale-bar')
        self.wait.until(lambda b: re.search(r'^\d+ k?m$', bar.text))
        # One degree of longitude at 50.25N is about 71 km over 599 pixels.
        metres = float(bar.get_attribute('data-metres-per-pixel'))
        self.assertAlmostEqual(metres, 71240 / 599, delta=2)
        self.screenshot('harbour-neatline')

    def test_damaged_tiles_are_named_and_a_chart_without_georeference_gives_pixels(self):
        with Server([os.path.join(self.folder, 'damaged')]) as server:
            self.browser.get(server.url + 'chart/damaged')
            # The damage list is one of the page's controls, made with the map.
            self.wait.until(lambda b: b.execute_script('return !!window.testView()'))
            damage = self.browser.find_element(By.ID, 'damage')
            self.wait.until(lambda b: damage.text.startswith('2 damaged tiles'))
            self.assertIn('tile 1 checksum', damage.text)
            self.assertIn('tile 4 ', damage.text)
            self.assertIn('(column 1, row 1)', damage.get_attribute('title'))
            self.screenshot('damaged-named')

            self.browser.get(server.url + 'chart/nowhere')
            self.wait.until(lambda b: b.execute_script('return !!window.testView()'))
            self.wait_for_tiles()
            self.assertFalse(self.browser.find_element(By.ID, 'goto-input').is_enabled())
            self.assertFalse(self.browser.find_element(By.ID, 'neatline').is_enabled())
            map_box = self.browser.find_element(By.ID, 'map')
            px, py = self.screen_point_of_pixel(10.5, 20.5)
            size = map_box.size
            ActionChains(self.browser).move_to_element_with_offset(
                map_box, int(px - size['width'] / 2), int(py - size['height'] / 2)).perform()
            readout = self.browser.find_element(By.ID, 'readout')
            self.wait.until(lambda b: readout.text.startswith('pixel 10, 20 '))
            self.assertIn('one place', readout.text)
            self.screenshot('nowhere-readout')


if __name__ == '__main__':
    unittest.main(verbosity=2)
