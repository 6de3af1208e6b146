// The world map's pieces on their own: Web Mercator arithmetic, the Natural
// Earth reader (sound and damaged files), the base map drawn from Debian's
// files, where a chart is placed, ids from file names, and the WMTS
// document.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "server/base_map.h"
#include "server/catalogue.h"
#include "server/chart_placement.h"
#include "server/natural_earth.h"
#include "server/tile_documents.h"
#include "server/web_mercator.h"

namespace {

using namespace tilechart::server;
namespace host = tilechart::host;

// World coordinates run from 0 to 1, x eastward from 180 W and y southward from the map's north
// edge, so the equator lies at 0.5.
TEST(WebMercator, PlacesAndTilesAgreeWithTheGrid) {
  EXPECT_DOUBLE_EQ(WorldYOfLatitude(0), 0.5);
  EXPECT_NEAR(WorldYOfLatitude(kMercatorMaxLatitude), 0, 1e-12);
  EXPECT_EQ(WorldYOfLatitude(89.9), 0);  // clamped at the map's edge
  EXPECT_NEAR(WorldYOfLatitude(-90), 1, 1e-12);
  for (double latitude : {-80.0, -33.3, 0.0, 12.5, 60.0, 85.0}) {
    EXPECT_NEAR(LatitudeOfWorldY(WorldYOfLatitude(latitude)), latitude, 1e-9);
  }
  EXPECT_DOUBLE_EQ(WorldXOfLongitude(-180), 0);
  EXPECT_DOUBLE_EQ(WorldXOfLongitude(180), 0);  // the same meridian
  EXPECT_NEAR(WorldXOfLongitude(190), WorldXOfLongitude(-170), 1e-12);
  // Zoom 1 has two columns and two rows. Column 1 of row 0 is the north-east quarter, so its west
  // edge lies on the zero meridian and its north edge on the map's own.
  const MercatorBounds b = TileBoundsMetres(1, 1, 0);
  EXPECT_DOUBLE_EQ(b.west, 0);
  EXPECT_DOUBLE_EQ(b.north, kMercatorHalfWidth);
  // Zoom 3 has 2^3 = 8 columns and rows, so 7 is the last index and 8 the first one outside.
  EXPECT_TRUE(MercatorTileExists(3, 7, 7));
  EXPECT_FALSE(MercatorTileExists(3, 8, 0));
  EXPECT_FALSE(MercatorTileExists(-1, 0, 0));
  EXPECT_FALSE(MercatorTileExists(kMercatorMaxZoom + 1, 0, 0));
  EXPECT_NEAR(MercatorPixelMetres(0, 0), 156543.03392804097, 1e-6);
  // Zoom 1 halves the pixel and cos 60 = 0.5 halves its ground size again, hence a quarter of the
  // equator's value at zoom 0.
  EXPECT_NEAR(MercatorPixelMetres(1, 60), 156543.03392804097 / 4, 1e-6);
}

// A file as Marble writes one: version 2, no colours.
std::vector<uint8_t> NaturalEarthFile(const std::vector<std::vector<std::pair<int, int>>> &rings) {
  std::vector<uint8_t> out;
  const auto put = [&](uint32_t value, int size) {
    // The most significant byte goes first: 120 in two bytes is 00 78. Negative values go as two's
    // complement, so -240 becomes FF 10.
    for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  put(2, 1);
  put(static_cast<uint32_t>(rings.size()), 4);
  put(0, 1);
  uint32_t id = 1;
  for (const auto &ring : rings) {
    put(2, 1);  // an outer boundary
    put(id++, 4);
    put(1, 4);  // one absolute node, the rest relative to it
    put(static_cast<uint32_t>(static_cast<uint16_t>(ring[0].first)), 2);
    put(static_cast<uint32_t>(static_cast<uint16_t>(ring[0].second)), 2);
    put(static_cast<uint32_t>(ring.size() - 1), 2);
    for (std::size_t i = 1; i < ring.size(); ++i) {
      // Offsets count from the ring's first node, not from the previous one. In the test below,
      // {0, -120} after a start of {120, -240} gives -120 and 120, the bytes 88 78.
      put(static_cast<uint32_t>(static_cast<uint8_t>(ring[i].first - ring[0].first)), 1);
      put(static_cast<uint32_t>(static_cast<uint8_t>(ring[i].second - ring[0].second)), 1);
    }
  }
  return out;
}

TEST(NaturalEarth, ReadsRingsAndRefusesDamagedFiles) {
  // Half arc-minutes: 120 a degree.
  const std::vector<uint8_t> file =
      NaturalEarthFile({{{120, -240}, {120, -120}, {0, -120}, {0, -240}}});
  const std::vector<NaturalEarthShape> shapes = ParseNaturalEarth(file, "test.pn2");
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_TRUE(shapes[0].closed);
  ASSERT_EQ(shapes[0].points.size(), 4u);
  EXPECT_DOUBLE_EQ(shapes[0].points[0].latitude, 1);
  EXPECT_DOUBLE_EQ(shapes[0].points[0].longitude, -2);
  EXPECT_DOUBLE_EQ(shapes[0].points[1].longitude, -1);
  struct Damage {
    const char *what;
    std::vector<uint8_t> bytes;
    const char *message;
  };
  // The three relative nodes take the last six bytes. Without three of them the stored count
  // promises more than the file holds.
  std::vector<uint8_t> cut(file.begin(), file.end() - 3);
  std::vector<uint8_t> version = file;
  version[0] = 9;
  std::vector<uint8_t> many = file;
  // The header takes 6 bytes, the ring's flag and id 5 more, so the count fills bytes 11 to 14.
  // Changing byte 13 turns 1 into 0x7F01, or 32513 nodes.
  many[13] = 0x7F;  // the count of absolute nodes, far beyond the file
  // 12000 half arc-minutes are 100 degrees of latitude, past the pole, in a file that is otherwise
  // well formed.
  std::vector<uint8_t> off = NaturalEarthFile({{{12000, 0}, {12000, 1}}});
  for (const Damage &d :
       {Damage{"cut", cut, "cut short"}, Damage{"version", version, "version"},
        Damage{"count", many, "more nodes"}, Damage{"off the globe", off, "off the globe"}}) {
    try {
      ParseNaturalEarth(d.bytes, "test.pn2");
      ADD_FAILURE() << d.what << " was read";
    } catch (const BaseMapError &e) {
      EXPECT_NE(std::string(e.what()).find(d.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("test.pn2"), std::string::npos);
    }
  }
  EXPECT_THROW(ReadNaturalEarth("/nonexistent/land.pn2"), BaseMapError);
}

TEST(BaseMap, DrawsLandAndSeaFromDebiansFiles) {
  const BaseMap map(kNaturalEarthFolder);
  std::vector<uint8_t> tile(kMercatorTileSize * kMercatorTileSize * 4);
  // Renders the tile that holds the place and returns that pixel's RGBA. The whole part of x and y
  // picks the tile, the fraction the pixel: 40 W at zoom 4 gives x = 140 / 360 * 16 = 6.22, so
  // column 6, 0.22 of the way across. Each call overwrites the shared tile buffer.
  const auto at = [&](double latitude, double longitude, int zoom) {
    const double n = std::ldexp(1.0, zoom);
    const double x = WorldXOfLongitude(longitude) * n;
    const double y = WorldYOfLatitude(latitude) * n;
    map.Render(zoom, static_cast<uint32_t>(x), static_cast<uint32_t>(y), tile.data());
    const auto px = static_cast<std::size_t>((x - std::floor(x)) * kMercatorTileSize);
    const auto py = static_cast<std::size_t>((y - std::floor(y)) * kMercatorTileSize);
    const uint8_t *p = tile.data() + (py * kMercatorTileSize + px) * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  const std::vector<int> sea{198, 219, 230, 255};
  const std::vector<int> land{239, 235, 220, 255};
  // Mid-Atlantic, central Africa, the Sahara at a deep zoom (the shapes
  // cut to the tile before cairo sees them), and the Caspian Sea, a lake.
  EXPECT_EQ(at(30, -40, 4), sea);
  EXPECT_EQ(at(2, 22, 4), land);
  EXPECT_EQ(at(24, 10, 16), land);
  EXPECT_EQ(at(42, 50.5, 6), sea);
  // Plain sea without the files.
  const BaseMap plain;
  plain.Render(0, 0, 0, tile.data());
  EXPECT_EQ(std::vector<int>(tile.begin(), tile.begin() + 4), sea);
}

// Corners go top left, bottom left, top right, bottom right, on the centres of the image's
// outermost pixels. Width and height must be at least 1, or the unsigned subtraction wraps. West
// may be greater than east, for a chart across the antimeridian.
ChartInfo InfoWithCorners(double north, double south, double west, double east, uint32_t width,
                          uint32_t height) {
  ChartInfo info{};
  info.imageWidth = width;
  info.imageHeight = height;
  const double lat[4] = {north, south, north, south};
  const double lon[4] = {west, west, east, east};
  const uint32_t col[4] = {0, 0, width - 1, width - 1};
  const uint32_t row[4] = {0, height - 1, 0, height - 1};
  for (int i = 0; i < 4; ++i) {
    info.cornerDegrees[i].latitude = lat[i];
    info.cornerDegrees[i].longitude = lon[i];
    info.cornerPixels[i].pixelColumn = col[i];
    info.cornerPixels[i].pixelRow = row[i];
  }
  return info;
}

TEST(ChartPlacement, SizesPixelsAndBoxesAcrossTheAntimeridianAndNearThePole) {
  // 1001 pixels make 1000 steps between the corner centres, so one degree divides into exact
  // thousandths.
  const host::Georeference equator(InfoWithCorners(1, 0, 10, 11, 1001, 1001));
  const std::optional<ChartPlacement> p = PlaceChart(equator);
  ASSERT_TRUE(p);
  EXPECT_NEAR(p->pixelMetres, 111.2, 0.5);  // a thousandth of a degree
  EXPECT_EQ(p->xRangeCount, 1);
  // The box is given as west, north, east, south in world coordinates. As y grows southward, 0.49
  // is its northern edge and 0.5, the equator, its southern one.
  EXPECT_TRUE(p->Meets(WorldXOfLongitude(10.5), 0.49, WorldXOfLongitude(10.6), 0.5));
  EXPECT_FALSE(p->Meets(0.9, 0, 1, 1));
  EXPECT_EQ(p->nativeZoom, 11);  // 76 m tile pixels, the first below 111 m

  const host::Georeference across(InfoWithCorners(-16, -17, 179, -179, 201, 101));
  const std::optional<ChartPlacement> a = PlaceChart(across);
  ASSERT_TRUE(a);
  // 179 E to 179 W splits at the map's edge into x from about 0.997 to 1 and from 0 to about
  // 0.003. The two boxes below touch one part each.
  EXPECT_EQ(a->xRangeCount, 2);
  EXPECT_TRUE(a->Meets(0.999, 0, 1, 1));
  EXPECT_TRUE(a->Meets(0, 0, 0.001, 1));

  const host::Georeference polar(InfoWithCorners(88, 80, 0, 40, 101, 101));
  const std::optional<ChartPlacement> n = PlaceChart(polar);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->top, 0);  // clipped to the map's edge
  // Even the southern edge, 86 N, lies beyond the map's limit near 85.05, so clipping leaves
  // nothing to place.
  const host::Georeference beyond(InfoWithCorners(89.9, 86, 0, 40, 101, 101));
  EXPECT_FALSE(PlaceChart(beyond));
}

TEST(CatalogueIds, KeepNamesReadable) {
  struct Case {
    const char *file;
    const char *id;
  };
  // Folder and extension go, Latin letters are lower-cased and lose their accents, and a run of
  // other characters becomes one hyphen, with none at the ends. The Cyrillic name comes back
  // unchanged, and a name with nothing left becomes "chart". One literal is split because a hex
  // escape would take the following e as another digit.
  for (const Case &c :
       {Case{"/x/Harbour Approaches.chart", "harbour-approaches"},
        Case{"K\xc3\xbcste \xc3\x86r\xc3\xb8.chart", "kuste-aero"},
        Case{"Stra\xc3\x9f"
             "e_2.chart",
             "strasse-2"},
        Case{"\xd0\x9c\xd0\xbe\xd1\x80\xd0\xb5.chart", "\xd0\x9c\xd0\xbe\xd1\x80\xd0\xb5"},
        Case{"---.chart", "chart"}, Case{"bad\xff\xfe name.chart", "bad-name"}}) {
    EXPECT_EQ(IdFromFileName(c.file), c.id) << c.file;
  }
  EXPECT_EQ(UrlSegment("\xd0\x9c-a b"), "%D0%9C-a%20b");
}

TEST(TileDocuments, CapabilitiesEscapeAndListEveryZoom) {
  TileLayer layer;
  layer.id = "a&b";
  layer.title = "<Bay>";
  layer.tiles = "/xyz/charts/a%26b/{z}/{x}/{y}.png?v=1";
  layer.maxZoom = 3;
  const std::string xml = WmtsCapabilities({layer}, "http://127.0.0.1:8765");
  EXPECT_NE(xml.find("<ows:Identifier>a&amp;b</ows:Identifier>"), std::string::npos);
  EXPECT_NE(xml.find("&lt;Bay&gt;"), std::string::npos);
  // The placeholders take their WMTS names in the same order and the server's address goes in
  // front, while %26 and the version query pass through unchanged.
  EXPECT_NE(xml.find("template=\"http://127.0.0.1:8765/xyz/charts/a%26b/{TileMatrix}/{TileCol}/"
                     "{TileRow}.png?v=1\""),
            std::string::npos);
  EXPECT_NE(xml.find("<ows:Identifier>3</ows:Identifier>"), std::string::npos);
  // Zoom levels run up to and including maxZoom, so 3 is the last matrix.
  EXPECT_EQ(xml.find("<ows:Identifier>4</ows:Identifier>"), std::string::npos);
  // XML 1.0 does not allow this control character even as a reference, so it is dropped rather
  // than escaped.
  EXPECT_EQ(XmlEscape(std::string("a\x01"
                                  "b")),
            "ab");
}

}  // namespace
