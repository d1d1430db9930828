/*
 * Checks the rotation, matrix, box and solver types in three ways: by identities that must hold on
 * random input, by plain reference formulas, and by the same calculation done in Eigen. Where
 * results must agree to the bit, the tests compare signs and values or raw bits instead of using a
 * tolerance. Random input comes from generators with fixed seeds, so a failure repeats with the
 * same standard library. The dynamic matrix tests also check fatal messages on bad shapes and
 * indices.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "fw/testing/fatal.hpp"
#include "kelvo/geometry/bounding/aabb.hpp"
#include "kelvo/geometry/math/dmatrix.hpp"
#include "kelvo/geometry/math/isometry.hpp"
#include "kelvo/geometry/math/lu.hpp"
#include "kelvo/geometry/math/mat3.hpp"
#include "kelvo/geometry/math/quat.hpp"
#include "kelvo/geometry/math/spatial_vector.hpp"

namespace kelvo::geometry {
namespace {

constexpr float PI = std::numbers::pi_v<float>;

// The tolerance applies per component and may be zero, which demands equal values but still
// accepts 0 for -0. A NaN on either side fails.
void expect_near(Vec3 a, Vec3 b, float tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// Four independent normal values have no preferred direction in four dimensions, so normalising
// them spreads the rotations evenly. The braces fix the order of the draws from left to right;
// function arguments in parentheses would leave it open.
Quat random_rotation(std::mt19937& rng) {
  std::normal_distribution<float> n;
  return normalize(Quat{n(rng), n(rng), n(rng), n(rng)});
}

Vec3 random_vec(std::mt19937& rng, float s = 10.f) {
  std::uniform_real_distribution<float> u(-s, s);
  return {u(rng), u(rng), u(rng)};
}

TEST(Quat, axis_angle_rotates_as_expected) {
  const Quat q = Quat::from_axis_angle(Vec3::unit_z(), PI / 2.f);
  expect_near(q.rotate(Vec3::unit_x()), Vec3::unit_y(), 1e-6f);
  expect_near(q.inverse_rotate(Vec3::unit_y()), Vec3::unit_x(), 1e-6f);
  // The scaled-axis form agrees, and a zero vector is exactly the identity.
  const Quat s = Quat::from_scaled_axis(Vec3::unit_z() * (PI / 2.f));
  // For unit quaternions a dot product of 1 means the same rotation with the same sign.
  EXPECT_NEAR(dot(q, s), 1.f, 1e-6f);
  EXPECT_EQ(Quat::from_scaled_axis({}), Quat::identity());
}

TEST(Quat, identities_hold_on_random_rotations) {
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    const Quat a = random_rotation(rng), b = random_rotation(rng);
    const Vec3 v = random_vec(rng);
    // (a·b)·v = a·(b·v); q·q⁻¹ = 1; the matrix agrees with the rotation.
    expect_near((a * b).rotate(v), a.rotate(b.rotate(v)), 1e-4f);
    // The conjugate is the inverse only because the random rotations are normalised.
    const Quat id = a * a.conjugate();
    EXPECT_NEAR(id.w, 1.f, 1e-6f);
    expect_near(a.to_mat3() * v, a.rotate(v), 1e-4f);
    // Length is preserved; the matrix round-trips through from_rotation_matrix.
    EXPECT_NEAR(norm(a.rotate(v)), norm(v), 1e-4f);
    const Quat back = Quat::from_rotation_matrix(a.to_mat3());
    // q and -q give the same matrix, so the sign cannot be recovered and only the size of the dot
    // product is checked.
    EXPECT_NEAR(std::fabs(dot(back, a)), 1.f, 1e-5f);
  }
}

TEST(Quat, nlerp_takes_the_short_path_and_hits_the_ends) {
  const Quat a = Quat::from_axis_angle(Vec3::unit_y(), 0.2f);
  const Quat b = Quat::from_axis_angle(Vec3::unit_y(), 1.0f);
  const Quat neg_b{-b.x, -b.y, -b.z, -b.w};
  EXPECT_NEAR(dot(nlerp(a, b, 1.f), b), 1.f, 1e-6f);
  EXPECT_NEAR(dot(nlerp(a, b, 0.f), a), 1.f, 1e-6f);
  // Same rotation either sign of b: the midpoint is the 0.6 rad rotation.
  const Quat mid = nlerp(a, neg_b, 0.5f);
  // Both ends turn about y, so the halfway point is (0.2 + 1.0) / 2 = 0.6. Blending towards -b
  // without flipping its sign would give a rotation a further half turn away.
  EXPECT_NEAR(angle_of(mid), 0.6f, 1e-5f);
  EXPECT_NEAR(angle_of(Quat::from_axis_angle(Vec3::unit_x(), PI)), PI, 1e-6f);
}

// The rotation and the product run four lanes at a time where the target
// has them; results given to the bit elsewhere rely on each component being
// exactly the scalar formula's, signed zeros included (identity and
// axis-aligned turns are common in scenes and give exact zeros).
TEST(Quat, rotation_and_product_keep_the_bits_of_the_componentwise_formulas) {
  // Spelled out here so that the reference does not depend on the library's own cross product.
  auto cross3 = [](Vec3 a, Vec3 b) { return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; };
  auto rotate_ref = [&](Quat q, Vec3 v) {
    const Vec3 u{q.x, q.y, q.z};
    const Vec3 c = cross3(u, v);
    const Vec3 t{c.x * 2.f, c.y * 2.f, c.z * 2.f};
    const Vec3 c2 = cross3(u, t);
    // The order of the additions is part of the contract: v + t·w first, then the second cross
    // product. Floating-point addition is not associative, so another grouping can change the last
    // bit.
    return Vec3{v.x + t.x * q.w + c2.x, v.y + t.y * q.w + c2.y, v.z + t.z * q.w + c2.z};
  };
  auto product_ref = [](Quat a, Quat b) {
    return Quat{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
  };
  // Equality alone takes 0 and -0 as the same, hence the sign test. Two NaNs match if their signs
  // do; their payloads are not compared.
  auto same_bits = [](float a, float b) { return std::signbit(a) == std::signbit(b) && (a == b || (a != a && b != b)); };
  std::mt19937 rng(29);
  // Random rotations hardly ever contain exact zeros, so the identity, axis turns and negative
  // zeros are listed by hand.
  std::vector<Quat> quats{Quat::identity(), {0.f, 0.f, 0.7071068f, 0.7071068f}, {-0.f, 0.f, -0.f, 1.f},
                          {0.f, -1.f, 0.f, 0.f}, Quat::from_scaled_axis({0.02f, -0.01f, 0.f})};
  std::vector<Vec3> vecs{Vec3::unit_x(), Vec3::unit_y(), Vec3::unit_z(), {-0.f, 0.f, -0.f}, {0.5f, -0.5f, 0.f}};
  for (int i = 0; i < 200; ++i) {
    quats.push_back(random_rotation(rng));
    vecs.push_back(random_vec(rng));
  }
  // With the 200 random entries each list holds 205, and each quaternion meets each vector and
  // each quaternion, itself included, in both orders.
  for (const Quat& a : quats) {
    for (const Vec3& v : vecs) {
      const Vec3 got = a.rotate(v);
      const Vec3 want = rotate_ref(a, v);
      ASSERT_TRUE(same_bits(got.x, want.x) && same_bits(got.y, want.y) && same_bits(got.z, want.z));
    }
    for (const Quat& b : quats) {
      const Quat got = a * b;
      const Quat want = product_ref(a, b);
      ASSERT_TRUE(same_bits(got.x, want.x) && same_bits(got.y, want.y) && same_bits(got.z, want.z) &&
                  same_bits(got.w, want.w));
    }
  }
  // The product still folds at compile time.
  static_assert((Quat::identity() * Quat{0.f, 1.f, 0.f, 0.f}).y == 1.f);
}

// A moved box's bounds (every collider's broad-phase box each pass) keep
// the bits of the componentwise formula: |R|·h about the moved centre,
// R as to_mat3 forms it, signed zeros included.
TEST(Aabb, transformed_bounds_keep_the_bits_of_the_componentwise_formula) {
  auto reference = [](const Aabb& box, const Isometry& m) {
    const Mat3 r = m.rotation.to_mat3();
    const Vec3 h = box.half_extents();
    const Vec3 c = m.transform_point(box.center());
    // Each world half extent is a row of |R| times h, summed column by column from the left. A
    // quarter turn about z takes half extents (40, 0.5, 40) to about (0.5, 40, 40).
    const Vec3 nh = abs(r.cols[0]) * h.x + abs(r.cols[1]) * h.y + abs(r.cols[2]) * h.z;
    return Aabb{c - nh, c + nh};
  };
  auto same_bits = [](float a, float b) { return std::signbit(a) == std::signbit(b) && (a == b || (a != a && b != b)); };
  std::mt19937 rng(53);
  std::vector<Quat> quats{Quat::identity(), {0.f, 0.f, 0.7071068f, 0.7071068f}, {-0.f, 0.f, -0.f, 1.f},
                          {0.f, -1.f, 0.f, 0.f}, {0.5f, -0.5f, 0.5f, -0.5f}, Quat::from_scaled_axis({0.02f, -0.01f, 0.f})};
  // A cube, a single point, a wide slab, and an off-centre box with no thickness in x.
  std::vector<Aabb> boxes{{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}}, {{0.f, 0.f, 0.f}, {0.f, 0.f, 0.f}},
                          {{-40.f, -0.5f, -40.f}, {40.f, 0.5f, 40.f}}, {{1.f, -2.f, 3.f}, {1.f, 2.f, 3.5f}}};
  std::vector<Vec3> shifts{{}, {-0.f, 0.f, -0.f}, {3.f, -7.25f, 1e-3f}};
  for (int i = 0; i < 60; ++i) {
    quats.push_back(random_rotation(rng));
    const Vec3 a = random_vec(rng), b = random_vec(rng);
    // The componentwise minimum and maximum order the two random corners, so mins never exceeds
    // maxs.
    boxes.push_back({inf(a, b), sup(a, b)});
    shifts.push_back(random_vec(rng));
  }
  for (const Quat& q : quats)
    for (const Aabb& box : boxes)
      for (const Vec3& t : shifts) {
        const Isometry m{q, t};
        const Aabb got = box.transform_by(m);
        const Aabb want = reference(box, m);
        for (int k = 0; k < 3; ++k)
          ASSERT_TRUE(same_bits(got.mins[k], want.mins[k]) && same_bits(got.maxs[k], want.maxs[k])) << k;
      }
}

// A cuboid's world box skips the local box in memory; it must keep the
// bits of the local box moved, for every half extent and pose, signed
// zeros, subnormals, overflowing, infinite and NaN values included.
TEST(Aabb, centred_box_keeps_the_bits_of_the_moved_local_box) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  // Inside this test the name hides the function inf that the test above calls for the
  // componentwise minimum.
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float tiny = std::numeric_limits<float>::denorm_min();
  // Compares the raw pattern, which is stricter than the sign and value test above: NaN payloads
  // must match too.
  auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  std::mt19937 rng(71);
  std::vector<Quat> quats{Quat::identity(), {-0.f, 0.f, -0.f, 1.f}, {0.f, -1.f, 0.f, -0.f},
                          {0.5f, -0.5f, 0.5f, -0.5f}, {nan, 0.f, 0.f, 1.f}, {0.f, inf, 0.f, 1.f},
                          {tiny, -tiny, tiny, 1.f}, Quat::from_scaled_axis({0.02f, -0.01f, 0.f})};
  // 3.0e38 is close to the largest float, about 3.4e38, so doubling it or adding two such values
  // overflows to infinity. The negative entries are deliberate input as well; the function must
  // not take the sign for granted.
  std::vector<Vec3> halves{{0.5f, 0.5f, 0.5f}, {0.f, -0.f, 0.f}, {-0.f, -0.f, -0.f}, {tiny, -tiny, tiny},
                           {3.0e38f, 1.f, -3.0e38f}, {inf, 2.f, -inf}, {nan, 1.f, 0.25f}, {-1.f, 2.f, -3.f}};
  std::vector<Vec3> shifts{{}, {-0.f, 0.f, -0.f}, {3.f, -7.25f, 1e-3f}, {nan, 0.f, 0.f}, {3.0e38f, -3.0e38f, tiny}};
  for (int i = 0; i < 30; ++i) {
    quats.push_back(random_rotation(rng));
    halves.push_back(random_vec(rng));
    shifts.push_back(random_vec(rng));
  }
  for (const Quat& q : quats)
    for (const Vec3& h : halves)
      for (const Vec3& t : shifts) {
        const Isometry m{q, t};
        // One result comes straight from the half extents, the other by building the box about the
        // origin and moving it. Any shortcut in the first must give the second's bits for odd
        // values too.
        const Aabb got = Aabb::of_centred_box(h, m);
        const Aabb want = Aabb::from_half_extents({}, h).transform_by(m);
        for (int k = 0; k < 3; ++k)
          ASSERT_TRUE(bits(got.mins[k]) == bits(want.mins[k]) && bits(got.maxs[k]) == bits(want.maxs[k])) << k;
      }
}

TEST(Isometry, compose_inverse_and_transforms_agree) {
  std::mt19937 rng(11);
  for (int i = 0; i < 200; ++i) {
    const Isometry a{random_rotation(rng), random_vec(rng)};
    const Isometry b{random_rotation(rng), random_vec(rng)};
    // p serves as a point in some checks and as a free vector in others; only the point transforms
    // add the translation.
    const Point3 p = random_vec(rng);
    expect_near((a * b).transform_point(p), a.transform_point(b.transform_point(p)), 1e-4f);
    expect_near(a.inverse().transform_point(a.transform_point(p)), p, 1e-4f);
    expect_near(a.inverse_transform_point(a.transform_point(p)), p, 1e-4f);
    expect_near(a.inverse_transform_vector(a.transform_vector(p)), p, 1e-4f);
    // Two routes to the pose of b seen from a: the combined call, and an explicit inverse followed
    // by a product. They round differently, so they are compared within a tolerance.
    const Isometry r = inv_mul(a, b);
    const Isometry r2 = a.inverse() * b;
    expect_near(r.transform_point(p), r2.transform_point(p), 1e-3f);
    // Vectors ignore the translation.
    expect_near(a.transform_vector(p), a.rotation.rotate(p), 0.f);
  }
}

TEST(SymMat3, cofactor_inverse_and_zero_determinant) {
  // The six values run along the upper triangle: m11, m12, m13, m22, m23, m33. The determinant is
  // 21.25, well away from zero.
  const SymMat3 m{4.f, 1.f, 0.5f, 3.f, 0.25f, 2.f};
  const Mat3 prod = m.to_mat3() * m.inverse_or_zero().to_mat3();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(prod(r, c), r == c ? 1.f : 0.f, 1e-6f);
  // A body locked on x: singular, and the inverse is exactly zero.
  EXPECT_EQ(SymMat3({0.f, 0.f, 0.f, 1.f, 0.f, 1.f}).inverse_or_zero(), SymMat3::zeros());
  EXPECT_EQ(SymMat3::zeros().inverse_or_zero(), SymMat3::zeros());
}

TEST(Mat3, cross_matrix_and_symmetric_eigen_against_eigen) {
  const Vec3 a{1.f, -2.f, 3.f}, b{0.5f, 4.f, -1.f};
  // The inputs are small exact binary fractions, so the products and differences are exact and a
  // tolerance of zero holds.
  expect_near(cross_matrix(a) * b, cross(a, b), 0.f);
  std::mt19937 rng(3);
  for (int i = 0; i < 50; ++i) {
    const Quat q = random_rotation(rng);
    // The diagonal varies with i and sometimes repeats a value: i = 1 gives (2, 2, 1.5).
    // Eigenvectors of a repeated value are not unique, so the vectors are checked through the
    // matrix they rebuild, not one by one.
    const Vec3 d{1.f + static_cast<float>(i % 5), 2.f, 0.5f + static_cast<float>(i % 3)};
    const SymMat3 s = SymMat3::from_rotated_diagonal(q.to_mat3(), d);
    Vec3 values;
    Mat3 vectors;
    symmetric_eigen(s, values, vectors);
    Eigen::Matrix3f e;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) e(r, c) = s.to_mat3()(r, c);
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3f> solver(e);
    // Eigen returns its eigenvalues in ascending order, so ours are sorted to match. The sort
    // works on a copy because values must stay paired with the columns of vectors for the rebuild
    // below.
    std::array<float, 3> ours{values.x, values.y, values.z};
    std::sort(ours.begin(), ours.end());
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(ours[static_cast<std::size_t>(k)], solver.eigenvalues()(k), 1e-4f);
    // A determinant of +1 means the vectors form a proper rotation; -1 would mean a mirrored
    // frame.
    EXPECT_NEAR(vectors.determinant(), 1.f, 1e-5f);
    // V·diag·Vᵀ reconstructs the matrix.
    const SymMat3 back = SymMat3::from_rotated_diagonal(vectors, values);
    EXPECT_NEAR(back.m11, s.m11, 1e-4f);
    EXPECT_NEAR(back.m12, s.m12, 1e-4f);
    EXPECT_NEAR(back.m23, s.m23, 1e-4f);
  }
}

TEST(SpatialVector, parts_and_dot) {
  const SpatialVector a = SpatialVector::from_parts({1, 2, 3}, {4, 5, 6});
  EXPECT_EQ(a.linear(), (Vec3{1, 2, 3}));
  EXPECT_EQ(a.angular(), (Vec3{4, 5, 6}));
  // 1 + 4 + 9 + 16 + 25 + 36 = 91, so both halves count towards the dot product.
  EXPECT_EQ(dot(a, a), 91.f);
  EXPECT_EQ((a + a - a * 2.f), SpatialVector{});
}

TEST(DMatrix, bounds_checks_use_the_exact_messages) {
  DMatrix m(3, 4);
  // Row 3 is the first past the end of three; column 4 below is the first past the end of four.
  EXPECT_FATAL(m(3, 0), "Matrix index out of bounds.");
  EXPECT_FATAL(m(0, 4), "Matrix index out of bounds.");
  // Three rows from row 1 would end at 4, past the three there are. The column range fits, so the
  // row check alone must catch it.
  EXPECT_FATAL(m.view(1, 1, 3, 1), "Matrix slicing out of bounds.");
  EXPECT_FATAL(m.rows(2, 2), "Matrix slicing out of bounds.");
  EXPECT_FATAL(m.columns(0, 5), "Matrix slicing out of bounds.");
  // A huge count must not wrap around the bounds check.
  EXPECT_FATAL(m.rows(1, static_cast<std::size_t>(-1)), "Matrix slicing out of bounds.");
  DVector v(5);
  EXPECT_FATAL(v[5], "Matrix index out of bounds.");
  // A copy never resizes or truncates: four target rows against a source of three is fatal.
  EXPECT_FATAL(v.rows(0, 4).copy_from(DVector(3)), "Unable to copy from a matrix with a different shape.");
  // Edge slices are fine, including empty ones at the end.
  EXPECT_EQ(m.view(3, 4, 0, 0).len(), 0u);
  // Both ranges end exactly at the edge, 1 + 2 = 3 rows and 2 + 2 = 4 columns, which is allowed.
  EXPECT_EQ(m.view(1, 2, 2, 2).nrows(), 2u);
}

TEST(DMatrix, views_write_through_with_strides) {
  DMatrix m(4, 4);
  // Each entry spells its own place: row 2, column 1 holds 21. A wrong stride or offset therefore
  // shows in the value read.
  for (std::size_t c = 0; c < 4; ++c)
    for (std::size_t r = 0; r < 4; ++r) m(r, c) = static_cast<float>(10 * r + c);
  // The view starts at (1, 1), so its (1, 0) is m(2, 1) = 21, and its transpose finds the same
  // entry at (0, 1).
  MatView block = m.view(1, 1, 2, 2);
  EXPECT_EQ(block(1, 0), 21.f);
  EXPECT_EQ(block.row(1)(0, 1), 22.f);
  EXPECT_EQ(block.transpose()(0, 1), 21.f);
  // Views share the matrix's storage, so the zeros appear in m; the entry at (3, 3) lies outside
  // the block and must keep its 33.
  block.fill(0.f);
  EXPECT_EQ(m(2, 2), 0.f);
  EXPECT_EQ(m(3, 3), 33.f);
  DVector v(4);
  // Copies 3 and 13, the top two entries of the last column, into the middle of v.
  v.rows(1, 2).copy_from(m.column(3).rows(0, 2));
  EXPECT_EQ(v[1], 3.f);
  EXPECT_EQ(v[2], 13.f);
}

Eigen::MatrixXf to_eigen(const MatRef& m) {
  Eigen::MatrixXf e(m.nrows(), m.ncols());
  // Copied entry by entry through the index operator, so strided views convert correctly whatever
  // their layout.
  for (std::size_t r = 0; r < m.nrows(); ++r)
    for (std::size_t c = 0; c < m.ncols(); ++c) e(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) = m(r, c);
  return e;
}

DMatrix random_matrix(std::mt19937& rng, std::size_t r, std::size_t c) {
  std::uniform_real_distribution<float> u(-1.f, 1.f);
  DMatrix m(r, c);
  for (std::size_t i = 0; i < m.len(); ++i) m[i] = u(rng);
  return m;
}

TEST(DMatrix, products_match_eigen) {
  std::mt19937 rng(5);
  const DMatrix j = random_matrix(rng, 6, 4), mm = random_matrix(rng, 6, 6), b = random_matrix(rng, 4, 3);
  DMatrix out(4, 4), work;
  out.fill(1.f);
  // Computes out = 2·JᵀMJ + 0.5·out. As out was filled with ones, the old contents add 0.5 to each
  // entry. The scratch matrix starts empty and is passed again to the next product.
  quadform_tr(out, 2.f, j, mm, 0.5f, work);
  const Eigen::MatrixXf expected = 2.f * to_eigen(j).transpose() * to_eigen(mm) * to_eigen(j) + 0.5f * Eigen::MatrixXf::Ones(4, 4);
  EXPECT_TRUE(to_eigen(out).isApprox(expected, 1e-5f));
  DMatrix o2(6, 6);
  quadform(o2, 1.f, j, DMatrix::identity(4), 0.f, work);
  EXPECT_TRUE(to_eigen(o2).isApprox(to_eigen(j) * to_eigen(j).transpose(), 1e-5f));
  DMatrix o3(6, 3);
  // beta = 0 ignores NaN contents of the output.
  o3.fill(std::nanf(""));
  // Multiplying the old contents by zero would not do, as 0·NaN is still NaN; the output has to be
  // overwritten.
  gemm(o3, 1.f, j, b, 0.f);
  EXPECT_TRUE(to_eigen(o3).isApprox(to_eigen(j) * to_eigen(b), 1e-5f));
  DMatrix o4(4, 4);
  gemm_tr(o4, 1.f, j, j, 0.f);
  EXPECT_TRUE(to_eigen(o4).isApprox(to_eigen(j).transpose() * to_eigen(j), 1e-5f));
  EXPECT_NEAR(dot(j.column(0), j.column(1)), to_eigen(j).col(0).dot(to_eigen(j).col(1)), 1e-5f);
}

TEST(Lu, solves_random_systems_on_a_leading_block_with_small_residuals) {
  std::mt19937 rng(17);
  for (std::size_t n : {1u, 2u, 5u, 12u, 30u}) {
    // A larger matrix whose leading n×n block is the system.
    DMatrix big = random_matrix(rng, n + 3, n + 3);
    for (std::size_t i = 0; i < n; ++i) big(i, i) += 0.1f;  // keep it away from singular, but pivoting still matters
    // The block is a view into a matrix with n + 3 rows, so the factorization must follow the
    // stride and not read neighbouring entries. It must also leave big unchanged, because the
    // residual is formed from it afterwards.
    const LuFactorization lu(big.view(0, 0, n, n));
    ASSERT_TRUE(lu.is_invertible());
    DMatrix rhs = random_matrix(rng, n, 2);
    DMatrix x(n, 2);
    // The solve replaces its argument with the solution, so rhs is kept apart for the residual.
    x.copy_from(rhs);
    ASSERT_TRUE(lu.solve_mut(x));
    const Eigen::MatrixXf a = to_eigen(big.view(0, 0, n, n));
    // Measures how well x satisfies the system. Comparing x with a known answer would also pick up
    // error magnified by a poorly conditioned matrix.
    const Eigen::MatrixXf residual = a * to_eigen(x) - to_eigen(rhs);
    EXPECT_LT(residual.cwiseAbs().maxCoeff(), 1e-3f) << "n = " << n;
  }
}

TEST(Lu, pivots_on_a_zero_leading_entry_and_reports_singular_blocks) {
  DMatrix a(2, 2);
  a(0, 0) = 0.f;
  a(0, 1) = 1.f;
  a(1, 0) = 2.f;
  a(1, 1) = 3.f;
  // The zero at the top left cannot be a pivot, so the rows must be swapped, and the right-hand
  // side with them. The equations are y = 1 and 2x + 3y = 5, which give x = 1, y = 1.
  const LuFactorization lu(a);
  DVector b(2);
  b[0] = 1.f;
  b[1] = 5.f;
  ASSERT_TRUE(lu.solve_mut(b));
  EXPECT_FLOAT_EQ(b[0], 1.f);
  EXPECT_FLOAT_EQ(b[1], 1.f);
  DMatrix s(2, 2);
  s(0, 0) = 1.f;
  s(0, 1) = 2.f;
  s(1, 0) = 2.f;
  s(1, 1) = 4.f;
  // The second row is twice the first. Elimination with pivot 2 and factor 0.5 leaves 2 - 0.5·4 =
  // 0 exactly, so there is no second pivot.
  const LuFactorization singular(s);
  EXPECT_FALSE(singular.is_invertible());
  DVector c(2);
  EXPECT_FALSE(singular.solve_mut(c));
  // A system of size zero counts as invertible, and solving it succeeds with nothing to do.
  const LuFactorization empty(DMatrix(0, 0));
  DVector e(0);
  EXPECT_TRUE(empty.solve_mut(e));
  EXPECT_FATAL(LuFactorization(DMatrix(2, 3)), "Unable to copy from a matrix with a different shape.");
}

}  // namespace
}  // namespace kelvo::geometry
