// torvane-range's progress line on a terminal's standard error: the K
// reached, the share done, the hits so far, the time left from the rate
// measured so far (none in the first second, which is mostly setting up).
// Its text is renewed at most ten times a second; when the lines go to the
// same terminal it is drawn again after each batch of them, so that it
// stays on the screen between updates. Lines that go to a file (--output)
// leave the terminal to the progress line alone, even when standard output
// is that terminal.
#pragma once

#include "numbers.h"

#include <chrono>
#include <string>

namespace torvane::range {

class Progress {
public:
    // enabled: standard error is a terminal and --quiet was not given.
    // Drawn by Say: after a stop, a draw that waits on the terminal gives up.
    Progress(bool enabled, bool linesOnStandardOutput, KRange range);

    // Before lines go to standard output.
    void BeforeLines();
    // A listing reached K `reached` with `hits` hits; linesWritten: a batch
    // of lines went out just now.
    void Update(KNumber reached, KNumber hits, bool linesWritten);
    // A count is `share` done.
    void UpdateCount(double share);
    void Clear();

private:
    std::string Left(double share) const;
    std::string Text(KNumber reached, KNumber hits) const;
    void Draw(const std::string& text);

    bool enabled_;
    bool sharesScreen_;
    bool shown_ = false;
    KRange range_;
    std::string text_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_{};
};

} // namespace torvane::range
