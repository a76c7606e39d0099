/* Torvane for C (C99 and later) and any language that calls C: the Fibonacci
 * numbers F(K) whose first nine and last nine decimal digits are both an
 * arrangement of 1 to 9 (hits), for any 64-bit K; and through the calls
 * torvane_wide_* (below), for any K below 2^128, with counts past 2^64.
 *
 *   #include <torvane/torvane.h>
 *   uint64_t count;
 *   if (torvane_count_hits(1, 1000000000000, 0, &count) != TORVANE_OK)
 *       fprintf(stderr, "%s\n", torvane_error_message());
 *   // count == 146436
 *
 * Ranges are half-open, [from, below), K counted from F(1) = F(2) = 1; an
 * empty range (from >= below) is a success with nothing in it. threads = 0
 * means the CPUs this process may run on; at most TORVANE_MAX_THREADS.
 * Every function returns TORVANE_OK (0) or a code below; on a code other
 * than TORVANE_OK, torvane_error_message() says what went wrong. Every
 * function is safe to call on any number of threads at once. A callback
 * runs on the thread that made the call, never on one of the library's.
 * A poll's stop is TORVANE_STOPPED on every call (for an iterator, its next
 * returns -TORVANE_STOPPED), never the end of a range.
 */
#ifndef TORVANE_H
#define TORVANE_H

#include "torvane/version.h"

#include <stddef.h>
#include <stdint.h>

/* The functions libtorvane.so exports; everything else in it stays hidden. */
#if defined(__GNUC__) && !defined(_WIN32)
#define TORVANE_API __attribute__((visibility("default")))
#else
#define TORVANE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The most threads a call takes. */
#define TORVANE_MAX_THREADS 1024u

/* F mod 10^9 repeats every this many K. */
#define TORVANE_LAST_NINE_PERIOD UINT64_C(1500000000)

enum torvane_status {
    TORVANE_OK = 0,
    TORVANE_STOPPED = 1,          /* a callback asked to stop: not all of the range was done */
    TORVANE_ERROR_ARGUMENT = 2,   /* a bad argument */
    TORVANE_ERROR_MEMORY = 3,     /* memory could not be had */
    TORVANE_ERROR_THREADS = 4,    /* a thread could not be started */
    TORVANE_ERROR_INTERNAL = 5,   /* anything else, such as an exception from a C++ callback */
    TORVANE_NOT_FOUND = 6         /* torvane_nth_hit: the range holds fewer hits */
};

/* The road a range's whole period blocks take: the faster one, or one
 * forced (for comparisons; the results are the same). */
enum torvane_road { TORVANE_ROAD_AUTO = 0, TORVANE_ROAD_WALK = 1, TORVANE_ROAD_LATTICE = 2 };

/* Which ends of F(K) a hit has as an arrangement of 1 to 9: both, the first
 * nine digits alone (OEIS A112516) or the last nine alone (A112371). A hit
 * of one end still carries both ends' digits. */
enum torvane_ends { TORVANE_ENDS_BOTH = 0, TORVANE_ENDS_FIRST = 1, TORVANE_ENDS_LAST = 2 };

typedef struct torvane_hit {
    uint64_t k;
    uint32_t first9; /* the first nine digits of F(K), certified */
    uint32_t last9;  /* F(K) mod 10^9 */
} torvane_hit;

/* What a call may be told besides its range. Fill it with
 * torvane_options_init, then set what you need: the library reads
 * struct_size bytes of it, so that a program built with this header goes on
 * working with a library whose options have grown. */
typedef struct torvane_options {
    size_t struct_size;     /* sizeof(torvane_options), set by torvane_options_init */
    unsigned threads;       /* 0: the CPUs this process may run on */
    enum torvane_road road;
    /* NULL, or called on the calling thread with the share of the range
     * done (0 to 1): once before the work, then between the steps of the
     * work and every 50 ms or so while the calling thread waits (a step runs
     * unpolled for at most about a quarter of a second of one core's work);
     * returning 0 stops the call, which then returns TORVANE_STOPPED. */
    int (*poll)(double share, void* context);
    void* poll_context;
    enum torvane_ends ends;
} torvane_options;

/* Hands a batch of hits, in increasing K, to a program; returns 0 to stop
 * (the call then returns TORVANE_STOPPED), anything else to go on. */
typedef int (*torvane_take)(const torvane_hit* batch, size_t count, void* context);

/* The same, told also the K below which every hit of the range has now been
 * handed on (the batch may be empty: the range walked further, no hit in
 * it). */
typedef int (*torvane_take_batch)(const torvane_hit* batch, size_t count, uint64_t reached, void* context);

