#include "platform/plat_signals.h"

#include <cstring>

sigset_t plat_end_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : PLAT_END_SIGNALS) sigaddset(&set, s);
    return set;
}

void plat_signals_setup(void (*onEnd)(int), plat_signal_state* saved) {
    plat_signal_state old;
    std::memset(&old, 0, sizeof old);

    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &old.pipe_action);
    ::sigaction(SIGXFSZ, &ignore, &old.file_size_action);

    struct sigaction onEndAction;
    std::memset(&onEndAction, 0, sizeof onEndAction);
    onEndAction.sa_handler = onEnd;
    onEndAction.sa_mask = plat_end_signal_set();
    // The handler ends the process; a slow call it interrupted is never
    // returned to, and the default action is in place while it runs.
    onEndAction.sa_flags = SA_RESTART | SA_RESETHAND;
    for (size_t i = 0; i < PLAT_END_SIGNAL_COUNT; ++i) {
        if (::sigaction(PLAT_END_SIGNALS[i], nullptr, &old.end_action[i]) != 0 ||
            old.end_action[i].sa_handler == SIG_IGN)
            continue;
        old.end_installed[i] = ::sigaction(PLAT_END_SIGNALS[i], &onEndAction, nullptr) == 0;
    }
    if (saved) *saved = old;
}

void plat_signals_restore(const plat_signal_state& saved) {
    for (size_t i = 0; i < PLAT_END_SIGNAL_COUNT; ++i)
        if (saved.end_installed[i]) ::sigaction(PLAT_END_SIGNALS[i], &saved.end_action[i], nullptr);
    ::sigaction(SIGXFSZ, &saved.file_size_action, nullptr);
    ::sigaction(SIGPIPE, &saved.pipe_action, nullptr);
}

void plat_signals_hold(bool hold) {
    sigset_t set = plat_end_signal_set();
    ::sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}
