#include <gtest/gtest.h>

// The runner owns the command line, selection, order, output and exit status.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
