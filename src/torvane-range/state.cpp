// FILE.state's text, written and read back strictly (state.h).
#include "state.h"

#include "torvane/torvane.hpp"

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace torvane::range {

namespace {

// Every run's state but a count by units' is of the first kind, as every
// state was before K grew past 2^64 (so that the states of either version
// are the same bytes, and each reads the other's); a count by units' is of
// the second, with its units (those of its run, and those done so far) and
// the hits counted in them.
constexpr const char* StateMagic = "torvane-range state 1";
constexpr const char* UnitStateMagic = "torvane-range state 2";

// The fields in the order they are written, each once.
constexpr const char* Keys[] = {"version", "ends",  "format",  "from",   "below", "reached",
                                "bytes",   "hits",  "seconds", "sha256", "done"};
// ParseState walks this list in step with the lines, so its order must stay that of the writes in
// StateText.
constexpr const char* UnitKeys[] = {"version",    "ends",  "format",  "from",         "below",   "road",
                                    "units",      "unit_from", "unit_below", "reached", "bytes", "hits",
                                    "unit_reached", "counted", "seconds", "sha256", "done"};

// The check a state carries: the start of the digest of its other lines.
std::string CheckOf(const std::string& body)
{
    // Covers the body byte for byte, the first line and the newlines included; 16 hex digits keep
    // 64 bits of the digest.
    Sha256 digest;
    digest.Add(body.data(), body.size());
    return digest.HexDigest().substr(0, 16);
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The seconds as the state writes them (a double at 17 digits): digits, a
// fraction, an exponent, nothing else; finite and not negative.
bool ParseSeconds(const std::string& text, double* value)
{
    // The scan comes before strtod because strtod takes more than a state may hold, such as
    // leading spaces, a sign, "inf" or hexadecimal. "1.5e-05" passes; "1.", ".5" and "1e" fail for
    // want of digits.
    size_t at = 0;
    const auto digits = [&] {
        const size_t start = at;
        while (at < text.size() && IsDigit(text[at]))
            ++at;
        return at > start;
    };
    if (!digits())
        return false;
    if (at < text.size() && text[at] == '.') {
        ++at;
        if (!digits())
            return false;
    }
    if (at < text.size() && text[at] == 'e') {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            ++at;
        if (!digits())
            return false;
    }
    if (at != text.size())
        return false;
    *value = std::strtod(text.c_str(), nullptr);
    // A well-formed text can still overflow: "1e999" passes the scan and becomes infinity, which
    // is refused here.
    return std::isfinite(*value) && *value >= 0;
}

} // namespace

// Writes the lines ParseState expects, in the order of Keys or, for a job with units, of UnitKeys.
// A field added here needs its place in those lists and a branch in readKey, or the state will not
// read back.
std::string StateText(const State& state)
{
    const JobUnits& job = state.identity.job;
    std::ostringstream body;
    // 17 significant digits bring a double back to the same value when it is read.
    body.precision(17);
    body << (job.Any() ? UnitStateMagic : StateMagic) << '\n'
         << "version " << state.identity.version << '\n'
         << "ends " << NameOf(state.identity.ends) << '\n'
         << "format " << NameOf(state.identity.format) << '\n'
         << "from " << KText(state.identity.from) << '\n'
         << "below " << KText(state.identity.below) << '\n';
    if (job.Any())
        body << "road " << job.road << '\n'
             << "units " << job.units << '\n'
             << "unit_from " << job.from << '\n'
             << "unit_below " << job.below << '\n';
    body << "reached " << KText(state.written.reached) << '\n'
         << "bytes " << state.written.bytes << '\n'
         << "hits " << KText(state.written.hits) << '\n';
    if (job.Any())
        body << "unit_reached " << state.written.unitReached << '\n'
             << "counted " << KText(state.written.counted) << '\n';
    body << "seconds " << state.written.seconds << '\n'
         << "sha256 " << state.written.digest.ToText() << '\n'
         << "done " << (state.done ? 1 : 0) << '\n';
    // The check is computed over the finished text, so its own line must come last and stay
    // outside it.
    const std::string text = body.str();
    return text + "check " + CheckOf(text) + "\n";
}

// Checks the text's form in three steps: the check line, the first line that selects the key list,
// then the fields one by one. Whether the values agree with each other is left to SenseProblem.
bool ParseState(const std::string& text, State* state)
{
    // The last occurrence is sought, as the version is free text and could hold the same word. It
    // must begin a line, and what follows must be exactly the check and one newline, so a text cut
    // short or with something appended fails.
    const size_t checkAt = text.rfind("check ");
    if (checkAt == std::string::npos || text.empty() || text.back() != '\n' ||
        (checkAt != 0 && text[checkAt - 1] != '\n') ||
        text.compare(checkAt + 6, std::string::npos, CheckOf(text.substr(0, checkAt)) + "\n") != 0)
        return false;
    std::istringstream lines(text.substr(0, checkAt));
    std::string line;
    if (!std::getline(lines, line) || (line != StateMagic && line != UnitStateMagic))
        return false;
    const bool units = line == UnitStateMagic;
    // The fields go into this local, and *state is assigned once all have passed; on false the
    // caller's state is untouched.
    State read;
    JobUnits& job = read.identity.job;
    // Reads the next line and demands this key at its start, so a missing, repeated or swapped
    // field fails at the first line out of step. The space in the prefix keeps "units" from
    // matching a longer key.
    const auto readKey = [&](const char* key) {
        const std::string prefix = std::string(key) + " ";
        if (!std::getline(lines, line) || line.compare(0, prefix.size(), prefix) != 0)
            return false;
        const std::string value = line.substr(prefix.size());
        const std::string name = key;
        if (name == "version") {
            read.identity.version = value;
            return !value.empty();
        }
        if (name == "ends")
            return FromName(value, &read.identity.ends);
        if (name == "format")
            return FromName(value, &read.identity.format);
        if (name == "from")
            return ParsePlainNumber(value, &read.identity.from);
        if (name == "below")
            return ParsePlainNumber(value, &read.identity.below);
        if (name == "road") {
            job.road = value;
            return !value.empty();
        }
        if (name == "units")
            return ParsePlainNumber(value, &job.units);
        if (name == "unit_from")
            return ParsePlainNumber(value, &job.from);
        if (name == "unit_below")
            return ParsePlainNumber(value, &job.below);
        if (name == "reached")
            return ParsePlainNumber(value, &read.written.reached);
        if (name == "bytes")
            return ParsePlainNumber(value, &read.written.bytes);
        if (name == "hits")
            return ParsePlainNumber(value, &read.written.hits);
        if (name == "unit_reached")
            return ParsePlainNumber(value, &read.written.unitReached);
        if (name == "counted")
            return ParsePlainNumber(value, &read.written.counted);
        if (name == "seconds")
            return ParseSeconds(value, &read.written.seconds);
        if (name == "sha256")
            return read.written.digest.FromText(value);
        // Only "done" is left of the two lists' keys, so a new key without a branch above would be
        // read as this flag.
        read.done = value == "1";
        return value == "0" || value == "1";
    };
    if (units) {
        for (const char* key : UnitKeys)
            if (!readKey(key))
                return false;
        // StateText picks the second kind by the same Any(), so a state of that kind without units
        // could not have been written by it.
        if (!job.Any())
            return false; // a state of units has some
    } else {
        for (const char* key : Keys)
            if (!readKey(key))
                return false;
    }
    if (std::getline(lines, line))
        return false; // more than the fields
    *state = read;
    return true;
}

// Returns the first contradiction found, as words to put in a message, or an empty text when the
// fields agree. The order matters: the later comparisons with the range's ends mean something once
// the range is known not to be empty.
std::string SenseProblem(const State& state)
{
    const RunIdentity& id = state.identity;
    const Written& w = state.written;
    if (!(id.from < id.below))
        return "its range is empty";
    // Both ends are allowed: reached equal to from is a run with nothing done, equal to below one
    // that has covered its range.
    if (w.reached < id.from || w.reached > id.below)
        return "the K it reached, " + KText(w.reached) + ", is outside its range";
    // The digest keeps its own length, so the two counts must tell the same number of bytes.
    if (w.bytes != w.digest.Length())
        return "its byte count, " + std::to_string(w.bytes) + ", is not its digest's, " +
               std::to_string(w.digest.Length());
    if (state.done && w.reached != id.below)
        return "it says done before the end of its range";
    // A count may have bytes written once it is done, but not before.
    if (id.format == OutputFormat::Count && w.bytes != 0 && !state.done)
        return "an unfinished count with bytes written";
    // Allows at least two bytes to a hit, so 10 or 11 bytes admit 5 hits and refuse 6. Dividing
    // the bytes, rather than doubling the hits, cannot overflow.
    if (id.format != OutputFormat::Count && w.hits > w.bytes / 2)
        return "more hits than its bytes can hold";
    if (id.job.Any()) {
        const JobUnits& job = id.job;
        if (id.format != OutputFormat::Count)
            return "units of a count, but the format " + std::string(NameOf(id.format));
        // An empty span of units, from equal to below, passes; the K range above may not be empty.
        if (!(job.from <= job.below && job.below <= job.units))
            return "its units, " + std::to_string(job.from) + " to " + std::to_string(job.below) +
                   ", are not of the job's " + std::to_string(job.units);
        if (w.unitReached < job.from || w.unitReached > job.below)
            return "the unit it reached, " + std::to_string(w.unitReached) + ", is outside its units";
        // For a finished job both measures must be complete: the last unit reached, and the hits
        // of the units equal to the hits of the run.
        if (state.done && (w.unitReached != job.below || w.counted != w.hits))
            return "it says done before the end of its units, or with another count";
        // With the first unit still ahead no hits can have been counted, so a count other than 0
        // contradicts the position.
        if (w.unitReached == job.from && w.counted != 0)
            return "hits counted in no units";
    }
    return "";
}

} // namespace torvane::range
