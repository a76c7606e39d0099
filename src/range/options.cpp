// The command line of torvane-range, in the usual GNU manner: long options,
// with their value after a space or an '='.
#include "options.h"

#include <cstring>

const char* const UsageLine =
    "usage: torvane-range [--from A] [--below B] [--threads N] [--format tsv|report] [--count] [--method M] [--quiet]\n";

// Typed by hand, apart from the code it describes: a new option in ParseOptions or a changed
// default in RangeOptions has to be entered here too.
const char* const HelpText =
    "usage: torvane-range [--from A] [--below B] [--threads N] [--format tsv|report] [--count] [--method M] [--quiet]\n"
    "\n"
    "Prints every K with A <= K < B whose Fibonacci number F(K) has first nine and\n"
    "last nine decimal digits that are both an arrangement of 1 to 9, in\n"
    "increasing K, one line each. The first nine digits are certified: a fast\n"
    "bound first, MPFR where the bound cannot decide.\n"
    "\n"
    "  --from A         first K (default 1)\n"
    "  --below B        end of the range, not included (default 999999999)\n"
    "                   1 <= A < B <= 18446744073709551615; A and B are decimal\n"
    "                   integers or M e N for M * 10^N, such as 1e12 or 25e9\n"
    "  --threads N      threads to search with (default: the hardware's count)\n"
    "  --format tsv     K, first nine and last nine digits, tab-separated (default)\n"
    "  --format report  torvane's report lines, with CR LF and Ticks\n"
    "  --count          only the number of hits, and a line end\n"
    "  --method M       auto (default): the faster road for the range; walk or\n"
    "                   lattice to force one (the output is the same)\n"
    "  --quiet          no progress line on a terminal's standard error\n"
    "  --help           this text\n"
    "  --version        the version\n"
    "\n"
    "The output of --from A --below C followed by that of --from C --below B is\n"
    "the output of --from A --below B: a range can be split among machines.\n";

