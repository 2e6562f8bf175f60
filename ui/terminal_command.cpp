/*
 * Maps each Act to the command word sent to the trading EA and to the label a trader reads, and
 * picks out the acts that close positions. The three functions are independent switches on Act, so
 * an act added to the enum needs a case in each one that concerns it.
 */
#include "terminal_command.h"

namespace kvo::ui {

std::string ea_command(Act act) {
    switch (act) {
        case Act::pause:
            return "pause";
        case Act::resume:
            return "resume";
        case Act::close_long:
            return "close_long";
        case Act::close_short:
            return "close_short";
        case Act::close_mart:
            return "close_mart";
        case Act::close_all:
            return "close_all";
        // Every act that is not one of the six EA commands, such as open or algo_toggle, lands
        // here and yields an empty command.
        default:
            return "";
    }
}

QString act_name(Act act) {
    switch (act) {
        case Act::open:
            return "打开";
        case Act::arrange_one:
            return "排列";
        case Act::restart:
            return "重启";
        case Act::detail:
            return "详情";
        case Act::history:
            return "历史";
        case Act::data_dir:
            return "打开数据文件夹";
        case Act::guard_on:
        case Act::guard_off:
            return "守护";
        case Act::remove:
            return "删除台账";
        case Act::pause:
            return "暂停";
        case Act::resume:
            return "恢复";
        case Act::close_long:
            return "平多";
        case Act::close_short:
            return "平空";
        case Act::close_mart:
            return "平马丁";
        case Act::close_all:
            return "一键全平";
        case Act::algo_toggle:
            return "算法交易";
        case Act::min_cycle:
            return "最小化";
    }
    // Reached only by a value outside the enumerators, since the switch above names every one of
    // them.
    return "";
}

bool closes_positions(Act act) {
    return act == Act::close_long || act == Act::close_short || act == Act::close_mart ||
           act == Act::close_all;
}

}  // namespace kvo::ui
