#include "kadu_profile/calibration.hpp"

#include "calibration/internal/database.hpp"
#include "calibration/internal/sample_key.hpp"
#include "kadu_profile/partial.hpp"

#include <kadu_package/keyed_hash.hpp>

#include <cassert>
#include <functional>
#include <limits>
#include <map>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kadu_profile {
namespace {

constexpr std::uint32_t k_unresolved = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t k_no_kernel = k_unresolved - 1;

// Bin keys follow from which kernels and dimensions a profile pairs, so the
// identity hash of std::hash would let a profile pick keys that share a bucket.
struct BinKeyHash {
  std::size_t operator()(std::uint64_t key) const noexcept {
    return static_cast<std::size_t>(kadu_package::KeyedHash::of_process()(key));
  }
};

// The keys met so far over all the captures, each a bin numbered from 0.
// Kernels and dimension sets get dense ids by their texts, so captures whose
// text ids differ still merge, and a sample finds its bin by two integers.
class KeyBins {
 public:
  [[nodiscard]] std::uint32_t kernel_id(std::string_view kernel) {
    auto found = kernel_ids_.find(kernel);
    if (found == kernel_ids_.end()) {
      found = kernel_ids_.emplace(std::string(kernel), next_id(kernels_)).first;
      kernels_.push_back(&found->first);
    }
    return found->second;
  }

  [[nodiscard]] std::uint32_t dimensions_id(Dimensions dimensions) {
    auto [found, added] = dimensions_ids_.try_emplace(std::move(dimensions), next_id(dimensions_));
    if (added) {
      dimensions_.push_back(&found->first);
    }
    return found->second;
  }

  [[nodiscard]] std::uint32_t bin(std::uint32_t kernel, std::uint32_t dimensions) {
    const auto [found, added] =
        bins_.try_emplace(std::uint64_t{kernel} << 32 | dimensions, next_id(keys_));
    if (added) {
      keys_.emplace_back(kernel, dimensions);
    }
    return found->second;
  }

  [[nodiscard]] std::size_t size() const noexcept { return keys_.size(); }

  [[nodiscard]] CalibrationKey key(std::uint32_t bin) const {
    return {*kernels_[keys_[bin].first], *dimensions_[keys_[bin].second]};
  }

 private:
  // Ids stay below k_no_kernel: kernels and dimension sets are at most the
  // texts and metadata lists of the captures, and long before 2^32 distinct
  // keys the bins would take hundreds of GiB.
  template <class Named>
  static std::uint32_t next_id(const Named& named) noexcept {
    assert(named.size() < k_no_kernel);
    return static_cast<std::uint32_t>(named.size());
  }

  std::map<std::string, std::uint32_t, std::less<>> kernel_ids_;
  std::vector<const std::string*> kernels_;  // by id, the keys of kernel_ids_
  std::map<Dimensions, std::uint32_t> dimensions_ids_;
  std::vector<const Dimensions*> dimensions_;  // by id, the keys of dimensions_ids_
  std::unordered_map<std::uint64_t, std::uint32_t, BinKeyHash>
      bins_;                                                   // kernel id << 32 | dimensions id
  std::vector<std::pair<std::uint32_t, std::uint32_t>> keys_;  // by bin: kernel and dimensions ids
};

// A metadata entry of the columns, read as the calibration rules read one.
struct MetadataText {
  std::string_view name;
  std::string_view value;
};

// What a metadata list means to calibration.
struct ListMeaning {
  std::uint32_t dimensions = k_unresolved;  // id in KeyBins
  std::uint32_t invocations = 1;
};

// One capture's text and metadata-list ids as KeyBins ids, each resolved
// on its first use, so a text or a list is read once however many samples
// share it.
class CaptureIds {
 public:
  CaptureIds(const ColumnarProfile& profile, KeyBins& bins)
      : profile_(profile),
        bins_(bins),
        kernels_(profile.texts.size(), k_unresolved),
        lists_(profile.metadata.size()) {}

  // The kernel id of text `text`, or k_no_kernel for the empty text.
  [[nodiscard]] std::uint32_t kernel(std::uint32_t text) {
    std::uint32_t& id = kernels_[text];
    if (id == k_unresolved) {
      const std::string_view kernel = profile_.texts[text];
      id = kernel.empty() ? k_no_kernel : bins_.kernel_id(kernel);
    }
    return id;
  }

