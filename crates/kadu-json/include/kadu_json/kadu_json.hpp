#pragma once

// Profile files: reading and writing the kadu profile format
// (docs/profile-format.md), the .kadu capture file (docs/kadu-format.md),
// the JSON writer, files that appear whole, and untrusted texts made fit
// for messages.
#include <kadu_io/message_text.hpp>
#include <kadu_io/output_file.hpp>
#include "kadu_json/json_writer.hpp"
#include "kadu_json/kadu_file.hpp"
#include "kadu_json/profile_reader.hpp"
#include "kadu_json/profile_writer.hpp"
#include "kadu_json/read_options.hpp"
