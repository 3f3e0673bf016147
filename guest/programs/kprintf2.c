/* The kernel's printf (A0h 3Fh) where the console's BIOS differs from a
 * strict reading of C: a '-' after the width left-justifies as one before
 * it does ("%2-d" of 5 is "5 "), and "%#x" of 0 prints "0" without the
 * prefix, as C does. Each line is printed by the kernel and its count
 * checked; the host test compares the lines.
 *
 * Expected output: "kernel printf test", the lines
 *   "[5 ] [42  ] [ 7]"
 *   "[         0] [      0x1f] [0]"
 * each followed by its PASS line, then "DONE passed=2 failed=0". */
#include "bios.h"
#include "guest.h"

int main(void) {
    tty_puts("kernel printf test\n");
    check_eq("width then '-' left-justifies", bios_printf("[%2-d] [%4-d] [%2d]\n", 5, 42, 7), 17);
    check_eq("'#' of zero has no prefix", bios_printf("[%#10x] [%#10x] [%#x]\n", 0, 0x1F, 0), 30);
    return check_done();
}
