#pragma once

// A failed invariant is a finding: report it and stop so that libFuzzer
// saves the input that broke it.

#include <cstdio>
#include <cstdlib>

#define KADU_FUZZ_REQUIRE(condition)                                                         \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)
