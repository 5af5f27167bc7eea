// spread.h: how the benchmarks that repeat a measurement print its figures: the least, the
// median and the most.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

// "least / median / most" of the values, each printed with `format`; "-" where there are none.
inline std::string spread(std::vector<double> values, const char* format)
{
    if (values.empty())
        return "-";
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    const double median =
        values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    char text[96];
    const std::string pattern = std::string(format) + " / " + format + " / " + format;
    std::snprintf(text, sizeof text, pattern.c_str(), values.front(), median, values.back());
    return text;
}
