// The chart page: the chart in its own pixel space (Leaflet's CRS.Simple,
// one map unit a chart pixel at the highest zoom), with its controls: the
// palette switch, the neatline, the go-to box (in the header), the readout
// and the damage list (in the footer) and the scale bar (on the map). Each
// is a Leaflet control, made by onAdd and taken down by onRemove, as
// Leaflet's own controls are. Every conversion between pixels and degrees
// is asked of the server, which holds the chart's georeference.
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

// The chart as the controls see it: its description, the top zoom, and
// the conversions between chart pixels and map positions.
function chartView(map, chart) {
  const maxZoom = chart.view.maxZoom;
  const georeference = chart.description.georeference;
  return {
    chart,
    maxZoom,
    georeference,
    // Why the chart has pixels but no places, or null.
    placeless: (georeference && georeference.problem) || null,
    toLatLng: (x, y) => map.unproject([x, y], maxZoom),
    toPixel: (latlng) => map.project(latlng, maxZoom),
  };
}

// A control that lives in the page beside the map (the header or the
// footer, options.place names the element) rather than in a corner of the
// map. Only where it goes differs from L.Control: onAdd makes it, and
// L.Control's remove() takes it out and calls onRemove.
const PageControl = L.Control.extend({
  addTo(map) {
    this.remove();
    this._map = map;
    this._container = this.onAdd(map);
    document.getElementById(this.options.place).appendChild(this._container);
    map.on('unload', this.remove, this);
    return this;
  },
});

// The palette switch: the tile layer's palette, asked of the server.
const PaletteSwitch = PageControl.extend({
  onAdd() {
    const label = L.DomUtil.create('label');
    label.append('Palette ');
    const select = L.DomUtil.create('select', '', label);
    select.id = 'palette';
    const labels = {
      tile: 'tile palette',
      alt: 'alternative palette',
      gray: 'gray (from the alternative)',
    };
    for (const [name, text] of Object.entries(labels)) {
      const option = L.DomUtil.create('option', '', select);
      option.value = name;
      option.textContent = text;
    }
    select.value = this.options.layer.options.palette;
    L.DomEvent.on(select, 'change', this._change, this);
    this._select = select;
    return label;
  },
  onRemove() {
    L.DomEvent.off(this._select, 'change', this._change, this);
  },
  _change() {
    this.options.layer.options.palette = this._select.value;
    this.options.layer.redraw();
  },
});

// The neatline (the charted area from the margins), drawn on request.
const NeatlineSwitch = PageControl.extend({
  onAdd() {
    const view = this.options.view;
    this._points = view.georeference && view.georeference.neatline &&
        view.georeference.neatline.pixels;
    const label = L.DomUtil.create('label');
    const box = L.DomUtil.create('input', '', label);
    box.type = 'checkbox';
    box.id = 'neatline';
    box.disabled = !this._points;
    label.append(' Neatline');
    L.DomEvent.on(box, 'change', this._change, this);
    this._box = box;
    this._line = null;
    return label;
  },
  onRemove() {
    L.DomEvent.off(this._box, 'change', this._change, this);
    this._clear();
  },
  _clear() {
    if (this._line) { this._line.remove(); this._line = null; }
  },
  _change() {
    this._clear();
    if (this._box.checked && this._points) {
      const toLatLng = this.options.view.toLatLng;
      this._line = L.polygon(this._points.map(([x, y]) => toLatLng(x, y)),
                             {color: '#d02020', weight: 2, fill: false, interactive: false})
          .addTo(this._map);
    }
  },
});

// Go to a latitude and longitude: the view centred there, with a marker.
// A chart whose corners give no georeference has no places to go to.
const GoToBox = PageControl.extend({
  onAdd() {
    const placeless = this.options.view.placeless;
    const form = L.DomUtil.create('form');
    form.id = 'goto';
    const input = L.DomUtil.create('input', '', form);
    input.id = 'goto-input';
    input.size = 22;
    input.placeholder = placeless ? 'no georeference' : 'latitude, longitude';
    input.disabled = !!placeless;
    if (placeless) input.title = placeless;
    form.append(' ');
    const button = L.DomUtil.create('button', '', form);
    button.type = 'submit';
    button.textContent = 'Go to';
    button.disabled = !!placeless;
    form.append(' ');
    this._message = L.DomUtil.create('span', '', form);
    this._message.id = 'goto-message';
    this._input = input;
    this._form = form;
    this._marker = null;
    L.DomEvent.on(form, 'submit', this._submit, this);
    return form;
  },
  onRemove() {
    L.DomEvent.off(this._form, 'submit', this._submit, this);
    this._clear();
  },
  _clear() {
    if (this._marker) { this._marker.remove(); this._marker = null; }
  },
  async _submit(event) {
    event.preventDefault();
    // The marker of an earlier place would read as this one's.
    this._clear();
    const parts = this._input.value.split(/[\s,;]+/).filter((s) => s.length > 0).map(Number);
    if (parts.length !== 2 || parts.some((n) => !Number.isFinite(n))) {
      this._message.textContent = 'type a latitude and a longitude in degrees, like 40.2, -105.2';
      return;
    }
    try {
      const place = await getJson(api + '/locate?lat=' + parts[0] + '&lon=' + parts[1]);
      if (!place.insideImage) {
        this._message.textContent = parts[0] + ', ' + parts[1] + ' lies off this chart';
        return;
      }
      this._message.textContent = '';
      const map = this._map;
      const view = this.options.view;
      const centre = view.toLatLng(place.pixel.x, place.pixel.y);
      this._marker = L.circleMarker(centre, {radius: 6, color: '#d02020'}).addTo(map);
      map.setView(centre, Math.max(map.getZoom(), view.maxZoom - 1), {animate: false});
    } catch (error) {
      this._message.textContent = error.message;
    }
  },
});

