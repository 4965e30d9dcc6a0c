// Fixed values of the conversation between a host and its viewers, and the reading of
// the viewer's connection URL
// "ws://<host>:<port>/tavro.cn?name=<Base64 name>[&mobile=true][&client=<client id>]".
#pragma once

#include <string>
#include <vector>

class MeetingProtocol {
public:
    enum MessageType {
        kPlayAddress = 1,
        kUserList = 2,
        kFile = 3,
        kChoiceQuestion = 4,
        kMirror = 5,
        kSdp = 6,
        // Host to viewer: a question takes no more answers (QuestionEndData). Viewers
        // that predate it drop the type.
        kQuestionEnd = 7,
        // Viewer to host: an offered file turned down unfetched (FileRefusalData). Hosts
        // that predate it drop the type.
        kFileRefusal = 8,
        // Host to viewer: the shared source is changing, or its new pictures are on their
        // way (SourceChangeData). Viewers that predate it drop the type.
        kSourceChange = 9,
    };

    // WebSocket close codes a host ends a viewer's connection with (reason "bye").
    static constexpr int kCloseNameMissing = 1001;
    static constexpr int kCloseRemoved = 4000;
    static constexpr int kCloseLocked = 4001;
    static constexpr int kCloseFull = 4002;
    // The host ended the share: a viewer closed with it does not try to get back. Any
    // other end of the connection may be the network's doing.
    static constexpr int kCloseEnded = 4003;
    // Too many connections from the viewer's network are not yet playing: it waited for
    // one of them to play or go, and none did in time.
    static constexpr int kCloseNetworkBusy = 4004;
    // A message longer than a connection's receive buffer.
    static constexpr int kCloseTooBig = 1009;
    // A connection that holds a place without using it: admitted but not playing within
    // the host's grace time, or not reading what the host sends.
    static constexpr int kClosePolicy = 1008;
    static constexpr const char* kCloseReason = "bye";
    static constexpr const char* kUrlPath = "/tavro.cn";
    // The optional argument naming the viewer program's installation: a random id it
    // keeps in its settings, so that the host knows a member again whatever its name or
    // address (a class behind one NAT address shares the address). Viewers that send
    // none are known by their name.
    static constexpr const char* kClientArgument = "client";
    // "web=true": the viewer is the join page in a browser, for the mark in the host's
    // member list.
    static constexpr const char* kWebArgument = "web";
    // "pc=<Base64 of UTF-8>": the name of the viewer's PC, shown to the host's user beside
    // its address (what the viewer says, nothing more; the join page sends none).
    static constexpr const char* kPcNameArgument = "pc";
    // A client id is 8 to 64 letters, digits, "-" or "_"; anything else counts as none.
    static bool IsClientId(const std::string& text);
    static constexpr int kFirstPort = 9501;
    static constexpr int kLastPort = 9600;

    // The value of the first query argument named exactly `name` ("namex=" is not
    // "name"), from argument texts "name=value" as the WebSocket library hands them over
    // after URL decoding. Values are Base64 or plain words, never blanks, so a blank is
    // a "+" that the decoding turned into one and is given back as "+". Empty when absent.
    static std::string QueryValue(const std::vector<std::string>& arguments, const std::string& name);
};
