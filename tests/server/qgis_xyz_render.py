"""Draws an XYZ tile layer with QGIS, headless: qgis_xyz_render.py URL OUT.png
WEST,SOUTH,EAST,NORTH. Run with QT_QPA_PLATFORM=offscreen and
QGIS_PREFIX_PATH=/usr. Exits 1 when the layer is not valid."""
import sys
import urllib.parse

from qgis.core import (QgsApplication, QgsCoordinateReferenceSystem, QgsCoordinateTransform,
                       QgsMapRendererParallelJob, QgsMapSettings, QgsProject, QgsRasterLayer,
                       QgsRectangle)
from qgis.PyQt.QtCore import QSize

url, out, box = sys.argv[1], sys.argv[2], [float(v) for v in sys.argv[3].split(',')]
application = QgsApplication([], False)
application.initQgis()
layer = QgsRasterLayer('type=xyz&url=' + urllib.parse.quote(url, safe=':/{}') + '&zmin=0&zmax=12',
                       'charts', 'wms')
if not layer.isValid():
    print('the XYZ layer is not valid')
    sys.exit(1)
mercator = QgsCoordinateReferenceSystem('EPSG:3857')
to_mercator = QgsCoordinateTransform(QgsCoordinateReferenceSystem('EPSG:4326'), mercator,
                                     QgsProject.instance())
settings = QgsMapSettings()
settings.setLayers([layer])
settings.setDestinationCrs(mercator)
settings.setExtent(to_mercator.transformBoundingBox(QgsRectangle(*box)))
settings.setOutputSize(QSize(600, 300))
job = QgsMapRendererParallelJob(settings)
job.start()
job.waitForFinished()
job.renderedImage().save(out, 'png')
application.exitQgis()
