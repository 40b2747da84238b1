/* The earlier boot stage: the last 8 KiB below 4 GiB, the reset vector at 0xFFFFFFF0. */
SECTIONS {
  . = 0xFFFFE000;
  .text : { *(.text.sec) }
  . = 0xFFFFFFF0;
  .reset : { *(.text.reset) }
}
