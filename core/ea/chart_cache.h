// The EA names of the terminals' chart files, kept between EA identifications:
// a chart file is read again only when it is new in its folder's listing or its
// modification time or size changed, so that identifying a large fleet mostly
// lists folders. What it gives is what read_ea_names gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ea/ea_channel.h"
#include "ledger/ledger.h"

namespace kvo {

class ChartCache {
  public:
    // A file whose modification time is this close to the clock (or ahead of
    // it) when it is read is read again next time: a second write within the
    // file system's time step would leave its time and size as they were.
    static constexpr double SETTLE_S = 2.0;

    // read_ea_names of the terminal, every chart file whose listing entry,
    // time and size are those of its last read taken from that read. A file
    // that cannot be read is tried again next time.
    std::vector<std::string> read_ea_names(const Config& cfg, int term_index);

    // detect_running_ea with the chart names read through the cache; names,
    // when given, receives the chart names it read (empty when the status
    // files decided before the charts were looked at).
    RunningEa detect_running_ea(const Config& cfg, int term_index, double fresh_sec = EA_FRESH_S,
                                std::vector<std::string>* names = nullptr);

    // Forgets the chart folders not read since the last call, so that
    // terminals that left the ledger (or moved) are not kept.
    void forget_unread();

    // Chart files read (not taken from the cache) since the cache was made.
    std::size_t files_read() const { return files_read_; }

  private:
    struct Chart {
        double modified_s = 0;
        std::uint64_t size = 0;
        std::optional<std::string> name;  // find_expert_name of its text
        bool settled = false;             // its time was clearly past when it was read
    };
    struct Folder {
        std::map<std::string, Chart> charts;  // by path
        bool read = false;                    // read since the last forget_unread
    };

    std::map<std::string, Folder> folders_;  // by Charts folder
    std::size_t files_read_ = 0;
};

}  // namespace kvo
