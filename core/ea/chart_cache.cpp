/*
 * Keeps, for each Charts folder, the EA name read from each chart file, so that a later walk
 * re-reads only files that are new, changed, unsettled or unreadable. read_ea_names lists the
 * folder through chart_files, reuses or refreshes each entry, and then replaces the folder's map
 * with just the files seen in this walk. detect_running_ea passes that lookup to
 * kvo::detect_running_ea, which calls it only when neither status file is fresh. forget_unread
 * drops the folders that read_ea_names has not marked as read since the previous forget_unread.
 */
#include "ea/chart_cache.h"

#include <algorithm>
#include <utility>

#include "platform/clock.h"
#include "platform/files.h"

namespace kvo {

std::vector<std::string> ChartCache::read_ea_names(const Config& cfg, int term_index) {
    const std::string dir = chart_dir(cfg, term_index);
    Folder& folder = folders_[dir];
    folder.read = true;
    // Moving only this walk's files into a new map drops the entries of files that were deleted or
    // renamed since the last walk.
    std::map<std::string, Chart> kept;  // the files of this walk; the others are forgotten
    std::vector<std::string> names;
    if (platform::is_dir(dir)) {
        const double now = platform::wall_time_s();
        for (std::string& file : chart_files(dir)) {
            // the time and size are read before the content: a write in between
            // leaves a newer time than the one kept, and the next look reads again
            const auto modified_s = platform::modified_time(file);
            const auto size = platform::file_size(file);
            std::optional<std::string> name;
            auto last = folder.charts.find(file);
            // An entry is reused only when it was settled and both the time and the size are known
            // and equal to the stored ones; a missing time or size forces a read.
            if (last != folder.charts.end() && last->second.settled && modified_s &&
                *modified_s == last->second.modified_s && size && *size == last->second.size) {
                name = last->second.name;
                // Moving the entry out of folder.charts is harmless because folder.charts is
                // replaced by kept at the end.
                kept.emplace(std::move(file), std::move(last->second));
            } else {
                auto bytes = platform::read_file(file);
                ++files_read_;
                if (!bytes) continue;  // unreadable: tried again next time
                name = find_expert_name(decode_chr(*bytes));
                // Example with SETTLE_S 2: now 100.0 and modified 97.5 gives settled (97.5 <
                // 98.0), while modified 98.5 leaves it unsettled, so it is read again next walk. A
                // file whose time or size is unknown is never stored.
                if (modified_s && size)
                    kept.emplace(std::move(file),
                                 Chart{*modified_s, *size, name, *modified_s < now - SETTLE_S});
            }
            // A file with no name or an empty name stays cached but adds nothing to the list.
            if (!name || name->empty()) continue;
            if (std::find(names.begin(), names.end(), *name) == names.end())
                names.push_back(std::move(*name));
        }
    }
    folder.charts = std::move(kept);
    return names;
}

RunningEa ChartCache::detect_running_ea(const Config& cfg, int term_index, double fresh_sec,
                                        std::vector<std::string>* names) {
    // Clearing first is what leaves names empty when a status file decides, because the lambda
    // then never runs.
    if (names) names->clear();
    return kvo::detect_running_ea(cfg, term_index, fresh_sec, [&] {
        std::vector<std::string> read = read_ea_names(cfg, term_index);
        if (names) *names = read;
        return read;
    });
}

// The flag is cleared on every folder that survives, so a folder must be read again before the
// next call to be kept.
void ChartCache::forget_unread() {
    for (auto it = folders_.begin(); it != folders_.end();) {
        if (!it->second.read) {
            it = folders_.erase(it);
        } else {
            it->second.read = false;
            ++it;
        }
    }
}

}  // namespace kvo