namespace {

// Takes a pointer and a length so that ParseCount can read the digits on either side of an 'e' in
// place. Signs, spaces and an empty text are refused, and *value is written only on success.
bool ParseDigits(const char* text, size_t length, uint64_t* value)
{
    if (length == 0)
        return false;
    uint64_t result = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tests before multiplying, since the product would wrap silently. After
        // 1844674407370955161 a digit 5 passes and gives 2^64 - 1; a digit 6 lowers the bound to
        // 1844674407370955160 and is refused.
        if (result > (UINT64_MAX - digit) / 10)
            return false;
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

// Digits, or digits 'e' digits: the shape of a count, whatever its size.
bool LooksLikeCount(const std::string& text)
{
    const size_t e = text.find_first_of("eE");
    const auto digitsOnly = [](const std::string& part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
    };
    // The split is at the first 'e', so a second one, as in 1e2e3, lands in the exponent part and
    // fails there.
    return e == std::string::npos ? digitsOnly(text) : digitsOnly(text.substr(0, e)) && digitsOnly(text.substr(e + 1));
}

// The quotes keep an empty value visible in a message: --from= is reported with ''.
std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

} // namespace

// Gives false both for malformed text and for a number too large, leaving *value as it was;
// ParseOptions then tells the two apart with LooksLikeCount.
bool ParseCount(const std::string& text, uint64_t* value)
{
    const size_t e = text.find_first_of("eE");
    if (e == std::string::npos)
        return ParseDigits(text.data(), text.size(), value);
    uint64_t mantissa = 0;
    uint64_t exponent = 0;
    // A missing side has length 0, which ParseDigits refuses, so neither e9 nor 5e is accepted.
    if (!ParseDigits(text.data(), e, &mantissa) || !ParseDigits(text.data() + e + 1, text.size() - e - 1, &exponent))
        return false;
    uint64_t result = mantissa;
    // Stopping at zero matters for 0e18446744073709551615, which would otherwise loop for each
    // unit of the exponent. Any other mantissa either finishes or overflows within 20 rounds: 1e19
    // fits, 1e20 does not. For 25e9, nine rounds give 25000000000.
    for (uint64_t i = 0; i < exponent && result != 0; ++i) {
        if (result > UINT64_MAX / 10)
            return false;
        result *= 10;
    }
    *value = result;
    return true;
}

// Arguments take effect as they are read: a repeated option keeps its last value, and after a
// false return *options may already hold the earlier ones.
bool ParseOptions(int argc, const char* const* argv, RangeOptions* options, std::string* error)
{
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        bool hasValue = false;
        const size_t equals = name.find('=');
        // Only a text starting with -- is split, at its first '=': --from=5 becomes --from and 5.
        // Anything else stays whole and is reported as an unknown option.
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
            hasValue = true;
        }
        const bool takesValue =
            name == "--from" || name == "--below" || name == "--threads" || name == "--format" || name == "--method";
        if (!takesValue) {
            if (hasValue) {
                *error = name + ": takes no value";
                return false;
            }
            if (name == "--quiet")
                options->quiet = true;
            else if (name == "--count")
                options->count = true;
            else if (name == "--help")
                options->help = true;
            else if (name == "--version")
                options->version = true;
            else {
                *error = "unknown option: " + Quoted(argv[i]);
                return false;
            }
            continue;
        }
        // Tests hasValue and not an empty value, so that --format= is refused as a format and does
        // not swallow the next argument.
        if (!hasValue) {
            if (i + 1 >= argc) {
                *error = name + ": missing value";
                return false;
            }
            // The next argument is taken whatever it looks like: in --from --count, the text
            // --count becomes the value and is refused as not a number. The increment keeps the
            // loop from reading it again as an option.
            value = argv[++i];
        }
        if (name == "--format") {
            if (value == "tsv")
                options->format = OutputFormat::Tsv;
            else if (value == "report")
                options->format = OutputFormat::Report;
            else {
                *error = name + ": not a format (tsv or report): " + Quoted(value);
                return false;
            }
            continue;
        }
        if (name == "--method") {
            if (value == "auto")
                options->method = RangeMethod::Auto;
            else if (value == "walk")
                options->method = RangeMethod::Walk;
            else if (value == "lattice")
                options->method = RangeMethod::Lattice;
            else {
                *error = name + ": not a method (auto, walk or lattice): " + Quoted(value);
                return false;
            }
            continue;
        }
        uint64_t number = 0;
        // From here the option is --threads, --from or --below, which share one number syntax; so
        // --threads 1e2 means 100. As refusals, 1e20 is out of range and 12x is not a number.
        if (!ParseCount(value, &number)) {
            // A well-formed number that does not fit in 64 bits is out of
            // range; anything else is not a number.
            *error = name + (LooksLikeCount(value) ? ": out of range: " : ": not a number: ") + Quoted(value);
            return false;
        }
        if (name == "--threads") {
            // Compared at 64 bits, before the cast: 4294967297 would otherwise narrow to 1 and
            // pass. Zero is refused because in RangeOptions it means that no count was given.
            if (number < 1 || number > MaxThreads) {
                *error = name + ": out of range (1 to " + std::to_string(MaxThreads) + "): " + Quoted(value);
                return false;
            }
            options->threads = static_cast<uint32_t>(number);
        } else if (name == "--from") {
            if (number < 1) {
                *error = name + ": out of range (at least 1): " + Quoted(value);
                return false;
            }
            options->from = number;
        } else {
            // Only --below is left. Zero needs no test of its own here: from is at least 1, so the
            // check after the loop refuses it.
            options->below = number;
        }
    }
    // Waits until all arguments are read, since the two bounds may come in either order and one
    // may still be its default. Equal bounds are refused too, because below is not part of the
    // range.
    if (options->from >= options->below) {
        *error = "the range is empty: --from " + std::to_string(options->from) + " is not below --below " +
                 std::to_string(options->below);
        return false;
    }
    return true;
}
