// Registration of the TileChart driver, loaded by GDAL as the plug-in
// gdal_TileChart.so from a folder on GDAL_DRIVER_PATH.
#include <gdal_priv.h>

#include "gdal/chart_create_copy.h"
#include "gdal/module_access.h"
#include "gdal/tilechart_dataset.h"

namespace {

// GDAL calls this when the driver is destroyed. Each open ChartDataset holds its own shared_ptr to
// the pool until its destructor resets it.
void UnloadDriver(GDALDriver *) { tilechart::gdal::ReleaseSharedPool(); }

}  // namespace

// GDAL derives this symbol from the plug-in's file name, gdal_TileChart.so, so both must change
// together; C linkage keeps the name unmangled.
extern "C" __attribute__((visibility("default"))) void GDALRegister_TileChart() {
  // A plug-in built against another GDAL major or minor version reports an error and registers
  // nothing, since the C++ classes it derives from may be laid out differently.
  if (!GDAL_CHECK_VERSION("TileChart")) return;
  // Makes a repeated call harmless, whichever entry point it comes through; the name must equal
  // the description set below.
  if (GDALGetDriverByName("TileChart") != nullptr) return;

  auto *driver = new GDALDriver();
  driver->SetDescription("TileChart");
  driver->SetMetadataItem(GDAL_DCAP_RASTER, "YES");
  driver->SetMetadataItem(GDAL_DMD_LONGNAME, "tilechart tiled raster chart");
  driver->SetMetadataItem(GDAL_DMD_EXTENSION, "chart");
  driver->SetMetadataItem(GDAL_DMD_EXTENSIONS, "chart");
  // GDAL only warns about options that do not fit this list. ReadOpenOptions checks the values
  // itself and fails the open, for instance on PALETTE=RED, so a new option needs both places.
  driver->SetMetadataItem(GDAL_DMD_OPENOPTIONLIST,
                          "<OpenOptionList>"
                          "  <Option name='PALETTE' type='string-select' default='TILE' "
                          "description='Colour table of the band: the tile palette, the "
                          "alternative palette, or the gray ramp of its gray levels'>"
                          "    <Value>TILE</Value>"
                          "    <Value>ALT</Value>"
                          "    <Value>GRAY</Value>"
                          "  </Option>"
                          "  <Option name='GCPS' type='string-select' default='AUTO' "
                          "description='AUTO: the four corners as GCPs only where no "
                          "geotransform fits them; YES: always, beside the geotransform'>"
                          "    <Value>AUTO</Value>"
                          "    <Value>YES</Value>"
                          "  </Option>"
                          "  <Option name='MASK' type='boolean' default='YES' "
                          "description='Mask the pixels outside the charted area (the "
                          "collar between the margins and the image edges)'/>"
                          "  <Option name='RGBA' type='boolean' default='NO' "
                          "description='Four bands of red, green, blue and alpha (the mask) "
                          "in place of the palette band'/>"
                          "</OpenOptionList>");
  driver->SetMetadataItem(GDAL_DCAP_CREATECOPY, "YES");
  driver->SetMetadataItem(GDAL_DMD_CREATIONDATATYPES, "Byte");
  driver->SetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST, tilechart::gdal::kCreationOptionList);
  // GDAL asks Identify before Open, and Open runs it again for itself.
  driver->pfnIdentify = tilechart::gdal::ChartDataset::Identify;
  driver->pfnCreateCopy = tilechart::gdal::CreateChartCopy;
  driver->pfnOpen = tilechart::gdal::ChartDataset::Open;
  driver->pfnUnloadDriver = UnloadDriver;
  // Comes last because registering derives capabilities from the callbacks set above; the manager
  // owns the driver from here.
  GetGDALDriverManager()->RegisterDriver(driver);
}

// The generic entry point GDAL also looks for in a plug-in.
extern "C" __attribute__((visibility("default"))) void GDALRegisterMe() {
  GDALRegister_TileChart();
}
