/* The boot's CD driver once more, for the kernel's `cdrom:` file device
 * (kfile.c): this file compiles cdboot.c's code a second time, so that the
 * boot path itself stays exactly as it is built there. Its copy of cd_boot
 * is renamed and left out by the linker. */
#define cd_boot kcd_boot_copy_unused
#include "cdboot.c"
#undef cd_boot

int kcd_read(uint32_t lba, uint32_t count, uint32_t dst) { return cd_read(lba, count, dst); }
int kcd_find_path(const char *path, uint32_t *lba, uint32_t *size) { return find_path(path, lba, size); }

/* Brings the drive up as the boot does: 1 with a disc ready to read. */
int kcd_start(void) {
    if (!cd_present()) return 0;
    DMA_DPCR |= 0x8000;
    if (!cd_command2(0x0A, 0, 0)) return 0;
    uint8_t mode = 0x80;
    cd_reply r;
    return cd_command(0x0E, &mode, 1, &r) && r.code == 3;
}
