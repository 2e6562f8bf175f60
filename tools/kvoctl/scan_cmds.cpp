// kvoctl scan, kvoctl create, kvoctl deploy-ea: the machine scan and the
// provisioning of portable terminals.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>

#include "commands.h"
#include "ledger/ledger.h"
#include "machine/terminals.h"

namespace kvoctl {

namespace {

// A missing value prints as a dash.
std::string optional_text(const std::optional<std::string>& s) {
    return s ? *s : "-";
}

// The count line always prints; the table prints only when something was found.
void print_scan(const std::vector<kvo::ScannedTerminal>& found) {
    std::cout << "扫描到 " << found.size() << " 个终端\n";
    if (found.empty()) return;
    std::vector<std::vector<std::string>> rows{
        {"类型", "账号", "服务器", "已存账户", "数据文件夹"}};
    for (const kvo::ScannedTerminal& t : found)
        rows.push_back({t.kind == "installed" ? "安装" : "便携", optional_text(t.login),
                        optional_text(t.server), t.has_accounts ? "是" : "否", t.dir});
    print_table(rows);
}

void print_ledger(const kvo::Config& cfg) {
    std::vector<std::vector<std::string>> rows{
        {"编号", "名称", "账号", "服务器", "类型", "数据文件夹"}};
    for (const kvo::Account& a : cfg.accounts)
        rows.push_back({number_text(a.term_index), a.name, a.login, a.server,
                        a.portable ? "便携" : "安装", kvo::term_dir_path(cfg, a.term_index)});
    print_table(rows);
}

// --count takes precedence over --dry-run and prints only the number, and neither of them opens
// the ledger. Otherwise the scan is synced into the ledger, shortcuts missing after an interrupted
// run are rebuilt, and the updated ledger is listed.
int cmd_scan(bool dry_run, bool count_only) {
    std::vector<kvo::ScannedTerminal> found = kvo::scan_terminals();
    if (count_only) {
        std::cout << found.size() << '\n';
        return 0;
    }
    print_scan(found);
    if (dry_run) return 0;
    kvo::Config cfg = open_ledger();
    const std::vector<std::string> notes = kvo::sync_terminals(cfg, found);
    for (int n : kvo::mend_interrupted_shortcuts(cfg))
        std::cout << kvo::terminal_label(cfg, n) << ": 补建了上次中断时缺失的快捷方式\n";
    std::cout << "\n台账已更新:\n";
    print_ledger(cfg);
    // said as a damaged config.json is: on standard error, the scan itself done
    for (const std::string& note : notes) std::cerr << note << '\n';
    return EXIT_OK;
}

// One progress line on standard error, rewritten in place at most every 200 ms.
class ProgressLine {
  public:
    // The final call, where files_done equals files_total, always prints and ends the line.
    // Earlier calls within 200 ms of the last one shown are dropped, so calls at 0, 50 and 250 ms
    // print at 0 and 250.
    void operator()(const kvo::CopyProgress& p) {
        auto now = std::chrono::steady_clock::now();
        bool last = p.files_done == p.files_total;
        if (!last && now - shown_ < std::chrono::milliseconds(200)) return;
        shown_ = now;
        // The leading \r returns to the start of the line so each update overwrites the previous
        // one. Sizes are divided by 1048576 to give megabytes.
        std::fprintf(stderr, "\r  复制 %llu/%llu 个文件, %.1f/%.1f MB",
                     static_cast<unsigned long long>(p.files_done),
                     static_cast<unsigned long long>(p.files_total), p.bytes_done / 1048576.0,
                     p.bytes_total / 1048576.0);
        if (last) std::fputc('\n', stderr);
        std::fflush(stderr);
    }

  private:
    // Starts at the clock's epoch, so the first call is always far enough from it to print.
    std::chrono::steady_clock::time_point shown_{};
};

// Each terminal gets a fresh number from alloc_new_index. A failed deploy skips its shortcut but
// the loop goes on, and the ledger is saved once after all of them. The exit is 1 if any deploy or
// shortcut failed.
int cmd_create(int count) {
    kvo::Config cfg = open_ledger();
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        auto [n, folder] = kvo::alloc_new_index(cfg);
        std::cout << "MT5-" << n << ": " << folder << '\n' << std::flush;
        // A fresh ProgressLine per terminal, so that terminal's first update always shows.
        ProgressLine progress;
        // std::ref hands over the object itself, so the time of the last line shown carries across
        // callbacks.
        auto [ok, message] = kvo::deploy_terminal(cfg, n, std::ref(progress));
        std::cout << "MT5-" << n << ": " << message << '\n';
        if (!ok) {
            ++failures;
            continue;
        }
        // The third argument is true for every terminal except number 1.
        if (std::string error; !kvo::make_shortcut(cfg, n, n != 1, &error)) {
            std::cout << "MT5-" << n << ": 快捷方式创建失败: " << error << '\n';
            ++failures;
        }
    }
    cfg.save();
    for (int n : kvo::mend_interrupted_shortcuts(cfg))
        std::cout << kvo::terminal_label(cfg, n) << ": 补建了上次中断时缺失的快捷方式\n";
    return failures == 0 ? 0 : 1;
}

int cmd_deploy_ea() {
    auto [ok, text] = kvo::deploy_ex5_to_installed();
    std::cout << text << '\n';
    return ok ? 0 : 1;
}

}  // namespace

void add_scan_commands(CLI::App& app) {
    auto* scan = app.add_subcommand("scan", "扫描本机的终端并更新台账");
    auto dry_run = std::make_shared<bool>(false);
    scan->add_flag("--dry-run", *dry_run, "只列出扫描结果，不做任何更改");
    auto count_only = std::make_shared<bool>(false);
    scan->add_flag("--count", *count_only, "只输出扫描到的终端个数，不做任何更改");
    scan->callback([=] { finish(cmd_scan(*dry_run, *count_only)); });

    auto* create = app.add_subcommand("create", "把已安装的终端复制成新的便携终端");
    auto count = std::make_shared<int>(1);
    // COUNT defaults to 1 and accepts values from 1 to 100.
    create->add_option("COUNT", *count, "要创建的终端个数")->check(CLI::Range(1, 100));
    create->callback([=] { finish(cmd_create(*count)); });

    auto* ea = app.add_subcommand("deploy-ea", "把交易 EA 文件放进已安装的终端");
    ea->callback([] { finish(cmd_deploy_ea()); });
}

}  // namespace kvoctl
