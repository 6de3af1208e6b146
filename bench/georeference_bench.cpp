// The host library's georeference both ways, ns per call: a north-up world
// map (the affine case) and a rotated trapezoid (the projective case), each
// over a spread of points inside the image.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "host/georeference.h"

namespace tilechart::bench {
namespace {

using tilechart::host::CornerTies;
using tilechart::host::GeoPoint;
using tilechart::host::Georeference;
using tilechart::host::PixelCentre;
using tilechart::host::PixelPoint;

constexpr uint32_t kWidth = 20000;
constexpr uint32_t kHeight = 10000;

Georeference Chart(int kind) {
  // Corner pixel centres, latitude first. One pixel spans 180 / 10000 = 0.018 degrees, so the
  // first centre lies 0.009 inside the edge, at 89.991.
  const std::array<GeoPoint, 4> world = {
      {{89.991, -179.991}, {-89.991, -179.991}, {89.991, 179.991}, {-89.991, 179.991}}};
  const std::array<GeoPoint, 4> trapezoid = {
      {{-33, 150.1}, {-34.2, 150.3}, {-32.8, 151.6}, {-34.1, 151.4}}};
  const std::array<GeoPoint, 4> &places = kind == 0 ? world : trapezoid;
  // Columns and rows run top left, bottom left, top right, bottom right; the place lists must keep
  // that order.
  const uint32_t columns[4] = {0, 0, kWidth - 1, kWidth - 1};
  const uint32_t rows[4] = {0, kHeight - 1, 0, kHeight - 1};
  CornerTies ties{};
  for (size_t i = 0; i < 4; ++i) ties[i] = {PixelCentre(columns[i], rows[i]), places[i]};
  return Georeference(ties, kWidth, kHeight);
}

// 1024 pixel points spread over the image.
std::vector<PixelPoint> Pixels() {
  std::vector<PixelPoint> points;
  for (uint32_t i = 0; i < 1024; ++i) {
    // The multipliers scatter successive points while the remainders keep them inside the image: i
    // = 1 gives column 919 * 20 = 18380 and row 44 * 10000 / 997, about 441.
    points.push_back(
        {(i * 7919u % 1000) * (kWidth / 1000.0), (i * 104729u % 997) * (kHeight / 997.0)});
  }
  return points;
}

void PixelToGeo(benchmark::State &state) {
  const Georeference geo = Chart(static_cast<int>(state.range(0)));
  const std::vector<PixelPoint> points = Pixels();
  size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index and fits only because Pixels returns exactly 1024 points.
    benchmark::DoNotOptimize(geo.ToGeo(points[i++ & 1023]));
  }
  state.SetLabel(state.range(0) == 0 ? "world map (affine)" : "rotated trapezoid (projective)");
}

void GeoToPixel(benchmark::State &state) {
  const Georeference geo = Chart(static_cast<int>(state.range(0)));
  std::vector<GeoPoint> places;
  // Converted before timing starts, so only ToPixel is measured; the dereference relies on every
  // point having a place.
  for (const PixelPoint &p : Pixels()) places.push_back(*geo.ToGeo(p));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(geo.ToPixel(places[i++ & 1023]));
  }
  state.SetLabel(state.range(0) == 0 ? "world map (affine)" : "rotated trapezoid (projective)");
}

// The argument reaches Chart as `kind`: 0 is the world map, 1 the trapezoid.
BENCHMARK(PixelToGeo)->ArgName("chart")->Arg(0)->Arg(1);
BENCHMARK(GeoToPixel)->ArgName("chart")->Arg(0)->Arg(1);

}  // namespace
}  // namespace tilechart::bench
