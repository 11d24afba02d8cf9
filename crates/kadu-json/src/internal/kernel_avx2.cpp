// The profile reader for x86-64 CPUs with AVX2, BMI1/2, LZCNT and CLMUL:
// simdjson's on-demand parser compiled as its "haswell" kernel, used where
// simdjson finds that kernel runs. See parse_kernels.hpp.
//
// Only the kernel's own code is compiled for those features: every header it
// uses that is not the kernel's is included first, outside the target
// region, so that the inline functions and templates they define, which
// other translation units define too, stay baseline code whichever copy the
// linker keeps. What the region defines lives in namespace avx2 and in
// simdjson's namespace haswell.
#if defined(__x86_64__)

#include "internal/document_source.hpp"
#include "internal/document_window.hpp"
#include "internal/format_version.hpp"
#include "internal/padded_bytes.hpp"
#include "internal/parse_kernels.hpp"
#include "internal/sample_columns.hpp"
#include "internal/text_cache.hpp"
#include "kadu_json/json_writer.hpp"
#include "kadu_json/read_options.hpp"

#include <kadu_package/columnar_builder.hpp>
#include <kadu_package/columnar_profile.hpp>
#include <kadu_package/record_fields.hpp>
#include <kadu_package/records.hpp>

// The standard headers simdjson.h includes.
#include <algorithm>
#include <array>
#include <bitset>
#include <cassert>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <ranges>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,lzcnt,pclmul,popcnt"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,lzcnt,pclmul,popcnt")
#endif

// Selects simdjson's on-demand kernel; its CPU checks look for the macros
// that compiler flags define, which the target region above does not. Its
// functions are inline but not forced inline: the standard templates it
// instantiates (std::pair of its types, for one) are baseline code, which
// may call AVX2 code but not take it in.
#define SIMDJSON_BUILTIN_IMPLEMENTATION haswell
#define simdjson_inline inline
#include <simdjson.h>

#define KADU_JSON_KERNEL avx2

#include "internal/kernel/columnar_parse.hpp"

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // defined(__x86_64__)
