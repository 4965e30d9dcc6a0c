/*
 * Turns termination signals into a Qt signal through a non-blocking pipe: the handler writes one
 * byte per signal, a socket notifier on the read end wakes the event loop, and OnReadable drains
 * each byte into terminationRequested. The pipe is global, so a watcher made while another is
 * active stays inactive.
 */
#include "TerminationSignalWatcher.h"

#include <QSocketNotifier>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

// The write end is used from the signal handler, which may only call
// async-signal-safe functions: it writes the signal number and returns.
int g_pipe[2] = {-1, -1};
const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnSignal(int number) {
    const int saved = errno;
    unsigned char byte = static_cast<unsigned char>(number);
    if (g_pipe[1] >= 0) {
        ssize_t ignored = write(g_pipe[1], &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

}  // namespace

TerminationSignalWatcher::TerminationSignalWatcher(QObject* parent) : QObject(parent) {
    // A failed pipe2 or an earlier live pipe leaves notifier_ null: IsActive reports false and no
    // handler is installed.
    if (g_pipe[0] >= 0 || pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { OnReadable(); });
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : kSignals)
        sigaction(number, &action, nullptr);
}

TerminationSignalWatcher::~TerminationSignalWatcher() {
    if (!notifier_)
        return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int number : kSignals)
        sigaction(number, &action, nullptr);
    delete notifier_;
    notifier_ = nullptr;
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void TerminationSignalWatcher::OnReadable() {
    unsigned char byte = 0;
    // The read end is non-blocking, so the loop stops once drained; two signals between wakes emit
    // twice.
    while (read(g_pipe[0], &byte, 1) == 1)
        emit terminationRequested(byte);
}