/* struct_size, threads 0, the faster road, no poll, both ends. */
TORVANE_API void torvane_options_init(torvane_options* options);

/* *count = the number of hits with from <= K < below. */
TORVANE_API int torvane_count_hits(uint64_t from, uint64_t below, unsigned threads, uint64_t* count);
TORVANE_API int torvane_count_hits_with(uint64_t from, uint64_t below, const torvane_options* options,
                                        uint64_t* count);

/* Hands every hit with from <= K < below to take, a batch at a time, in
 * increasing K, in memory that stays bounded whatever the range. */
TORVANE_API int torvane_for_each_hit(uint64_t from, uint64_t below, unsigned threads, torvane_take take,
                                     void* context);
TORVANE_API int torvane_for_each_hit_with(uint64_t from, uint64_t below, const torvane_options* options,
                                          torvane_take take, void* context);
/* The same with each batch's reached K. */
TORVANE_API int torvane_for_each_batch(uint64_t from, uint64_t below, const torvane_options* options,
                                       torvane_take_batch take, void* context);

/* The hits with from <= K < below pulled one at a time, in increasing K,
 * from a listing that runs ahead on threads of its own by at most a few
 * thousand hits:
 *
 *   torvane_hit_iterator* it = torvane_hit_iterator_open(a, b, &options);
 *   torvane_hit hit;
 *   int status;
 *   while ((status = torvane_hit_iterator_next(it, &hit)) == 1) ...
 *   // status 0: the end of the range; -TORVANE_STOPPED: options.poll said
 *   // stop; another negative code: an error, torvane_error_message() says
 *   torvane_hit_iterator_close(it);
 *
 * open returns NULL on an error (torvane_error_message() says which), with
 * nothing to close. next gives 1 and the next hit, 0 at the end of the range,
 * or minus a torvane_status: -TORVANE_STOPPED when the options' poll (called
 * by next on its caller's thread, once every 16,384 hits and every 50 ms
 * while it waits) said stop, another for an error; after a stop or an error
 * every later next gives the same code.
 * close stops the listing and joins its threads, whenever it is called (at
 * the end, or after a single hit); close(NULL) does nothing. One thread at a
 * time uses an iterator. */
typedef struct torvane_hit_iterator torvane_hit_iterator;
TORVANE_API torvane_hit_iterator* torvane_hit_iterator_open(uint64_t from, uint64_t below,
                                                            const torvane_options* options);
TORVANE_API int torvane_hit_iterator_next(torvane_hit_iterator* it, torvane_hit* hit);
TORVANE_API void torvane_hit_iterator_close(torvane_hit_iterator* it);

/* *count = the K with from <= K < below whose last nine digits alone are an
 * arrangement of 1 to 9 (counted from the period's offsets, not walked). */
TORVANE_API int torvane_count_candidates(uint64_t from, uint64_t below, uint64_t* count);

/* *hit = the n-th hit (n >= 1) with from <= K < below, counted from from,
 * found from counts (the cost of a few counts, whatever n);
 * TORVANE_NOT_FOUND when the range holds fewer. */
TORVANE_API int torvane_nth_hit(uint64_t n, uint64_t from, uint64_t below, const torvane_options* options,
                                torvane_hit* hit);

/* *first9 = the first nine digits of F(k), certified; F(k) itself when it
 * has fewer than nine digits (k <= 39). k >= 1. */
TORVANE_API int torvane_first_nine(uint64_t k, uint32_t* first9);

/* *last9 = F(k) mod 10^9, any k. */
TORVANE_API int torvane_last_nine(uint64_t k, uint32_t* last9);

/* ------------------------------------------------------------------------
 * K past 2^64
 *
 * A K, or a count, of up to 128 bits is a torvane_u128: a pair of 64-bit
 * words, its value high * 2^64 + low, passed and returned by value as any
 * struct (so that C99 without a 128-bit integer of its own, and any language
 * that calls C, can hold one). torvane_u128_parse and torvane_u128_to_string
 * read and write one in decimal. The calls torvane_wide_* are the 64-bit
 * calls above for any K below 2^128: the same options, argument checks,
 * statuses, messages and stops, the same hits for ranges below 2^64, and the
 * same costs (a both-ends count wider than 2^64 costs up to tens of
 * core-hours: torvane_wide_count_part cuts it into parts that add up).
 *
 *   torvane_u128 from, below, count;
 *   char text[TORVANE_U128_DIGITS + 1];
 *   torvane_u128_parse("1267650600228229401496703205376", &from);   // 2^100
 *   below = from; below.low += UINT64_C(1000000000000);   // no carry here
 *   if (torvane_wide_count_hits(from, below, &options, &count) == TORVANE_OK)
 *       torvane_u128_to_string(count, text, sizeof text);
 * ------------------------------------------------------------------------ */

