// Receiver of the mixer's blocks, called on the mixer thread with no mixer lock held.
#pragma once

#include "AudioBlock.h"

class AudioOutputCallback {
public:
    virtual ~AudioOutputCallback() = default;
    virtual void OnAudio(const AudioBlock& block) = 0;
};
