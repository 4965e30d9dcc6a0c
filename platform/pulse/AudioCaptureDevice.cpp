/*
 * Chooses the PulseAudio implementation as the program's audio capture device.
 */
#include "AudioCaptureDevice.h"

#include "PulseCaptureDevice.h"

std::unique_ptr<AudioCaptureDevice> CreateAudioCaptureDevice() { return std::make_unique<PulseCaptureDevice>(); }
