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
    // The video encoder's threads: above 1 a picture's slices are encoded side by side;
    // 0 leaves it to the recorder (MeetingRecorder), a plain writer takes 1.
    int videoThreads = 0;
    // The video encoder's threads run this many nice steps below the thread that opens
    // the file (they are started then, and keep it).
    int videoNiceSteps = 0;
    int audioSampleRate = 48000;
    int audioChannels = 2;
    int audioBitrate = 128000;  // carried, not applied to the encoder
};
