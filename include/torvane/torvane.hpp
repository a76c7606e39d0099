// Torvane: the Fibonacci numbers F(K) whose first nine and last nine decimal
// digits are both an arrangement of 1 to 9 (hits), for any K below 2^128; or
// those whose first nine alone are (Options::ends, OEIS A112516), or whose
// last nine alone are (A112371). C++17 and later; torvane.h is the same for
// C.
//
//   #include <torvane/torvane.hpp>
//   torvane::count_hits(1, 1000000000000);   // 146436
//   for (const torvane::Hit& h : torvane::hit_range(1, 999999999))
//       std::printf("%llu %u %u\n", (unsigned long long)h.k, h.first9, h.last9);
//   torvane::first_nine(329468);             // 245681739, certified
//   torvane::Options first;
//   first.ends = torvane::Ends::First;
//   torvane::nth_hit(34, 1, UINT64_MAX, first)->k;   // 75873
//   torvane::wide::count_hits(torvane::uint128{1} << 100,
//                             (torvane::uint128{1} << 100) + 1000000000000);
//
// K past 2^64, up to 2^128 - 1, and counts past 2^64 are torvane::uint128
// (uint128.hpp) in the calls of namespace torvane::wide (below): the same
// calls with the same checks, errors and stops, for any K.
//
// F(K) is never formed: the last nine digits come from the periods of F
// modulo 10^9, the first nine from a logarithm certified with MPFR. Ranges
// are half-open, [from, below), K counted from F(1) = F(2) = 1; an empty
// range (from >= below) gives nothing.
//
// Every function is safe to call on any number of threads at once. The
// callbacks a call is given (take, Options::poll) run on the thread that
// made the call, never on one of the library's own. What a call throws is a
// torvane::error (below), or what a callback of the caller's threw, which
// reaches the caller unchanged once the call's threads are stopped and
// joined.
//
// A stop has one meaning: when a call's Options::poll returns false, the
// call throws torvane::stopped, whatever it is (count_hits, hits,
// for_each_hit, nth_hit, HitRange::next). The end of a range is never told
// as a stop, nor a stop as the end. (for_each_hit's take returning false is
// the caller's own early end, not a stop: the call then returns false.)
#pragma once

#include "torvane/hit.hpp"
#include "torvane/torvane.h"
#include "torvane/uint128.hpp"
#include "torvane/version.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>
#if __cplusplus >= 202002L
#include <span>
#endif

