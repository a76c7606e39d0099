/* A C99 program built against an installed Torvane through torvane.h alone,
 * the way a C user builds one (find_package, or pkg-config), for
 * library_install_test.py to run. It prints what the library answers, one
 * fact a line, and the test checks the lines against the fixture,
 * torvane-range and exact integers of its own:
 *
 *   message_before N           strlen(torvane_error_message()) before any call
 *   version V                  torvane_version()
 *   header_version V MAJ MIN PATCH  TORVANE_VERSION_STRING and its parts
 *   count N                    torvane_count_hits(1, 10^12)
 *   count_road ROAD N          [1, 3 * 10^9) with the road forced (_with)
 *   candidates N               torvane_count_candidates over one period
 *   first_nine K N             torvane_first_nine(K), a table of K
 *   last_nine K N              torvane_last_nine(K), a table of K
 *   error WHAT STATUS MESSAGE  calls that must fail: their status and message
 *   stopped STATUS N           for_each_hit whose take returned 0 at its first
 *                              batch with hits, and the hits it had taken,
 *   stopped_hit K F L          those hits
 *   hit K F L                  torvane_for_each_hit(1, 999999999)
 *   iterator N SAME            the hits of [1, 10^10) pulled through
 *                              torvane_hit_iterator, and whether they are
 *                              torvane_for_each_hit's (same or differ)
 *   iterator_end S1 S2         next at the end of a range, twice
 *   iterator_closed N B A      N increasing hits of [1, 2^64 - 1) pulled, then
 *                              the iterator closed: the threads of the process
 *                              before it was opened and after it was closed
 *   iterator_stopped N S1 S2 M a poll that says stop after N calls: next's
 *                              two statuses after it, and the message
 *   batches N REACHED ORDERED  torvane_for_each_batch over [1, 3 * 10^9): its
 *                              hits, the last reached, and whether each hit
 *                              lay below its batch's reached and reached grew
 *   thread I message_before N  from each of 4 threads at once: the message
 *                              before the thread's first call,
 *   thread I count N           torvane_count_hits(1, 10^12, 2 threads),
 *   thread I hit K F L         torvane_for_each_hit(1, 999999999, 1 thread),
 *   thread I digits K F L      first_nine(K), last_nine(K) of each of those,
 *   thread I error STATUS MESSAGE  and a call with 2000 + I threads
 *   u128 TEXT LOW HIGH         torvane_u128_parse of a table of texts, the
 *                              words, and torvane_u128_to_string of them
 *   u128_refused TEXT STATUS   torvane_u128_parse of texts it must refuse
 *   u128_short STATUS TEXT     torvane_u128_to_string of 2^128 - 1 into 39
 *                              bytes, and what the buffer holds then
 *   wide_count N               torvane_wide_count_hits(1, 10^12)
 *   wide_count_last N          [2^100, 2^100 + 10^12), ends last
 *   wide_parts N P0 P1 P2      ends first over [1, 2^100): the count, and
 *                              torvane_wide_count_part's three parts
 *   wide_hit K F L             torvane_wide_for_each_batch over [2^100,
 *                              2^100 + 10^6), ends last
 *   wide_batches N REACHED ORDERED  the same: its hits, the last reached,
 *                              and whether each hit lay below its reached
 *   wide_iterator N SAME       the same range through the wide iterator
 *   wide_nth N K F L           torvane_wide_nth_hit(N) of that range
 *   wide_digits K F L          torvane_wide_first_nine, _last_nine of K
 *   error wide_* STATUS MESSAGE  wide calls that must fail
 *
 * A call that should succeed and does not ends the program with status 1
 * and its message on standard error.
 */
#define _POSIX_C_SOURCE 200809L

#include <torvane/torvane.h>

#include <dirent.h>
#include <inttypes.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define TEN_TO_THE_TWELVE UINT64_C(1000000000000)
#define SEARCH_LIMIT UINT64_C(999999999)
#define THREADS 4

typedef struct hit_list {
    torvane_hit* hits;
    size_t size;
    size_t capacity;
    int failed; /* out of memory */
} hit_list;

