// The world map page: every chart where it lies, on the server's own
// quilt of Web Mercator tiles (the most detailed chart on top, collars left
// out, over the base map), with each chart's outline, a list of the charts,
// a permalink in the address (#zoom/latitude/longitude) and a distance tool.
'use strict';

async function getJson(url) {
  let response;
  try {
    response = await fetch(url);
  } catch (error) {
    throw new Error('the server cannot be reached (is tilechart serve still running?)');
  }
  let body = null;
  try { body = await response.json(); } catch (error) { body = null; }
  if (!response.ok) {
    throw new Error((body && body.error) || ('the server answered ' + response.status));
  }
  return body;
}

const EARTH_RADIUS = 6371008.8;

function greatCircleMetres(a, b) {
  const rad = Math.PI / 180;
  const dLat = (b.lat - a.lat) * rad;
  const dLon = (b.lng - a.lng) * rad;
  const h = Math.sin(dLat / 2) ** 2 +
      Math.cos(a.lat * rad) * Math.cos(b.lat * rad) * Math.sin(dLon / 2) ** 2;
  return 2 * EARTH_RADIUS * Math.asin(Math.min(1, Math.sqrt(h)));
}

function dms(value, positive, negative) {
  const sign = value < 0 ? negative : positive;
  let seconds = Math.round(Math.abs(value) * 36000) / 10;
  const degrees = Math.floor(seconds / 3600);
  seconds -= degrees * 3600;
  const minutes = Math.floor(seconds / 60);
  seconds -= minutes * 60;
  return degrees + 'd' + String(minutes).padStart(2, '0') + '\'' +
      seconds.toFixed(1).padStart(4, '0') + '"' + sign;
}

// The chart's neatline as [latitude, longitude] points, longitudes running
// on across the antimeridian as the server gives them.
function outlineOf(chart) {
  const geo = chart.description.georeference;
  const ring = geo && geo.neatline && geo.neatline.lonLat;
  return ring ? ring.map(([lon, lat]) => [lat, lon]) : null;
}

function inside(ring, lat, lon) {
  let hit = false;
  for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
    const [yi, xi] = ring[i];
    const [yj, xj] = ring[j];
    if ((yi > lat) !== (yj > lat) && lon < (xj - xi) * (lat - yi) / (yj - yi) + xi) hit = !hit;
  }
  return hit;
}

function ringArea(ring) {
  let area = 0;
  for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
    area += (ring[j][1] + ring[i][1]) * (ring[j][0] - ring[i][0]);
  }
  return Math.abs(area / 2);
}

function scaleText(chart) {
  return chart.scaleDenominator ? '1:' + chart.scaleDenominator.toLocaleString('en') :
      'scale unknown';
}

