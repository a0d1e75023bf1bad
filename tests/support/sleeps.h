// Counts the sleeps of a retry loop instead of timing them: while a
// SleepRecorder lives, plat_sleep_ms records how long it was asked to sleep
// and returns at once, after calling the recorder's action (e.g. letting a
// lock holder go), if one was given.
#pragma once
#include "platform/plat.h"

#include <functional>
#include <vector>

namespace kvtest {

class SleepRecorder {
public:
    explicit SleepRecorder(std::function<void()> onSleep = {}) : onSleep_(std::move(onSleep)) {
        current() = this;
        previous_ = plat_set_sleeper(&record);
    }
    ~SleepRecorder() {
        plat_set_sleeper(previous_);
        current() = nullptr;
    }
    SleepRecorder(const SleepRecorder&) = delete;
    SleepRecorder& operator=(const SleepRecorder&) = delete;

    // The sleeps asked for so far, in milliseconds.
    const std::vector<unsigned>& sleeps() const { return sleeps_; }
    void clear() { sleeps_.clear(); }

private:
    static SleepRecorder*& current() {
        static SleepRecorder* p = nullptr;
        return p;
    }
    static void record(unsigned ms) {
        SleepRecorder* r = current();
        if (!r) return;
        r->sleeps_.push_back(ms);
        if (r->onSleep_) r->onSleep_();
    }

    std::function<void()> onSleep_;
    std::vector<unsigned> sleeps_;
    plat_sleeper previous_ = nullptr;
};

} // namespace kvtest