static const char* status_name(int status)
{
    switch (status) {
    case TORVANE_OK:
        return "TORVANE_OK";
    case TORVANE_STOPPED:
        return "TORVANE_STOPPED";
    case TORVANE_ERROR_ARGUMENT:
        return "TORVANE_ERROR_ARGUMENT";
    case TORVANE_ERROR_MEMORY:
        return "TORVANE_ERROR_MEMORY";
    case TORVANE_ERROR_THREADS:
        return "TORVANE_ERROR_THREADS";
    case TORVANE_ERROR_INTERNAL:
        return "TORVANE_ERROR_INTERNAL";
    default:
        return "unknown";
    }
}

static void require(int status, const char* what)
{
    if (status != TORVANE_OK) {
        fprintf(stderr, "consumer_c: %s: %s: %s\n", what, status_name(status), torvane_error_message());
        exit(1);
    }
}

static int append(const torvane_hit* batch, size_t count, void* context)
{
    hit_list* list = (hit_list*)context;
    if (list->size + count > list->capacity) {
        size_t capacity = list->capacity != 0 ? list->capacity : 64;
        torvane_hit* grown;
        while (capacity < list->size + count)
            capacity *= 2;
        grown = (torvane_hit*)realloc(list->hits, capacity * sizeof *grown);
        if (grown == NULL) {
            list->failed = 1;
            return 0;
        }
        list->hits = grown;
        list->capacity = capacity;
    }
    if (count != 0)
        memcpy(list->hits + list->size, batch, count * sizeof *batch);
    list->size += count;
    return 1;
}

/* Takes the first batch that holds hits, then asks to stop. */
static int append_then_stop(const torvane_hit* batch, size_t count, void* context)
{
    return append(batch, count, context) && count == 0;
}

/* The list of every hit with from <= K < below, on `threads` threads. */
static hit_list list_hits(uint64_t from, uint64_t below, unsigned threads)
{
    hit_list list = {NULL, 0, 0, 0};
    const int status = torvane_for_each_hit(from, below, threads, append, &list);
    if (list.failed) {
        fprintf(stderr, "consumer_c: out of memory\n");
        exit(1);
    }
    require(status, "torvane_for_each_hit");
    return list;
}

/* The threads of this process now, from /proc/self/task; -1 without it. */
static int threads_running(void)
{
    DIR* tasks = opendir("/proc/self/task");
    struct dirent* entry;
    int count = 0;
    if (tasks == NULL)
        return -1;
    while ((entry = readdir(tasks)) != NULL)
        count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}

/* Says stop at its stop_at-th call. */
typedef struct poll_count {
    int calls;
    int stop_at;
} poll_count;

static int poll_until(double share, void* context)
{
    poll_count* counted = (poll_count*)context;
    (void)share;
    return ++counted->calls < counted->stop_at;
}

typedef struct batch_check {
    size_t hits;
    uint64_t reached;
    int ordered;
} batch_check;

static int check_batch(const torvane_hit* batch, size_t count, uint64_t reached, void* context)
{
    batch_check* check = (batch_check*)context;
    size_t i;
    if (reached < check->reached)
        check->ordered = 0;
    for (i = 0; i < count; ++i)
        if (batch[i].k >= reached || batch[i].k < check->reached)
            check->ordered = 0;
    check->hits += count;
    check->reached = reached;
    return 1;
}

