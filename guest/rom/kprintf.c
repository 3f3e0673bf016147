/* TTY output: printf with the usual flags (- + space # 0), width and
 * precision (also from '*'), the sizes h and l, and the conversions
 * d i u o x X c s p % (D O U as long). Each character goes through the
 * A0h putchar call, one call per character. Also the line the kernel prints
 * for a call that it does not have. */
#include <stdarg.h>

#include "kvars.h"

extern void rom_putchar(int c);

void kputc(int c) { rom_putchar(c & 0xFF); }

void kputs(const char *s) {
    while (*s) kputc((unsigned char)*s++);
}

typedef struct {
    int count;
} out_state;

static void emit(out_state *o, int c) {
    kputc(c);
    ++o->count;
}

static void pad(out_state *o, int c, int n) {
    while (n-- > 0) emit(o, c);
}

int k_printf(const char *fmt, ...) {
    out_state o = {0};
    if (!fmt) return 0;
    va_list ap;
    va_start(ap, fmt);
    while (*fmt) {
        char c = *fmt++;
        if (c != '%') {
            emit(&o, c);
            continue;
        }
        int left = 0, plus = 0, space = 0, alt = 0, zero = 0;
        for (;; ++fmt) {
            if (*fmt == '-') left = 1;
            else if (*fmt == '+') plus = 1;
            else if (*fmt == ' ') space = 1;
            else if (*fmt == '#') alt = 1;
            else if (*fmt == '0') zero = 1;
            else break;
        }
        int width = 0, prec = -1;
        if (*fmt == '*') {
            width = va_arg(ap, int);
            if (width < 0) left = 1, width = -width;
            ++fmt;
        } else {
            /* The console's printf takes a '-' after the width as well
             * ("%2-d" left-justifies in two columns). */
            for (;; ++fmt) {
                if (*fmt >= '0' && *fmt <= '9') width = width * 10 + (*fmt - '0');
                else if (*fmt == '-') left = 1;
                else break;
            }
        }
        if (*fmt == '.') {
            ++fmt;
            prec = 0;
            if (*fmt == '*') {
                prec = va_arg(ap, int);
                ++fmt;
            } else {
                while (*fmt >= '0' && *fmt <= '9') prec = prec * 10 + (*fmt++ - '0');
            }
        }
        int half = 0;
        while (*fmt == 'h' || *fmt == 'l') half = *fmt++ == 'h';
        char conv = *fmt;
        if (!conv) break;
        ++fmt;
        char buf[40];
        const char *body = buf;
        int len = 0;
        const char *prefix = "";
        switch (conv) {
        case 'c':
            buf[0] = (char)va_arg(ap, int);
            len = 1;
            zero = 0;
            break;
        case 's':
            body = va_arg(ap, const char *);
            if (!body) body = "(null)";
            while (body[len] && (prec < 0 || len < prec)) ++len;
            zero = 0;
            break;
        case '%':
            buf[0] = '%';
            len = 1;
            zero = 0;
            break;
        case 'd': case 'i': case 'D':
        case 'u': case 'U': case 'o': case 'O':
        case 'x': case 'X': case 'p': {
            uint32_t v = va_arg(ap, uint32_t);
            int neg = 0;
            uint32_t base = 10;
            const char *digits = "0123456789abcdef";
            if (conv == 'd' || conv == 'i' || conv == 'D') {
                if (half) v = (uint32_t)(int32_t)(int16_t)v;
                if ((int32_t)v < 0) neg = 1, v = -v;
            } else if (half) {
                v &= 0xFFFF;
            }
            if (conv == 'o' || conv == 'O') base = 8;
            if (conv == 'x' || conv == 'X' || conv == 'p') base = 16;
            if (conv == 'X') digits = "0123456789ABCDEF";
            if (conv == 'p') {
                alt = 1;
                if (prec < 0) prec = 8;
            }
            const uint32_t value = v;
            char *end = buf + sizeof buf;
            char *p = end;
            while (v) {
                *--p = digits[v % base];
                v /= base;
            }
            while (end - p < prec) *--p = '0';
            if (prec < 0 && p == end) *--p = '0';
            if (base == 8 && alt && (p == end || *p != '0')) *--p = '0';
            body = p;
            len = end - p;
            if (neg) prefix = "-";
            else if ((conv == 'd' || conv == 'i' || conv == 'D') && plus) prefix = "+";
            else if ((conv == 'd' || conv == 'i' || conv == 'D') && space) prefix = " ";
            else if (base == 16 && alt && (conv == 'p' || value != 0)) /* "%#x" of 0 is "0", as in C */
                prefix = conv == 'X' ? "0X" : "0x";
            if (prec >= 0) zero = 0;
            break;
        }
        default: /* unknown conversion: shown as written */
            buf[0] = '%';
            buf[1] = conv;
            len = 2;
            zero = 0;
            break;
        }
        int plen = 0;
        while (prefix[plen]) ++plen;
        int fill = width - len - plen;
        if (!left && !zero) pad(&o, ' ', fill);
        for (int i = 0; i < plen; ++i) emit(&o, prefix[i]);
        if (!left && zero) pad(&o, '0', fill);
        for (int i = 0; i < len; ++i) emit(&o, body[i]);
        if (left) pad(&o, ' ', fill);
    }
    va_end(ap);
    return o.count;
}

static void put_hex2(uint32_t v) {
    kputc("0123456789ABCDEF"[(v >> 4) & 15]);
    kputc("0123456789ABCDEF"[v & 15]);
}

/* 1 the first time a call is seen, 0 after: a bit per table entry, and a
 * short list for numbers past a table's end (once it is full, each such
 * number is reported again rather than none). */
static int first_time(uint32_t table, uint32_t number) {
    uint32_t base = table == 0xA0 ? 0 : table == 0xB0 ? KERNEL_A0_COUNT : KERNEL_A0_COUNT + KERNEL_B0_COUNT;
    uint32_t count = table == 0xA0 ? KERNEL_A0_COUNT : table == 0xB0 ? KERNEL_B0_COUNT : KERNEL_C0_COUNT;
    if (number < count) {
        volatile uint8_t *bits = (volatile uint8_t *)KUNBUILT_BITS;
        uint32_t bit = base + number;
        if (bits[bit >> 3] & (1u << (bit & 7))) return 0;
        bits[bit >> 3] |= (uint8_t)(1u << (bit & 7));
        return 1;
    }
    volatile uint32_t *far = (volatile uint32_t *)KUNBUILT_FAR;
    uint32_t key = table << 24 | (number & 0xFFFFFF), i = 0;
    for (; i < 8 && far[i]; ++i)
        if (far[i] == key) return 0;
    if (i < 8) far[i] = key;
    return 1;
}

/* A call the kernel does not have: one line naming it, the first time it is
 * made; the caller gets 0. */
int kernel_unbuilt_call(uint32_t table, uint32_t number) {
    if (!first_time(table, number)) return 0;
    kputs("kernel: unbuilt call ");
    put_hex2(table);
    kputs("h:");
    if (number > 0xFF) put_hex2(number >> 8);
    put_hex2(number);
    kputs("h\n");
    return 0;
}
