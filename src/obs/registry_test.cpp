/*
 * Tests the registry through its public calls: all three instrument kinds rendered in name order,
 * escaping and UTF-8 repair, value formatting, negative counter adds, the process collector's
 * series names, and the abort on a duplicate name.
 */
#include "obs/registry.h"

#include <gtest/gtest.h>

namespace tessary::obs {
namespace {

// The counter sums 1 and 2 to 3. With bounds {0.1, 1}, the values 0.05 and 0.5 give cumulative
// buckets 1 and 2, while 7 shows only in +Inf and count 3; the sum is 7.55.
TEST(Registry, ExposesCountersGaugesAndHistogramsSortedByName) {
  Registry reg;
  auto& c = reg.NewCounterVec("b_total", "Counts.", {"route", "code"});
  c.With({"GET /", "200"}).Add();
  c.With({"GET /", "200"}).Add(2);
  reg.NewGaugeVec("a_gauge", "A gauge.").With({}).Set(1.5);
  auto& h = reg.NewHistogramVec("c_seconds", "Durations.", {0.1, 1});
  h.With({}).Observe(0.05);
  h.With({}).Observe(0.5);
  h.With({}).Observe(7);
  EXPECT_EQ(reg.Expose(),
            "# HELP a_gauge A gauge.\n# TYPE a_gauge gauge\na_gauge 1.5\n"
            "# HELP b_total Counts.\n# TYPE b_total counter\n"
            "b_total{route=\"GET /\",code=\"200\"} 3\n"
            "# HELP c_seconds Durations.\n# TYPE c_seconds histogram\n"
            "c_seconds_bucket{le=\"0.1\"} 1\nc_seconds_bucket{le=\"1\"} 2\n"
            "c_seconds_bucket{le=\"+Inf\"} 3\nc_seconds_sum 7.55\nc_seconds_count 3\n");
}

TEST(Registry, EscapesHelpAndLabelValuesAndRepairsInvalidUTF8) {
  std::vector<Family> fams{{"m",
                            "line\\one\nline \"two\"",
                            "gauge",
                            {{"", {{"v", "a\"b\\c\nd"}}, 1}, {"", {{"v", "bad\xff"}}, 2}}}};
  EXPECT_EQ(FormatText(fams),
            "# HELP m line\\\\one\\nline \"two\"\n# TYPE m gauge\n"
            "m{v=\"a\\\"b\\\\c\\nd\"} 1\nm{v=\"bad\xEF\xBF\xBD\"} 2\n");
}

TEST(Registry, FormatsValues) {
  EXPECT_EQ(FormatValue(0), "0");
  EXPECT_EQ(FormatValue(0.005), "0.005");
  EXPECT_EQ(FormatValue(1e21), "1e+21");
  EXPECT_EQ(FormatValue(1.0 / 0.0), "+Inf");
  EXPECT_EQ(FormatValue(-1.0 / 0.0), "-Inf");
}

TEST(Registry, CountersIgnoreNegativeAdds) {
  Registry reg;
  auto& c = reg.NewCounterVec("x_total", "X.").With({});
  c.Add(-5);
  EXPECT_EQ(c.Value(), 0);
}

TEST(Registry, ProcessCollectorUsesClientNames) {
  Registry reg;
  reg.Register(std::make_shared<ProcessCollector>());
  std::string text = reg.Expose();
  for (const char* name :
       {"process_cpu_seconds_total ", "process_resident_memory_bytes ", "process_open_fds ",
        "process_max_fds ", "process_start_time_seconds ", "process_virtual_memory_bytes "}) {
    // Searching after a line feed and up to a space requires the name to start a sample line that
    // has no labels.
    EXPECT_NE(text.find(std::string("\n") + name), std::string::npos) << name;
  }
  EXPECT_NE(text.find("# TYPE process_cpu_seconds_total counter"), std::string::npos);
}

TEST(RegistryDeathTest, DuplicateNameAborts) {
  Registry reg;
  reg.NewCounterVec("x_total", "X.");
  // The gauge reuses a counter's name, which shows names are unique across kinds.
  EXPECT_DEATH(reg.NewGaugeVec("x_total", "X."), "duplicate metric");
}

}  // namespace
}  // namespace tessary::obs
