// What ffprobe, as a user's player, reads from a recording.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "PrivateDesktop.h"
#include "TestProcess.h"

namespace recordtest {

// ffprobe's output lines for these arguments and the file.
inline std::vector<std::string> Ffprobe(std::vector<std::string> args, const std::string& file) {
    std::vector<std::string> argv = {qjtest::PrivateDesktop::Which("ffprobe"), "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(file);
    qjtest::TestProcess process;
    std::vector<std::string> lines;
    if (!process.Start(argv)) return lines;
    process.CloseStdin();
    std::string line;
    while (process.ReadLine(line, 120000)) lines.push_back(line);
    process.Wait(10000);
    return lines;
}

// The pictures a player gets from the file: how many decode, and the time of the last.
struct Pictures {
    int decoded = 0;
    double lastSeconds = -1;
};

inline Pictures DecodedPictures(const std::string& file) {
    Pictures pictures;
    for (const std::string& line :
         Ffprobe({"-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of", "csv=p=0"}, file)) {
        if (line.empty()) continue;
        ++pictures.decoded;
        pictures.lastSeconds = std::max(pictures.lastSeconds, std::atof(line.c_str()));
    }
    return pictures;
}

// What ffmpeg says at this level (-v warning, -v error) while it plays the whole file.
inline std::vector<std::string> PlayerComplaints(const std::string& file, const std::string& level) {
    qjtest::TestProcess process;
    std::vector<std::string> lines;
    if (!process.Start({"/bin/sh", "-c", "exec \"$0\" -nostdin -v \"$1\" -i \"$2\" -f null - 2>&1",
                        qjtest::PrivateDesktop::Which("ffmpeg"), level, file}))
        return {"cannot start ffmpeg"};
    process.CloseStdin();
    std::string line;
    while (process.ReadLine(line, 120000)) lines.push_back(line);
    process.Wait(10000);
    return lines;
}

// ffmpeg's complaints about the file's time stamps ("non monotonically increasing dts",
// "Non-monotonous DTS", ...) while it plays it.
inline std::vector<std::string> TimeStampWarnings(const std::string& file) {
    std::vector<std::string> found;
    for (const std::string& line : PlayerComplaints(file, "warning")) {
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.find("dts") != std::string::npos || lower.find("pts") != std::string::npos ||
            lower.find("timestamp") != std::string::npos || lower.find("monoton") != std::string::npos)
            found.push_back(line);
    }
    return found;
}

// How long each track of the file lasts, as a player reads it.
struct Tracks {
    double video = -1, audio = -1;
};

inline Tracks TrackSeconds(const std::string& file) {
    Tracks tracks;
    std::string kind;
    for (const std::string& line : Ffprobe({"-show_entries", "stream=codec_type,duration", "-of", "default=nw=1"}, file)) {
        if (line.rfind("codec_type=", 0) == 0) kind = line.substr(11);
        if (line.rfind("duration=", 0) == 0) {
            const double seconds = line.substr(9) == "N/A" ? -1 : std::atof(line.c_str() + 9);
            (kind == "video" ? tracks.video : tracks.audio) = seconds;
        }
    }
    return tracks;
}

}  // namespace recordtest
