/*
 * Adds a fixed set of signals to the calling thread's mask; whatever that thread already had
 * blocked stays blocked.
 */
#include "signals.h"

#include <csignal>
#include <initializer_list>
#include <pthread.h>

namespace torvane::detail {

void BlockSignalsInThisThread()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD, SIGPIPE})
        sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

} // namespace torvane::detail
