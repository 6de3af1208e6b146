// The chart page: the chart in its own pixel space (Leaflet's CRS.Simple,
// one map unit a chart pixel at the highest zoom), with the palette switch,
// the neatline, a latitude/longitude readout, a go-to box and a scale bar.
// Every conversion between pixels and degrees is asked of the server, which
// holds the chart's georeference.
'use strict';

const chartId = decodeURIComponent(location.pathname.split('/')[2] || '');
const api = '/api/charts/' + encodeURIComponent(chartId);

async function getJson(url) {
  const response = await fetch(url);
  const body = await response.json();
  if (!response.ok) throw new Error(body.error || response.statusText);
  return body;
}

function decimal(value, positive, negative) {
  return Math.abs(value).toFixed(6) + '\u00b0' + (value < 0 ? negative : positive);
}

// A length for the scale bar: 1, 2 or 5 times a power of ten, in metres.
function niceLength(metres) {
  const power = Math.pow(10, Math.floor(Math.log10(metres)));
  for (const step of [5, 2, 1]) {
    if (step * power <= metres) return step * power;
  }
  return power;
}

function distanceMetres(a, b) {
  const r = 6371008.8;
  const rad = Math.PI / 180;
  const dLat = (b.latitude - a.latitude) * rad;
  const dLon = (b.longitude - a.longitude) * rad;
  const h = Math.sin(dLat / 2) ** 2 +
      Math.cos(a.latitude * rad) * Math.cos(b.latitude * rad) * Math.sin(dLon / 2) ** 2;
  return 2 * r * Math.asin(Math.min(1, Math.sqrt(h)));
}

// Only the latest of a stream of requests is answered; older ones that come
// back late are dropped.
function latestOnly(fetcher, show) {
  let asked = 0;
  return async (...args) => {
    const mine = ++asked;
    try {
      const result = await fetcher(...args);
      if (mine === asked) show(result);
    } catch (error) {
      if (mine === asked) show(null, error);
    }
  };
}

