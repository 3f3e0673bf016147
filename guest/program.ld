/* Guest programs: one contiguous image at 0x80010000, BSS after it. */
OUTPUT_ARCH(mips)
ENTRY(_start)

SECTIONS
{
  . = 0x80010000;
  __text_start = .;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.* .rodata1) }
  .data : {
    *(.data .data.* .data1)
    *(.sdata .sdata.* .lit4 .lit8)
  }
  . = ALIGN(4);
  _gp = . + 0x7FF0;
  .bss : {
    __bss_start = .;
    *(.sbss .sbss.* .scommon)
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  }
  _end = .;

  /DISCARD/ : {
    *(.MIPS.abiflags) *(.MIPS.options) *(.reginfo) *(.pdr) *(.comment)
    *(.note .note.*) *(.gnu.attributes) *(.eh_frame .eh_frame_hdr)
    *(.mdebug.*) *(.gnu.hash .hash .dynsym .dynstr .interp .dynamic)
  }
}
