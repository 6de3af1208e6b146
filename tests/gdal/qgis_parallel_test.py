#!/usr/bin/python3
"""QGIS's parallel map renderer (PyQGIS, offscreen) drawing three chart
layers side by side through the GDAL driver, as a user's QGIS does: the
image must be pixel for pixel the one QGIS draws from the same pixels as
GeoTIFFs, and the one its sequential renderer draws from the charts.

    qgis_parallel_test.py TILECHART SCRATCH    (GDAL_DRIVER_PATH and
                                               TILECHART_MODULE set by ctest)
Exits 77 (skipped) when PyQGIS is missing.
"""
import os
import subprocess
import sys

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
try:
    from qgis.core import (QgsApplication, QgsMapRendererParallelJob,
                           QgsMapRendererSequentialJob, QgsMapSettings, QgsRasterLayer,
                           QgsRectangle)
    from qgis.PyQt.QtCore import QSize
except ImportError:
    print("PyQGIS is not installed")
    sys.exit(77)
from PIL import Image

TILECHART, SCRATCH = sys.argv[1], sys.argv[2]
WIDTH, HEIGHT = 1500, 1000


def make_charts():
    """Three charts of different pixels, side by side, and a DEFLATE GeoTIFF
    of each."""
    os.makedirs(SCRATCH, exist_ok=True)
    charts, tiffs = [], []
    for i in range(3):
        image = Image.new("RGB", (WIDTH, HEIGHT))
        image.putdata([((x * 3 + i * 80) % 256, (y * 5) % 256, ((x ^ y) + i * 40) % 256)
                       for y in range(HEIGHT) for x in range(WIDTH)])
        source = os.path.join(SCRATCH, f"qgis-{i}.png")
        image.save(source)
        chart = os.path.join(SCRATCH, f"qgis-{i}.chart")
        west = 10 * i
        subprocess.run([TILECHART, "make", source, "-o", chart, "--bounds",
                        f"60,50,{west},{west + 10}"], check=True, stdout=subprocess.DEVNULL)
        tiff = os.path.join(SCRATCH, f"qgis-{i}.tif")
        subprocess.run(["gdal_translate", "-q", "-co", "TILED=YES", "-co", "COMPRESS=DEFLATE",
                        chart, tiff], check=True)
        charts.append(chart)
        tiffs.append(tiff)
    return charts, tiffs


def render(paths, job_type):
    layers = [QgsRasterLayer(p, os.path.basename(p), "gdal") for p in paths]
    for layer in layers:
        if not layer.isValid():
            raise SystemExit(f"QGIS cannot open {layer.source()}")
    settings = QgsMapSettings()
    settings.setLayers(layers)
    settings.setDestinationCrs(layers[0].crs())
    settings.setExtent(QgsRectangle(0, 50, 30, 60))
    settings.setOutputSize(QSize(1200, 400))
    job = job_type(settings)
    job.start()
    job.waitForFinished()
    return job.renderedImage()


def main():
    charts, tiffs = make_charts()
    app = QgsApplication([], False)
    app.initQgis()
    parallel = render(charts, QgsMapRendererParallelJob)
    sequential = render(charts, QgsMapRendererSequentialJob)
    from_tiffs = render(tiffs, QgsMapRendererParallelJob)
    parallel.save(os.path.join(SCRATCH, "qgis-parallel.png"))
    failures = []
    if parallel != from_tiffs:
        failures.append("the charts drawn in parallel differ from the same pixels as GeoTIFFs")
    if parallel != sequential:
        failures.append("the charts drawn in parallel differ from the sequential drawing")
    # A drawing of nothing would match too: the layers must show.
    if parallel.pixel(100, 200) == parallel.pixel(1100, 200):
        failures.append("the layers do not show their own pixels")
    app.exitQgis()
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
