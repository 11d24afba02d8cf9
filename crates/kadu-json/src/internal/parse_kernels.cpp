/*
 * Chooses which compiled copy of the profile reader runs and hands a document to it.
 * parse_columnar() takes the kernel from the settings or asks fastest_parse_kernel(), which
 * searches the table of parse_kernels() from its end. The chosen kernel fills a builder owned
 * here, and its outcome decides between a finished profile and an error message.
 */
#include "internal/parse_kernels.hpp"

#include <simdjson.h>

#include <array>
#include <thread>
#include <utility>

namespace kadu_json::internal {

// Each kernel's translation unit defines its parse().
namespace baseline {
KernelOutcome parse(const DocumentSource& source, const ReadOptions& options,
                    std::uint64_t window_bytes, ReadAheadSettings read_ahead,
                    kadu_package::ColumnarProfileBuilder& builder);
}  // namespace baseline
#if defined(__x86_64__)
namespace avx2 {
KernelOutcome parse(const DocumentSource& source, const ReadOptions& options,
                    std::uint64_t window_bytes, ReadAheadSettings read_ahead,
                    kadu_package::ColumnarProfileBuilder& builder);
}  // namespace avx2
#endif

namespace {

bool runs_anywhere() {
  return true;
}

#if defined(__x86_64__)
// What simdjson's own AVX2 kernel asks of the CPU, which its on-demand code
// compiled as that kernel asks too.
bool runs_haswell_kernel() {
  // The lookup gives null when the simdjson library was built without a kernel of that name.
  const simdjson::implementation* haswell = simdjson::get_available_implementations()["haswell"];
  return haswell != nullptr && haswell->supported_by_runtime_system();
}
#endif

}  // namespace

// Order matters: the baseline comes first as the fallback, and later entries are preferred. The
// table is static, so the span stays valid after the return.
std::span<const ParseKernel> parse_kernels() noexcept {
  static constexpr std::array kernels = {
    ParseKernel{.name = "baseline", .supported = &runs_anywhere, .parse = &baseline::parse},
#if defined(__x86_64__)
    ParseKernel{.name = "avx2", .supported = &runs_haswell_kernel, .parse = &avx2::parse},
#endif
  };
  return kernels;
}

const ParseKernel& fastest_parse_kernel() noexcept {
  const std::span<const ParseKernel> kernels = parse_kernels();
  // With two kernels this tests index 1 and stops; with one it tests none. Index 0 needs no test,
  // as the baseline runs anywhere.
  for (std::size_t index = kernels.size(); index-- > 1;) {
    if (kernels[index].supported()) {
      return kernels[index];
    }
  }
  return kernels.front();
}

std::expected<kadu_package::ColumnarProfile, std::string> parse_columnar(
    const DocumentSource& source, const ReadOptions& options, const ParseSettings& settings) {
  const ParseKernel& kernel =
      settings.kernel != nullptr ? *settings.kernel : fastest_parse_kernel();
  kadu_package::ColumnarProfileBuilder builder;
  // hardware_concurrency() may return 0 when the count is unknown, which leaves the second thread
  // off.
  const bool two_threads = settings.two_threads.value_or(std::thread::hardware_concurrency() > 1);
  KernelOutcome outcome =
      kernel.parse(source, options, settings.window_bytes,
                   {.on = two_threads, .joined = settings.windows_read_ahead}, builder);
  // The builder is finished only after a full read; on a fault, whatever it holds is dropped with
  // it.
  if (outcome.read) {
    return std::move(builder).finish();
  }
  return std::unexpected(std::move(outcome.error));
}

}  // namespace kadu_json::internal
