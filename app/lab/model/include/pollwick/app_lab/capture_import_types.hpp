#pragma once

// The files a capture import offers in its file panel, as name filters: the
// capture files first (pcapng, pcap and cap recordings, and the workspace's
// own saved captures), then any file, since the import decides by reading
// how to take it. The protocol inspector and the command discovery views
// offer the same list.

#include <array>
#include <string_view>

namespace pollwick {

inline constexpr std::array<std::string_view, 2> captureImportContentTypes{
    "Captures (*.pcapng *.pcap *.cap *.pollwickcapture)",
    "All files (*)",
};

}  // namespace pollwick
