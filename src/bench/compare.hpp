#pragma once
// The comparison of two speech-benchmark reports and the text cells of the benchmark tables.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/stats.hpp"
#include "util/error.hpp"

namespace bench {

// Widths count characters, not bytes; longer texts are not cut.
std::string pad_right(std::string_view text, std::size_t width);
std::string pad_left(std::string_view text, std::size_t width);

// A figure with three decimals, or "—" when absent.
std::string figure(const std::optional<double>& value);

// One comparison table of report A and report B on standard output. With `same_filter` false
// the two WER rows show no figures.
void compare_metrics(std::string_view label, const Metrics& a, const Metrics& b, bool same_filter);

// "--compare a.json b.json": args are the whole argument list.
util::Result<void> compare(const std::vector<std::string>& args);

}  // namespace bench
