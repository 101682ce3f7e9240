/*
 * Checks that an empty Error is success and Error::Of keeps text.
 */
#include <gtest/gtest.h>

#include "error.h"

TEST(Error, EmptyMeansSuccess) {
  EXPECT_TRUE(Error().ok());
  EXPECT_FALSE(Error::Of("exit status 1").ok());
  EXPECT_EQ(Error::Of("exit status 1").text(), "exit status 1");
}
