// The catalogue page: every chart as a card (thumbnail, title, scale, size)
// and the coverage of each on a latitude/longitude graticule (plate carree).
'use strict';

const svgNs = 'http://www.w3.org/2000/svg';

function svg(name, attributes, parent) {
  const element = document.createElementNS(svgNs, name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value);
  parent.appendChild(element);
  return element;
}

// The outline of a chart in degrees: its neatline, as `info --json` gives
// it (longitude first); none for a chart without a georeference.
function outlineOf(chart) {
  const geo = chart.description.georeference;
  const ring = geo && geo.neatline && geo.neatline.lonLat;
  if (!ring) return null;
  return ring.map(([longitude, latitude]) => ({latitude, longitude}));
}

// A graticule step that gives a handful of lines across `span` degrees.
function graticuleStep(span) {
  for (const step of [0.125, 0.25, 0.5, 1, 2, 5, 10, 15, 30]) {
    if (span / step <= 8) return step;
  }
  return 30;
}

function drawCoverage(charts) {
  const box = document.getElementById('coverage');
  const width = 720;
  const height = 360;
  const outlines = charts.map(outlineOf);
  const points = outlines.filter((o) => o).flat();
  let west = -180; let east = 180; let south = -90; let north = 90;
  if (points.length > 0) {
    west = Math.min(...points.map((p) => p.longitude));
    east = Math.max(...points.map((p) => p.longitude));
    south = Math.min(...points.map((p) => p.latitude));
    north = Math.max(...points.map((p) => p.latitude));
  }
  // Half the extent again around the charts, and the 2:1 shape of the box.
  let spanLon = Math.max(east - west, 1e-6) * 1.5;
  let spanLat = Math.max(north - south, 1e-6) * 1.5;
  spanLon = Math.min(Math.max(spanLon, spanLat * 2), 360);
  spanLat = Math.min(spanLon / 2, 180);
  const midLon = (west + east) / 2;
  // Kept on the globe: a chart near a pole shows the pole at the box's edge.
  const midLat = Math.min(Math.max((south + north) / 2, spanLat / 2 - 90), 90 - spanLat / 2);
  const x = (lon) => (lon - (midLon - spanLon / 2)) / spanLon * width;
  const y = (lat) => ((midLat + spanLat / 2) - lat) / spanLat * height;

  const step = graticuleStep(spanLon);
  const grid = svg('g', {class: 'graticule'}, box);
  for (let lon = Math.ceil((midLon - spanLon / 2) / step) * step; lon <= midLon + spanLon / 2;
    lon += step) {
    svg('line', {x1: x(lon), x2: x(lon), y1: 0, y2: height}, grid);
    // Charts across the 180th meridian run on past it: label their
    // meridians as the globe names them.
    const named = lon > 180 ? lon - 360 : (lon < -180 ? lon + 360 : lon);
    svg('text', {x: x(lon) + 2, y: height - 3, class: 'graticule-label'}, box).textContent =
        named + '\u00b0';
  }
  for (let lat = Math.ceil((midLat - spanLat / 2) / step) * step; lat <= midLat + spanLat / 2;
    lat += step) {
    svg('line', {x1: 0, x2: width, y1: y(lat), y2: y(lat)}, grid);
    // The bottom strip holds the longitude labels.
    if (y(lat) < height - 14) {
      svg('text', {x: 2, y: y(lat) - 2, class: 'graticule-label'}, box).textContent =
          lat + '\u00b0';
    }
  }
  charts.forEach((chart, i) => {
    const outline = outlines[i];
    if (!outline) return;
    const link = svg('a', {href: chart.page}, box);
    svg('title', {}, link).textContent = chart.title || chart.id;
    const xs = outline.map((p) => x(p.longitude));
    const ys = outline.map((p) => y(p.latitude));
    svg('polygon', {
      class: 'outline', 'data-chart': chart.id,
      points: xs.map((px, k) => px + ',' + ys[k]).join(' '),
    }, link);
    // A chart too small to see at this scale is marked by a ring round it.
    if (Math.max(...xs) - Math.min(...xs) < 6 && Math.max(...ys) - Math.min(...ys) < 6) {
      const cx = (Math.max(...xs) + Math.min(...xs)) / 2;
      const cy = (Math.max(...ys) + Math.min(...ys)) / 2;
      svg('circle', {class: 'outline', 'data-chart': chart.id, cx: cx, cy: cy, r: 6}, link);
    }
  });
}

