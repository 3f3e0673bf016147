#include "guest.h"

void display_setup(uint32_t mode) {
    GP1 = 0x00000000;
    GP1 = mode;
    GP1 = 0x06C60260; /* horizontal display range 608..3168 */
    GP1 = 0x07040010; /* vertical display range: lines 16..256 */
    GP1 = 0x05000000; /* display from (0, 0) */
    GP1 = 0x03000000; /* display on */
}
