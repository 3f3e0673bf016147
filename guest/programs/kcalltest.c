/* The open boot ROM's C library through the A0h/B0h/C0h vectors, called as
 * a game's library calls it: strings, memory, ctype, numbers, rand, sorting
 * and searching, the heap, setjmp/longjmp, printf and the line for a call
 * the kernel does not have. */
#include "bios.h"
#include "guest.h"

/* Runs the kernel's library calls group by group and compares each result with a known value,
   using the guest's own strcmp, memcmp and loops so that a kernel routine is not judged by itself.
   Most groups stand alone, but the order inside them matters: later checks read what earlier calls
   left in the buffers. main() ends with the jump tables, first calling empty entries, then storing
   a guest function in them and calling the same numbers again. This array is the whole heap given
   to InitHeap, so its address and size also serve as bounds for the malloc checks. */
static char heap_area[4096] __attribute__((aligned(8)));

/* Orders by comparison and not by subtraction, which could overflow for ints of opposite sign. 12
   against -8 gives 1, equal values give 0. qsort and bsearch must be given the same order. */
static int cmp_int(const void *a, const void *b) {
    int x = *(const int *)a, y = *(const int *)b;
    return x < y ? -1 : x > y;
}

static void strings(void) {
    char buf[32];
    check_eq("strlen", bios_strlen("fennrel"), 7);
    check_eq("strlen of null", bios_strlen(0), 0);
    check("strcpy", bios_strcpy(buf, "abc") == buf && strcmp(buf, "abc") == 0);
    check("strcat", bios_strcat(buf, "def") == buf && strcmp(buf, "abcdef") == 0);
    /* Takes only two characters of the source and ends the string itself: "abcdef" becomes
       "abcdefgh". */
    bios_strncat(buf, "ghijk", 2);
    check("strncat", strcmp(buf, "abcdefgh") == 0);
    check("strcmp", bios_strcmp("abc", "abd") < 0 && bios_strcmp("b", "a") > 0 && bios_strcmp("x", "x") == 0);
    check("strncmp", bios_strncmp("abcx", "abcy", 3) == 0 && bios_strncmp("abcx", "abcy", 4) < 0);
    /* The fill makes the limit visible: strncpy with a count of 4 writes 'a', 'b', 0, 0, and
       buf[4] must still be 'Z'. */
    memset(buf, 'Z', sizeof buf);
    bios_strncpy(buf, "ab", 4);
    check("strncpy pads with zeros", buf[0] == 'a' && buf[1] == 'b' && buf[2] == 0 && buf[3] == 0 && buf[4] == 'Z');
    const char *s = "a/b/c";
    check_eq("strchr", (uint32_t)bios_strchr(s, '/'), (uint32_t)(s + 1));
    check_eq("strrchr", (uint32_t)bios_strrchr(s, '/'), (uint32_t)(s + 3));
    check_eq("index", (uint32_t)bios_index(s, 'c'), (uint32_t)(s + 4));
    check_eq("rindex not found", (uint32_t)bios_rindex(s, 'q'), 0);
    check_eq("strpbrk misses", (uint32_t)bios_strpbrk("hello", ",;"), 0);
    const char *hw = "hello, world";
    check_eq("strpbrk finds", (uint32_t)bios_strpbrk(hw, ",;"), (uint32_t)(hw + 5));
    check_eq("strspn", bios_strspn("aabbc", "ab"), 4);
    check_eq("strcspn", bios_strcspn("abc;d", ";"), 3);
    check_eq("strstr", (uint32_t)bios_strstr(hw, "wor"), (uint32_t)(hw + 7));
    /* An array and not a string literal, because strtok writes terminators into it. The blanks at
       both ends and the doubled comma must yield no empty tokens, so the fourth call returns null. */
    char tok[] = " one, two,,three ";
    const char *t1 = bios_strtok(tok, " ,");
    const char *t2 = bios_strtok(0, " ,");
    const char *t3 = bios_strtok(0, " ,");
    const char *t4 = bios_strtok(0, " ,");
    check("strtok", t1 && t2 && t3 && !t4 && strcmp(t1, "one") == 0 && strcmp(t2, "two") == 0 &&
                        strcmp(t3, "three") == 0);
}

static void memory(void) {
    uint8_t a[16], b[16];
    for (int i = 0; i < 16; ++i) a[i] = i;
    check("memcpy", bios_memcpy(b, a, 16) == b && memcmp(a, b, 16) == 0);
    /* Source a[0..7] and destination a[2..9] overlap. A plain forward byte copy would repeat 0, 1
       and leave 1 in a[9]; the right result is 7 there, with a[10] untouched. */
    bios_memmove(a + 2, a, 8);
    check("memmove overlapping", a[2] == 0 && a[9] == 7 && a[10] == 10);
    /* Sets b[1] to b[5]; b[0] and b[6] keep their memcpy values and show that neither end is
       overrun. */
    bios_memset(b + 1, 0xAB, 5);
    check("memset", b[0] == 0 && b[1] == 0xAB && b[5] == 0xAB && b[6] == 6);
    check("memcmp", bios_memcmp("abc", "abd", 3) < 0 && bios_memcmp("abc", "abd", 2) == 0);
    /* After the memmove the value 10 is found first at index 10. */
    check_eq("memchr", (uint32_t)bios_memchr(a, 10, 16), (uint32_t)(a + 10));
    bios_bzero(b, 4);
    check("bzero", b[0] == 0 && b[3] == 0 && b[4] == 0xAB);
    /* bcopy takes the source first, the reverse of memcpy. */
    bios_bcopy(a, b, 3);
    check("bcopy", b[0] == a[0] && b[2] == a[2]);
    check_eq("bcmp equal", bios_bcmp(a, b, 3), 0);
}

