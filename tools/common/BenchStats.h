// The statistics the benchmarks print. Header-only.
#pragma once

#include <algorithm>
#include <vector>

// The median; of an even count, the mean of the middle two.
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
