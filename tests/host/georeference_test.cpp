// The host library's georeference: exact at the corners of north-up,
// rotated, trapezoid and antimeridian charts, round trips in and outside
// the image, the world map's known places, the affine fit, the neatline and
// the refusal of corners that cannot georeference a chart.
#include "host/georeference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/longitude.h"

namespace tilechart::host {
namespace {

// Corners of a width x height image at its corner pixels' centres, with the
// places given in corner order (top-left, bottom-left, top-right,
// bottom-right).
CornerTies Ties(uint32_t width, uint32_t height, const std::array<GeoPoint, 4> &places) {
  const uint32_t columns[4] = {0, 0, width - 1, width - 1};
  const uint32_t rows[4] = {0, height - 1, 0, height - 1};
  CornerTies ties{};
  for (size_t i = 0; i < 4; ++i) ties[i] = {PixelCentre(columns[i], rows[i]), places[i]};
  return ties;
}

// The places an affine map gives the corner pixels of a width x height image.
std::array<GeoPoint, 4> AffinePlaces(uint32_t width, uint32_t height, const Affine &t) {
  std::array<GeoPoint, 4> places{};
  const CornerTies pixels = Ties(width, height, places);
  for (size_t i = 0; i < 4; ++i) {
    const double x = pixels[i].pixel.x, y = pixels[i].pixel.y;
    places[i] = {t[3] + t[4] * x + t[5] * y, t[0] + t[1] * x + t[2] * y};
  }
  return places;
}

struct ChartCase {
  const char *name;
  uint32_t width;
  uint32_t height;
  std::array<GeoPoint, 4> places;
  Mapping mapping;
};

std::vector<ChartCase> Charts() {
  return {
      {"north-up", 300, 200, AffinePlaces(300, 200, {-106, 0.005, 0, 41, 0, -0.005}),
       Mapping::kAffine},
      {"rotated", 500, 350, AffinePlaces(500, 350, {10, 0.004, 0.0009, -20, 0.0007, -0.005}),
       Mapping::kAffine},
      // A conic chart's quadrilateral: parallels straight, meridians converging.
      {"trapezoid",
       600,
       400,
       {{{41, -106}, {40, -106.5}, {41, -104}, {40, -103.5}}},
       Mapping::kProjective},
      // Turned half round: north at the bottom, east on the left.
      {"upside down", 300, 200, AffinePlaces(300, 200, {-104, -0.005, 0, 40, 0, 0.005}),
       Mapping::kAffine},
      {"across the antimeridian",
       400,
       200,
       {{{10, 170}, {0, 170}, {10, -170}, {0, -170}}},
       Mapping::kAffine},
      {"rotated trapezoid",
       700,
       500,
       {{{-33, 150.1}, {-34.2, 150.3}, {-32.8, 151.6}, {-34.1, 151.4}}},
       Mapping::kProjective},
  };
}

double LongitudeGap(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

TEST(Georeference, IsExactAtTheFourCorners) {
  for (const ChartCase &c : Charts()) {
    const CornerTies ties = Ties(c.width, c.height, c.places);
    const Georeference geo(ties, c.width, c.height);
    EXPECT_EQ(geo.mapping(), c.mapping) << c.name;
    for (size_t i = 0; i < 4; ++i) {
      const auto place = geo.ToGeo(ties[i].pixel);
      ASSERT_TRUE(place) << c.name << " corner " << i;
      EXPECT_NEAR(place->latitude, ties[i].geo.latitude, 1e-9) << c.name << " corner " << i;
      EXPECT_LT(LongitudeGap(place->longitude, ties[i].geo.longitude), 1e-9)
          << c.name << " corner " << i;
      EXPECT_GE(place->longitude, -180) << c.name;
      EXPECT_LE(place->longitude, 180) << c.name;
      const auto pixel = geo.ToPixel(ties[i].geo);
      ASSERT_TRUE(pixel) << c.name << " corner " << i;
      EXPECT_NEAR(pixel->x, ties[i].pixel.x, 1e-9) << c.name << " corner " << i;
      EXPECT_NEAR(pixel->y, ties[i].pixel.y, 1e-9) << c.name << " corner " << i;
    }
  }
}

TEST(Georeference, RoundTripsInsideAndOutsideTheImage) {
  for (const ChartCase &c : Charts()) {
    const Georeference geo(Ties(c.width, c.height, c.places), c.width, c.height);
    // From half an image beyond each edge, through the image.
    for (int i = 0; i <= 20; ++i) {
      for (int j = 0; j <= 20; ++j) {
        const PixelPoint p{(i / 10.0 - 0.5) * c.width, (j / 10.0 - 0.5) * c.height};
        const auto place = geo.ToGeo(p);
        ASSERT_TRUE(place) << c.name << " at " << p.x << ", " << p.y;
        const auto back = geo.ToPixel(*place);
        ASSERT_TRUE(back) << c.name << " at " << p.x << ", " << p.y;
        EXPECT_NEAR(back->x, p.x, 1e-6) << c.name << " at " << p.x << ", " << p.y;
        EXPECT_NEAR(back->y, p.y, 1e-6) << c.name << " at " << p.x << ", " << p.y;
      }
    }
  }
}

TEST(Georeference, ChartAcrossTheAntimeridianSpansTheShortWay) {
  const ChartCase c = Charts()[4];
  const Georeference geo(Ties(c.width, c.height, c.places), c.width, c.height);
  // The middle column lies on the antimeridian, not on the prime meridian.
  const auto middle = geo.ToGeo({200, 100});
  ASSERT_TRUE(middle);
  EXPECT_NEAR(std::fabs(middle->longitude), 180, 1e-9);
  // Any equivalent longitude finds the same pixel.
  const auto west = geo.ToPixel({5, -175});
  const auto east = geo.ToPixel({5, 185});
  const auto turned = geo.ToPixel({5, -175 - 720});
  ASSERT_TRUE(west && east && turned);
  EXPECT_NEAR(west->x, 0.5 + 15 / (20.0 / 399), 1e-9);
  EXPECT_NEAR(east->x, west->x, 1e-9);
  EXPECT_NEAR(turned->x, west->x, 1e-9);
  // The geotransform runs on past 180; the box crosses.
  const auto t = geo.geotransform();
  ASSERT_TRUE(t);
  EXPECT_NEAR((*t)[1], 20.0 / 399, 1e-12);
  EXPECT_NEAR((*t)[0] + (*t)[1] * 399.5, 190, 1e-9);
  const auto box = geo.NeatlineBox();
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->crossesAntimeridian);
  EXPECT_NEAR(box->west, 170 - 0.5 * 20.0 / 399, 1e-9);
  EXPECT_NEAR(box->east, -170 + 0.5 * 20.0 / 399, 1e-9);
}

// The demo's world map: a plate carree image whose outer edges are -180..180
// and -90..90, so its corner pixels' centres lie half a pixel inside.
TEST(Georeference, WorldMapPutsKnownPlacesOnTheirPixels) {
  constexpr uint32_t kWidth = 3000, kHeight = 1500;
  const double dx = 360.0 / kWidth, dy = 180.0 / kHeight;
  const Georeference geo(Ties(kWidth, kHeight,
                              {{{90 - dy / 2, -180 + dx / 2},
                                {-90 + dy / 2, -180 + dx / 2},
                                {90 - dy / 2, 180 - dx / 2},
                                {-90 + dy / 2, 180 - dx / 2}}}),
                         kWidth, kHeight);
  EXPECT_EQ(geo.mapping(), Mapping::kAffine);
  struct Place {
    const char *name;
    GeoPoint geo;
  };
  const Place places[] = {{"null island", {0, 0}},
                          {"Amsterdam", {52.37, 4.9}},
                          {"Sydney", {-33.87, 151.21}},
                          {"Honolulu", {21.31, -157.86}},
                          {"date line at the equator", {0, 180}}};
  for (const Place &p : places) {
    const auto pixel = geo.ToPixel(p.geo);
    ASSERT_TRUE(pixel) << p.name;
    const double x = (p.geo.longitude + 180) / dx, y = (90 - p.geo.latitude) / dy;
    // 180 and -180 are both image edges: either is right.
    EXPECT_TRUE(std::fabs(pixel->x - x) < 1e-6 || std::fabs(pixel->x - (x - kWidth)) < 1e-6)
        << p.name << ": " << pixel->x << " for " << x;
    EXPECT_NEAR(pixel->y, y, 1e-6) << p.name;
  }
  const auto box = geo.NeatlineBox();
  ASSERT_TRUE(box);
  EXPECT_FALSE(box->crossesAntimeridian);
  EXPECT_NEAR(box->west, -180, 1e-9);
  EXPECT_NEAR(box->east, 180, 1e-9);

  // Corners given on the seam itself, -180 and 180: one meridian, but two
  // edges of the map, a whole turn apart.
  const Georeference seam(Ties(kWidth, kHeight, {{{80, -180}, {-80, -180}, {80, 180}, {-80, 180}}}),
                          kWidth, kHeight);
  EXPECT_NEAR(seam.corners()[2].geo.longitude - seam.corners()[0].geo.longitude, 360, 1e-9);

  // A chart wider than half the globe: its corners read the short way are
  // a mirror image 160 degrees wide, yet the long way its pixels are near
  // square on the ground, as `make --bounds 60,10,-100,100` writes it.
  const Georeference wide(Ties(2700, 1350, {{{60, -100}, {10, -100}, {60, 100}, {10, 100}}}), 2700,
                          1350);
  EXPECT_NEAR(wide.corners()[2].geo.longitude - wide.corners()[0].geo.longitude, 200, 1e-9);
}

// The way round the globe a chart's stored corners are read: the one that
// keeps the chart's handedness, however wide (the table in georeference.h).
TEST(Georeference, ReadsTheWayRoundThatKeepsTheChartsHandedness) {
  struct Case {
    const char *name;
    uint32_t width, height;
    std::array<GeoPoint, 4> places;
    double topSpan;    // continuous longitude of top-right minus top-left
    double westStart;  // top-left's continuous longitude
  };
  const Case cases[] = {
      // Wide charts make once refused as flipped (--bounds 60,40,W,E).
      {"-100 to 100, square image",
       600,
       600,
       {{{60, -99.8}, {40, -99.8}, {60, 99.8}, {40, 99.8}}},
       199.6,
       -99.8},
      {"-150 to 150", 3000, 200, {{{60, -150}, {40, -150}, {60, 150}, {40, 150}}}, 300, -150},
      {"-10 to 180", 1900, 200, {{{60, -10}, {40, -10}, {60, 180}, {40, 180}}}, 190, -10},
      {"80 across the antimeridian to -80",
       2000,
       200,
       {{{60, 80}, {40, 80}, {60, -80}, {40, -80}}},
       200,
       80},
      // A whole world from 20E, the corner pixels' centres half a pixel in.
      {"whole turn from 20E",
       600,
       600,
       {{{89.85, 20.3}, {-89.85, 20.3}, {89.85, 19.7}, {-89.85, 19.7}}},
       359.4,
       20.3},
      {"east given on the left", 64, 48, {{{50, 10}, {40, 10}, {50, -10}, {40, -10}}}, 340, 10},
      {"short across the antimeridian",
       400,
       200,
       {{{10, 170}, {0, 170}, {10, -170}, {0, -170}}},
       20,
       170},
  };
  for (const Case &c : cases) {
    const CornerTies ties = Ties(c.width, c.height, c.places);
    ASSERT_EQ(CornerProblem(ties), "") << c.name;
    const Georeference geo(ties, c.width, c.height);
    EXPECT_NEAR(geo.corners()[0].geo.longitude, c.westStart, 1e-9) << c.name;
    EXPECT_NEAR(geo.corners()[2].geo.longitude - geo.corners()[0].geo.longitude, c.topSpan, 1e-9)
        << c.name;
    // Read back through the pixels: the middle column lies half the span
    // east of the left edge.
    const auto middle = geo.ToGeo({c.width / 2.0, c.height / 2.0});
    ASSERT_TRUE(middle) << c.name;
    EXPECT_LT(LongitudeGap(middle->longitude, c.westStart + c.topSpan / 2), 1e-6) << c.name;
  }

  // North and south swapped: no mirror either, but a chart turned half
  // round (south up) that runs the long way, westwards from left to right.
  const CornerTies southUp = Ties(300, 200, {{{40, -106}, {41, -106}, {40, -104}, {41, -104}}});
  ASSERT_EQ(CornerProblem(southUp), "");
  const Georeference turned(southUp, 300, 200);
  EXPECT_NEAR(turned.corners()[2].geo.longitude - turned.corners()[0].geo.longitude, -358, 1e-9);

  // Turned charts the long way: stored in -180..180, read back with the
  // continuous longitudes they were made from.
  for (const Affine &t : {Affine{-100, 1.0 / 3, 0.005, 60, -0.002, -1.0 / 30},
                          Affine{150, 0.5, -0.01, 30, 0.004, -0.05}}) {
    std::array<GeoPoint, 4> stored = AffinePlaces(600, 600, t);
    const std::array<GeoPoint, 4> continuous = stored;
    for (GeoPoint &p : stored) p.longitude = std::remainder(p.longitude, 360.0);
    const Georeference geo(Ties(600, 600, stored), 600, 600);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(geo.corners()[i].geo.longitude - geo.corners()[0].geo.longitude,
                  continuous[i].longitude - continuous[0].longitude, 1e-9)
          << t[0] << " corner " << i;
    }
  }

