#include "platform/linux/Autostart.h"

#include <sys/stat.h>

#include <system_error>

#include "platform/linux/AtomicFile.h"

namespace talvo {

AutostartEntry::AutostartEntry(std::filesystem::path folder, std::string program)
    : path_(std::move(folder) / "app.talvo.desktop"), program_(std::move(program)) {}

bool AutostartEntry::enabled() const {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path_, ignored);
}

Expected<Done> AutostartEntry::setEnabled(bool enabled) {
    if (!enabled) {
        std::error_code error;
        std::filesystem::remove(path_, error);
        if (error) {
            return fail("Autostart", 1,
                        "Could not remove " + path_.string() + ": " + error.message());
        }
        return Done{};
    }
    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Talvo\n"
        "Comment=Hold a key, speak, and the words appear where you type\n"
        "Exec=" +
        desktopEntryArgument(program_) +
        "\n"
        "Icon=talvo\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    return replaceFileAtomically(path_, entry, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH,
                                 S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH);
}

std::string desktopEntryArgument(const std::string& argument) {
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`=%";
    const bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string::npos;
    if (!quote) {
        return argument;
    }
    std::string out = "\"";
    // Two rules apply in turn when the line is read: the string's escapes (two backslashes are
    // one), then the quoting's (a backslash before a quote keeps it): so a quote, backquote or
    // dollar takes two backslashes here, and a backslash four.
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$') {
            out += "\\\\";
        } else if (c == '\\') {
            out += "\\\\\\";
        } else if (c == '%') {
            out += '%';  // a field code otherwise
        } else if (c == '\n' || c == '\r') {
            // A line break would end the entry's line: written as the format's escape instead.
            out += c == '\n' ? "\\n" : "\\r";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace talvo
