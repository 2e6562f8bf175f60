// kvoctl's help and argument errors in Chinese, as every other message of it:
// CLI11's labels, groups, value types and the help flag, option names kept.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "commands.h"

namespace kvoctl {

namespace {

// CLI11's name of a value type as the trader reads it; an unknown one as it is.
std::string type_word(std::string_view type) {
    static const std::pair<std::string_view, std::string_view> words[] = {
        {"INT", "整数"},  {"UINT", "非负整数"}, {"FLOAT", "数"},      {"NUMBER", "数"},
        {"TEXT", "文字"}, {"BOOLEAN", "是/否"}, {"POSITIVE", "正数"}, {"NONNEGATIVE", "非负数"}};
    for (const auto& [english, chinese] : words)
        if (type == english) return std::string(chinese);
    return std::string(type);
}

// An option's type with its checks ("INT:POSITIVE", "FLOAT:FLOAT in [0.2 - 3600]",
// "TEXT:{long,short}") in Chinese: "正整数", "数（0.2 到 3600）", "{long,short}".
std::string chinese_type(std::string_view full) {
    size_t colon = full.find(':');
    std::string base = type_word(full.substr(0, colon));
    std::string limits;
    while (colon != std::string_view::npos) {
        size_t start = colon + 1;
        colon = full.find(':', start);
        std::string_view check = full.substr(
            start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (check == "POSITIVE" || check == "NONNEGATIVE") {
            base = (check == "POSITIVE" ? "正" : "非负") + base;
        } else if (check.starts_with('{')) {
            base = std::string(check);  // the values themselves say it all
        } else if (size_t in = check.find(" in ["); in != std::string_view::npos) {
            std::string_view range = check.substr(in + 5);
            size_t dash = range.find(" - ");
            size_t end = range.rfind(']');
            if (dash == std::string_view::npos || end == std::string_view::npos || end < dash)
                limits += "（" + std::string(check) + "）";
            else
                limits += "（" + std::string(range.substr(0, dash)) + " 到 " +
                          std::string(range.substr(dash + 3, end - dash - 3)) + "）";
        } else if (!check.empty()) {
            limits += "（" + std::string(check) + "）";
        }
    }
    return base + limits;
}

class ChineseFormatter : public CLI::Formatter {
  public:
    ChineseFormatter() {
        label("Usage", "用法");
        label("OPTIONS", "选项");
        label("SUBCOMMAND", "子命令");
        label("SUBCOMMANDS", "子命令");
        label("Positionals", "参数");
        label("REQUIRED", "必填");
        label("Env", "环境变量");
        label("Needs", "需要");
        label("Excludes", "不能同用");
    }

    // One option's line, its description in the column after the name; the
    // column is counted in display cells, as CJK text takes two each.
    std::string make_option(const CLI::Option* opt, bool is_positional) const override {
        std::string out = "  " + make_option_name(opt, is_positional) + make_option_opts(opt);
        const std::string desc = make_option_desc(opt);
        const size_t column = get_column_width();
        if (!desc.empty()) {
            const size_t shown = display_width(out);
            if (shown >= column)
                out += "\n" + std::string(column, ' ');
            else
                out.append(column - shown, ' ');
            for (char c : desc) {
                out += c;
                if (c == '\n') out.append(column, ' ');
            }
        }
        return out + "\n";
    }

    // What follows an option's name: its type, default, repetition, and
    // whether it is required or needs another (the base class in Chinese).
    std::string make_option_opts(const CLI::Option* opt) const override {
        if (!opt->get_option_text().empty()) return " " + opt->get_option_text();
        std::string out;
        if (opt->get_type_size() != 0) {
            if (!opt->get_type_name().empty()) out += " " + chinese_type(opt->get_type_name());
            if (!opt->get_default_str().empty()) out += "=" + opt->get_default_str();
            if (opt->get_expected_max() == CLI::detail::expected_max_vector_size)
                out += " ...";
            else if (opt->get_expected_min() > 1)
                out += " x " + std::to_string(opt->get_expected());
            if (opt->get_required()) out += " " + get_label("REQUIRED");
        }
        if (!opt->get_envname().empty())
            out += " (" + get_label("Env") + ":" + opt->get_envname() + ")";
        if (!opt->get_needs().empty()) {
            out += " " + get_label("Needs") + ":";
            for (const CLI::Option* other : opt->get_needs()) out += " " + other->get_name();
        }
        if (!opt->get_excludes().empty()) {
            out += " " + get_label("Excludes") + ":";
            for (const CLI::Option* other : opt->get_excludes()) out += " " + other->get_name();
        }
        return out;
    }
};

// CLI11's kind of argument error in words (by type: the name some of them
// carry is the subcommand's).
std::string error_kind(const CLI::Error& e) {
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) return "多余的参数";
    if (dynamic_cast<const CLI::RequiredError*>(&e)) return "缺少必需的参数";
    if (dynamic_cast<const CLI::ValidationError*>(&e)) return "参数值不合要求";
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) return "参数个数不对";
    if (dynamic_cast<const CLI::ConversionError*>(&e)) return "参数值的类型不对";
    if (dynamic_cast<const CLI::RequiresError*>(&e)) return "缺少同时需要的选项";
    if (dynamic_cast<const CLI::ExcludesError*>(&e)) return "选项不能同用";
    return "参数有误";
}

void speak_chinese(CLI::App& app, const std::shared_ptr<ChineseFormatter>& formatter) {
    app.formatter(formatter);
    if (app.get_parent()) app.group("子命令");
    app.option_defaults()->group("选项");
    for (CLI::Option* opt : app.get_options())
        if (opt->get_group() == "Options") opt->group("选项");
    if (CLI::Option* help = app.get_help_ptr()) help->description("显示此帮助并退出");
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
        speak_chinese(*sub, formatter);
}

}  // namespace

void use_chinese_help(CLI::App& app) {
    speak_chinese(app, std::make_shared<ChineseFormatter>());
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return "kvoctl: " + error_kind(e) + ": " + e.what() + "\n（kvoctl 命令 --help 查看用法）\n";
    });
}

}  // namespace kvoctl
