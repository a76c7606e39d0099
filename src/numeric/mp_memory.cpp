// GMP's allocation functions with a reserve, and the sections that set it
// aside (the design is in mp_memory.h).
#include "mp_memory.h"

#include <gmp.h>
#include <mpfr.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <pthread.h>

namespace torvane::detail {

namespace {
std::atomic<uint64_t> ReservesGivenBack{0};
std::atomic<uint64_t> OutsideSections{0};
}

struct MpSectionAccess {
    static MpSection* Outer(MpSection* section) { return section->outer_; }
    // Gives the section's reserve back to malloc; false when it had none
    // left.
    static bool GiveBack(MpSection* section)
    {
        if (section->reserve_ == nullptr)
            return false;
        std::free(section->reserve_);
        section->reserve_ = nullptr;
        section->reserveUsed_ = true;
        ReservesGivenBack.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
};

namespace {

// The thread's innermost section (none: outside), and the key whose value,
// once set, frees the thread's MPFR memory when the thread ends.
struct Keys {
    pthread_key_t section{};
    pthread_key_t cleanup{};
    bool made = false;
};

void FreeMpfrMemoryOfThisThread(void*)
{
    mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE);
    mpfr_mp_memory_cleanup();
}

const Keys& TheKeys()
{
    static const Keys keys = [] {
        Keys made;
        if (pthread_key_create(&made.section, nullptr) != 0)
            return made;
        if (pthread_key_create(&made.cleanup, FreeMpfrMemoryOfThisThread) != 0) {
            pthread_key_delete(made.section);
            return made;
        }
        made.made = true;
        return made;
    }();
    return keys;
}

MpSection* CurrentSection()
{
    const Keys& keys = TheKeys();
    return keys.made ? static_cast<MpSection*>(pthread_getspecific(keys.section)) : nullptr;
}

// Memory ran short inside a section: the reserves, innermost first, go back
// to malloc until again() succeeds. Outside a section, GMP's own failure.
template <typename Again>
void* Retry(size_t bytes, Again again)
{
    MpSection* section = CurrentSection();
    if (section == nullptr) {
        // Not the engine's call: what GMP's default does.
        std::fprintf(stderr, "GNU MP: Cannot allocate memory (size=%zu)\n", bytes);
        std::abort();
    }
    for (; section != nullptr; section = MpSectionAccess::Outer(section))
        while (MpSectionAccess::GiveBack(section))
            if (void* block = again())
                return block;
    throw std::bad_alloc();
}

// An allocation of GMP's or MPFR's outside every section (none of the
// engine's: a program's own use of GMP), counted for the tests.
void NoteWhereAllocated()
{
    if (CurrentSection() == nullptr)
        OutsideSections.fetch_add(1, std::memory_order_relaxed);
}

void* Allocate(size_t bytes)
{
    NoteWhereAllocated();
    if (void* block = std::malloc(bytes))
        return block;
    return Retry(bytes, [&] { return std::malloc(bytes); });
}

// A failed realloc leaves the block as it was, so it can be tried again.
void* Reallocate(void* block, size_t, size_t bytes)
{
    NoteWhereAllocated();
    if (void* moved = std::realloc(block, bytes))
        return moved;
    return Retry(bytes, [&] { return std::realloc(block, bytes); });
}

void Free(void* block, size_t)
{
    std::free(block);
}

// GMP's defaults are malloc, realloc and free (blocks of theirs and of the
// functions above are the same malloc blocks, so either may free the
// other's). They are told from a program's own as GMP itself sees them:
// the functions in place against those GMP puts back when given none (a
// comparison with the defaults' own addresses fails where a program links
// GMP so that a function has two).
bool Install()
{
    static const bool installed = [] {
        void* (*allocate)(size_t) = nullptr;
        void* (*defaultAllocate)(size_t) = nullptr;
        void* (*reallocate)(void*, size_t, size_t) = nullptr;
        void* (*defaultReallocate)(void*, size_t, size_t) = nullptr;
        void (*free)(void*, size_t) = nullptr;
        void (*defaultFree)(void*, size_t) = nullptr;
        mp_get_memory_functions(&allocate, &reallocate, &free);
        mp_set_memory_functions(nullptr, nullptr, nullptr);
        mp_get_memory_functions(&defaultAllocate, &defaultReallocate, &defaultFree);
        if (allocate != defaultAllocate || reallocate != defaultReallocate || free != defaultFree) {
            mp_set_memory_functions(allocate, reallocate, free);
            return false;
        }
        mp_set_memory_functions(Allocate, Reallocate, Free);
        return true;
    }();
    return installed;
}

// When the library is loaded, before any call of its own can use MPFR:
// MPFR takes GMP's functions once per thread, on its first call there.
[[maybe_unused]] const bool InstalledAtLoad = Install();

} // namespace

size_t MpSection::ReserveFor(uint32_t precision)
{
    return (size_t{64} << 10) + 16 * size_t{precision};
}

MpSection::MpSection(uint32_t precision)
{
    Install();
    const Keys& keys = TheKeys();
    if (!keys.made)
        throw std::bad_alloc();
    // The thread's MPFR memory freed when it ends: registered before any
    // MPFR call; for the first 32 keys of a process it takes no memory.
    static int registered;
    if (pthread_getspecific(keys.cleanup) == nullptr && pthread_setspecific(keys.cleanup, &registered) != 0)
        throw std::bad_alloc();
    reserve_ = std::malloc(ReserveFor(precision));
    if (reserve_ == nullptr)
        throw std::bad_alloc();
    outer_ = static_cast<MpSection*>(pthread_getspecific(keys.section));
    if (pthread_setspecific(keys.section, this) != 0) {
        std::free(reserve_);
        throw std::bad_alloc();
    }
    savedEmin_ = mpfr_get_emin();
    savedEmax_ = mpfr_get_emax();
    savedFlags_ = mpfr_flags_save();
}

MpSection::~MpSection()
{
    pthread_setspecific(TheKeys().section, outer_);
    std::free(reserve_);
}

void MpSection::Abandon() noexcept
{
    mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE);
    mpfr_set_emin(static_cast<mpfr_exp_t>(savedEmin_));
    mpfr_set_emax(static_cast<mpfr_exp_t>(savedEmax_));
    mpfr_flags_restore(static_cast<mpfr_flags_t>(savedFlags_), MPFR_FLAGS_ALL);
}

bool MpSection::ReserveUsed() const
{
    return reserveUsed_;
}

bool MpMemoryInstalled()
{
    return Install();
}

uint64_t MpReservesGivenBack()
{
    return ReservesGivenBack.load(std::memory_order_relaxed);
}

uint64_t MpAllocationsOutsideSections()
{
    return OutsideSections.load(std::memory_order_relaxed);
}

} // namespace torvane::detail
