// Coverage for libFuzzer from GCC's -fsanitize-coverage=trace-pc: each instrumented edge calls
// __sanitizer_cov_trace_pc, whose return address is hashed into a table of 8-bit counters
// registered with libFuzzer as a clang-instrumented module would. Compiled without
// instrumentation itself. libFuzzer has a definition of its own that only reports trace-pc as
// unsupported; this one is linked first and wins (--allow-multiple-definition).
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
  ++counters[(pc ^ (pc >> 18)) & (kCounters - 1)];
}
