// The profile reader for every CPU of the target: simdjson's on-demand
// parser as compiled without extra CPU features (on x86-64, its "fallback"
// kernel). See parse_kernels.hpp.
#define KADU_JSON_KERNEL baseline

#include "internal/kernel/columnar_parse.hpp"