// The readout: the chart pixel under the pointer and the latitude and
// longitude of its centre.
const Readout = PageControl.extend({
  onAdd(map) {
    const readout = L.DomUtil.create('span');
    readout.id = 'readout';
    readout.textContent = 'Move the pointer over the chart';
    this._readout = readout;
    this._show = latestOnly(
        (x, y) => getJson(api + '/locate?x=' + (x + 0.5) + '&y=' + (y + 0.5))
            .then((place) => Object.assign(place, {column: x, row: y}))
            .catch((error) => { throw Object.assign(error, {column: x, row: y}); }),
        (place, error) => this._showPlace(place, error));
    map.on('mousemove', this._move, this);
    return readout;
  },
  onRemove(map) {
    map.off('mousemove', this._move, this);
  },
  _move(event) {
    const view = this.options.view;
    const p = view.toPixel(event.latlng);
    const x = Math.floor(p.x);
    const y = Math.floor(p.y);
    if (x < 0 || y < 0 || x >= view.chart.width || y >= view.chart.height) {
      this._readout.textContent = 'off the chart';
      return;
    }
    if (view.placeless) {
      this._readout.textContent =
          'pixel ' + x + ', ' + y + '   no latitude or longitude: ' + view.placeless;
      return;
    }
    this._show(x, y);
  },
  _showPlace(place, error) {
    const readout = this._readout;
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
  },
});

// The damaged tiles the view has met so far, asked again whenever the
// tiles in sight have come in: the stripes alone do not say why.
const DamageList = PageControl.extend({
  onAdd() {
    const damage = L.DomUtil.create('span');
    damage.id = 'damage';
    this._refresh = latestOnly(() => getJson(api + '/damage'), (body) => {
      const found = body ? body.damagedTiles : [];
      damage.textContent = found.length === 0 ? '' :
          (found.length === 1 ? '1 damaged tile' : found.length + ' damaged tiles') +
          ' (striped): ' + found.map((t) => 'tile ' + t.number + ' ' + t.step).join(', ');
      damage.title = found.map((t) => t.message).join('\n');
    });
    this.options.layer.on('load', this._loaded, this);
    return damage;
  },
  onRemove() {
    this.options.layer.off('load', this._loaded, this);
  },
  _loaded() {
    this._refresh();
  },
});

// The scale bar, from the georeference at the centre of the view.
const ScaleBar = L.Control.extend({
  options: {position: 'bottomleft'},
  onAdd(map) {
    this._box = L.DomUtil.create('div', 'scale-bar');
    this._bar = L.DomUtil.create('div', 'bar', this._box);
    this._label = L.DomUtil.create('div', 'label', this._box);
    const view = this.options.view;
    const chart = view.chart;
    this._update = latestOnly(async () => {
      const c = view.toPixel(map.getCenter());
      const x = Math.min(Math.max(Math.floor(c.x), 0), chart.width - 2);
      const y = Math.min(Math.max(Math.floor(c.y), 0), chart.height - 1);
      const step = Math.max(1, Math.min(100, chart.width - 1 - x));
      const [a, b] = await Promise.all([getJson(api + '/locate?x=' + x + '&y=' + y),
                                        getJson(api + '/locate?x=' + (x + step) + '&y=' + y)]);
      this._box.dataset.metresPerPixel = distanceMetres(a, b) / step;
      return distanceMetres(a, b) / step;
    }, (metresPerChartPixel) => this._draw(map, metresPerChartPixel));
    map.on('moveend zoomend', this._moved, this);
    this._update();
    return this._box;
  },
  onRemove(map) {
    map.off('moveend zoomend', this._moved, this);
  },
  _moved() {
    this._update();
  },
  _draw(map, metresPerChartPixel) {
    if (!metresPerChartPixel) { this._box.style.display = 'none'; return; }
    const metresPerScreenPixel =
        metresPerChartPixel * Math.pow(2, this.options.view.maxZoom - map.getZoom());
    const metres = niceLength(metresPerScreenPixel * 150);
    this._box.style.display = '';
    this._bar.style.width = Math.round(metres / metresPerScreenPixel) + 'px';
    this._label.textContent = metres >= 1000 ? (metres / 1000) + ' km' : metres + ' m';
  },
});

async function start() {
  const chart = await getJson(api);
  document.title = chart.title || chart.id;
  document.getElementById('title').textContent = chart.title || chart.id;
  const maxZoom = chart.view.maxZoom;
  const map = L.map('map', {crs: L.CRS.Simple, minZoom: 0, maxZoom: maxZoom + 2,
                            zoomSnap: 1, attributionControl: false});
  const view = chartView(map, chart);
  const bounds = L.latLngBounds(view.toLatLng(0, chart.height), view.toLatLng(chart.width, 0));
  const tiles = L.tileLayer(chart.view.tiles, {
    palette: 'tile', tileSize: chart.view.tileSize, minZoom: 0, maxZoom: maxZoom + 2,
    maxNativeZoom: maxZoom, bounds: bounds, noWrap: true, keepBuffer: 1,
  }).addTo(map);
  map.fitBounds(bounds);

  new PaletteSwitch({place: 'tools', layer: tiles}).addTo(map);
  new NeatlineSwitch({place: 'tools', view}).addTo(map);
  new GoToBox({place: 'tools', view}).addTo(map);
  new Readout({place: 'status', view}).addTo(map);
  new DamageList({place: 'status', layer: tiles}).addTo(map);
  new ScaleBar({view}).addTo(map);
}

start().catch((error) => {
  document.getElementById('status').textContent = 'cannot show the chart: ' + error.message;
});
