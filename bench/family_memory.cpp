// The memory a family of processes holds, each physical page counted once, whoever else maps it:
// unlike PSS, the figure does not fall when another program shares the family's libraries (a
// second WebKit program running beside the one measured). Pages shared with the rest of the
// desktop count whole, so it is an upper bound of what the family's PSS would read alone.
// Reading page frame numbers needs root (CAP_SYS_ADMIN); without it the figure is unavailable.
//   family_memory PID...   prints "distinct KIB" or "distinct unavailable"
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

constexpr std::uint64_t present_bit = 1ULL << 63;
constexpr std::uint64_t frame_mask = (1ULL << 55) - 1;

struct Range {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// The address ranges of `pid` that hold any resident page (smaps' Rss above 0).
std::vector<Range> resident_ranges(const std::string& pid) {
    std::ifstream smaps("/proc/" + pid + "/smaps");
    std::vector<Range> ranges;
    Range current;
    std::string line;
    while (std::getline(smaps, line)) {
        unsigned long long start = 0, end = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx ", &start, &end) == 2) {
            current = {start, end};
            continue;
        }
        unsigned long long rss = 0;
        if (std::sscanf(line.c_str(), "Rss: %llu kB", &rss) == 1 && rss > 0)
            ranges.push_back(current);
    }
    return ranges;
}

// Adds the frames of `pid`'s resident pages; false when the kernel hides frame numbers.
bool add_frames(const std::string& pid, std::unordered_set<std::uint64_t>& frames,
                bool& any_frame) {
    const int pagemap = open(("/proc/" + pid + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (pagemap < 0)
        return false;
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    std::vector<std::uint64_t> entries;
    for (const Range& range : resident_ranges(pid)) {
        const std::uint64_t count = (range.end - range.start) / page;
        entries.resize(count);
        const auto bytes = static_cast<ssize_t>(count * sizeof(std::uint64_t));
        if (pread(pagemap, entries.data(), static_cast<size_t>(bytes),
                  static_cast<off_t>(range.start / page * sizeof(std::uint64_t))) != bytes)
            continue;
        for (std::uint64_t entry : entries) {
            if ((entry & present_bit) == 0)
                continue;
            const std::uint64_t frame = entry & frame_mask;
            any_frame = any_frame || frame != 0;
            frames.insert(frame);
        }
    }
    close(pagemap);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::unordered_set<std::uint64_t> frames;
    bool any_frame = false;
    for (int i = 1; i < argc; ++i)
        (void)add_frames(argv[i], frames, any_frame);
    if (!any_frame) {
        std::puts("distinct unavailable");
        return 0;
    }
    const auto page_kib = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) / 1024;
    std::printf("distinct %llu\n", static_cast<unsigned long long>(frames.size() * page_kib));
    return 0;
}
