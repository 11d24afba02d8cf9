#pragma once

#include <kadu_package/calibration_records.hpp>
#include <kadu_package/columnar_profile.hpp>
#include <kadu_package/records.hpp>

namespace kadu_profile {

// The profile records, so callers of the analysis library can stay in one
// namespace.
using kadu_package::CalibrationDatabase;
using kadu_package::CalibrationKey;
using kadu_package::CalibrationMeasurement;
using kadu_package::Column;
using kadu_package::ColumnarProfile;
using kadu_package::CycleSample;
using kadu_package::Dimensions;
using kadu_package::ExchangeActivityKind;
using kadu_package::kind_name;
using kadu_package::kind_of;
using kadu_package::ProfileExchangeActivity;
using kadu_package::ProfileMetadata;
using kadu_package::ProfileReport;
using kadu_package::ProfileStep;
using kadu_package::ProfileStepKind;
using kadu_package::SampleChunk;
using kadu_package::TileProfile;

}  // namespace kadu_profile
