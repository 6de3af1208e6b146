#!/usr/bin/python3
"""QGIS's parallel map renderer (PyQGIS, offscreen) drawing four chart
layers through the GDAL driver, against the same four as tiled DEFLATE
GeoTIFFs: the time of each (median of 3, a fresh set of layers each run, so
no cache of QGIS's or GDAL's is warm) and whether the two images are the
same pixel for pixel. Prints a table of docs/benchmarks.md.

    qgis_layers.py PLUGINS CHART TIFF SCRATCH
"""
import os
import shutil
import statistics
import sys
import time

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
PLUGINS, CHART, TIFF, SCRATCH = sys.argv[1:5]
os.environ["GDAL_DRIVER_PATH"] = PLUGINS

from qgis.core import (QgsApplication, QgsMapRendererParallelJob, QgsMapSettings,  # noqa: E402
                       QgsRasterLayer)
from qgis.PyQt.QtCore import QSize  # noqa: E402

LAYERS = 4


def copies(path, kind):
    """Four files of the same pixels: four layers, four datasets."""
    os.makedirs(SCRATCH, exist_ok=True)
    made = []
    for i in range(LAYERS):
        target = os.path.join(SCRATCH, f"layer-{i}{os.path.splitext(path)[1]}")
        if not os.path.exists(target):
            shutil.copyfile(path, target)
        made.append(target)
    return made


def render(paths):
    layers = [QgsRasterLayer(p, os.path.basename(p), "gdal") for p in paths]
    for layer in layers:
        if not layer.isValid():
            raise SystemExit(f"QGIS cannot open {layer.source()}")
    settings = QgsMapSettings()
    settings.setLayers(layers)
    settings.setDestinationCrs(layers[0].crs())
    settings.setExtent(layers[0].extent())
    settings.setOutputSize(QSize(1620, 810))
    job = QgsMapRendererParallelJob(settings)
    start = time.monotonic()
    job.start()
    job.waitForFinished()
    return time.monotonic() - start, job.renderedImage()


def main():
    app = QgsApplication([], False)
    app.initQgis()
    results = {}
    for kind, source in (("chart via the driver", CHART), ("DEFLATE GeoTIFF", TIFF)):
        paths = copies(source, kind)
        runs = [render(paths) for _ in range(3)]
        results[kind] = (statistics.median(r[0] for r in runs), runs[-1][1])
    chart_image = results["chart via the driver"][1]
    tiff_image = results["DEFLATE GeoTIFF"][1]
    same = chart_image == tiff_image
    chart_image.save(os.path.join(SCRATCH, "qgis-chart.png"))
    tiff_image.save(os.path.join(SCRATCH, "qgis-tiff.png"))
    print(f"\n### QGIS parallel renderer, {LAYERS} layers of 16 200 x 8 100 pixels, "
          "1620 x 810 output (median of 3)\n")
    print("| layers | time (s) |")
    print("|---|---:|")
    for kind, (seconds, _) in results.items():
        print(f"| {kind} | {seconds:.2f} |")
    ratio = results["chart via the driver"][0] / results["DEFLATE GeoTIFF"][0]
    print(f"\nThe chart layers take {ratio:.2f} of the GeoTIFF layers' time; the two images "
          f"are {'the same pixel for pixel' if same else 'DIFFERENT'}.")
    app.exitQgis()
    if not same:
        sys.exit(1)


if __name__ == "__main__":
    main()
