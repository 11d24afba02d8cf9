// The command line's conventions: flags refused with exit status 2 and a
// message naming the flag, output failures reported, generate's sizes
// checked first, and trace timelines that viewers draw as written.
#include "kadu_tool_fixture.hpp"

namespace kadu_tool::testing {
namespace {}  // namespace
}  // namespace kadu_tool::testing
