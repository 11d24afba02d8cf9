#pragma once

// The input records of a captured profile: one ProfileReport per capture, one
// TileProfile per profiled tile, one CycleSample per executed step.
#include "kadu_package/records.hpp"
