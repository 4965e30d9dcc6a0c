// How long each part of a share keeps a member whose link dropped, in one place: the
// viewer, the relay and the host each read their limit here, and only together do they
// let a pupil back without a click after an outage of up to 30 s.
//
//   0 s        the link drops; the viewer's pictures stop
//   3 s        the viewer says so (its notice over the last picture)
//   30 s       the viewer's play connection gives up by itself (its consent to receive)
//   32 s       the viewer asks for a new play, over its socket, while the relay still
//              serves it: a link that returned finds its place
//   35 s       the relay lets a member go that sent nothing (the host hears "gone")
//   35 + 10 s  the host lets a member go whose media went and that did not play again
//   40 s       the host hangs up a socket that sent nothing; its member joins anew
//              (media the relay hears again counts once: what a member's socket sent
//              during an outage may wait for TCP's backed-off retransmission for as long
//              again)
//
// A place is kept by a member that plays and answers, each proved on its own:
//  - plays: at the relay, only a receiver report of its own stream that acknowledges
//    what the relay sent it (its highest number covers everything sent up to
//    kPlayedReportLagMs before the report, and nothing beyond) counts as its media. A
//    member that only checks its connection, or whose reports name old or unsent
//    numbers (media thrown away), is let go by the relay kRelaySilenceMs after it last
//    acknowledged and by the host kHostMediaGoneGraceMs later: kUnplayedLimitMs at most.
//    Its media is "heard again" after a quiet only by such a report too.
//  - answers: the host hangs up a socket that has neither spoken nor answered a ping
//    for kHostHangUpMs, whatever its media does. Media heard again after a quiet
//    restarts that count once per silence of the socket (a word or pong of its own
//    allows the next), so a socket that answers nothing is hung up kHostDeafLimitMs
//    after its last word at most.
//
// Each limit must follow the one before it: a viewer that gave up after the relay let
// it go would find its place taken, a relay that let go after the host hung up would
// serve a member that is gone. Fits() says whether a set does; the recovery tests
// check the programs' own values with it.
#pragma once

namespace OutageTimings {

// Pictures that stop this long, once they came, make a viewer's session interrupted.
constexpr int kViewerStallMs = 3000;
// A play connection outlives this much silence by itself (ICE consent freshness).
constexpr int kConsentMs = 30000;
// The viewer gives its play connection up and asks for a new one after this long
// without pictures.
constexpr int kViewerReplayAfterMs = 32000;
// The relay lets a member go that sent it nothing (no RTCP, no consent check) this long.
constexpr int kRelaySilenceMs = 35000;
// A member whose media the relay let go has this long to play again before the host
// lets it go.
constexpr int kHostMediaGoneGraceMs = 10000;
// The host hangs up a member's socket that sent nothing this long (a ping goes out
// after kHostPingAfterMs; without an answer to it, the hang-up follows).
constexpr int kHostPingAfterMs = 10000;
constexpr int kHostHangUpMs = 40000;
// A receiver report counts as playing when it acknowledges everything the relay sent
// this long before it came: room for a report's own interval (a stock peer reports
// every second, ours within three) and a queue on a slow link, far short of any silence
// limit.
constexpr int kPlayedReportLagMs = 5000;
// How long a member that does not play keeps its place at most (see the top), and a
// socket that answers nothing: its last word, a "heard again" just before its hang-up,
// and a whole hang-up time after that.
constexpr int kUnplayedLimitMs = kRelaySilenceMs + kHostMediaGoneGraceMs;
constexpr int kHostDeafLimitMs = 2 * kHostHangUpMs;

struct Set {
    int viewerStallMs;
    int consentMs;
    int viewerReplayAfterMs;
    int relaySilenceMs;
    int hostMediaGoneGraceMs;
    int hostPingAfterMs;
    int hostHangUpMs;
    int playedReportLagMs;
};

constexpr Set kShared{kViewerStallMs,  kConsentMs,       kViewerReplayAfterMs, kRelaySilenceMs,
                      kHostMediaGoneGraceMs, kHostPingAfterMs, kHostHangUpMs, kPlayedReportLagMs};

// Whether the limits follow one another as the timeline above needs. A margin of a
// second at least between the viewer's new play and the relay's limit: the play's offer
// travels over the socket and through the host before the relay takes it.
constexpr bool Fits(const Set& t) {
    return t.viewerStallMs > 0 && t.viewerStallMs < t.consentMs &&       // told before anything gives up
           t.consentMs <= t.viewerReplayAfterMs &&                        // the old play had its chance
           t.viewerReplayAfterMs + 1000 <= t.relaySilenceMs &&            // asks again while the relay serves
           t.relaySilenceMs < t.hostHangUpMs &&                           // the relay lets go before the host
           t.relaySilenceMs + t.hostMediaGoneGraceMs >= t.hostHangUpMs && // a late offer still finds its member
           t.hostPingAfterMs > 0 && t.hostPingAfterMs < t.hostHangUpMs &&
           // A playing member's last acknowledging report before a cut is at most a lag
           // old: the relay still keeps it when its viewer asks for a new play.
           t.playedReportLagMs > t.viewerStallMs && t.playedReportLagMs < t.relaySilenceMs &&
           // The one restart after "heard again" outlasts TCP's backed-off retransmission
           // after any outage the relay keeps a member through.
           t.hostHangUpMs >= t.relaySilenceMs;
}

static_assert(Fits(kShared), "the outage timings of viewer, relay and host do not fit together");
static_assert(kUnplayedLimitMs <= kHostHangUpMs + kHostMediaGoneGraceMs,
              "a member that does not play outlives a socket that answers nothing");

}  // namespace OutageTimings