static void numbers(void) {
    check_eq("toupper", bios_toupper('q'), 'Q');
    check_eq("tolower", bios_tolower('Q'), 'q');
    check_eq("toupper of a digit", bios_toupper('7'), '7');
    check_eq("todigit", bios_todigit('b'), 11);
    check_eq("todigit of a sign", bios_todigit('-'), 9999999);
    check_eq("atoi", bios_atoi("  -1234xyz"), (uint32_t)-1234);
    check_eq("atol", bios_atol("+77"), 77);
    char *end;
    /* Base 0 lets the prefix choose the base: 0x for hex here, a leading 0 for octal below. end is
       left on the first character not used, the ';'. */
    check_eq("strtol hex", bios_strtol("0x1F;", &end, 0), 0x1F);
    check_eq("strtol end", (uint32_t)(*end), ';');
    check_eq("strtol octal", bios_strtol("0755", 0, 0), 0755);
    check_eq("strtol base 36", bios_strtol("zz", 0, 36), 35 * 36 + 35);
    const char *none = "xyz";
    bios_strtol(none, &end, 10);
    check_eq("strtol without digits ends at the start", (uint32_t)end, (uint32_t)none);
    check_eq("strtoul", bios_strtoul("4294967295", 0, 10), 0xFFFFFFFFu);
    check_eq("abs", bios_abs(-5), 5);
    check_eq("labs", bios_labs(-70000), 70000);
    bios_srand(1);
    uint32_t r1 = bios_rand(), r2 = bios_rand();
    /* The expected values come from the same recurrence worked out here. From seed 1 the first
       step gives 41C67EA6h, whose bits 16 to 30 are 41C6h, or 16838. */
    uint32_t seed = 1;
    seed = seed * 0x41C64E6Du + 0x3039u;
    uint32_t w1 = (seed >> 16) & 0x7FFF;
    seed = seed * 0x41C64E6Du + 0x3039u;
    uint32_t w2 = (seed >> 16) & 0x7FFF;
    check_eq("rand first", r1, w1);
    check_eq("rand second", r2, w2);
}

static void sorting(void) {
    int v[9] = {5, -3, 9, 0, 12, 7, -8, 1, 7};
    bios_qsort(v, 9, sizeof v[0], cmp_int);
    int sorted = 1;
    for (int i = 1; i < 9; ++i) sorted &= v[i - 1] <= v[i];
    check("qsort", sorted && v[0] == -8 && v[8] == 12);
    int key = 9;
    /* Needs the array sorted by the qsort above: -8, -3, 0, 1, 5, 7, 7, 9, 12. The key 9 occurs
       once, at index 7, so just one address is right; a key of 7 could match two. */
    check_eq("bsearch finds", (uint32_t)bios_bsearch(&key, v, 9, sizeof v[0], cmp_int), (uint32_t)&v[7]);
    key = 4;
    check_eq("bsearch misses", (uint32_t)bios_bsearch(&key, v, 9, sizeof v[0], cmp_int), 0);
}

static void heap(void) {
    /* Has to come before InitHeap, as it checks that malloc returns null while there is no heap. */
    check_eq("malloc before InitHeap", (uint32_t)bios_malloc(8), 0);
    bios_init_heap(heap_area, sizeof heap_area);
    uint8_t *a = bios_malloc(100);
    uint8_t *b = bios_malloc(200);
    check("malloc gives two blocks in the heap", a && b && a != b && (uint8_t *)a >= (uint8_t *)heap_area &&
                                                      b + 200 <= (uint8_t *)heap_area + sizeof heap_area);
    check("malloc blocks do not overlap", a + 100 <= b || b + 200 <= a);
    memset(a, 0x11, 100);
    /* This pattern is what the realloc check below looks for. */
    memset(b, 0x22, 200);
    check_eq("too large", (uint32_t)bios_malloc(8192), 0);
    bios_free(a);
    uint8_t *c = bios_malloc(64);
    /* The 64 bytes fit in the 100-byte hole left by a, so the same address is expected. */
    check_eq("a freed block is used again", (uint32_t)c, (uint32_t)a);
    uint32_t *z = bios_calloc(10, 4);
    /* Starts at 0 when calloc returned null, and the loop then does not run, so a failure is
       reported without reading through a null pointer. The realloc check works the same way. */
    int zero = z != 0;
    for (int i = 0; z && i < 10; ++i) zero &= z[i] == 0;
    check("calloc clears", zero);
    uint8_t *b2 = bios_realloc(b, 400);
    int kept = b2 != 0;
    /* Only the first 200 of the 400 bytes are compared; the rest never held data. */
    for (int i = 0; b2 && i < 200; ++i) kept &= b2[i] == 0x22;
    check("realloc keeps the contents", kept);
    bios_free(c);
    bios_free(z);
    bios_free(b2);
    bios_free(b2); /* a second free is ignored */
    /* 4032 of the 4096 bytes can only be had as one block if the freed pieces were joined again;
       the 64 left over allow for the heap's own bookkeeping. */
    uint8_t *all = bios_malloc(sizeof heap_area - 64);
    check("after freeing everything the heap is whole again", all != 0);
    bios_free(all);
}

