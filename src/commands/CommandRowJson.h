#pragma once

#include <string>
#include <vector>

#include "commands/CommandTable.h"
#include "runtime/Error.h"
#include "runtime/Json.h"

namespace talvo {

// The JSON form of rows, UUIDs in upper case; and back, failing on the first malformed row.
Json rowsJson(const std::vector<CommandRow>& rows);
Expected<std::vector<CommandRow>> decodeRows(const std::string& body);

}  // namespace talvo
