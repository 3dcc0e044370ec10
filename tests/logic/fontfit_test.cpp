#include "fontfit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <set>
#include <string>

namespace clockwatch {
namespace {

constexpr double kDesign = 26.25;
constexpr double kLabelWidth = 193;

// A face whose likely widest text is `per_point` pixels wide per point plus `base`, hinted to
// whole pixels, and whose widest text of all is `kerned` pixels wider than that.
struct Face {
  const char* name;
  double per_point;
  double base;
  double kerned;
  // Whether the likely text is the widest: then at most one size is measured in full.
  bool likely_is_widest() const { return kerned == 0; }

  double likely_width(double points) const { return std::round(per_point * points + base); }
  double widest_width(double points) const { return likely_width(points) + kerned; }

  friend void PrintTo(const Face& face, std::ostream* os) { *os << face.name; }
};

// The answer by brute force: the largest quarter point below the design size at which the widest
// text fits, or 1 pt.
double LargestFittingSize(const Face& face) {
  if (face.widest_width(kDesign) <= kLabelWidth) return kDesign;
  for (double points = kDesign - 0.25; points > 1.0; points -= 0.25) {
    if (face.widest_width(points) <= kLabelWidth) return points;
  }
  return 1.0;
}

class FitPointSizeTest : public testing::TestWithParam<Face> {};

TEST_P(FitPointSizeTest, FindsTheLargestSizeAtWhichEveryTextFitsMeasuringFewSizes) {
  const Face face = GetParam();
  std::set<double> sizes_tried;
  int full_measures = 0;
  const double points = FitPointSize(
      kDesign, kLabelWidth, face.likely_width(kDesign),
      [&](double at) {
        sizes_tried.insert(at);
        return face.likely_width(at) <= kLabelWidth;
      },
      [&](double at) {
        sizes_tried.insert(at);
        ++full_measures;
        return face.widest_width(at) <= kLabelWidth;
      });
  EXPECT_EQ(points, LargestFittingSize(face));
  if (face.likely_is_widest()) {
    EXPECT_LE(full_measures, 1);
  }
  // Each size tried loads a font: the search starts near the answer rather than at the top.
  if (face.base == 0 && face.likely_is_widest()) {
    EXPECT_LE(sizes_tried.size(), 4u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faces, FitPointSizeTest,
    testing::Values(Face{"fits_at_the_design_size", 6.0, 0, 0},
                    Face{"wider_than_the_label_grows_with_its_size", 8.8, 0, 0},
                    Face{"much_wider_than_the_label", 40.0, 0, 0},
                    Face{"wider_at_small_sizes_than_in_proportion", 7.0, 30, 0},
                    Face{"narrower_at_small_sizes_than_in_proportion", 9.5, -20, 0},
                    Face{"kerning_widens_another_text", 8.8, 0, 6},
                    Face{"kerning_widens_another_text_past_the_label_at_the_design_size", 7.2, 0,
                         6},
                    Face{"kerning_widens_another_text_past_the_guess", 7.6, 0, 25},
                    Face{"nothing_fits_even_at_one_point", 300.0, 0, 0}),
    [](const testing::TestParamInfo<Face>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clockwatch