// One coordinate as typed: decimal degrees ("-48.63", "48.63W") or
// degrees, minutes and seconds as the readout shows them ("48d37'51.5\"W",
// "48 37 51.5 W", "48°37′51.5″W"); NaN for anything else. `axis` is 'NS'
// or 'EW': the hemisphere letters it takes.
function parseCoordinate(text, axis) {
  const t = text.trim().toUpperCase().replace(/[\u00b0\u2032\u2033'"DM]/g, ' ');
  const found = t.match(/^([+-]?\d+(?:\.\d+)?)(?:\s+(\d+(?:\.\d+)?))?(?:\s+(\d+(?:\.\d+)?))?\s*([NSEW])?$/);
  if (!found) return NaN;
  const [, d, m, sec, hemisphere] = found;
  if (hemisphere && !axis.includes(hemisphere)) return NaN;
  if ((m && Number(m) >= 60) || (sec && Number(sec) >= 60)) return NaN;
  let value = Math.abs(Number(d)) + (m ? Number(m) / 60 : 0) + (sec ? Number(sec) / 3600 : 0);
  if (d.startsWith('-') || hemisphere === 'S' || hemisphere === 'W') value = -value;
  return value;
}

// "lat, lon" or "lat lon" with hemisphere letters: both parts, or null.
function parsePlace(text) {
  const parts = text.includes(',') ? text.split(',') :
      (text.match(/[^NSEW]*[NS]\s*/i) ? [text.match(/[^NSEW]*[NS]\s*/i)[0],
        text.slice(text.match(/[^NSEW]*[NS]\s*/i)[0].length)] :
        text.trim().split(/\s+/));
  if (parts.length !== 2) return null;
  const lat = parseCoordinate(parts[0], 'NS');
  const lon = parseCoordinate(parts[1], 'EW');
  if (!Number.isFinite(lat) || !Number.isFinite(lon) || Math.abs(lat) > 90) return null;
  return {lat, lon};
}

// The hash: #zoom/latitude/longitude.
function readHash() {
  const parts = location.hash.replace(/^#/, '').split('/').map(Number);
  if (parts.length !== 3 || parts.some((n) => !Number.isFinite(n))) return null;
  return {zoom: parts[0], lat: parts[1], lon: parts[2]};
}

async function start() {
  const message = document.getElementById('message');
  const map = L.map('map', {worldCopyJump: true, zoomSnap: 0.25, minZoom: 1,
                            attributionControl: true});
  // A view first: Leaflet draws outlines only on a map that has one.
  map.setView([20, 0], 2);
  let catalogue = await getJson('/api/charts');
  const world = L.tileLayer(catalogue.world.tiles, {
    maxNativeZoom: catalogue.world.maxZoom, maxZoom: catalogue.world.maxZoom + 3,
    attribution: catalogue.world.baseMap, keepBuffer: 1,
  }).addTo(map);
  const outlines = L.layerGroup().addTo(map);
  // While tiles are on their way, the footer says so.
  const loading = document.getElementById('loading');
  world.on('loading', () => { loading.textContent = 'loading tiles\u2026'; });
  world.on('load', () => {
    loading.textContent = '';
    // Damaged tiles are met as the tiles are made: the cards say so.
    refresh();
  });
  let charts = [];

  function fitAll() {
    const rings = charts.map(outlineOf).filter((r) => r);
    if (rings.length === 0) { map.setView([20, 0], 2); return; }
    map.fitBounds(L.latLngBounds(rings.flat()), {padding: [20, 20], maxZoom: 12});
  }

  function card(chart) {
    const box = document.createElement('div');
    box.className = 'card';
    box.dataset.chart = chart.id;
    const title = document.createElement('span');
    title.className = 'title';
    title.textContent = chart.title;
    const file = document.createElement('span');
    file.className = 'file';
    file.textContent = chart.file;
    const details = document.createElement('div');
    details.textContent = scaleText(chart) + ', ' + chart.width + ' \u00d7 ' + chart.height +
        ' pixels' + (chart.xyz ? ', ' + Math.round(chart.xyz.pixelMetres) + ' m a pixel' : '');
    box.append(title, file, details);
    if (chart.damagedTilesSeen > 0) {
      const flag = document.createElement('div');
      flag.className = 'flag';
      flag.textContent = 'damaged: ' + chart.damagedTilesSeen + ' tile' +
          (chart.damagedTilesSeen === 1 ? '' : 's') + ' cannot be read';
      box.appendChild(flag);
    }
    if (!chart.xyz) {
      const flag = document.createElement('div');
      flag.className = 'flag';
      const problem = chart.description.georeference && chart.description.georeference.problem;
      flag.textContent = 'not on the map' + (problem ? ': ' + problem : '');
      box.appendChild(flag);
    }
    const link = document.createElement('a');
    link.href = chart.page;
    link.textContent = 'open the chart in its own pixels';
    box.appendChild(link);
    box.addEventListener('click', (event) => {
      if (event.target === link) return;
      const ring = outlineOf(chart);
      if (ring) map.fitBounds(L.latLngBounds(ring), {padding: [20, 20]});
    });
    return box;
  }

  let lastShown = '';
  function show() {
    lastShown = JSON.stringify(charts.map((c) => [c.id, c.title, c.damagedTilesSeen,
                                                  c.xyz && c.xyz.tiles]));
    document.getElementById('count').textContent =
        charts.length + (charts.length === 1 ? ' chart' : ' charts');
    const cards = document.getElementById('cards');
    cards.replaceChildren(...charts.map(card));
    outlines.clearLayers();
    for (const chart of charts) {
      const ring = outlineOf(chart);
      if (!ring) continue;
      L.polygon(ring, {color: '#c83c28', weight: 1.5, fill: false, interactive: false,
                       className: 'outline'}).addTo(outlines);
    }
  }

  // A click offers the charts under it, the smallest first.
  map.on('click', (event) => {
    if (measuring) return;
    const lat = event.latlng.lat;
    const lon = event.latlng.wrap().lng;
    const here = charts.filter((chart) => {
      const ring = outlineOf(chart);
      return ring && [lon, lon + 360, lon - 360].some((l) => inside(ring, lat, l));
    }).sort((a, b) => ringArea(outlineOf(a)) - ringArea(outlineOf(b)));
    if (here.length === 0) return;
    const list = document.createElement('ul');
    list.className = 'choice';
    for (const chart of here) {
      const item = document.createElement('li');
      const link = document.createElement('a');
      link.href = chart.page;
      link.dataset.chart = chart.id;
      link.textContent = chart.title;
      const file = document.createElement('span');
      file.className = 'file';
      file.textContent = ' ' + chart.file + ', ' + scaleText(chart);
      item.append(link, file);
      list.appendChild(item);
    }
    L.popup().setLatLng(event.latlng).setContent(list).openOn(map);
  });

  document.getElementById('outlines').addEventListener('change', (event) => {
    if (event.target.checked) outlines.addTo(map); else outlines.remove();
  });

  // The readout, and the permalink kept in the address.
  const readout = document.getElementById('readout');
  map.on('mousemove', (event) => {
    const p = event.latlng.wrap();
    readout.textContent = p.lat.toFixed(5) + ', ' + p.lng.toFixed(5) + '   ' +
        dms(p.lat, 'N', 'S') + ' ' + dms(p.lng, 'E', 'W');
  });
  map.on('moveend', () => {
    const c = map.getCenter().wrap();
    history.replaceState(null, '', '#' + Math.round(map.getZoom() * 100) / 100 + '/' +
                         c.lat.toFixed(5) + '/' + c.lng.toFixed(5));
  });
  const fromHash = () => {
    const view = readHash();
    if (view) map.setView([view.lat, view.lon], view.zoom, {animate: false});
    return !!view;
  };
  window.addEventListener('hashchange', fromHash);

  // Go to a place typed in decimal or as the readout shows it.
  const gotoMessage = document.getElementById('goto-message');
  let gotoMarker = null;
  document.getElementById('goto').addEventListener('submit', (event) => {
    event.preventDefault();
    if (gotoMarker) { gotoMarker.remove(); gotoMarker = null; }
    const place = parsePlace(document.getElementById('goto-input').value);
    if (!place) {
      gotoMessage.textContent = 'type a latitude and a longitude, like 30.8, -48.63 or ' +
          '30d48\'00"N 48d37\'48"W';
      return;
    }
    gotoMessage.textContent = '';
    gotoMarker = L.circleMarker([place.lat, place.lon], {radius: 6, color: '#d02020'}).addTo(map);
    map.setView([place.lat, place.lon], Math.max(map.getZoom(), 8), {animate: false});
  });

  // The graticule: meridians and parallels at a step that gives a handful
  // across the view, drawn again as the view moves.
  const graticule = L.layerGroup();
  function drawGraticule() {
    graticule.clearLayers();
    const b = map.getBounds();
    const span = Math.max(b.getEast() - b.getWest(), 1e-6);
    const steps = [1 / 60, 2 / 60, 5 / 60, 10 / 60, 0.25, 0.5, 1, 2, 5, 10, 15, 30];
    const step = steps.find((s) => span / s <= 10) || 30;
    const style = {color: '#445', weight: 0.6, opacity: 0.6, interactive: false};
    const south = Math.max(b.getSouth(), -85.05);
    const north = Math.min(b.getNorth(), 85.05);
    for (let lon = Math.ceil(b.getWest() / step) * step; lon <= b.getEast(); lon += step) {
      L.polyline([[south, lon], [north, lon]], style).addTo(graticule);
    }
    for (let lat = Math.ceil(south / step) * step; lat <= north; lat += step) {
      L.polyline([[lat, b.getWest()], [lat, b.getEast()]], style).addTo(graticule);
    }
  }
  document.getElementById('graticule').addEventListener('change', (event) => {
    if (event.target.checked) { drawGraticule(); graticule.addTo(map); } else graticule.remove();
  });
  map.on('moveend', () => { if (map.hasLayer(graticule)) drawGraticule(); });

  // The distance tool: two clicks, the great circle between them.
  let measuring = false;
  let points = [];
  const line = L.polyline([], {color: '#1a4fd0', weight: 2, dashArray: '6 4'}).addTo(map);
  const button = document.getElementById('measure');
  const distance = document.getElementById('distance');
  button.addEventListener('click', () => {
    measuring = !measuring;
    button.setAttribute('aria-pressed', String(measuring));
    points = [];
    line.setLatLngs([]);
    distance.textContent = measuring ? 'click the first place' : '';
    map.getContainer().style.cursor = measuring ? 'crosshair' : '';
  });
  map.on('click', (event) => {
    if (!measuring) return;
    if (points.length === 2) points = [];
    points.push(event.latlng);
    line.setLatLngs(points);
    if (points.length === 1) { distance.textContent = 'click the second place'; return; }
    const metres = greatCircleMetres(points[0], points[1]);
    distance.dataset.metres = metres;
    distance.textContent = (metres / 1000).toFixed(2) + ' km, ' + (metres / 1852).toFixed(2) +
        ' NM';
  });

  // Charts added, changed or removed while the page is open.
  let refreshing = false;
  async function refresh() {
    if (refreshing) return;
    refreshing = true;
    try {
      const now = await getJson('/api/charts');
      if (now.generation !== catalogue.generation) {
        const news = now.changes.slice(-3);
        message.textContent = 'the charts changed on the server (' + news.join('; ') +
            '): the map shows them as they are now';
        world.setUrl(now.world.tiles);
      } else {
        message.textContent = '';
      }
      catalogue = now;
      charts = now.charts;
      // Drawn again only when something shows differently: a card being
      // clicked is not replaced under the pointer.
      const shown = JSON.stringify(charts.map((c) => [c.id, c.title, c.damagedTilesSeen,
                                                      c.xyz && c.xyz.tiles]));
      if (shown !== lastShown) show();
    } catch (error) {
      message.textContent = error.message;
    } finally {
      refreshing = false;
    }
  }
  setInterval(refresh, 5000);

  charts = catalogue.charts;
  show();
  if (!fromHash()) fitAll();

  // A home button: back to every chart.
  const Home = L.Control.extend({
    onAdd() {
      const button = L.DomUtil.create('a', 'leaflet-bar home-button');
      button.href = '#';
      button.title = 'Show every chart';
      button.textContent = '\u2302';
      button.style.cssText = 'display:block;width:30px;height:30px;line-height:30px;' +
          'text-align:center;background:#fff;font-size:18px;';
      L.DomEvent.on(button, 'click', (event) => { L.DomEvent.preventDefault(event); fitAll(); });
      return button;
    },
  });
  new Home({position: 'topleft'}).addTo(map);

  // For the browser tests.
  window.tilechartWorld = {map, world, charts: () => charts};
}

start().catch((error) => {
  document.getElementById('message').textContent = 'cannot show the map: ' + error.message;
});
