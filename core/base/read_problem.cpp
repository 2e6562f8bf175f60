/*
 * Explains why an existing path gave no bytes, testing in order for a folder, a non-regular file,
 * a size over the read limit, then a permission or read error.
 */
#include "base/read_problem.h"

#include "platform/files.h"

namespace kvo {

std::string unreadable_reason(std::string_view path) {
    if (!platform::path_exists(path)) return {};
    if (platform::is_dir(path)) return "是文件夹，不是文件";
    if (!platform::is_file(path)) return "不是普通文件";
    // The shift by 20 gives whole megabytes, rounded down.
    if (auto size = platform::file_size(path); size && *size > platform::READ_LIMIT_BYTES)
        return "超过 " + std::to_string(platform::READ_LIMIT_BYTES >> 20) + " MB，不予读取";
    return "没有读取权限或读取出错";
}

}  // namespace kvo
