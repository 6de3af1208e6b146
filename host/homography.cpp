/*
 * Plane projective maps as row-major 3 x 3 matrices: SquareTo builds one from the unit square to
 * four points, Adjugate reverses it, Multiply chains two, and Apply divides by w.
 */
#include "host/homography.h"

#include <cmath>
#include <cstddef>

namespace tilechart::host {

Matrix Multiply(const Matrix &a, const Matrix &b) {
  Matrix m{};
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < 3; ++c) {
      m[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
    }
  }
  return m;
}

Matrix Adjugate(const Matrix &m) {
  // This is the inverse times the determinant. The division is left out because Apply cancels any
  // common factor, once WithUnitMiddle has settled its sign.
  return {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
          m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
          m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
}

Matrix SquareTo(const std::array<Plane, 4> &q) {
  const double sx = q[0].x - q[1].x + q[2].x - q[3].x;
  const double sy = q[0].y - q[1].y + q[2].y - q[3].y;
  const double dx1 = q[1].x - q[2].x, dx2 = q[3].x - q[2].x;
  const double dy1 = q[1].y - q[2].y, dy2 = q[3].y - q[2].y;
  const double den = dx1 * dy2 - dx2 * dy1;
  // For a parallelogram sx and sy are 0, so g = h = 0 and the map is affine.
  const double g = (sx * dy2 - dx2 * sy) / den;
  const double h = (dx1 * sy - sx * dy1) / den;
  return {q[1].x - q[0].x + g * q[1].x,
          q[3].x - q[0].x + h * q[3].x,
          q[0].x,
          q[1].y - q[0].y + g * q[1].y,
          q[3].y - q[0].y + h * q[3].y,
          q[0].y,
          g,
          h,
          1};
}

Matrix WithUnitMiddle(const Matrix &m) {
  Matrix out = m;
  for (double &v : out) v /= m[8];
  return out;
}

bool Apply(const Matrix &m, double x, double y, double *u, double *v) {
  const double w = m[6] * x + m[7] * y + m[8];
  // Negated so that a NaN is refused along with points on or beyond the horizon.
  if (!(w > kMinW)) return false;
  *u = (m[0] * x + m[1] * y + m[2]) / w;
  *v = (m[3] * x + m[4] * y + m[5]) / w;
  return std::isfinite(*u) && std::isfinite(*v);
}

}  // namespace tilechart::host