// The thumbnail: the chart's view tiles at zoom 1, where its longer side
// spans one to two tiles, shrunk to fit the frame, so it stays sharp (the
// single zoom-0 tile would be stretched up to twice its size). A chart
// that fits one tile at full scale has only zoom 0: its thumbnail tile.
// The tiles are drawn at their own size into one canvas, which the page
// then shrinks as a whole: tiles shrunk one by one would show seams.
function thumbnail(chart) {
  const frame = document.createElement('div');
  frame.className = 'thumbnail';
  const tileSize = chart.view.tileSize;
  const zoom = Math.min(1, chart.view.maxZoom);
  const reduction = Math.pow(2, chart.view.maxZoom - zoom);
  const shownWidth = Math.max(1, Math.ceil(chart.width / reduction));
  const shownHeight = Math.max(1, Math.ceil(chart.height / reduction));
  const scale = tileSize / Math.max(shownWidth, shownHeight);
  const canvas = document.createElement('canvas');
  canvas.width = shownWidth;
  canvas.height = shownHeight;
  canvas.style.width = Math.round(shownWidth * scale) + 'px';
  canvas.style.height = Math.round(shownHeight * scale) + 'px';
  canvas.setAttribute('aria-label', 'thumbnail of ' + (chart.title || chart.id));
  const context = canvas.getContext('2d');
  for (let y = 0; y * tileSize < shownHeight; ++y) {
    for (let x = 0; x * tileSize < shownWidth; ++x) {
      // The tiles stay in the card, unseen, as the canvas's sources.
      const image = document.createElement('img');
      image.alt = '';
      image.addEventListener('load', () => context.drawImage(image, x * tileSize, y * tileSize));
      image.src = zoom === 0 ? chart.thumbnail :
          chart.view.tiles.replace('{palette}', 'tile').replace('{z}', zoom)
              .replace('{x}', x).replace('{y}', y);
      frame.appendChild(image);
    }
  }
  frame.appendChild(canvas);
  return frame;
}

function card(chart) {
  const link = document.createElement('a');
  link.className = 'card';
  link.href = chart.page;
  link.dataset.chart = chart.id;
  link.appendChild(thumbnail(chart));
  const text = document.createElement('div');
  text.className = 'text';
  const title = document.createElement('div');
  title.className = 'title';
  title.textContent = chart.title || chart.id;
  // The file's name beside the title: two charts may share a title.
  const file = document.createElement('span');
  file.className = 'file';
  file.textContent = ' ' + chart.file;
  title.appendChild(file);
  const details = document.createElement('div');
  const scale = chart.scaleDenominator ? '1:' + chart.scaleDenominator.toLocaleString('en') :
                                         'scale unknown';
  details.textContent = scale + ', ' + chart.width + ' \u00d7 ' + chart.height + ' pixels';
  text.append(title, details);
  if (chart.damagedTilesSeen > 0) {
    const flag = document.createElement('div');
    flag.className = 'flag';
    flag.textContent = 'damaged: ' + chart.damagedTilesSeen + ' tile' +
        (chart.damagedTilesSeen === 1 ? '' : 's') + ' cannot be read';
    text.appendChild(flag);
  }
  link.appendChild(text);
  return link;
}

fetch('/api/charts')
    .then((response) => response.json())
    .then((body) => {
      const charts = body.charts;
      document.getElementById('count').textContent =
          charts.length + (charts.length === 1 ? ' chart' : ' charts');
      const list = document.getElementById('charts');
      for (const chart of charts) list.appendChild(card(chart));
      drawCoverage(charts);
    })
    .catch((error) => {
      document.getElementById('message').textContent = 'cannot read the catalogue: ' + error;
    });