async function start() {
  const chart = await getJson(api);
  document.title = chart.title || chart.id;
  document.getElementById('title').textContent = chart.title || chart.id;
  const maxZoom = chart.view.maxZoom;
  const map = L.map('map', {crs: L.CRS.Simple, minZoom: 0, maxZoom: maxZoom + 2,
                            zoomSnap: 1, attributionControl: false});
  const toLatLng = (x, y) => map.unproject([x, y], maxZoom);
  const toPixel = (latlng) => map.project(latlng, maxZoom);
  const bounds = L.latLngBounds(toLatLng(0, chart.height), toLatLng(chart.width, 0));
  const tiles = L.tileLayer(chart.view.tiles, {
    palette: 'tile', tileSize: chart.view.tileSize, minZoom: 0, maxZoom: maxZoom + 2,
    maxNativeZoom: maxZoom, bounds: bounds, noWrap: true, keepBuffer: 1,
  }).addTo(map);
  map.fitBounds(bounds);

  // The palette switch.
  document.getElementById('palette').addEventListener('change', (event) => {
    tiles.options.palette = event.target.value;
    tiles.redraw();
  });

  // A chart whose corners give no georeference has pixels but no places:
  // the go-to box is of no use there, and the readout says why.
  const georeference = chart.description.georeference;
  const placeless = georeference && georeference.problem;
  if (placeless) {
    const box = document.getElementById('goto-input');
    box.disabled = true;
    box.placeholder = 'no georeference';
    box.title = placeless;
    document.querySelector('#goto button').disabled = true;
  }

  // The neatline, drawn on request.
  let neatline = null;
  document.getElementById('neatline').disabled = !(georeference && georeference.neatline);
  document.getElementById('neatline').addEventListener('change', (event) => {
    if (neatline) { neatline.remove(); neatline = null; }
    const points = georeference && georeference.neatline && georeference.neatline.pixels;
    if (event.target.checked && points) {
      neatline = L.polygon(points.map(([x, y]) => toLatLng(x, y)),
                           {color: '#d02020', weight: 2, fill: false, interactive: false})
          .addTo(map);
    }
  });

  // The readout: the chart pixel under the pointer and the latitude and
  // longitude of its centre.
  const readout = document.getElementById('readout');
  const showReadout = latestOnly(
      (x, y) => getJson(api + '/locate?x=' + (x + 0.5) + '&y=' + (y + 0.5))
          .then((place) => Object.assign(place, {column: x, row: y}))
          .catch((error) => { throw Object.assign(error, {column: x, row: y}); }),
      (place, error) => {
        // Without a place (no georeference) the pixel is still worth showing.
        if (!place) {
          readout.textContent = 'pixel ' + error.column + ', ' + error.row + '   ' + error.message;
          return;
        }
        let text = 'pixel ' + place.column + ', ' + place.row + '   ' +
            decimal(place.latitude, 'N', 'S') + ' ' + decimal(place.longitude, 'E', 'W');
        if (place.latitudeDms) text += '   ' + place.latitudeDms + ' ' + place.longitudeDms;
        readout.textContent = text;
        readout.dataset.latitude = place.latitude;
        readout.dataset.longitude = place.longitude;
      });
  map.on('mousemove', (event) => {
    const p = toPixel(event.latlng);
    const x = Math.floor(p.x);
    const y = Math.floor(p.y);
    if (x < 0 || y < 0 || x >= chart.width || y >= chart.height) {
      readout.textContent = 'off the chart';
      return;
    }
    if (placeless) {
      readout.textContent = 'pixel ' + x + ', ' + y + '   no latitude or longitude: ' + placeless;
      return;
    }
    showReadout(x, y);
  });

  // Go to a latitude and longitude.
  const gotoMessage = document.getElementById('goto-message');
  let gotoMarker = null;
  document.getElementById('goto').addEventListener('submit', async (event) => {
    event.preventDefault();
    // The marker of an earlier place would read as this one's.
    if (gotoMarker) { gotoMarker.remove(); gotoMarker = null; }
    const text = document.getElementById('goto-input').value;
    const parts = text.split(/[\s,;]+/).filter((s) => s.length > 0).map(Number);
    if (parts.length !== 2 || parts.some((n) => !Number.isFinite(n))) {
      gotoMessage.textContent = 'type a latitude and a longitude in degrees, like 40.2, -105.2';
      return;
    }
    try {
      const place = await getJson(api + '/locate?lat=' + parts[0] + '&lon=' + parts[1]);
      if (!place.onChart) {
        gotoMessage.textContent = parts[0] + ', ' + parts[1] + ' lies off this chart';
        return;
      }
      gotoMessage.textContent = '';
      const centre = toLatLng(place.x, place.y);
      gotoMarker = L.circleMarker(centre, {radius: 6, color: '#d02020'}).addTo(map);
      map.setView(centre, Math.max(map.getZoom(), maxZoom - 1), {animate: false});
    } catch (error) {
      gotoMessage.textContent = error.message;
    }
  });

  // The damaged tiles the view has met so far, asked again whenever the
  // tiles in sight have come in: the stripes alone do not say why.
  const damage = document.getElementById('damage');
  const showDamage = latestOnly(() => getJson(api + '/damage'), (body) => {
    const found = body ? body.damagedTiles : [];
    damage.textContent = found.length === 0 ? '' :
        (found.length === 1 ? '1 damaged tile' : found.length + ' damaged tiles') +
        ' (striped): ' + found.map((t) => 'tile ' + t.number + ' ' + t.step).join(', ');
    damage.title = found.map((t) => t.message).join('\n');
  });
  tiles.on('load', () => showDamage());

  // The scale bar, from the georeference at the centre of the view.
  const ScaleBar = L.Control.extend({
    onAdd() {
      this.box = L.DomUtil.create('div', 'scale-bar');
      this.bar = L.DomUtil.create('div', 'bar', this.box);
      this.label = L.DomUtil.create('div', 'label', this.box);
      return this.box;
    },
  });
  const scaleBar = new ScaleBar({position: 'bottomleft'}).addTo(map);
  const updateScale = latestOnly(async () => {
    const c = toPixel(map.getCenter());
    const x = Math.min(Math.max(Math.floor(c.x), 0), chart.width - 2);
    const y = Math.min(Math.max(Math.floor(c.y), 0), chart.height - 1);
    const step = Math.max(1, Math.min(100, chart.width - 1 - x));
    const [a, b] = await Promise.all([getJson(api + '/locate?x=' + x + '&y=' + y),
                                      getJson(api + '/locate?x=' + (x + step) + '&y=' + y)]);
    scaleBar.box.dataset.metresPerPixel = distanceMetres(a, b) / step;
    return distanceMetres(a, b) / step;
  }, (metresPerChartPixel) => {
    if (!metresPerChartPixel) { scaleBar.box.style.display = 'none'; return; }
    const metresPerScreenPixel = metresPerChartPixel * Math.pow(2, maxZoom - map.getZoom());
    const metres = niceLength(metresPerScreenPixel * 150);
    scaleBar.box.style.display = '';
    scaleBar.bar.style.width = Math.round(metres / metresPerScreenPixel) + 'px';
    scaleBar.label.textContent = metres >= 1000 ? (metres / 1000) + ' km' : metres + ' m';
  });
  map.on('moveend zoomend', () => updateScale());
  updateScale();

  // For the browser tests: the map and the conversions of this page.
  window.tilechartView = {map, tiles, chart, maxZoom, toLatLng, toPixel};
}

start().catch((error) => {
  document.getElementById('readout').textContent = 'cannot show the chart: ' + error.message;
});
