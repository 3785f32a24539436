#pragma once

#include "core/Result.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace ambrel {

// The kind of error an errno value is, for the code that branches on it.
inline ErrorKind errnoKind(int errnoValue) {
    switch (errnoValue) {
    case ENOENT:
        return ErrorKind::NotFound;
    case EFBIG:
        return ErrorKind::TooLarge;
    case ECANCELED:
        return ErrorKind::Cancelled;
    default:
        return ErrorKind::Failed;
    }
}

// A system call's failure in the words the C library uses: "open <path>: No such file or
// directory". For the files the specified features read (settings, certificates).
inline Error systemError(std::string_view what, int errnoValue) {
    return Error{std::string(what) + ": " + std::strerror(errnoValue), errnoKind(errnoValue)};
}

// The reason of a system call's failure, in Chinese for the user: the interface is Chinese
// whatever the locale, and the C library's texts follow the locale.
inline std::string systemReason(int errnoValue) {
    switch (errnoValue) {
    case ENOENT:
        return "文件或目录不存在";
    case EACCES:
    case EPERM:
        return "没有权限";
    case ENOSPC:
        return "磁盘空间不足";
    case EDQUOT:
        return "超出磁盘配额";
    case EROFS:
        return "文件系统只读";
    case EISDIR:
        return "这是一个目录";
    case ENOTDIR:
        return "路径中有一部分不是目录";
    case EFBIG:
        return "文件过大";
    case ENAMETOOLONG:
        return "文件名过长";
    case EIO:
        return "输入输出错误";
    case EMFILE:
    case ENFILE:
        return "打开的文件过多";
    case ELOOP:
        return "符号链接层次过多";
    case ENXIO:
    case ENODEV:
        return "设备不存在";
    case ETXTBSY:
    case EBUSY:
        return "文件正忙";
    case EEXIST:
        return "文件已存在";
    case EINVAL:
        return "参数无效";
    default:
        return std::string("系统错误 ") + std::to_string(errnoValue) + " (" +
               std::strerror(errnoValue) + ")";
    }
}

// A failure of ours on a file the user named, in Chinese: "无法写入 <path>:磁盘空间不足".
inline Error fileError(std::string_view action, std::string_view path, int errnoValue) {
    return Error{std::string(action) + " " + std::string(path) + ":" + systemReason(errnoValue),
                 errnoKind(errnoValue)};
}

} // namespace ambrel