  [[nodiscard]] const ListMeaning& list(std::uint32_t list) {
    ListMeaning& meaning = lists_[list];
    if (meaning.dimensions == k_unresolved) {
      entries_.clear();
      const kadu_package::MetadataLists& metadata = profile_.metadata;
      for (std::uint64_t entry = metadata.begin_of(list); entry < metadata.end_of(list); ++entry) {
        entries_.push_back(
            {profile_.texts[metadata.names[entry]], profile_.texts[metadata.values[entry]]});
      }
      meaning.invocations = internal::invocations_of(entries_);
      meaning.dimensions = bins_.dimensions_id(internal::dimensions_of(entries_));
    }
    return meaning;
  }

 private:
  const ColumnarProfile& profile_;
  KeyBins& bins_;
  std::vector<std::uint32_t> kernels_;  // by text id
  std::vector<ListMeaning> lists_;      // by metadata list id
  std::vector<MetadataText> entries_;   // the list being resolved
};

// A sample's bin in the high half, its cycles per invocation in the low.
using BinnedCycles = std::uint64_t;

void gather(const ColumnarProfile& profile, KeyBins& bins, std::vector<BinnedCycles>& binned) {
  CaptureIds ids(profile, bins);
  for (const SampleChunk& chunk : profile.chunks) {
    for (std::size_t position = 0; position < chunk.size(); ++position) {
      if (chunk.kind[position] != ProfileStepKind::Compute) {
        continue;
      }
      const std::uint32_t kernel = ids.kernel(chunk.kernel[position]);
      if (kernel == k_no_kernel) {
        continue;
      }
      const ListMeaning& meaning = ids.list(chunk.metadata[position]);
      // Unsigned 32-bit subtraction wraps as the counter does, as duration() does.
      const std::uint32_t duration = chunk.end_cycle[position] - chunk.start_cycle[position];
      binned.push_back(std::uint64_t{bins.bin(kernel, meaning.dimensions)} << 32 |
                       internal::cycles_per_invocation(duration, meaning.invocations));
    }
  }
}

// Every bin's cycles laid into `cycles` (as long as `binned`) bin after bin,
// by a counting sort, so one array holds every key's cycles; each bin under
// its key, in key order.
std::vector<internal::KeyCycles> cycles_by_key(const KeyBins& bins,
                                               std::span<const BinnedCycles> binned,
                                               std::span<std::uint32_t> cycles) {
  std::vector<std::size_t> ends(bins.size(), 0);
  for (const BinnedCycles entry : binned) {
    ++ends[entry >> 32];
  }
  std::size_t end = 0;
  for (std::size_t& bin_end : ends) {
    end += bin_end;
    bin_end = end;
  }
  assert(cycles.size() == binned.size());
  // Filled from each bin's end backwards, so that `ends` become the starts.
  for (const BinnedCycles entry : binned) {
    cycles[--ends[entry >> 32]] = static_cast<std::uint32_t>(entry);  // the low half
  }
  std::vector<internal::KeyCycles> keys;
  keys.reserve(bins.size());
  for (std::uint32_t bin = 0; bin < bins.size(); ++bin) {
    const std::size_t bin_end = bin + 1 < bins.size() ? ends[bin + 1] : cycles.size();
    keys.push_back({bins.key(bin), cycles.subspan(ends[bin], bin_end - ends[bin])});
  }
  std::ranges::sort(keys, std::less<>{}, &internal::KeyCycles::key);
  return keys;
}

}  // namespace

CalibrationPartial calibration_partial(const ColumnarProfile& profile) {
  KeyBins bins;
  std::vector<BinnedCycles> binned;
  binned.reserve(profile.sample_count());
  gather(profile, bins, binned);
  std::vector<std::uint32_t> cycles(binned.size());
  return internal::capture_partial(profile.clock_hz, cycles_by_key(bins, binned, cycles));
}

std::expected<CalibrationDatabase, std::string> calibrate_columnar_profiles(
    std::span<const ColumnarProfile> profiles, std::string_view target, std::string_view build_id) {
  return internal::calibrate_each(profiles, target, build_id);
}

}  // namespace kadu_profile
