// FILE.state's text, written and read back strictly (state.h).
#include "state.h"

#include "torvane/torvane.hpp"

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace torvane::range {

namespace {

constexpr const char* StateMagic = "torvane-range state 1";

// The check a state carries: the start of the digest of its other lines.
std::string CheckOf(const std::string& body)
{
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
    return std::isfinite(*value) && *value >= 0;
}

} // namespace

std::string StateText(const State& state)
{
    std::ostringstream body;
    body.precision(17);
    body << StateMagic << '\n'
         << "version " << state.identity.version << '\n'
         << "ends " << NameOf(state.identity.ends) << '\n'
         << "format " << NameOf(state.identity.format) << '\n'
         << "from " << KText(state.identity.from) << '\n'
         << "below " << KText(state.identity.below) << '\n'
         << "reached " << KText(state.written.reached) << '\n'
         << "bytes " << state.written.bytes << '\n'
         << "hits " << KText(state.written.hits) << '\n'
         << "seconds " << state.written.seconds << '\n'
         << "sha256 " << state.written.digest.ToText() << '\n'
         << "done " << (state.done ? 1 : 0) << '\n';
    const std::string text = body.str();
    return text + "check " + CheckOf(text) + "\n";
}

bool ParseState(const std::string& text, State* state)
{
    const size_t checkAt = text.rfind("check ");
    if (checkAt == std::string::npos || text.empty() || text.back() != '\n' ||
        (checkAt != 0 && text[checkAt - 1] != '\n') ||
        text.compare(checkAt + 6, std::string::npos, CheckOf(text.substr(0, checkAt)) + "\n") != 0)
        return false;
    // The fields in the order they are written, each once.
    static const char* const Keys[] = {"version", "ends",  "format",  "from",   "below", "reached",
                                       "bytes",   "hits",  "seconds", "sha256", "done"};
    std::istringstream lines(text.substr(0, checkAt));
    std::string line;
    if (!std::getline(lines, line) || line != StateMagic)
        return false;
    State read;
    for (const char* key : Keys) {
        const std::string prefix = std::string(key) + " ";
        if (!std::getline(lines, line) || line.compare(0, prefix.size(), prefix) != 0)
            return false;
        const std::string value = line.substr(prefix.size());
        const std::string name = key;
        bool ok = true;
        if (name == "version") {
            read.identity.version = value;
            ok = !value.empty();
        } else if (name == "ends") {
            ok = FromName(value, &read.identity.ends);
        } else if (name == "format") {
            ok = FromName(value, &read.identity.format);
        } else if (name == "from") {
            ok = ParsePlainNumber(value, &read.identity.from);
        } else if (name == "below") {
            ok = ParsePlainNumber(value, &read.identity.below);
        } else if (name == "reached") {
            ok = ParsePlainNumber(value, &read.written.reached);
        } else if (name == "bytes") {
            ok = ParsePlainNumber(value, &read.written.bytes);
        } else if (name == "hits") {
            ok = ParsePlainNumber(value, &read.written.hits);
        } else if (name == "seconds") {
            ok = ParseSeconds(value, &read.written.seconds);
        } else if (name == "sha256") {
            ok = read.written.digest.FromText(value);
        } else {
            ok = value == "0" || value == "1";
            read.done = value == "1";
        }
        if (!ok)
            return false;
    }
    if (std::getline(lines, line))
        return false; // more than the fields
    *state = read;
    return true;
}

std::string SenseProblem(const State& state)
{
    const RunIdentity& id = state.identity;
    const Written& w = state.written;
    if (!(id.from < id.below))
        return "its range is empty";
    if (w.reached < id.from || w.reached > id.below)
        return "the K it reached, " + KText(w.reached) + ", is outside its range";
    if (w.bytes != w.digest.Length())
        return "its byte count, " + std::to_string(w.bytes) + ", is not its digest's, " +
               std::to_string(w.digest.Length());
    if (state.done && w.reached != id.below)
        return "it says done before the end of its range";
    if (id.format == OutputFormat::Count && w.bytes != 0 && !state.done)
        return "an unfinished count with bytes written";
    if (id.format != OutputFormat::Count && w.hits > w.bytes / 2)
        return "more hits than its bytes can hold";
    return "";
}

} // namespace torvane::range
