// REQUIRE(condition) for the fuzz targets: a broken contract prints where and what, then
// aborts, which libFuzzer reports as a finding with the input that caused it.
#pragma once
#include <cstdio>
#include <cstdlib>

#define REQUIRE(condition)                                                                   \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "contract broken at %s:%d: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (0)
