/* The guest library on itself: number printing (checked by the host from the
 * TTY lines), memory and string routines, and the 64-bit division helpers. */
#include "guest.h"

/* Runs the library's routines on inputs whose results are known and checks them, except for the
   printed numbers, which go to the TTY without a check here. The operands are volatile so that the
   compiler cannot work out the divisions itself and has to leave them to run time. */
static volatile uint64_t big_n = 0x123456789ABCDEFull, big_d = 0x12345ull;
static volatile int64_t neg_n = -1000000000000ll, small_d = 7;
static volatile uint64_t zero64;

static void print_numbers(void) {
    /* The last value is the lowest int32_t, written as a subtraction because 2147483648 does not
       fit an int. As unsigned, -7 prints as 4294967289. */
    static const int32_t values[] = {0, 7, -7, 2147483647, (-2147483647 - 1)};
    for (unsigned i = 0; i < sizeof values / sizeof values[0]; ++i) {
        tty_puts("dec ");
        tty_putdec(values[i]);
        tty_puts(" udec ");
        tty_putudec((uint32_t)values[i]);
        tty_puts(" hex ");
        tty_puthex((uint32_t)values[i]);
        tty_putc('\n');
    }
}

int main(void) {
    tty_puts("library test\n");
    print_numbers();

    uint8_t a[40], b[40];
    /* Every byte differs (1, 4, 7 up to 118), so a copy that is off by one shows. */
    for (int i = 0; i < 40; ++i) a[i] = (uint8_t)(i * 3 + 1);
    memset(b, 0xAB, sizeof b);
    check("memset", b[0] == 0xAB && b[39] == 0xAB);
    /* Fills b[1] to b[30]; b[0] and b[31] must keep 0xAB. */
    memcpy(b + 1, a + 3, 30);  /* unaligned source and destination */
    check("memcpy unaligned", b[0] == 0xAB && b[1] == a[3] && b[30] == a[32] && b[31] == 0xAB);
    memcpy(b, a, 40);
    check("memcmp equal", memcmp(a, b, 40) == 0);
    b[17] = 0;
    check("memcmp order", memcmp(a, b, 40) > 0 && memcmp(b, a, 40) < 0);
    memcpy(b, a, 40);
    /* A plain ascending byte copy would overwrite its source and leave a[3] = 10 in b[23] instead
       of a[19] = 58. */
    memmove(b + 4, b, 20);  /* overlapping, forwards */
    check("memmove forwards", b[4] == a[0] && b[23] == a[19]);
    memcpy(b, a, 40);
    /* Here a descending copy would fail, leaving a[20] = 61 in b[0] instead of a[5] = 16. */
    memmove(b, b + 5, 20);  /* overlapping, backwards */
    check("memmove backwards", b[0] == a[5] && b[19] == a[24]);
    check_eq("strlen", (uint32_t)strlen("fennrel"), 7);
    check("strcmp", strcmp("abc", "abc") == 0 && strcmp("abc", "abd") < 0 && strcmp("b", "a") > 0);

    /* The quotient is 0x100005B0020, wider than a check's 32 bits, so its halves are compared
       separately. */
    check_eq("udiv64 low", (uint32_t)(big_n / big_d), 0x005B0020u);
    check_eq("udiv64 high", (uint32_t)((big_n / big_d) >> 32), 0x100u);
    check_eq("umod64", (uint32_t)(big_n % big_d), 0x654Fu);
    check_eq("sdiv64 negative", (uint32_t)(neg_n / small_d), (uint32_t)(-142857142857ll));
    check_eq("sdiv64 negative high", (uint32_t)((uint64_t)(neg_n / small_d) >> 32), (uint32_t)((uint64_t)(-142857142857ll) >> 32));
    /* Division truncates towards zero: 7 * -142857142857 = -999999999999, which leaves -1, with
       the dividend's sign. */
    check_eq("smod64 negative", (uint32_t)(neg_n % small_d), (uint32_t)-1);
    check_eq("udiv64 by zero", (uint32_t)(big_n / zero64), 0xFFFFFFFFu);
    return check_done();
}
