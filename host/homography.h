// The 3 x 3 algebra behind a chart's projective mapping: points of a plane,
// homographies (row-major 3 x 3 matrices) and the closed-form map from the
// unit square onto a quadrilateral. Internal to the host library.
#pragma once

#include <array>

namespace tilechart::host {

struct Plane {
  double x = 0;
  double y = 0;
};

using Matrix = std::array<double, 9>;  // row-major 3 x 3

// Homogeneous w at or below this (w is 1 at the middle of the chart) lies
// on or beyond the line the projective map sends to infinity.
inline constexpr double kMinW = 1e-9;

Matrix Multiply(const Matrix &a, const Matrix &b);

// The adjugate: the inverse times the determinant, which is all a
// homography needs (its scale does not matter).
Matrix Adjugate(const Matrix &m);

// The homography taking the unit square's (0,0), (1,0), (1,1), (0,1) onto
// q[0..3], in closed form. q must be a convex quadrilateral.
Matrix SquareTo(const std::array<Plane, 4> &q);

// Scales a homography so that it gives w = 1 at the origin (the middle of
// the chart in normalised coordinates, where w is never 0).
Matrix WithUnitMiddle(const Matrix &m);

// Applies a homography; false on or beyond its line at infinity (w at most
// kMinW) or for a result that is not finite.
bool Apply(const Matrix &m, double x, double y, double *u, double *v);

}  // namespace tilechart::host