/* The iterator's facts (above). */
static void check_iterator(void)
{
    torvane_options options;
    torvane_hit_iterator* it;
    torvane_hit hit, last;
    hit_list listed;
    poll_count polls;
    batch_check batches = {0, 1, 1};
    size_t pulled = 0;
    int same = 1, status, again, before, after;

    torvane_options_init(&options);
    listed = list_hits(1, UINT64_C(10000000000), 0);
    it = torvane_hit_iterator_open(1, UINT64_C(10000000000), &options);
    if (it == NULL) {
        fprintf(stderr, "consumer_c: torvane_hit_iterator_open: %s\n", torvane_error_message());
        exit(1);
    }
    while ((status = torvane_hit_iterator_next(it, &hit)) == 1) {
        if (pulled >= listed.size || memcmp(&hit, &listed.hits[pulled], sizeof hit) != 0)
            same = 0;
        ++pulled;
    }
    require(-status, "torvane_hit_iterator_next");
    printf("iterator %lu %s\n", (unsigned long)pulled, same && pulled == listed.size ? "same" : "differ");
    again = torvane_hit_iterator_next(it, &hit);
    printf("iterator_end %d %d\n", status, again);
    torvane_hit_iterator_close(it);
    free(listed.hits);

    before = threads_running();
    it = torvane_hit_iterator_open(1, UINT64_MAX, &options);
    if (it == NULL) {
        fprintf(stderr, "consumer_c: torvane_hit_iterator_open: %s\n", torvane_error_message());
        exit(1);
    }
    last.k = 0;
    for (pulled = 0; pulled < 1000; ++pulled) {
        status = torvane_hit_iterator_next(it, &hit);
        if (status != 1 || hit.k <= last.k)
            break;
        last = hit;
    }
    torvane_hit_iterator_close(it);
    after = threads_running();
    printf("iterator_closed %lu %d %d\n", (unsigned long)pulled, before, after);

    polls.calls = 0;
    polls.stop_at = 3;
    options.poll = poll_until;
    options.poll_context = &polls;
    options.road = TORVANE_ROAD_LATTICE;
    it = torvane_hit_iterator_open(1, UINT64_MAX, &options);
    if (it == NULL) {
        fprintf(stderr, "consumer_c: torvane_hit_iterator_open: %s\n", torvane_error_message());
        exit(1);
    }
    while ((status = torvane_hit_iterator_next(it, &hit)) == 1) {
    }
    again = torvane_hit_iterator_next(it, &hit);
    printf("iterator_stopped %d %d %d %s\n", polls.calls, status, again, torvane_error_message());
    torvane_hit_iterator_close(it);
    torvane_hit_iterator_close(NULL);

    torvane_options_init(&options);
    require(torvane_for_each_batch(1, UINT64_C(3000000000), &options, check_batch, &batches), "torvane_for_each_batch");
    printf("batches %lu %" PRIu64 " %s\n", (unsigned long)batches.hits, batches.reached,
           batches.ordered ? "ordered" : "disordered");
}

/* ------------------------------------------------------------------------
 * Past 2^64
 * ------------------------------------------------------------------------ */

static void print_error(const char* what, int status);

/* value in decimal, into a buffer of the caller's. */
static const char* u128_text(torvane_u128 value, char* text)
{
    require(torvane_u128_to_string(value, text, TORVANE_U128_DIGITS + 1), "torvane_u128_to_string");
    return text;
}

static torvane_u128 u128_of(const char* text)
{
    torvane_u128 value;
    require(torvane_u128_parse(text, &value), "torvane_u128_parse");
    return value;
}

/* a + b, b < 2^64, with its carry. */
static torvane_u128 u128_plus(torvane_u128 a, uint64_t b)
{
    torvane_u128 sum;
    sum.low = a.low + b;
    sum.high = a.high + (sum.low < a.low);
    return sum;
}

static int u128_less(torvane_u128 a, torvane_u128 b)
{
    return a.high < b.high || (a.high == b.high && a.low < b.low);
}

typedef struct wide_list {
    torvane_wide_hit* hits;
    size_t size;
    size_t capacity;
    torvane_u128 reached; /* the last batch's */
    int ordered;          /* each hit at or past the reached before, below its own */
    int failed;           /* out of memory */
} wide_list;

static int wide_append(const torvane_wide_hit* batch, size_t count, torvane_u128 reached, void* context)
{
    wide_list* list = (wide_list*)context;
    size_t i;
    if (u128_less(reached, list->reached))
        list->ordered = 0;
    for (i = 0; i < count; ++i)
        if (!u128_less(batch[i].k, reached) || u128_less(batch[i].k, list->reached))
            list->ordered = 0;
    list->reached = reached;
    if (list->size + count > list->capacity) {
        size_t capacity = list->capacity != 0 ? list->capacity : 64;
        torvane_wide_hit* grown;
        while (capacity < list->size + count)
            capacity *= 2;
        grown = (torvane_wide_hit*)realloc(list->hits, capacity * sizeof *grown);
        if (grown == NULL) {
            list->failed = 1;
            return 0;
        }
        list->hits = grown;
        list->capacity = capacity;
    }
    if (count != 0)
        memcpy(list->hits + list->size, batch, count * sizeof *batch);
    list->size += count;
    return 1;
}

static void print_wide_hit(const char* prefix, const torvane_wide_hit* hit)
{
    char k[TORVANE_U128_DIGITS + 1];
    printf("%s %s %" PRIu32 " %" PRIu32 "\n", prefix, u128_text(hit->k, k), hit->first9, hit->last9);
}

