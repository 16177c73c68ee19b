// libFuzzer entry for the argument decoders. Built with clang; the decoders themselves are
// built by the program's compiler (g++, whose C++23 library clang 14 cannot use), instrumented
// with -fsanitize-coverage=trace-pc, whose callbacks are turned here into the 8-bit counters
// libFuzzer reads.
#include <cstddef>
#include <cstdint>

extern "C" int tw_fuzz_decode_one(const std::uint8_t* data, std::size_t size);

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);
extern "C" void __sanitizer_cov_pcs_init(const std::uintptr_t* start, const std::uintptr_t* stop);

namespace {
constexpr std::size_t kCounters = 1 << 16;
std::uint8_t g_counters[kCounters];
std::uintptr_t g_pcs[2 * kCounters];  // (pc, flags) pairs, one per counter

struct Register {
  Register() {
    for (std::size_t i = 0; i < kCounters; ++i) g_pcs[2 * i] = i + 1;
    __sanitizer_cov_8bit_counters_init(g_counters, g_counters + kCounters);
    __sanitizer_cov_pcs_init(g_pcs, g_pcs + 2 * kCounters);
  }
} g_register;
}  // namespace

// Called by g++'s trace-pc instrumentation at every edge of the decoders; the link step's
// --wrap=__sanitizer_cov_trace_pc sends those calls here instead of to libFuzzer's own
// handler of that older form, which refuses it.
extern "C" __attribute__((no_sanitize("all"))) void __wrap___sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  ++g_counters[(pc ^ (pc >> 16)) & (kCounters - 1)];
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tw_fuzz_decode_one(data, size);
}
