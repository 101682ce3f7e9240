#include <gtest/gtest.h>
#include <unistd.h>

#include "binary.h"

TEST(Smoke, BinaryIsBuilt) { EXPECT_EQ(access(NodeprobeBinary(), X_OK), 0); }
