// Where the program and its helpers meet: a private per-user folder holding the
// Unix-domain sockets of every pipe channel, and the files through which copies of a
// program find each other (common/UserScopedIpc.h).
//
// The folder is $QJ_PIPE_DIR when set (tests running side by side give each run its
// own), else $XDG_RUNTIME_DIR/qjscreenshare, else /tmp/qjscreenshare-<uid>, else (when
// another account holds that name) $HOME/.cache/qjscreenshare-<host name>. It is
// created with mode 0700 and used only when it is a real folder (not a link) owned by
// this user with no access for others.
#pragma once

#include <string>

class PipeRuntimeDir {
public:
    // The folder, created when missing; empty when it is missing and cannot be made,
    // or is not private to this user.
    static std::string Get();

    // The socket path for one direction of a channel: prefix "to_server." or
    // "to_client." joined to the channel name. Empty when the name is empty, holds a
    // '/' or is "." / "..", or the path is too long for a socket address.
    static std::string SocketPath(const std::string& prefix, const std::string& channel);
};
