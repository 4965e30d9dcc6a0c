// The parameters of one recording.
#pragma once

#include <string>

struct RecordSettings {
    std::string path;           // output file; its extension selects the container
    bool globalHeader = true;   // allow global codec headers for the video stream
    bool hasVideo = true;
    bool hasAudio = true;
    int width = 0;
    int height = 0;
    int fps = 20;
    int videoBitrate = 10000000;  // bit/s
    int audioSampleRate = 48000;
    int audioChannels = 2;
    int audioBitrate = 128000;  // carried, not applied to the encoder
};
