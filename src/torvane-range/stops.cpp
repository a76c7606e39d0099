// The stop signals, their policies and their timer, on POSIX (stops.h).
#include "stops.h"

#include <cerrno>
#include <ctime>
#include <pthread.h>
#include <initializer_list>
#include <sys/time.h>
#include <unistd.h>

namespace torvane::range {

volatile std::sig_atomic_t StopSignal = 0;

namespace {

constexpr long KickEveryNanoseconds = 100000000;

#if defined(_POSIX_TIMERS) && _POSIX_TIMERS > 0
// A POSIX timer, whose timer_settime may be called in a signal handler;
// setitimer where it could not be made.
timer_t Kicker;
bool HaveKicker = false;
#endif
// Whether the first stop starts the timer (the policy EndAfterSaving).
bool Kicks = false;

void StartKicking()
{
#if defined(_POSIX_TIMERS) && _POSIX_TIMERS > 0
    if (HaveKicker) {
        itimerspec every{};
        every.it_value.tv_nsec = every.it_interval.tv_nsec = KickEveryNanoseconds;
        timer_settime(Kicker, 0, &every, nullptr);
        return;
    }
#endif
    itimerval every{};
    every.it_value.tv_usec = every.it_interval.tv_usec = KickEveryNanoseconds / 1000;
    setitimer(ITIMER_REAL, &every, nullptr);
}

void NoteStop(int signal)
{
    const int saved = errno;
    if (StopSignal == 0) {
        StopSignal = signal;
        if (Kicks)
            StartKicking();
    }
    errno = saved;
}

// Its only work is to interrupt.
void Kicked(int) {}

} // namespace

void CatchStopSignals(StopPolicy policy)
{
    std::signal(SIGXFSZ, SIG_IGN);
    if (policy == StopPolicy::EndAtOnce)
        return;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    if (policy == StopPolicy::EndAfterSaving) {
#if defined(_POSIX_TIMERS) && _POSIX_TIMERS > 0
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = SIGALRM;
        HaveKicker = timer_create(CLOCK_MONOTONIC, &event, &Kicker) == 0;
#endif
        Kicks = true;
    } else {
        std::signal(SIGPIPE, SIG_IGN);
    }
    // No SA_RESTART: a write that waits on a reader returns at once.
    action.sa_handler = Kicked;
    sigaction(SIGALRM, &action, nullptr);
    action.sa_handler = NoteStop;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

void LeaveStopSignalsToTheMainThread()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGALRM})
        sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void EndByStopSignal()
{
    const int signal = StopSignal;
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
    _exit(128 + signal);
}

} // namespace torvane::range