  // Corners whose longitudes are continuous already are taken as given: a
  // mirror image is then refused.
  const CornerTies mirror = Ties(64, 48, {{{50, 10}, {40, 10}, {50, -10}, {40, -10}}});
  EXPECT_NE(CornerProblem(mirror, CornerLongitudes::kContinuous).find("flipped"),
            std::string::npos);
  EXPECT_EQ(CornerProblem(Ties(600, 600, {{{60, -99.8}, {40, -99.8}, {60, 99.8}, {40, 99.8}}}),
                          CornerLongitudes::kContinuous),
            "");
}

TEST(Georeference, PlacesBeyondTheHorizonOrThePolesHaveNoPixel) {
  // Meridians converging fast towards the north: the line the map sends to
  // infinity lies about 11 pixels below the bottom edge.
  const Georeference geo(Ties(100, 100, {{{60, -1}, {50, -10}, {60, 1}, {50, 10}}}), 100, 100);
  std::string why;
  EXPECT_FALSE(geo.ToGeo({50, 200}, &why));
  EXPECT_NE(why.find("horizon"), std::string::npos) << why;
  EXPECT_FALSE(geo.ToGeo({NAN, 5}, &why));
  EXPECT_FALSE(geo.ToPixel({91, 0}, &why));
  EXPECT_NE(why.find("poles"), std::string::npos) << why;
  EXPECT_FALSE(geo.ToPixel({45, INFINITY}, &why));
}

TEST(CornerProblem, RefusesCornersThatCannotGeoreference) {
  const std::array<GeoPoint, 4> good = {{{41, -106}, {40, -106}, {41, -104}, {40, -104}}};
  ASSERT_EQ(CornerProblem(Ties(300, 200, good)), "");
  struct Case {
    const char *name;
    CornerTies ties;
    const char *expected;  // a piece of the message
  };
  std::vector<Case> cases;
  const auto with = [&](const char *name, auto change, const char *expected) {
    CornerTies ties = Ties(300, 200, good);
    change(ties);
    cases.push_back({name, ties, expected});
  };
  with(
      "four identical places",
      [](CornerTies &t) {
        for (auto &c : t) c.geo = {40, -105};
      },
      "four corners are at one place");
  with(
      "four corners on one pixel",
      [](CornerTies &t) {
        for (auto &c : t) c.pixel = {5.5, 5.5};
      },
      "four corners are on one pixel");
  with(
      "repeated place", [](CornerTies &t) { t[3].geo = t[2].geo; },
      "top-right and bottom-right corners are at one place");
  with(
      "repeated pixel", [](CornerTies &t) { t[1].pixel = t[0].pixel; },
      "top-left and bottom-left corners are on one pixel");
  with(
      "places on one line",
      [](CornerTies &t) {
        for (size_t i = 0; i < 4; ++i) t[i].geo = {40.0 + double(i), -106.0 + double(i)};
      },
      "lie on one line");
  // Read the long way round, one meridian would pass for a chart 360
  // degrees wide; the corners give the same longitude, not a whole turn.
  with(
      "places on one meridian, tall",
      [](CornerTies &t) {
        t[0].geo = {45, -10};
        t[1].geo = {30, -10};
        t[2].geo = {44, -10};
        t[3].geo = {31, -10};
      },
      "lie on one line");
  with(
      "pixels on one line",
      [](CornerTies &t) {
        for (size_t i = 0; i < 4; ++i) t[i].pixel = {10.5 * double(i + 1), 10.5 * double(i + 1)};
      },
      "corner pixels lie on one line");
  with(
      "outline crossing itself", [](CornerTies &t) { std::swap(t[2].geo, t[3].geo); },
      "crosses itself");
  // A turned mirror image: the other way round the globe its longitudes
  // would cover more than a whole turn.
  with(
      "turned mirror image",
      [](CornerTies &t) {
        t[0].geo = {-22.7633, 77.5253};
        t[1].geo = {-0.4412, 57.6507};
        t[2].geo = {-32.0329, 87.5412};
        t[3].geo = {-9.7109, 67.6666};
      },
      "more than a whole turn");
  with(
      "latitude beyond the pole", [](CornerTies &t) { t[0].geo.latitude = 90.5; },
      "beyond the poles");
  with(
      "not a number", [](CornerTies &t) { t[2].geo.longitude = NAN; }, "not a finite number");
  // A polar chart's corners on one parallel, a quarter turn apart.
  with(
      "round the North Pole",
      [](CornerTies &t) {
        t[0].geo = {80, -135};
        t[1].geo = {80, -45};
        t[2].geo = {80, 135};
        t[3].geo = {80, 45};
      },
      "contains the pole");
  for (const Case &c : cases) {
    const std::string problem = CornerProblem(c.ties);
    EXPECT_NE(problem.find(c.expected), std::string::npos) << c.name << ": " << problem;
    EXPECT_THROW(Georeference(c.ties, 300, 200), GeoreferenceError) << c.name;
  }
}

TEST(Georeference, NeatlineFollowsTheMarginsAndBoundsInsideTests) {
  ChartInfo info{};
  info.imageWidth = 1000;
  info.imageHeight = 800;
  const CornerTies ties = Ties(1000, 800, AffinePlaces(1000, 800, {-106, 0.001, 0, 41, 0, -0.001}));
  for (size_t i = 0; i < 4; ++i) {
    info.cornerPixels[i] = {static_cast<uint32_t>(ties[i].pixel.x),
                            static_cast<uint32_t>(ties[i].pixel.y)};
    info.cornerDegrees[i] = {ties[i].geo.latitude, ties[i].geo.longitude};
  }
  struct Case {
    const char *name;
    std::array<uint32_t, 4> insets;  // left, top, right, bottom
    bool present;
    std::array<double, 4> edges;  // left, top, right, bottom in pixels
  };
  const Case cases[] = {
      {"no margins: the whole image", {0, 0, 0, 0}, true, {0, 0, 1000, 800}},
      {"margins from corners", {20, 10, 20, 10}, true, {20.5, 10.5, 980.5, 790.5}},
      // Corners on the first and last pixels: the outline through their centres.
      {"corners on the edge pixels", {0, 0, 1, 1}, true, {0.5, 0.5, 999.5, 799.5}},
      {"a corner beyond the edge is clamped", {0, 0, 0xFFFFFFFFu, 0}, true, {0.5, 0.5, 1000, 800}},
      {"margins that leave nothing", {600, 0, 500, 0}, false, {}},
  };
  for (const Case &c : cases) {
    for (size_t i = 0; i < 4; ++i) info.insets[i] = c.insets[i];
    const auto ring = Georeference(info).NeatlinePixels();
    ASSERT_EQ(ring.has_value(), c.present) << c.name;
    if (!ring) continue;
    const auto [left, top, right, bottom] = c.edges;
    const PixelPoint expected[4] = {{left, top}, {left, bottom}, {right, bottom}, {right, top}};
    for (size_t k = 0; k < 4; ++k) {
      EXPECT_EQ((*ring)[k].x, expected[k].x) << c.name << " vertex " << k;
      EXPECT_EQ((*ring)[k].y, expected[k].y) << c.name << " vertex " << k;
    }
  }

  info.insets[SDK_INSET_LEFT] = 20;
  info.insets[SDK_INSET_TOP] = 10;
  info.insets[SDK_INSET_RIGHT] = 20;
  info.insets[SDK_INSET_BOTTOM] = 10;
  const Georeference framed(info);
  const auto places = framed.NeatlineGeo();
  ASSERT_TRUE(places);
  EXPECT_NEAR((*places)[0].longitude, -106 + 0.0205, 1e-12);
  EXPECT_NEAR((*places)[2].latitude, 41 - 0.7905, 1e-12);
  EXPECT_TRUE(framed.InsideNeatline({500, 400}));
  EXPECT_FALSE(framed.InsideNeatline({10, 400}));
  EXPECT_TRUE(framed.InsideImage({10, 400}));
  EXPECT_FALSE(framed.InsideImage({1000, 400}));
  EXPECT_FALSE(framed.InsideImage({-0.1, 400}));
}

}  // namespace
}  // namespace tilechart::host

