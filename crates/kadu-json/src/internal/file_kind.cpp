/*
 * Recognises input that cannot be read as an ordinary profile file, from two independent signs.
 * One is the content: the first bytes are compared with a table of signatures, and a match becomes
 * a complete message for the user. The other is the place: the type of file system behind an open
 * descriptor is looked up in a second table. Both lookups keep no state and return nothing when no
 * row matches.
 */
#include "internal/file_kind.hpp"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <array>

namespace kadu_json::internal {
namespace {

// Signatures need the sv suffix, because the xz one ends in a zero byte that a view made from a
// plain char pointer would drop. The longest take six bytes; a longer one than the eight bytes of
// `head` could never match.
struct ForeignKind {
  std::string_view magic;  // the first bytes
  std::string_view what;
  std::string_view advice;  // empty: nothing to do but give another file
};

using namespace std::string_view_literals;

// A JSON document starts with whitespace or '{', which none of these does.
constexpr std::array k_foreign_kinds = {
    ForeignKind{"\x1f\x8b"sv, "a gzip-compressed file", "decompress it first (gzip -d)"},
    ForeignKind{"\xfd\x37\x7a\x58\x5a\x00"sv, "an xz-compressed file",
                "decompress it first (xz -d)"},
    ForeignKind{"BZh"sv, "a bzip2-compressed file", "decompress it first (bzip2 -d)"},
    ForeignKind{"\x04\x22\x4d\x18"sv, "an lz4-compressed file", "decompress it first (lz4 -d)"},
    ForeignKind{"PK\x03\x04"sv, "a zip archive", "extract the profile from it first (unzip)"},
    ForeignKind{"7z\xbc\xaf\x27\x1c"sv, "a 7-Zip archive",
                "extract the profile from it first (7z x)"},
    ForeignKind{"\x7f"
                "ELF"sv,
                "an executable or shared library (ELF)", ""},
    ForeignKind{"MZ"sv, "a Windows executable or library (PE)", ""},
    ForeignKind{"\xfe\xed\xfa\xce"sv, "a Mach-O executable", ""},
    ForeignKind{"\xfe\xed\xfa\xcf"sv, "a Mach-O executable", ""},
    ForeignKind{"\xce\xfa\xed\xfe"sv, "a Mach-O executable", ""},
    ForeignKind{"\xcf\xfa\xed\xfe"sv, "a Mach-O executable", ""},
    ForeignKind{"\xca\xfe\xba\xbe"sv, "a Mach-O universal executable or Java class file", ""},
    ForeignKind{"\x89PNG"sv, "a PNG image", ""},
    ForeignKind{"%PDF"sv, "a PDF document", ""},
};

struct KernelFileSystem {
  unsigned long magic;  // statfs's f_type
  std::string_view name;
};

constexpr std::array k_kernel_file_systems = {
    KernelFileSystem{PROC_SUPER_MAGIC, "proc"},
    KernelFileSystem{SYSFS_MAGIC, "sysfs"},
    KernelFileSystem{DEBUGFS_MAGIC, "debugfs"},
    KernelFileSystem{TRACEFS_MAGIC, "tracefs"},
    KernelFileSystem{SECURITYFS_MAGIC, "securityfs"},
    KernelFileSystem{CGROUP_SUPER_MAGIC, "cgroup"},
    KernelFileSystem{CGROUP2_SUPER_MAGIC, "cgroup2"},
};

}  // namespace

std::optional<std::string_view> kernel_file_system(int descriptor) {
  // The `struct` keyword is required, as a function named statfs hides the type.
  struct statfs status {};
  if (::fstatfs(descriptor, &status) != 0) {
    // A failed call looks the same to the caller as an ordinary file system.
    return std::nullopt;
  }
  for (const KernelFileSystem& system : k_kernel_file_systems) {
    // The type of f_type depends on the platform, so both sides are compared as unsigned long.
    if (static_cast<unsigned long>(status.f_type) == system.magic) {
      return system.name;
    }
  }
  return std::nullopt;
}

std::optional<std::string> foreign_file_problem(std::string_view head) {
  for (const ForeignKind& kind : k_foreign_kinds) {
    // A head shorter than a signature does not match it, so an empty one gives nothing. No
    // signature is a prefix of another, which leaves the order of rows free.
    if (head.starts_with(kind.magic)) {
      std::string problem = "this is " + std::string(kind.what) +
                            "; kadu reads plain JSON, zstd-compressed JSON (.json.zst) and "
                            ".kadu files";
      if (!kind.advice.empty()) {
        problem += ": " + std::string(kind.advice);
      }
      return problem;
    }
  }
  return std::nullopt;
}

}  // namespace kadu_json::internal
