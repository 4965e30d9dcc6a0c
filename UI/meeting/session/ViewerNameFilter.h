// Makes a viewer's display name (decoded from its connection URL, so anybody on the
// network chooses the bytes) fit for the user list, dialogs and file names: invalid
// UTF-8 becomes U+FFFD, and the rest is PeerText::Bounded: tabs and line breaks become
// a blank, other control characters and bidirectional overrides are removed, blanks at
// both ends are trimmed, and the name is cut to kMaxCharacters characters. An empty result means the viewer has no usable name.
#pragma once

#include <string>

#include "PeerText.h"

class ViewerNameFilter {
public:
    static constexpr int kMaxCharacters = PeerText::kMaxNameChars;

    static std::string Clean(const std::string& raw);
};