/* The facts past 2^64 (above). */
static void check_wide(void)
{
    static const char* const texts[] = {"0", "1", "18446744073709551615", "18446744073709551616",
                                        "00340282366920938463463374607431768211455",
                                        "1267650600228229401496703205376"};
    static const char* const refused[] = {"", "340282366920938463463374607431768211456", "12a", "-1", " 1", "1e9",
                                          "2^64"};
    static const char* const digits_ks[] = {"18446744073709551616", "1267650600228229401496703205376",
                                            "340282366920938463463374607431768211455"};
    char text[TORVANE_U128_DIGITS + 1], other[TORVANE_U128_DIGITS + 1];
    torvane_options options;
    torvane_u128 one = {1, 0}, from, below, count, parts[3], n;
    torvane_wide_hit hit;
    torvane_wide_hit_iterator* it;
    wide_list list = {NULL, 0, 0, {0, 0}, 1, 0};
    size_t i, pulled = 0;
    int same = 1, status;
    uint32_t first9 = 0, last9 = 0;

    for (i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
        const torvane_u128 value = u128_of(texts[i]);
        printf("u128 %s %" PRIu64 " %" PRIu64 " %s\n", texts[i], value.low, value.high, u128_text(value, text));
    }
    for (i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
        torvane_u128 value = {7, 7};
        status = torvane_u128_parse(refused[i], &value);
        printf("u128_refused '%s' %s %s\n", refused[i], status_name(status),
               value.low == 7 && value.high == 7 ? "untouched" : "written");
    }
    text[0] = 'x';
    status = torvane_u128_to_string(u128_of("340282366920938463463374607431768211455"), text, TORVANE_U128_DIGITS);
    printf("u128_short %s '%s'\n", status_name(status), text);

    torvane_options_init(&options);
    require(torvane_wide_count_hits(one, u128_of("1000000000000"), &options, &count), "torvane_wide_count_hits");
    printf("wide_count %s\n", u128_text(count, text));

    from = u128_of("1267650600228229401496703205376"); /* 2^100 */
    options.ends = TORVANE_ENDS_LAST;
    require(torvane_wide_count_hits(from, u128_plus(from, TEN_TO_THE_TWELVE), &options, &count),
            "torvane_wide_count_hits");
    printf("wide_count_last %s\n", u128_text(count, text));

    options.ends = TORVANE_ENDS_FIRST;
    require(torvane_wide_count_hits(one, from, &options, &count), "torvane_wide_count_hits");
    for (i = 0; i < 3; ++i)
        require(torvane_wide_count_part(one, from, i, 3, &options, &parts[i]), "torvane_wide_count_part");
    printf("wide_parts %s", u128_text(count, text));
    for (i = 0; i < 3; ++i)
        printf(" %s", u128_text(parts[i], text));
    printf("\n");

    options.ends = TORVANE_ENDS_LAST;
    below = u128_plus(from, 1000000);
    list.reached = from;
    status = torvane_wide_for_each_batch(from, below, &options, wide_append, &list);
    if (list.failed) {
        fprintf(stderr, "consumer_c: out of memory\n");
        exit(1);
    }
    require(status, "torvane_wide_for_each_batch");
    for (i = 0; i < list.size; ++i)
        print_wide_hit("wide_hit", &list.hits[i]);
    printf("wide_batches %lu %s %s\n", (unsigned long)list.size, u128_text(list.reached, text),
           list.ordered ? "ordered" : "disordered");

    it = torvane_wide_hit_iterator_open(from, below, &options);
    if (it == NULL) {
        fprintf(stderr, "consumer_c: torvane_wide_hit_iterator_open: %s\n", torvane_error_message());
        exit(1);
    }
    while ((status = torvane_wide_hit_iterator_next(it, &hit)) == 1) {
        if (pulled >= list.size || memcmp(&hit, &list.hits[pulled], sizeof hit) != 0)
            same = 0;
        ++pulled;
    }
    require(-status, "torvane_wide_hit_iterator_next");
    torvane_wide_hit_iterator_close(it);
    printf("wide_iterator %lu %s\n", (unsigned long)pulled, same && pulled == list.size ? "same" : "differ");

    n.low = list.size > 10 ? 10 : 1;
    n.high = 0;
    require(torvane_wide_nth_hit(n, from, below, &options, &hit), "torvane_wide_nth_hit");
    printf("wide_nth %" PRIu64, n.low);
    print_wide_hit("", &hit);

    for (i = 0; i < sizeof digits_ks / sizeof digits_ks[0]; ++i) {
        const torvane_u128 k = u128_of(digits_ks[i]);
        require(torvane_wide_first_nine(k, &first9), "torvane_wide_first_nine");
        require(torvane_wide_last_nine(k, &last9), "torvane_wide_last_nine");
        printf("wide_digits %s %" PRIu32 " %" PRIu32 "\n", u128_text(k, other), first9, last9);
    }

    n.low = 0;
    print_error("wide_nth_zero", torvane_wide_nth_hit(n, from, below, &options, &hit));
    print_error("wide_first_nine_zero", torvane_wide_first_nine(n, &first9));
    options.threads = TORVANE_MAX_THREADS + 1;
    print_error("wide_threads", torvane_wide_count_hits(from, below, &options, &count));
    torvane_options_init(&options);
    print_error("wide_null", torvane_wide_count_hits(from, below, &options, NULL));
    print_error("wide_iterator_null",
                torvane_wide_hit_iterator_open(from, below, NULL) == NULL ? TORVANE_ERROR_ARGUMENT : TORVANE_OK);
    print_error("wide_part", torvane_wide_count_part(one, from, 3, 3, &options, &count));
    free(list.hits);
}