static uint32_t jb[12];

/* Jumps from a deeper call while the frame of jumps() is still live, which longjmp requires. It
   does not return. */
static void jumper(int v) { bios_longjmp(jb, v); }

static void jumps(void) {
    /* volatile because it changes between setjmp and longjmp; C leaves an ordinary local undefined
       after the jump. First pass: r is 0 and passes becomes 1. Second pass: r is 42, passes
       becomes 2 and no further jump is made. */
    volatile int passes = 0;
    int r = bios_setjmp(jb);
    ++passes;
    if (r == 0) jumper(42);
    check_eq("longjmp returns its value at setjmp", r, 42);
    check_eq("setjmp returned twice", passes, 2);
}

/* Stands in for a kernel routine in the table checks: it receives the last two arguments of
   bios_call, so 40 and 2 give 42. */
static uint32_t patched_sum(uint32_t a, uint32_t b) { return a + b; }

int main(void) {
    tty_puts("kcall test\n");
    strings();
    memory();
    numbers();
    sorting();
    heap();
    jumps();
    /* The count includes the newline: the ten bracketed fields with the text and blanks between
       them make 81 characters, plus 1. */
    int n = bios_printf("printf [%d] [%5d] [%-5d] [%05d] [%+d] [%x] [%X] [%#x] [%o] [%u]\n", -42, 42, 42, 42, 42,
                        0xBEEF, 0xBEEF, 255, 8, 0xFFFFFFFFu);
    check_eq("printf count", n, 82);
    /* Judged by its text on the TTY, as the count is not checked. %hd keeps the low 16 bits of
       1FFFFh and prints -1, and %*d takes its width 4 from the arguments. */
    bios_printf("printf [%s] [%8s] [%-4s] [%.2s] [%c] [%%] [%p] [%hd] [%*d]\n", "ok", "right", "l", "cut", 'Z',
                (void *)0x80010000, 0x1FFFF, 4, 7);
    bios_call(0xB0, 0x5F, 0, 0);
    check_eq("an unbuilt call returns 0", bios_call(0xC0, 0x1F, 1, 2), 0);
    check_eq("a number past the table returns 0", bios_call(0xA0, 0x1234, 1, 2), 0);
    /* The same calls again: each is reported the first time only. */
    for (int i = 0; i < 3; ++i) {
        bios_call(0xB0, 0x5F, 0, 0);
        bios_call(0xC0, 0x1F, 1, 2);
        bios_call(0xA0, 0x1234, 1, 2);
    }
    /* GetB0Table/GetC0Table: the tables the calls go through, in RAM; an
     * entry a program puts there is called. */
    uint32_t *b0 = (uint32_t *)bios_call(0xB0, 0x57, 0, 0);
    uint32_t *c0 = (uint32_t *)bios_call(0xB0, 0x56, 0, 0);
    /* An address with top byte 80h lies in the cached RAM segment. Entry 5Bh is filled and 5Fh is
       empty, which is why 5Fh serves above as the unbuilt call. */
    check("GetB0Table gives a table in RAM", (uint32_t)b0 >> 24 == 0x80 && b0[0x5B] != 0 && b0[0x5F] == 0);
    check("GetC0Table gives a table in RAM", (uint32_t)c0 >> 24 == 0x80 && c0[0x02] != 0);
    check("the same table each time", bios_call(0xB0, 0x57, 0, 0) == (uint32_t)b0);
    /* Entries are plain code addresses. Storing them has to follow the checks that expect 0 from
       these same two numbers. */
    b0[0x5F] = (uint32_t)patched_sum;
    c0[0x1F] = (uint32_t)patched_sum;
    check_eq("a B0h entry put in the table is called", bios_call(0xB0, 0x5F, 40, 2), 42);
    check_eq("a C0h entry put in the table is called", bios_call(0xC0, 0x1F, 5, 6), 11);
    /* Empties both entries again, as they were found, so that the kernel's tables keep no pointer
       into this program. */
    b0[0x5F] = 0;
    c0[0x1F] = 0;
    return check_done();
}
