"""The world map page in a real browser (Debian's chromium, headless,
through Selenium): the quilt of adjacent charts over the base map, the
collar hidden, the more detailed chart on top, the choice offered by a
click on overlapping charts, the permalink, the distance tool and the phone
layout. The screenshots are kept in TILECHART_TEST_SCREENSHOTS."""
import math
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_harness import Server, make_fixtures  # noqa: E402
from browser_test import SCREENSHOTS, close, start_browser, wait_for_tiles  # noqa: E402

from PIL import Image  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.common.exceptions import StaleElementReferenceException  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

SEA = (198, 219, 230)


class WorldBrowserTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        os.makedirs(SCREENSHOTS, exist_ok=True)
        cls.folder, expected = make_fixtures('world-browser')
        cls.world = expected['world']
        cls.server = Server([os.path.join(cls.folder, 'world')])
        cls.browser = start_browser()
        # The cards are drawn again as tiles come in: an element found a
        # moment ago may be gone by the time it is read.
        cls.wait = WebDriverWait(cls.browser, 30,
                                 ignored_exceptions=[StaleElementReferenceException])

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.server.stop()

    def setUp(self):
        self.browser.set_window_size(1100, 800)

    def screenshot(self, name):
        path = os.path.join(SCREENSHOTS, name + '.png')
        self.browser.save_screenshot(path)
        return Image.open(path).convert('RGB')

    def open_map(self, fragment=''):
        self.browser.get(self.server.url + fragment)
        self.wait.until(lambda b: b.execute_script('return !!window.tilechartWorld'))
        self.wait_for_tiles()

    def wait_for_tiles(self):
        wait_for_tiles(self.wait, fade=0.4)

    def view(self, lat, lon, zoom):
        self.browser.execute_script(
            'window.tilechartWorld.map.setView([arguments[0], arguments[1]], arguments[2],'
            '  {animate: false});', lat, lon, zoom)
        self.wait_for_tiles()

    def screen_point(self, lat, lon):
        """The page position of a place."""
        x, y = self.browser.execute_script(
            'const m = window.tilechartWorld.map;'
            'const p = m.latLngToContainerPoint([arguments[0], arguments[1]]);'
            'return [p.x, p.y];', lat, lon)
        box = self.browser.find_element(By.ID, 'map').rect
        return int(box['x'] + x), int(box['y'] + y)

    def click_at(self, lat, lon):
        map_box = self.browser.find_element(By.ID, 'map')
        x, y = self.screen_point(lat, lon)
        rect = map_box.rect
        ActionChains(self.browser).move_to_element_with_offset(
            map_box, int(x - rect['x'] - rect['width'] / 2),
            int(y - rect['y'] - rect['height'] / 2)).click().perform()

    def test_quilt_of_adjacent_charts_over_the_base_map(self):
        self.open_map()
        cards = {c.get_attribute('data-chart'): c.text
                 for c in self.browser.find_elements(By.CSS_SELECTOR, '#cards .card')}
        self.assertIn('fiji.chart', cards['fiji'])
        self.assertIn('grid-nw.chart', cards['grid-nw'])
        self.screenshot('world-fitted')
        charts = self.world['charts']
        self.view(30.5, -49.0, 9.25)
        shot = self.screenshot('world-quilt')
        places = [('grid-nw.chart', 30.8, -49.7), ('grid-ne.chart', 30.55, -48.2),
                  ('detail.chart', 30.8, -48.63)]
        for name, lat, lon in places:
            seen = shot.getpixel(self.screen_point(lat, lon))
            self.assertTrue(close(seen, charts[name]['fill'], 3), (name, seen))
        # Where the collar of the northern charts lies: the base map's sea.
        # (ten collar pixels out, clear of the outline drawn on the neatline)
        seen = shot.getpixel(self.screen_point(31.0 + 10 * 0.5 / 179, -49.5))
        self.assertTrue(close(seen, SEA, 3), seen)
        self.assertTrue(close(shot.getpixel(self.screen_point(31.08, -48.5)), SEA, 3))

    def test_click_on_overlapping_charts_offers_them_smallest_first(self):
        self.open_map()
        self.view(30.8, -48.63, 9)
        self.click_at(30.8, -48.63)
        self.wait.until(lambda b: b.find_elements(By.CSS_SELECTOR, '.choice a'))
        offered = [a.get_attribute('data-chart')
                   for a in self.browser.find_elements(By.CSS_SELECTOR, '.choice a')]
        self.assertEqual(offered, ['detail', 'grid-ne', 'overview'])
        self.screenshot('world-choice')
        self.browser.find_element(By.CSS_SELECTOR, '.choice a').click()
        self.wait.until(lambda b: b.current_url.endswith('/chart/detail'))

    def test_permalink_keeps_the_view(self):
        self.open_map()
        self.view(30.5, -49.0, 9)
        self.wait.until(lambda b: b.execute_script('return location.hash') == '#9/30.50000/-49.00000')
        self.open_map('#11/30.8/-48.63')
        centre = self.browser.execute_script(
            'const m = window.tilechartWorld.map; const c = m.getCenter();'
            'return [m.getZoom(), c.lat, c.lng];')
        self.assertEqual(centre[0], 11)
        self.assertAlmostEqual(centre[1], 30.8, 4)
        self.assertAlmostEqual(centre[2], -48.63, 4)
        self.screenshot('world-permalink')

    def test_distance_tool_gives_the_great_circle(self):
        self.open_map()
        self.view(30.5, -49.0, 8)
        self.browser.find_element(By.ID, 'measure').click()
        a = (30.2, -49.8)
        b = (30.9, -48.3)
        self.click_at(*a)
        self.click_at(*b)
        distance = self.browser.find_element(By.ID, 'distance')
        self.wait.until(lambda b: 'NM' in distance.text)
        rad = math.pi / 180
        h = (math.sin((b[0] - a[0]) * rad / 2) ** 2 +
             math.cos(a[0] * rad) * math.cos(b[0] * rad) * math.sin((b[1] - a[1]) * rad / 2) ** 2)
        metres = 2 * 6371008.8 * math.asin(math.sqrt(h))
        # One screen pixel at zoom 8 is about 530 m here.
        self.assertAlmostEqual(float(distance.get_attribute('data-metres')), metres, delta=1500)
        km, nm = [float(v) for v in distance.text.replace(' km,', '').replace(' NM', '').split()]
        self.assertAlmostEqual(km * 1000 / 1852, nm, delta=0.02)
        self.screenshot('world-distance')

    def test_damaged_and_placeless_charts_are_flagged(self):
        with Server([os.path.join(self.folder, 'damaged')]) as server:
            self.browser.get(server.url + '#11/44.95/-63.1')
            self.wait.until(lambda b: b.execute_script('return !!window.tilechartWorld'))
            card = lambda name: self.browser.find_element(By.CSS_SELECTOR,
                                                          '.card[data-chart=%s]' % name)
            self.wait.until(lambda b: 'damaged: 2 tiles' in card('damaged').text)
            self.wait.until(lambda b: 'not on the map' in card('nowhere').text and
                            'nowhere.chart' in card('nowhere').text)
            self.wait_for_tiles()
            self.screenshot('world-damaged')

    def test_go_to_takes_the_readouts_dms_and_the_graticule_draws(self):
        self.open_map()
        self.view(30.5, -49.0, 9)
        # Move over a place: the readout shows it in DMS; typed back in, the
        # map goes there.
        map_box = self.browser.find_element(By.ID, 'map')
        ActionChains(self.browser).move_to_element_with_offset(map_box, 37, -21).perform()
        readout = self.browser.find_element(By.ID, 'readout')
        self.wait.until(lambda b: '"N' in readout.text)
        dms = readout.text.split('   ')[1]
        box = self.browser.find_element(By.ID, 'goto-input')
        box.clear()
        box.send_keys(dms + '\n')
        lat, lon = [float(v) for v in readout.text.split('   ')[0].split(',')]
        self.wait.until(lambda b: b.execute_script(
            'const c = window.tilechartWorld.map.getCenter();'
            # Leaflet keeps the centre to whole screen pixels: 0.0014 degrees here.
            'return Math.abs(c.lat - arguments[0]) < 3e-3 && Math.abs(c.lng - arguments[1]) < 3e-3;',
            lat, lon))
        self.assertEqual(self.browser.find_element(By.ID, 'goto-message').text, '')
        box.clear()
        box.send_keys('north, somewhere\n')
        message = self.browser.find_element(By.ID, 'goto-message')
        self.wait.until(lambda b: 'type a latitude' in message.text)
        self.browser.find_element(By.ID, 'graticule').click()
        self.wait.until(lambda b: len(b.find_elements(By.CSS_SELECTOR,
                                                      '.leaflet-overlay-pane path')) > 6)
        self.screenshot('world-goto-graticule')

    def test_phone_layout(self):
        self.browser.set_window_size(400, 800)
        self.open_map()
        map_box = self.browser.find_element(By.ID, 'map').rect
        panel = self.browser.find_element(By.ID, 'panel').rect
        self.assertGreater(map_box['height'], 250)
        self.assertGreaterEqual(panel['y'], map_box['y'] + map_box['height'] - 1)
        width = self.browser.execute_script('return document.documentElement.scrollWidth')
        inner = self.browser.execute_script('return window.innerWidth')
        self.assertLessEqual(width, inner)
        self.screenshot('world-phone')


if __name__ == '__main__':
    unittest.main(verbosity=2)
