// Coverage for libFuzzer from GCC's -fsanitize-coverage=trace-pc: every instrumented edge calls
// __sanitizer_cov_trace_pc; its return address is hashed into a table of 8-bit counters that is
// registered with libFuzzer as if a clang-instrumented module had done it. This file itself must
// be compiled without instrumentation.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);

namespace {

constexpr size_t kCounters = size_t{1} << 18;
uint8_t counters[kCounters];

struct Register {
  Register() { __sanitizer_cov_8bit_counters_init(counters, counters + kCounters); }
} register_counters;

}  // namespace

extern "C" void __sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  size_t slot = (pc ^ (pc >> 18)) & (kCounters - 1);
  ++counters[slot];
}

// -fsanitize-coverage=trace-cmp also reports comparisons of floating-point values through two
// hooks libFuzzer does not define (it takes integer comparisons only): they do nothing here.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
