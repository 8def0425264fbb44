// The rows of the shortcuts table as the service answers a read: decoded or refused, and what is
// decoded survives the trip back to JSON unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "commands/CommandRowJson.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const auto rows = talvo::decodeRows(body);
    if (!rows) {
        return 0;
    }
    const auto again = talvo::decodeRows(talvo::rowsJson(*rows).dump());
    if (!again || *again != *rows) {
        std::abort();
    }
    return 0;
}
