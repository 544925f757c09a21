#include "app/window_controls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace varevo {
namespace {

TEST(WindowControls, EveryControlOnceInCreationOrderWithItsOwnRectangle) {
  std::vector<windowRect windowLayout::*> places;
  int expected = 1;
  for (const auto& [control, place] : kControlPlaces) {
    EXPECT_EQ(control, expected++);
    EXPECT_EQ(std::ranges::find(places, place), places.end()) << "control " << control;
    places.push_back(place);
  }
  // The layout's every rectangle is some control's: windowLayout holds nothing else.
  EXPECT_EQ(sizeof(windowLayout), kControlCount * sizeof(windowRect));
}

}  // namespace
}  // namespace varevo
