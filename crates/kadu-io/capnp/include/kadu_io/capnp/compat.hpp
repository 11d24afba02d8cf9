#pragma once

// For kadu's own builds only, never installed. Included before any other
// header in every file that uses the Cap'n Proto library (the kadu_capnp
// target passes it with -include).
//
// Cap'n Proto 0.9 leaves out its `const char* == kj::StringPtr` operators
// when the compiler rewrites comparisons (C++20 and later), counting on the
// reversed member operator. Compilers that follow P2468 (clang 16 and later,
// g++ 13 and later) no longer use a reversed operator== whose class also
// declares operator!=, and its own header (capnp/blob.h) then fails to
// compile. These are the operators the library declares for C++17,
// declared under the same condition it leaves them out.

#include <kj/string.h>

#if __cpp_impl_three_way_comparison
namespace kj {
inline bool operator==(const char* a, const StringPtr& b) {
  return b == StringPtr(a);
}
inline bool operator!=(const char* a, const StringPtr& b) {
  return !(b == StringPtr(a));
}
}  // namespace kj
#endif
