// The progress line (progress.h).
#include "progress.h"

#include "writes.h"

#include <cstdio>
#include <unistd.h>

namespace torvane::range {

namespace {

// Keeps one status line up to date by redrawing it in place: each draw starts with a carriage
// return and ends by erasing the rest of the line, so a shorter text leaves no tail. Update serves
// a listing and UpdateCount a count, and both hold back redraws by the time in last_. BeforeLines
// and Clear wipe the line, but only after a first draw has set shown_. A caller whose lines share
// the screen calls BeforeLines, writes them, then calls Update.
double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

Progress::Progress(bool enabled, bool linesOnStandardOutput, KRange range)
    : enabled_(enabled), sharesScreen_(enabled && linesOnStandardOutput && isatty(STDOUT_FILENO)), range_(range)
{
}

void Progress::BeforeLines()
{
    if (shown_ && sharesScreen_)
        Draw("\r\x1b[K");
}

void Progress::Update(KNumber reached, KNumber hits, bool linesWritten)
{
    if (!enabled_)
        return;
    const auto now = std::chrono::steady_clock::now();
    // The empty text_ lets the first call draw whatever the clock says. Within 100 ms the old
    // text_ is drawn again, but only if fresh lines have just displaced it.
    if (now - last_ >= std::chrono::milliseconds(100) || text_.empty()) {
        last_ = now;
        text_ = Text(reached, hits);
    } else if (!(linesWritten && sharesScreen_)) {
        return;
    }
    Draw("\r" + text_ + "\x1b[K");
    shown_ = true;
}

void Progress::UpdateCount(double share)
{
    if (!enabled_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(100))
        return;
    last_ = now;
    char line[96];
    std::snprintf(line, sizeof line, "\rcounting: %.1f%%, %s\x1b[K", 100 * share, Left(share).c_str());
    Draw(line);
    shown_ = true;
}

void Progress::Clear()
{
    if (shown_)
        Draw("\r\x1b[K");
    shown_ = false;
}

// The time left, from the rate since the start; none for the first second,
// when the setting up of the walk is most of what was measured.
std::string Progress::Left(double share) const
{
    const double elapsed = Seconds(start_);
    if (share <= 0 || elapsed < 1)
        return "estimating the time left";
    // Elapsed time over the share done gives the whole time: 30 s at a share of 0.25 makes 120 s,
    // so 90 s are left, shown as "1m 30s left".
    const double seconds = elapsed / share - elapsed;
    char text[48];
    if (seconds < 3600)
        std::snprintf(text, sizeof text, "%dm %02ds left", static_cast<int>(seconds) / 60, static_cast<int>(seconds) % 60);
    else
        std::snprintf(text, sizeof text, "%.1f h left", seconds / 3600);
    return text;
}

std::string Progress::Text(KNumber reached, KNumber hits) const
{
    const double share = ToDouble(reached - range_.from) / ToDouble(range_.below - range_.from);
    char percent[32];
    std::snprintf(percent, sizeof percent, " (%.1f%%), ", 100 * share);
    return "K " + KText(reached) + percent + KText(hits) + " hits, " + Left(share);
}

void Progress::Draw(const std::string& text)
{
    Say(text);
}

} // namespace torvane::range
