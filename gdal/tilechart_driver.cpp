// Registration of the TileChart driver, loaded by GDAL as the plug-in
// gdal_TileChart.so from a folder on GDAL_DRIVER_PATH.
#include <gdal_priv.h>

#include "gdal/module_access.h"
#include "gdal/tilechart_dataset.h"

namespace {

void UnloadDriver(GDALDriver *) {
  tilechart::gdal::ModuleLock lock(tilechart::gdal::ModuleMutex());
  tilechart::gdal::ReleaseSharedModule();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void GDALRegister_TileChart() {
  if (!GDAL_CHECK_VERSION("TileChart")) return;
  if (GDALGetDriverByName("TileChart") != nullptr) return;

  auto *driver = new GDALDriver();
  driver->SetDescription("TileChart");
  driver->SetMetadataItem(GDAL_DCAP_RASTER, "YES");
  driver->SetMetadataItem(GDAL_DMD_LONGNAME, "tilechart tiled raster chart");
  driver->SetMetadataItem(GDAL_DMD_OPENOPTIONLIST,
                          "<OpenOptionList>"
                          "  <Option name='PALETTE' type='string-select' default='TILE' "
                          "description='Colour table of the band: the tile palette, the "
                          "alternative palette, or the gray ramp of its gray levels'>"
                          "    <Value>TILE</Value>"
                          "    <Value>ALT</Value>"
                          "    <Value>GRAY</Value>"
                          "  </Option>"
                          "  <Option name='GCPS' type='string-select' default='YES' "
                          "description='YES: the four corners as GCPs always; AUTO: only "
                          "where no geotransform fits them'>"
                          "    <Value>YES</Value>"
                          "    <Value>AUTO</Value>"
                          "  </Option>"
                          "</OpenOptionList>");
  driver->pfnIdentify = tilechart::gdal::ChartDataset::Identify;
  driver->pfnOpen = tilechart::gdal::ChartDataset::Open;
  driver->pfnUnloadDriver = UnloadDriver;
  GetGDALDriverManager()->RegisterDriver(driver);
}

// The generic entry point GDAL also looks for in a plug-in.
extern "C" __attribute__((visibility("default"))) void GDALRegisterMe() {
  GDALRegister_TileChart();
}