namespace torvane {

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

// What every exception of the library's own is, besides the standard
// exception it also is (so that code catching std::invalid_argument or
// std::bad_alloc catches it as before). what() names the call that threw,
// "torvane::count_hits: threads must be at most 1024, not 2000"; reason()
// is the same without the name, "threads must be at most 1024, not 2000",
// for a binding that names the call in its own words.
class TORVANE_API error {
public:
    virtual ~error();
    virtual const char* what() const noexcept = 0;
    const char* reason() const noexcept;

protected:
    error() noexcept = default;
    // reason() begins reason_at characters into what().
    explicit error(size_t reason_at) noexcept : reason_at_(reason_at) {}

private:
    size_t reason_at_ = 0;
};

// An argument out of its range (a std::invalid_argument).
class TORVANE_API invalid_argument : public std::invalid_argument, public error {
public:
    explicit invalid_argument(const std::string& message);
    // what() is "function: reason".
    invalid_argument(const std::string& function, const std::string& reason);
    ~invalid_argument() override;
    const char* what() const noexcept override;
};

// Memory that could not be had (a std::bad_alloc).
class TORVANE_API out_of_memory : public std::bad_alloc, public error {
public:
    out_of_memory() noexcept;
    ~out_of_memory() override;
    const char* what() const noexcept override;
};

// A thread that could not be started (a std::system_error, with the
// system's code).
class TORVANE_API thread_error : public std::system_error, public error {
public:
    thread_error(std::error_code code, const std::string& message);
    thread_error(std::error_code code, const std::string& function, const std::string& reason);
    ~thread_error() override;
    const char* what() const noexcept override;
};

// A call asked to stop by its Options::poll (a std::runtime_error): every
// count and listing, and HitRange::next, throws it then.
class TORVANE_API stopped : public std::runtime_error, public error {
public:
    explicit stopped(const std::string& message);
    stopped(const std::string& function, const std::string& reason);
    ~stopped() override;
    const char* what() const noexcept override;
};

// Anything else the library met that it should not have (a
// std::logic_error): a fault of the library's, to be reported.
class TORVANE_API internal_error : public std::logic_error, public error {
public:
    explicit internal_error(const std::string& message);
    internal_error(const std::string& function, const std::string& reason);
    ~internal_error() override;
    const char* what() const noexcept override;
};

// ---------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------

// The most threads a call takes: more is an invalid_argument, through every
// door (C++, C, Python, torvane-range).
inline constexpr unsigned max_threads = TORVANE_MAX_THREADS;

// F mod 10^9 repeats every this many K: the period blocks the engine walks.
inline constexpr uint64_t last_nine_period = TORVANE_LAST_NINE_PERIOD;

// The road a range's whole period blocks take: the faster for the range
// (Auto), or one forced, for comparisons. The results are the same. For the
// first nine digits alone, Walk is the scan of every K and Lattice the
// floor sums (a count) or the return times (a listing); for the last nine
// alone every road is the period's offsets.
enum class Road { Auto, Walk, Lattice };

// Which ends of F(K) a hit has as an arrangement of 1 to 9: both (Torvane's
// own question), the first nine digits alone (OEIS A112516: about 3.87 *
// 10^-4 of all K) or the last nine alone (A112371: 567,168 in every period
// of 1.5 * 10^9 K). A hit of either end alone still carries both ends'
// digits. Every count, listing and nth_hit takes it.
enum class Ends { Both, First, Last };

// The names of the roads ("auto", "walk", "lattice") and of the ends
// ("both", "first", "last"), one table for each, as torvane-range's
// --method and --ends and Python's road= and ends= take them: to_string
// gives a value's name (nullptr for no value of the enum), parse_road and
// parse_ends the value of a name (nothing for any other string).
TORVANE_API const char* to_string(Road road) noexcept;
TORVANE_API const char* to_string(Ends ends) noexcept;
TORVANE_API std::optional<Road> parse_road(std::string_view name) noexcept;
TORVANE_API std::optional<Ends> parse_ends(std::string_view name) noexcept;

struct Options {
    // 0: the CPUs this process may run on (default_threads()).
    unsigned threads = 0;
    Road road = Road::Auto;
    Ends ends = Ends::Both;
    // Empty, or called on the calling thread with the share of the range
    // done (0 to 1; a count's is an estimate): once before the work, then
    // between the steps of the work and every 50 ms or so while the calling
    // thread waits for the call's own threads. A step runs unpolled for at
    // most about a quarter of a second of one core's work (the lattice's
    // setting up); the work shared among more threads takes less. Returning
    // false stops the call, which then throws stopped.
    std::function<bool(double share)> poll;
};

// The threads a call with threads = 0 takes: the CPUs this process may run
// on (its affinity mask, so the cpuset a scheduler gives a job), at least 1
// and at most max_threads.
TORVANE_API unsigned default_threads();

// ---------------------------------------------------------------------------
// Counts and listings
// ---------------------------------------------------------------------------

// The number of hits with from <= K < below: by lattice points for long
// ranges (every 64-bit K in about a second on one core), by the block walk
// for short ones; for the first nine digits alone by floor sums (every
// 64-bit K in under half a second), for the last nine alone by arithmetic.
// Throws stopped when options.poll stopped it.
TORVANE_API uint64_t count_hits(uint64_t from, uint64_t below, const Options& options);
inline uint64_t count_hits(uint64_t from, uint64_t below, unsigned threads = 0)
{
    Options options;
    options.threads = threads;
    return count_hits(from, below, options);
}

// A batch of hits handed to a listing's take, in increasing K, with the K
// below which every hit of the range has now been handed on.
class Batch {
public:
    Batch(const Hit* data, size_t size, uint64_t reached) noexcept : data_(data), size_(size), reached_(reached) {}
    const Hit* begin() const noexcept { return data_; }
    const Hit* end() const noexcept { return data_ + size_; }
    const Hit* data() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const Hit& operator[](size_t i) const noexcept { return data_[i]; }
    uint64_t reached() const noexcept { return reached_; }
#if __cplusplus >= 202002L
    operator std::span<const Hit>() const noexcept { return {data_, size_}; }
#endif

private:
    const Hit* data_;
    size_t size_;
    uint64_t reached_;
};

// Hands every hit with from <= K < below to take, a batch at a time, in
// increasing K, in memory that stays bounded whatever the range. A batch may
// be empty (the range walked further, no hit in it). Returns true when the
// whole range was walked, false when take returned false to end early.
// Throws stopped when options.poll stopped it. (In C++20 a take of
// std::span<const Hit> serves too.)
using Take = std::function<bool(const Batch& batch)>;
TORVANE_API bool for_each_hit(uint64_t from, uint64_t below, const Take& take, const Options& options);
inline bool for_each_hit(uint64_t from, uint64_t below, const Take& take, unsigned threads = 0)
{
    Options options;
    options.threads = threads;
    return for_each_hit(from, below, take, options);
}

// The hits with from <= K < below, in increasing K. About 1.5 * 10^-7 of
// all K are hits: for long ranges use hit_range or for_each_hit. Throws
// stopped when options.poll stopped it.
TORVANE_API std::vector<Hit> hits(uint64_t from, uint64_t below, const Options& options);
inline std::vector<Hit> hits(uint64_t from, uint64_t below, unsigned threads = 0)
{
    Options options;
    options.threads = threads;
    return hits(from, below, options);
}

// The hits with from <= K < below pulled one at a time, in increasing K,
// from a listing that runs ahead on threads of its own by at most a few
// thousand hits:
//
//   for (const torvane::Hit& hit : torvane::hit_range(a, b)) ...
//   torvane::HitRange range(a, b);  torvane::Hit hit;  while (range.next(hit)) ...
//
// Destroyed early, it stops the listing and joins its threads. options.poll
// is called by next() on its caller's thread, once every 16,384 hits it
// hands out and every 50 ms while it waits; when it returns false, next()
// throws stopped (the listing is then stopped, and every later next()
// throws stopped again): next() returns false, or 0, only at the end of the
// range. What the listing throws, next() throws.
class TORVANE_API HitRange {
public:
    HitRange(uint64_t from, uint64_t below, const Options& options = {});
    ~HitRange();
    HitRange(HitRange&& other) noexcept;
    HitRange& operator=(HitRange&& other) noexcept;
    HitRange(const HitRange&) = delete;
    HitRange& operator=(const HitRange&) = delete;