namespace tilechart::host {
namespace {

// One normalisation for every host: values in range kept, others moved by
// the fewest whole turns (so the antimeridian keeps its sign).
TEST(Longitude, NormalisesOneWayEverywhere) {
  const struct {
    double in, out;
  } cases[] = {{0, 0},       {180, 180},         {-180, -180},  {190, -170},
               {-190, 170},  {540, 180},         {-540, -180},  {360, 0},
               {720.5, 0.5}, {179.999, 179.999}, {-359.5, 0.5}, {1e6, -80}};
  for (const auto &c : cases) EXPECT_DOUBLE_EQ(NormalLongitude(c.in), c.out) << c.in;
  EXPECT_TRUE(std::isnan(NormalLongitude(INFINITY)));
  EXPECT_DOUBLE_EQ(EastwardSpan(20, 20), 360);
  EXPECT_DOUBLE_EQ(EastwardSpan(-180, 180), 360);
  EXPECT_DOUBLE_EQ(EastwardSpan(180, -180), 360);
  EXPECT_DOUBLE_EQ(EastwardSpan(170, -170), 20);
  EXPECT_DOUBLE_EQ(EastwardSpan(-100, 100), 200);
  EXPECT_DOUBLE_EQ(EastwardSpan(80, -80), 200);
  EXPECT_DOUBLE_EQ(LongitudeNear(-170, 170), 190);
  EXPECT_DOUBLE_EQ(LongitudeNear(10, 500), 370);
}

}  // namespace
}  // namespace tilechart::host
