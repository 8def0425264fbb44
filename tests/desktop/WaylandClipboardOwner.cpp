// Another Wayland application holding the clipboard, through data control: offers the formats
// given as "type=value" arguments, says "ready" once they are offered, and stays until it is
// ended.
#include <cstdio>
#include <string>

#include "platform/wayland/WaylandClipboard.h"
#include "runtime/EventLoopMainQueue.h"

int main(int argc, char** argv) {
    talvo::EventLoopMainQueue queue;
    talvo::WaylandClipboard clipboard(queue);
    if (!clipboard.available()) {
        std::fprintf(stderr, "no data control here\n");
        return 1;
    }
    talvo::ClipboardItem item;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        const std::size_t split = argument.find('=');
        item.emplace_back(argument.substr(0, split), argument.substr(split + 1));
    }
    clipboard.clear();
    clipboard.writeItem(item);
    std::printf("ready\n");
    std::fflush(stdout);
    queue.run();
}
