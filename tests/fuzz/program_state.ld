/* The writable data of the system's own code (src/frontend, protocol,
   drivers, payload: the objects of the object library flx_fuzz_system),
   gathered into two sections of their own, its initialised data and its
   zeroed data, so that a fuzz target can put both back to their initial
   bytes before each input (program_state.h). The rest of the link keeps the
   default layout. */
SECTIONS
{
  .flx_program_data : ALIGN(64)
  {
    program_data_begin = .;
    *flx_fuzz_system.dir*(.data .data.*)
    . = ALIGN(64);
    program_data_end = .;
  }
}
INSERT AFTER .data;
SECTIONS
{
  .flx_program_bss (NOLOAD) : ALIGN(64)
  {
    program_bss_begin = .;
    *flx_fuzz_system.dir*(.bss .bss.* COMMON)
    . = ALIGN(64);
    program_bss_end = .;
  }
}
INSERT BEFORE .bss;
