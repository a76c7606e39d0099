// Memory for GMP and MPFR that never ends the process.
//
// GMP's own allocation functions print "GNU MP: Cannot allocate memory" and
// abort when malloc fails, and neither GMP nor MPFR is written to survive an
// exception thrown through it: a constant MPFR caches for a thread (log 2,
// pi) could be left half computed and read as good by the next call. So the
// engine calls them only inside an MpSection, which
//   1. sets memory aside first, enough for what the calls can need at their
//      precision (measured: MPFR's whole first-nine value takes 1.5 KB at
//      192 bits on a fresh thread, caches included, about 10 bytes a bit at
//      a million bits; the reserve is 64 KB + 16 bytes a bit), and when it
//      cannot be had throws std::bad_alloc in the engine's own frame, before
//      any GMP or MPFR call;
//   2. when malloc fails inside the section, gives that memory back to
//      malloc and retries, so the call goes on and ends as it should (its
//      result is right: nothing was cut short);
//   3. only if even that is not enough (never seen: the reserve is 45 times
//      the room measured at 192 bits, twice that at a million) throws
//      std::bad_alloc through GMP and MPFR,
//      which have unwind tables on the platforms the library is built for;
//      the section then drops the thread's MPFR caches and pool and puts
//      back its exponent range and flags, so nothing half done is used again.
// It also makes sure, before the work, that the thread's MPFR caches are
// freed when it ends (a pthread key, whose registration can fail with a
// status, where a thread_local destructor's failure is a fatal error of the
// C library's).
//
// The allocation functions are installed for the whole process when the
// library is loaded, and only over GMP's own defaults (a program's own stay
// in place; its calls then fail as it chose). Outside a section they are
// GMP's defaults exactly, so other users of GMP in the process see no
// change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace torvane::detail {

class MpSection {
public:
    // Memory set aside for GMP and MPFR calls at up to `precision` bits.
    // Throws std::bad_alloc when it cannot be had, or the thread's cleanup
    // cannot be registered.
    explicit MpSection(uint32_t precision);
    ~MpSection();
    MpSection(const MpSection&) = delete;
    MpSection& operator=(const MpSection&) = delete;

    // An exception left GMP or MPFR: what they hold for this thread is
    // dropped and their settings put back.
    void Abandon() noexcept;

    // The memory set aside for `precision` bits.
    static size_t ReserveFor(uint32_t precision);

    // Whether the section's reserve was given back to malloc (memory ran
    // short inside it).
    bool ReserveUsed() const;

private:
    friend struct MpSectionAccess;
    MpSection* outer_;
    void* reserve_ = nullptr;
    bool reserveUsed_ = false;
    long savedEmin_ = 0;
    long savedEmax_ = 0;
    unsigned savedFlags_ = 0;
};

// body() inside an MpSection of `precision` bits.
template <typename Body>
auto WithMpMemory(uint32_t precision, Body&& body) -> decltype(body())
{
    MpSection section(precision);
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        section.Abandon();
        throw;
    }
}

// Whether the library's allocation functions are GMP's now (false when a
// program had its own in place first).
bool MpMemoryInstalled();

// How many times, in this process, a section's reserve went back to malloc
// because memory ran short inside it: for the tests that make it run short.
uint64_t MpReservesGivenBack();

// How many allocations GMP and MPFR have made, in this process, through the
// library's functions outside every section: none by the engine, whose
// every call is inside one (a test holds it so); a program's own use of
// GMP counts.
uint64_t MpAllocationsOutsideSections();

} // namespace torvane::detail