    // The next hit into hit; false at the end of the range.
    bool next(Hit& hit);
    // Up to capacity (> 0) next hits into out; their number, 0 at the end.
    size_t next(Hit* out, size_t capacity);

    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Hit;
        using difference_type = std::ptrdiff_t;
        using pointer = const Hit*;
        using reference = const Hit&;
        iterator() = default;
        explicit iterator(HitRange* range) : range_(range) { ++*this; }
        reference operator*() const { return hit_; }
        pointer operator->() const { return &hit_; }
        iterator& operator++()
        {
            if (range_ != nullptr && !range_->next(hit_))
                range_ = nullptr;
            return *this;
        }
        void operator++(int) { ++*this; }
        friend bool operator==(const iterator& a, const iterator& b) { return a.range_ == b.range_; }
        friend bool operator!=(const iterator& a, const iterator& b) { return a.range_ != b.range_; }

    private:
        HitRange* range_ = nullptr;
        Hit hit_{};
    };
    iterator begin() { return iterator(this); }
    iterator end() { return iterator(); }

private:
    struct State;
    std::unique_ptr<State> state_;
};

inline HitRange hit_range(uint64_t from, uint64_t below, const Options& options = {})
{
    return HitRange(from, below, options);
}

// The K with from <= K < below whose last nine digits alone are an
// arrangement of 1 to 9, counted from the period's offsets, not walked:
// 567,168 in every period (count_hits with Ends::Last gives the same).
TORVANE_API uint64_t count_candidates(uint64_t from, uint64_t below);

// The n-th hit (n >= 1) with from <= K < below, counted from `from`;
// nothing when the range holds fewer. Found from counts, not by listing:
// its cost is that of a few counts (for both ends about two of the whole
// 64-bit range at most), whatever n. n = 0 is an invalid_argument. Throws
// stopped when options.poll stopped it.
TORVANE_API std::optional<Hit> nth_hit(uint64_t n, uint64_t from, uint64_t below, const Options& options = {});


// ---------------------------------------------------------------------------
// 128-bit K
// ---------------------------------------------------------------------------

// value in decimal, "0" to "340282366920938463463374607431768211455".
TORVANE_API std::string to_string(uint128 value);

// The value of plain decimal text: digits alone (no sign, space, point or
// exponent; leading zeros allowed), at most 2^128 - 1; nothing for any
// other text, the empty string among them.
TORVANE_API std::optional<uint128> parse_uint128(std::string_view text) noexcept;

