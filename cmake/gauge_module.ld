/*
 * Linker script of the gauge modules: what a Windows 95-XP loader expects
 * of a small DLL and nothing more.
 *
 *   .text   code                         read, execute
 *   .data   records and statics          read, write
 *   .rdata  constants                    read only
 *   .bss    zeroed statics               read, write
 *   .edata  exports (Linkage, ImportTable)
 *   .idata  imports, only in a module that has any (the switch); the
 *           closing descriptor comes from frame/import_directory_end.c
 *   .rsrc   pictures, sound, version record
 *   .reloc  base relocations, kept: the host may load a module anywhere
 *
 * No constructor lists, no runtime pseudo-relocations, no exception tables:
 * there is no C runtime to use them.
 */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
  }
  .data BLOCK(__section_alignment__) :
  {
    *(.data)
    *(.data2)
    *(SORT(.data$*))
  }
  .rdata BLOCK(__section_alignment__) :
  {
    *(.rdata)
    *(SORT(.rdata$*))
  }
  .bss BLOCK(__section_alignment__) :
  {
    *(.bss)
    *(COMMON)
  }
  .edata BLOCK(__section_alignment__) :
  {
    *(.edata)
  }
  .idata BLOCK(__section_alignment__) :
  {
    SORT(*)(.idata$2)
    SORT(*)(.idata$3)
    KEEP(SORT(*)(.idata$4))
    SORT(*)(.idata$5)
    KEEP(SORT(*)(.idata$6))
    KEEP(SORT(*)(.idata$7))
  }
  .rsrc BLOCK(__section_alignment__) :
  {
    *(.rsrc)
    *(SORT(.rsrc$*))
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
  /DISCARD/ :
  {
    *(.comment)
    *(.note.GNU-stack)
    *(.eh_frame)
    *(.debug*)
  }
}
