// kvo_bench: builds the synthetic trees of the scan and clone benchmarks and
// runs the core's scan and cleaned copy over them, once per call, so that
// bench/run.sh can time them beside find and cp -a.
//
//   kvo_bench make-drive DIR FOLDERS TERMINALS   a data drive with terminals spread through it
//   kvo_bench make-data DIR BYTES FILES          a data folder of that size
//   kvo_bench scan                               scan_terminals(); prints the portable ones found
//   kvo_bench clone SRC DST                      copytree_clean(SRC, DST) into a new DST
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "machine/terminals.h"
#include "platform/files.h"

namespace {

void must(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "kvo_bench: cannot %s: %s\n", what.c_str(), std::strerror(errno));
        std::exit(1);
    }
}

void make_dir(const std::string& p) {
    must(::mkdir(p.c_str(), 0755) == 0 || errno == EEXIST, "make " + p);
}

void write_file(const std::string& p, size_t size, unsigned char fill = 'x') {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    must(fd >= 0, "create " + p);
    std::string block(std::min<size_t>(size, 1 << 20), static_cast<char>(fill));
    while (size > 0) {
        size_t n = std::min(size, block.size());
        must(::write(fd, block.data(), n) == static_cast<ssize_t>(n), "write " + p);
        size -= n;
    }
    ::close(fd);
}

struct Node {
    std::string path;
    int level;  // 1: directly in the drive
};

// One subtree of the drive grown breadth first to `budget` folders, `fanout`
// sub-folders each (a small fanout makes a deep tree). Returns its folders.
std::vector<Node> grow(const std::string& top, size_t budget, int min_fan, int max_fan,
                       std::mt19937& rng, const char* stem) {
    std::vector<Node> made{{top, 1}};
    make_dir(top);
    std::deque<Node> queue{{top, 1}};
    std::uniform_int_distribution<int> fan(min_fan, max_fan);
    while (made.size() < budget && !queue.empty()) {
        Node parent = queue.front();
        queue.pop_front();
        int n = fan(rng);
        for (int i = 0; i < n && made.size() < budget; ++i) {
            Node child{parent.path + "/" + stem + std::to_string(i), parent.level + 1};
            make_dir(child.path);
            // a couple of ordinary files in most folders, as on a real drive
            if (made.size() % 3 != 0) write_file(child.path + "/readme.txt", 0);
            if (made.size() % 2 == 0) write_file(child.path + "/data.bin", 0);
            made.push_back(child);
            queue.push_back(child);
        }
    }
    return made;
}

void make_terminal(const std::string& dir) {
    make_dir(dir);
    write_file(dir + "/terminal64.exe", 0);
    make_dir(dir + "/Config");
    make_dir(dir + "/MQL5");
    write_file(dir + "/Config/common.ini", 0);
}

int make_drive(const std::string& root, size_t folders, int terminals) {
    std::mt19937 rng(20240611);
    make_dir(root);
    // what a trader's data drive holds: system and program folders (pruned by
    // their names), a recycle bin, a master copy, and user data of every depth
    struct Part {
        const char* name;
        double share;
        int min_fan, max_fan;
        bool searched;
    };
    const Part parts[] = {
        {"Windows", 0.15, 4, 9, false},      {"Program Files", 0.08, 4, 9, false},
        {"$RECYCLE.BIN", 0.03, 3, 6, false}, {"MT5 master copy", 0.02, 3, 6, false},
        {"Data", 0.25, 4, 8, true},          {"Projects", 0.17, 3, 7, true},
        {"Archive", 0.15, 2, 3, true},       {"Users", 0.15, 3, 6, true}};
    std::vector<Node> searched;
    for (const Part& p : parts) {
        auto made = grow(root + "/" + p.name, static_cast<size_t>(folders * p.share) + 1, p.min_fan,
                         p.max_fan, rng, "d");
        if (p.searched) searched.insert(searched.end(), made.begin(), made.end());
    }
    // terminals at every level the scan reaches (1 to 7 below the root),
    // plus decoys it must not find: too deep, or in an excluded folder
    std::vector<std::vector<const Node*>> by_level(16);
    const Node top{root, 0};
    by_level[0].push_back(&top);
    for (const Node& n : searched)
        if (n.level < 16) by_level[n.level].push_back(&n);
    int placed = 0;
    for (int i = 0; placed < terminals; ++i) {
        int level = i % 7;  // the terminal folder is one level below its parent
        auto& pool = by_level[level];
        if (pool.empty()) continue;
        const Node* parent = pool[(static_cast<size_t>(i) * 7919) % pool.size()];
        make_terminal(parent->path + "/MT5-" + std::to_string(++placed));
    }
    for (int level = 7; level < 16; ++level)
        if (!by_level[level].empty()) make_terminal(by_level[level].front()->path + "/MT5-deep");
    make_terminal(root + "/Windows/MT5-system");
    make_terminal(root + "/MT5 master copy/MT5-master");
    size_t total = 0;
    for (const Part& p : parts) total += static_cast<size_t>(folders * p.share) + 1;
    std::printf("%zu folders, %d terminals to find\n", total, placed);
    return 0;
}

int make_data(const std::string& root, unsigned long long bytes, int files) {
    std::mt19937 rng(7);
    make_dir(root);
    // sizes of a real data folder: mostly small files, a few large ones
    std::vector<double> weights(files);
    std::lognormal_distribution<double> dist(9.0, 1.6);
    double sum = 0;
    for (double& w : weights) sum += (w = dist(rng));
    const char* areas[] = {"MQL5/Experts", "MQL5/Indicators",     "MQL5/Include", "MQL5/Files",
                           "MQL5/Images",  "history/Broker-Demo", "Templates",    "Sounds"};
    for (const char* top : {"MQL5", "history"}) make_dir(root + "/" + top);
    for (const char* a : areas) make_dir(root + "/" + a);
    unsigned long long written = 0;
    for (int i = 0; i < files; ++i) {
        std::string dir = root + "/" + areas[i % 8] + "/g" + std::to_string(i % 97);
        make_dir(dir);
        auto size = static_cast<unsigned long long>(weights[i] / sum * static_cast<double>(bytes));
        write_file(dir + "/f" + std::to_string(i) + ".dat", size,
                   static_cast<unsigned char>('a' + i % 26));
        written += size;
    }
    std::printf("%d files, %.2f GB\n", files, static_cast<double>(written) / 1e9);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "make-drive" && argc == 5)
        return make_drive(argv[2], std::stoul(argv[3]), std::stoi(argv[4]));
    if (cmd == "make-data" && argc == 5)
        return make_data(argv[2], std::stoull(argv[3]), std::stoi(argv[4]));
    if (cmd == "scan" && argc == 2) {
        int portable = 0;
        for (const auto& t : kvo::scan_terminals()) portable += t.kind == "portable";
        std::printf("%d\n", portable);
        return 0;
    }
    if (cmd == "clone" && argc == 4) {
        make_dir(argv[3]);
        try {
            kvo::copytree_clean(argv[2], argv[3]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kvo_bench: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "usage: see the head of bench/kvo_bench.cpp\n");
    return 2;
}