// The calls of the library for any K below 2^128 and counts past 2^64, with
// the same ranges, options, argument checks, errors and stops as the 64-bit
// calls above (whose signatures stay as they are). On ranges below 2^64
// they give what the 64-bit calls give. Every ends and road serves past
// 2^64, certified as below it: the first nine digits by the phase and MPFR
// at a precision that grows with log2 K, the last nine from the period's
// offsets.
//
// What a count costs past 2^64, on one core: for one end alone at most a
// few times what the whole 64-bit range costs, for any range below 2^128
// (the first nine's floor sums: every K below 2^128 - 1 in about 1.5 s;
// the last nine's arithmetic: milliseconds); for both ends, a range up to 2^64 wide anywhere below
// 2^128 about what the same width costs below 2^64 (the lattice), and a
// wider one grows with the width up to some 10^15 blocks of 1.5 * 10^9 K,
// then with its logarithm (by residue classes and floor sums: tens of
// core-hours, see CountJob to cut it into parts). Where the compiler has no
// 128-bit integer of its own, the both-ends counts of ranges far past 2^64
// wide grow with their width (a second or so for every 2^64 K). Listings
// cost what their hits cost, as below 2^64.
namespace wide {

// A hit whose K may lie past 2^64: the same fields as torvane::Hit.
struct Hit {
    uint128 k;
    uint32_t first9; // the first nine digits of F(K), certified
    uint32_t last9;  // F(K) mod 10^9
};

inline bool operator==(const Hit& a, const Hit& b)
{
    return a.k == b.k && a.first9 == b.first9 && a.last9 == b.last9;
}

inline bool operator!=(const Hit& a, const Hit& b)
{
    return !(a == b);
}

// As torvane::count_hits. Throws stopped when options.poll stopped it.
TORVANE_API uint128 count_hits(uint128 from, uint128 below, const Options& options = {});

// A batch of hits handed to a listing's take, as torvane::Batch.
class Batch {
public:
    Batch(const Hit* data, size_t size, uint128 reached) noexcept : data_(data), size_(size), reached_(reached) {}
    const Hit* begin() const noexcept { return data_; }
    const Hit* end() const noexcept { return data_ + size_; }
    const Hit* data() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const Hit& operator[](size_t i) const noexcept { return data_[i]; }
    // Every hit of the range below this K has been handed on.
    uint128 reached() const noexcept { return reached_; }
#if __cplusplus >= 202002L
    operator std::span<const Hit>() const noexcept { return {data_, size_}; }
#endif

private:
    const Hit* data_;
    size_t size_;
    uint128 reached_;
};

// As torvane::for_each_hit.
using Take = std::function<bool(const Batch& batch)>;
TORVANE_API bool for_each_hit(uint128 from, uint128 below, const Take& take, const Options& options = {});

// As torvane::hits.
TORVANE_API std::vector<Hit> hits(uint128 from, uint128 below, const Options& options = {});

// As torvane::HitRange: a listing pulled one hit at a time from threads of
// its own, stopped and joined when it is destroyed early; next() calls
// options.poll on its caller's thread and throws stopped when it says stop.
class TORVANE_API HitRange {
public:
    HitRange(uint128 from, uint128 below, const Options& options = {});
    ~HitRange();
    HitRange(HitRange&& other) noexcept;
    HitRange& operator=(HitRange&& other) noexcept;
    HitRange(const HitRange&) = delete;
    HitRange& operator=(const HitRange&) = delete;

    // The next hit into hit; false at the end of the range.
    bool next(Hit& hit);
    // Up to capacity (> 0) next hits into out; their number, 0 at the end.
    size_t next(Hit* out, size_t capacity);

    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Hit;
        using difference_type = std::ptrdiff_t;
        using pointer = const Hit*;
        using reference = const Hit&;
        iterator() = default;
        explicit iterator(HitRange* range) : range_(range) { ++*this; }
        reference operator*() const { return hit_; }
        pointer operator->() const { return &hit_; }
        iterator& operator++()
        {
            if (range_ != nullptr && !range_->next(hit_))
                range_ = nullptr;
            return *this;
        }
        void operator++(int) { ++*this; }
        friend bool operator==(const iterator& a, const iterator& b) { return a.range_ == b.range_; }
        friend bool operator!=(const iterator& a, const iterator& b) { return a.range_ != b.range_; }

    private:
        HitRange* range_ = nullptr;
        Hit hit_{};
    };
    iterator begin() { return iterator(this); }
    iterator end() { return iterator(); }

private:
    struct State;
    std::unique_ptr<State> state_;
};

inline HitRange hit_range(uint128 from, uint128 below, const Options& options = {})
{
    return HitRange(from, below, options);
}

// As torvane::count_candidates: the K of [from, below) whose last nine
// digits alone are an arrangement of 1 to 9, by arithmetic.
TORVANE_API uint128 count_candidates(uint128 from, uint128 below);

