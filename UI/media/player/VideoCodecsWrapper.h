// Four preferred video codecs as one 16-byte value, so that they can travel through a
// queued slot call (registered with Qt under "VideoCodecsWrapper").
#pragma once

#include <QMetaType>

#include "VideoCodec.h"

struct VideoCodecsWrapper {
    qjwebrtc::VideoCodec codecs[4] = {qjwebrtc::VideoCodec::None, qjwebrtc::VideoCodec::None,
                                      qjwebrtc::VideoCodec::None, qjwebrtc::VideoCodec::None};
};
static_assert(sizeof(VideoCodecsWrapper) == 16, "four codecs in 16 bytes");

Q_DECLARE_METATYPE(VideoCodecsWrapper)
