// Diagnostics of the recorder: the WebSocket library's logger at its user level.
#pragma once

void RecordLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