static void print_hit(const char* prefix, const torvane_hit* hit)
{
    printf("%s %" PRIu64 " %" PRIu32 " %" PRIu32 "\n", prefix, hit->k, hit->first9, hit->last9);
}

static void print_error(const char* what, int status)
{
    printf("error %s %s %s\n", what, status_name(status), torvane_error_message());
}

typedef struct thread_answers {
    unsigned index;
    size_t message_before;
    uint64_t count;
    hit_list hits;
    torvane_hit* digits;
    int error_status;
    char error_message[512];
} thread_answers;

static void* thread_main(void* argument)
{
    thread_answers* mine = (thread_answers*)argument;
    size_t i;
    uint64_t ignored = 0;
    mine->message_before = strlen(torvane_error_message());
    require(torvane_count_hits(1, TEN_TO_THE_TWELVE, 2, &mine->count), "torvane_count_hits");
    mine->hits = list_hits(1, SEARCH_LIMIT, 1);
    mine->digits = (torvane_hit*)malloc((mine->hits.size != 0 ? mine->hits.size : 1) * sizeof *mine->digits);
    if (mine->digits == NULL) {
        fprintf(stderr, "consumer_c: out of memory\n");
        exit(1);
    }
    for (i = 0; i < mine->hits.size; ++i) {
        mine->digits[i].k = mine->hits.hits[i].k;
        require(torvane_first_nine(mine->digits[i].k, &mine->digits[i].first9), "torvane_first_nine");
        require(torvane_last_nine(mine->digits[i].k, &mine->digits[i].last9), "torvane_last_nine");
    }
    /* Each thread's own message: the number of threads it asked for. */
    mine->error_status = torvane_count_hits(1, 1000, 2000 + mine->index, &ignored);
    strncpy(mine->error_message, torvane_error_message(), sizeof mine->error_message - 1);
    mine->error_message[sizeof mine->error_message - 1] = '\0';
    return NULL;
}

