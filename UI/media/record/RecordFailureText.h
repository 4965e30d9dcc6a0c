// What the user is told of a recording whose file stopped taking writes, by the errno
// value that stopped it (FFmpegWriter::Error), in plain words.
#pragma once

// A running recording that stopped: "磁盘空间不足，录制已停止" and the like.
const char* RecordStoppedText(int error);
// A recording that could not begin because its first writes failed; null when error
// says nothing the user can act on.
const char* RecordNotStartedText(int error);
