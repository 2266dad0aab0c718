// The version a Ren'Py game declares: the first quoted dotted number in slot 1
// of its compiled options script, taken from "game/scripts.rpa".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace bm::content {

// Largest "scripts.rpa" read into memory.
inline constexpr uint64_t kMaxScriptsArchiveBytes = uint64_t{1} << 30;

// Looks only at `folder`/game/scripts.rpa. Callers record "" on any error.
Result<std::string> config_version(const std::filesystem::path& folder);

// The options script member chosen from a whole archive held in memory.
Result<std::string> options_script(std::string_view archive);

// The version in a compiled script ("RENPY RPC2" and its slot table).
Result<std::string> compiled_script_version(std::string_view script);

// The first run of digits and dots between double quotes that holds a dot
// and begins and ends with a digit.
Result<std::string> find_quoted_version(std::string_view text);

}  // namespace bm::content