int main(void)
{
    static const uint64_t first_nine_ks[] = {1, 2, 3, 39, 40, 41, 100, 4000, 12345, 329468};
    static const uint64_t last_nine_ks[] = {0,
                                            1,
                                            2,
                                            3,
                                            40,
                                            1000000,
                                            TORVANE_LAST_NINE_PERIOD - 1,
                                            TORVANE_LAST_NINE_PERIOD,
                                            TORVANE_LAST_NINE_PERIOD + 1,
                                            TEN_TO_THE_TWELVE,
                                            UINT64_MAX};
    static const int roads[] = {TORVANE_ROAD_WALK, TORVANE_ROAD_LATTICE};
    static const char* const road_names[] = {"walk", "lattice"};
    thread_answers answers[THREADS];
    pthread_t threads[THREADS];
    torvane_options options;
    hit_list list;
    uint64_t count = 0;
    uint32_t digits = 0;
    size_t i, j;
    int status;

    printf("message_before %lu\n", (unsigned long)strlen(torvane_error_message()));
    printf("version %s\n", torvane_version());
    printf("header_version %s %d %d %d\n", TORVANE_VERSION_STRING, TORVANE_VERSION_MAJOR, TORVANE_VERSION_MINOR,
           TORVANE_VERSION_PATCH);

    require(torvane_count_hits(1, TEN_TO_THE_TWELVE, 0, &count), "torvane_count_hits");
    printf("count %" PRIu64 "\n", count);
    for (i = 0; i < sizeof roads / sizeof roads[0]; ++i) {
        torvane_options_init(&options);
        options.threads = 2;
        options.road = roads[i];
        require(torvane_count_hits_with(1, UINT64_C(3000000000), &options, &count), "torvane_count_hits_with");
        printf("count_road %s %" PRIu64 "\n", road_names[i], count);
    }
    require(torvane_count_candidates(1, 1 + TORVANE_LAST_NINE_PERIOD, &count), "torvane_count_candidates");
    printf("candidates %" PRIu64 "\n", count);

    for (i = 0; i < sizeof first_nine_ks / sizeof first_nine_ks[0]; ++i) {
        require(torvane_first_nine(first_nine_ks[i], &digits), "torvane_first_nine");
        printf("first_nine %" PRIu64 " %" PRIu32 "\n", first_nine_ks[i], digits);
    }
    for (i = 0; i < sizeof last_nine_ks / sizeof last_nine_ks[0]; ++i) {
        require(torvane_last_nine(last_nine_ks[i], &digits), "torvane_last_nine");
        printf("last_nine %" PRIu64 " %" PRIu32 "\n", last_nine_ks[i], digits);
    }

    print_error("first_nine_zero", torvane_first_nine(0, &digits));
    print_error("threads_count", torvane_count_hits(1, 1000, 4294967295u, &count));
    list.hits = NULL;
    list.size = list.capacity = 0;
    list.failed = 0;
    print_error("threads_list", torvane_for_each_hit(1, 1000, 4294967295u, append, &list));
    print_error("threads_above_max", torvane_count_hits(1, 1000, TORVANE_MAX_THREADS + 1, &count));
    torvane_options_init(&options);
    options.road = 7;
    print_error("road", torvane_count_hits_with(1, 1000, &options, &count));
    print_error("null", torvane_count_hits(1, 1000, 0, NULL));
    torvane_options_init(&options);
    options.struct_size = 0;
    print_error("struct_size", torvane_count_hits_with(1, 1000, &options, &count));
    torvane_options_init(&options);
    print_error("iterator_null", torvane_hit_iterator_open(1, 1000, NULL) == NULL ? TORVANE_ERROR_ARGUMENT : TORVANE_OK);
    if (list.size != 0) {
        fprintf(stderr, "consumer_c: take was called by a call with too many threads\n");
        return 1;
    }

    status = torvane_for_each_hit(1, TEN_TO_THE_TWELVE, 0, append_then_stop, &list);
    printf("stopped %s %lu\n", status_name(status), (unsigned long)list.size);
    for (i = 0; i < list.size; ++i)
        print_hit("stopped_hit", &list.hits[i]);
    free(list.hits);

    list = list_hits(1, SEARCH_LIMIT, 0);
    for (i = 0; i < list.size; ++i)
        print_hit("hit", &list.hits[i]);
    free(list.hits);

    check_iterator();
    check_wide();

    for (i = 0; i < THREADS; ++i) {
        memset(&answers[i], 0, sizeof answers[i]);
        answers[i].index = (unsigned)i;
        if (pthread_create(&threads[i], NULL, thread_main, &answers[i]) != 0) {
            fprintf(stderr, "consumer_c: no thread\n");
            return 1;
        }
    }
    for (i = 0; i < THREADS; ++i)
        pthread_join(threads[i], NULL);
    for (i = 0; i < THREADS; ++i) {
        char prefix[64];
        printf("thread %lu message_before %lu\n", (unsigned long)i, (unsigned long)answers[i].message_before);
        printf("thread %lu count %" PRIu64 "\n", (unsigned long)i, answers[i].count);
        sprintf(prefix, "thread %lu hit", (unsigned long)i);
        for (j = 0; j < answers[i].hits.size; ++j)
            print_hit(prefix, &answers[i].hits.hits[j]);
        sprintf(prefix, "thread %lu digits", (unsigned long)i);
        for (j = 0; j < answers[i].hits.size; ++j)
            print_hit(prefix, &answers[i].digits[j]);
        printf("thread %lu error %s %s\n", (unsigned long)i, status_name(answers[i].error_status),
               answers[i].error_message);
        free(answers[i].hits.hits);
        free(answers[i].digits);
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
