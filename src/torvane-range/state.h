// The state of a run with --output FILE, as FILE.state holds it: which run
// it is (range, format, version; a count by units also its units), how far
// its lines are good, the SHA-256 state of those bytes, whether the range is
// done (a count by units: the units done so far and their hits); a line of
// text each, and a check of the text's own. Read back strictly: every field
// in its place, numbers in plain decimal (no sign, no leading zero, no junk,
// nothing past 2^128 - 1), then checked for sense, so that a state that
// passes its check but says what cannot be (a K reached outside the range, a
// byte count that is not its digest's, done before the end) is refused like
// a damaged one.
#pragma once

#include "identity.h"

#include <string>

namespace torvane::range {

struct State {
    RunIdentity identity;
    Written written;
    bool done = false;
};

std::string StateText(const State& state);

// A state's text back, or false when it is not one, or damaged.
bool ParseState(const std::string& text, State* state);

// What a parsed state says that cannot be: from <= reached <= below, the
// bytes those of the digest, done only at the end of the range; empty when
// it makes sense.
std::string SenseProblem(const State& state);

} // namespace torvane::range