typedef struct torvane_u128 {
    uint64_t low;  /* the value mod 2^64 */
    uint64_t high; /* the value divided by 2^64 */
} torvane_u128;

/* The most decimal digits of a torvane_u128: 2^128 - 1 has 39. */
#define TORVANE_U128_DIGITS 39

/* A hit whose K may lie past 2^64. */
typedef struct torvane_wide_hit {
    torvane_u128 k;
    uint32_t first9; /* the first nine digits of F(K), certified */
    uint32_t last9;  /* F(K) mod 10^9 */
} torvane_wide_hit;

/* Hands a batch of hits, in increasing K, with the K below which every hit
 * of the range has now been handed on; returns 0 to stop (the call then
 * returns TORVANE_STOPPED), anything else to go on. */
typedef int (*torvane_wide_take_batch)(const torvane_wide_hit* batch, size_t count, torvane_u128 reached,
                                       void* context);

/* *value = the number text spells: decimal digits alone (no sign, space or
 * point; leading zeros allowed), at most 2^128 - 1, ended by its NUL;
 * TORVANE_ERROR_ARGUMENT for any other text, *value untouched. */
TORVANE_API int torvane_u128_parse(const char* text, torvane_u128* value);

/* value in decimal into text, NUL-terminated, in at most size bytes
 * (TORVANE_U128_DIGITS + 1 always suffice); TORVANE_ERROR_ARGUMENT when
 * size is too small, text then holding "" if size > 0. */
TORVANE_API int torvane_u128_to_string(torvane_u128 value, char* text, size_t size);

/* *count = the number of hits with from <= K < below. */
TORVANE_API int torvane_wide_count_hits(torvane_u128 from, torvane_u128 below, const torvane_options* options,
                                        torvane_u128* count);

/* *count = the hits of part `part` of `parts` (0 <= part < parts) of the
 * count of [from, below): the library cuts the count into units (the same
 * for the same range, ends and road on any machine) and the parts'
 * counts add up to torvane_wide_count_hits's. */
TORVANE_API int torvane_wide_count_part(torvane_u128 from, torvane_u128 below, uint64_t part, uint64_t parts,
                                        const torvane_options* options, torvane_u128* count);

/* Hands every hit with from <= K < below to take, a batch at a time, in
 * increasing K, in memory that stays bounded whatever the range. */
TORVANE_API int torvane_wide_for_each_batch(torvane_u128 from, torvane_u128 below, const torvane_options* options,
                                            torvane_wide_take_batch take, void* context);

/* The hits with from <= K < below pulled one at a time, as
 * torvane_hit_iterator does (open, next, close, with the same statuses). */
typedef struct torvane_wide_hit_iterator torvane_wide_hit_iterator;
TORVANE_API torvane_wide_hit_iterator* torvane_wide_hit_iterator_open(torvane_u128 from, torvane_u128 below,
                                                                      const torvane_options* options);
TORVANE_API int torvane_wide_hit_iterator_next(torvane_wide_hit_iterator* it, torvane_wide_hit* hit);
TORVANE_API void torvane_wide_hit_iterator_close(torvane_wide_hit_iterator* it);

/* *count = the K with from <= K < below whose last nine digits alone are
 * an arrangement of 1 to 9. */
TORVANE_API int torvane_wide_count_candidates(torvane_u128 from, torvane_u128 below, torvane_u128* count);

/* *hit = the n-th hit (n >= 1) with from <= K < below, counted from from;
 * TORVANE_NOT_FOUND when the range holds fewer. */
TORVANE_API int torvane_wide_nth_hit(torvane_u128 n, torvane_u128 from, torvane_u128 below,
                                     const torvane_options* options, torvane_wide_hit* hit);

/* *first9 = the first nine digits of F(k), certified, k >= 1; *last9 =
 * F(k) mod 10^9, any k. */
TORVANE_API int torvane_wide_first_nine(torvane_u128 k, uint32_t* first9);
TORVANE_API int torvane_wide_last_nine(torvane_u128 k, uint32_t* last9);

/* The library's version, such as "0.4.0" (the header's is
 * TORVANE_VERSION_STRING). */
TORVANE_API const char* torvane_version(void);

/* What the last call on this thread that did not return TORVANE_OK said;
 * "" before any such call. Valid until this thread's next call. */
TORVANE_API const char* torvane_error_message(void);

#ifdef __cplusplus
}
#endif

#endif