// As torvane::nth_hit: the n-th hit (n >= 1) of [from, below) from counts;
// its cost is that of a few counts of the range's kind.
TORVANE_API std::optional<Hit> nth_hit(uint128 n, uint128 from, uint128 below, const Options& options = {});

// The first nine digits of F(k), certified, any k >= 1 (as
// torvane::first_nine).
TORVANE_API uint32_t first_nine(uint128 k);

// F(k) mod 10^9, any k.
TORVANE_API uint32_t last_nine(uint128 k);

// A count cut into units of work, for counts of hours: each unit's count
// is exact, the units may be counted apart (in any order, on any machine,
// by any number of threads, stopped and taken up again) and their counts
// add up to count_hits(from, below, options). What the units are follows
// from the road the count takes: for both ends by residue classes and
// floor sums, the period's 567,168 residue classes (each a few tenths of a
// second); for both ends by the lattice, windows of at most 12,297,829,382
// period blocks (about a second each); for a count of seconds, one unit.
// units() and what each unit counts depend on from, below, options.ends,
// options.road and the library's version alone, never on the threads, so
// that a job taken up on another machine cuts its work the same way; a
// program that saves a job's progress should save road() and units() with
// it and refuse to take it up where they differ.
//
//   torvane::wide::CountJob job(1, torvane::uint128_max);
//   torvane::wide::CountJob::Progress done;          // {0, 0}: nothing yet
//   const auto part = job.part(i, n);                // this shard's units
//   done.reached = part.first;
//   job.count(done, part.end);   // on a stop by the poll: throws stopped,
//                                // done keeps every unit finished so far
class TORVANE_API CountJob {
public:
    // The job of [from, below) for options.ends and options.road, made
    // ready (its tables: a second or so); options.threads and options.poll
    // serve every count of the job (the poll told the share of the units
    // asked for that is done). Throws what count_hits throws for the same
    // arguments.
    CountJob(uint128 from, uint128 below, const Options& options = {});
    ~CountJob();
    CountJob(CountJob&& other) noexcept;
    CountJob& operator=(CountJob&& other) noexcept;
    CountJob(const CountJob&) = delete;
    CountJob& operator=(const CountJob&) = delete;

    // How many units the work has, at least 1.
    uint64_t units() const noexcept;
    // The road of the units: "sums" (both ends by residue classes and
    // floor sums), "lattice" (both ends by lattice points, the partial
    // blocks by the block walk), "walk" (both ends by the block walk),
    // "first-sums" (the first nine by floor sums), "first-scan" (the first
    // nine by the scan of every K), "last" (the last nine by arithmetic).
    const char* road() const noexcept;

    // The units [first, end) of part `index` of `count` (0 <= index <
    // count, else invalid_argument): the units cut as evenly as they go, in
    // order, so that the parts of one count cover every unit once.
    struct Units {
        uint64_t first;
        uint64_t end;
    };
    Units part(uint64_t index, uint64_t count) const;

    // What a count of units has done: every unit of [first, reached)
    // counted, their hits `count`.
    struct Progress {
        uint64_t reached = 0;
        uint128 count = 0;
    };
    // Counts the units [progress.reached, end) and adds their hits to
    // progress.count, progress.reached moving past each unit as it is done
    // (units are done in order). When options.poll stops it, throws
    // stopped, progress then holding every unit done so far: a later call
    // with it goes on from there. progress.reached <= end <= units(), else
    // invalid_argument.
    void count(Progress& progress, uint64_t end) const;

    // The hits of the units [first, end), first <= end <= units().
    uint128 count(uint64_t first, uint64_t end) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The hits of part `part` of `parts` of the count of [from, below)
// (CountJob::part's units): the parts' counts add up to
// count_hits(from, below, options). Throws stopped when options.poll
// stopped it.
TORVANE_API uint128 count_part(uint128 from, uint128 below, uint64_t part, uint64_t parts, const Options& options = {});

} // namespace wide

// ---------------------------------------------------------------------------
// Digits
// ---------------------------------------------------------------------------

// The first nine digits of F(k), certified; F(k) itself when it has fewer
// than nine digits (k <= 39). k >= 1: F(0) = 0 has no leading digits.
TORVANE_API uint32_t first_nine(uint64_t k);

// F(k) mod 10^9, any k.
TORVANE_API uint32_t last_nine(uint64_t k);

// The library's version, such as "0.4.0" (the header's is
// TORVANE_VERSION_STRING).
TORVANE_API std::string version();

} // namespace torvane
