#include "RecordFailureText.h"

#include <cerrno>

const char* RecordStoppedText(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return "磁盘空间不足，录制已停止";
    case EFBIG:
        // A FAT32 stick takes no file of 4 GB.
        return "录制文件已达到磁盘允许的最大大小，录制已停止";
    case ENOENT:
    case ESTALE:
        return "保存文件夹已被删除或移走，录制已停止";
    case EROFS:
    case EACCES:
    case EPERM:
        return "保存文件夹无法写入，录制已停止";
    default:
        // EIO, ENODEV, ENXIO: mostly a disk that was pulled out or is failing.
        return "写入磁盘出错，录制已停止";
    }
}

const char* RecordNotStartedText(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return "磁盘空间不足，无法开始录制";
    case EROFS:
    case EACCES:
    case EPERM:
        return "保存文件夹无法写入，无法开始录制";
    default:
        return nullptr;
    }
}
