// Tie points, the affine fit through them and the charted area's outline.
#include "gdal/chart_georeference.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tilechart::gdal {

std::array<TiePoint, 4> CornerTiePoints(const ChartInfo &info) {
  std::array<TiePoint, 4> points{};
  for (size_t i = 0; i < points.size(); ++i) {
    points[i].pixel = static_cast<double>(info.cornerPixels[i].pixelColumn) + 0.5;
    points[i].line = static_cast<double>(info.cornerPixels[i].pixelRow) + 0.5;
    points[i].longitude = info.cornerDegrees[i].longitude;
    points[i].latitude = info.cornerDegrees[i].latitude;
  }
  return points;
}

std::optional<AffineFit> FitAffine(const std::array<TiePoint, 4> &points) {
  // Centred on the means, the normal equations split into the offset and a
  // 2 x 2 system for the two slopes of each output.
  const double n = static_cast<double>(points.size());
  double meanP = 0, meanL = 0, meanX = 0, meanY = 0;
  for (const TiePoint &p : points) {
    meanP += p.pixel;
    meanL += p.line;
    meanX += p.longitude;
    meanY += p.latitude;
  }
  meanP /= n;
  meanL /= n;
  meanX /= n;
  meanY /= n;
  double spp = 0, spl = 0, sll = 0, spx = 0, slx = 0, spy = 0, sly = 0;
  for (const TiePoint &p : points) {
    const double dp = p.pixel - meanP;
    const double dl = p.line - meanL;
    const double dx = p.longitude - meanX;
    const double dy = p.latitude - meanY;
    spp += dp * dp;
    spl += dp * dl;
    sll += dl * dl;
    spx += dp * dx;
    slx += dl * dx;
    spy += dp * dy;
    sly += dl * dy;
  }
  const double det = spp * sll - spl * spl;
  // Relative to the spread of the points: collinear corners give (near) 0.
  if (!(std::fabs(det) > 1e-12 * std::max(spp * sll, 1e-300))) return std::nullopt;

  AffineFit fit;
  Affine &t = fit.transform;
  t[1] = (spx * sll - slx * spl) / det;
  t[2] = (slx * spp - spx * spl) / det;
  t[4] = (spy * sll - sly * spl) / det;
  t[5] = (sly * spp - spy * spl) / det;
  t[0] = meanX - t[1] * meanP - t[2] * meanL;
  t[3] = meanY - t[4] * meanP - t[5] * meanL;

  const double linear = t[1] * t[5] - t[2] * t[4];
  if (!(std::fabs(linear) > 0) || !std::isfinite(linear)) return std::nullopt;
  for (const TiePoint &p : points) {
    const double ex = p.longitude - (t[0] + t[1] * p.pixel + t[2] * p.line);
    const double ey = p.latitude - (t[3] + t[4] * p.pixel + t[5] * p.line);
    // The same error in pixels: the inverse of the linear part applied to it.
    const double ep = (t[5] * ex - t[2] * ey) / linear;
    const double el = (-t[4] * ex + t[1] * ey) / linear;
    fit.maxResidualPixels = std::max(fit.maxResidualPixels, std::hypot(ep, el));
  }
  if (!std::isfinite(fit.maxResidualPixels)) return std::nullopt;
  return fit;
}

std::optional<std::array<std::array<double, 2>, 4>> NeatlinePixels(const ChartInfo &info) {
  const double width = static_cast<double>(info.imageWidth);
  const double height = static_cast<double>(info.imageHeight);
  // A margin from a corner beyond the image edge wraps below zero; read as
  // signed it is the small overshoot it stands for.
  const auto margin = [&info](int side) {
    return static_cast<double>(static_cast<int32_t>(info.insets[side]));
  };
  const bool none =
      info.insets[0] == 0 && info.insets[1] == 0 && info.insets[2] == 0 && info.insets[3] == 0;
  double left = 0, top = 0, right = width, bottom = height;
  if (!none) {
    left = std::clamp(margin(SDK_INSET_LEFT) + 0.5, 0.0, width);
    top = std::clamp(margin(SDK_INSET_TOP) + 0.5, 0.0, height);
    right = std::clamp(width - margin(SDK_INSET_RIGHT) + 0.5, 0.0, width);
    bottom = std::clamp(height - margin(SDK_INSET_BOTTOM) + 0.5, 0.0, height);
  }
  if (!(right > left) || !(bottom > top)) return std::nullopt;
  return std::array<std::array<double, 2>, 4>{
      {{left, top}, {left, bottom}, {right, bottom}, {right, top}}};
}

std::optional<std::string> NeatlineWkt(const ChartInfo &info, const Affine &t) {
  const auto pixels = NeatlinePixels(info);
  if (!pixels) return std::nullopt;
  std::string wkt = "POLYGON ((";
  char number[96];
  for (size_t i = 0; i <= pixels->size(); ++i) {
    const auto &p = (*pixels)[i % pixels->size()];  // the ring closes on its first point
    const double x = t[0] + t[1] * p[0] + t[2] * p[1];
    const double y = t[3] + t[4] * p[0] + t[5] * p[1];
    std::snprintf(number, sizeof number, "%s%.12g %.12g", i == 0 ? "" : ",", x, y);
    wkt += number;
  }
  return wkt + "))";
}

}  // namespace tilechart::gdal
