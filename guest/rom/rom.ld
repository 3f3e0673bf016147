/* The open boot ROM's code, at the reset address. It runs from ROM and keeps
 * its variables at fixed kernel RAM words, so it has no data or BSS. */
OUTPUT_ARCH(mips)
ENTRY(_reset)

SECTIONS
{
  . = 0xBFC00000;
  .text : {
    KEEP(*(.text.reset))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.* .rodata1) }
  .data : { *(.data .data.* .sdata .sdata.*) }
  .bss : { *(.sbss .sbss.* .bss .bss.* COMMON) }
  ASSERT(SIZEOF(.data) == 0, "boot ROM code must not have writable data")
  ASSERT(SIZEOF(.bss) == 0, "boot ROM code must not have BSS")
  ASSERT(. <= 0xBFC10000, "boot ROM code overruns the payload at offset 0x10000")

  /DISCARD/ : {
    *(.MIPS.abiflags) *(.MIPS.options) *(.reginfo) *(.pdr) *(.comment)
    *(.note .note.*) *(.gnu.attributes) *(.eh_frame .eh_frame_hdr) *(.mdebug.*)
  }
}
