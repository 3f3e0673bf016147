# Fails when a guest ELF holds an instruction the console's R3000 (MIPS I,
# no FPU) lacks: MIPS II and later, MIPS32/MIPS32r2 (such as libgcc's WSBH),
# 64-bit and floating-point instructions. Run as
#   cmake -DOBJDUMP=<mipsel objdump> -DELF=<file.elf> -DSTAMP=<file> -P r3000_check.cmake
# and writes STAMP when the ELF is clean.
if(NOT OBJDUMP OR NOT ELF OR NOT STAMP)
  message(FATAL_ERROR "r3000_check: OBJDUMP, ELF and STAMP are needed")
endif()
# Decoded for the architecture the ELF header claims: linking an object of a
# later one (libgcc's) raises the claim, so its instructions show by name,
# while data words in our own code (the boot ROM's texts) stay ".word".
execute_process(COMMAND ${OBJDUMP} -d -M no-aliases ${ELF}
  OUTPUT_VARIABLE dis RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "r3000_check: ${OBJDUMP} failed on ${ELF}: ${err}")
endif()
set(mips2 "ll|sc|sync|beql|bnel|blezl|bgtzl|bltzl|bgezl|bltzall|bgezall|teqi?|tnei?|tgeu?|tgei|tgeiu|tltu?|tlti|tltiu")
set(mips3 "ld|sd|lld|scd|ldl|ldr|sdl|sdr|lwu|dadd|daddu|daddi|daddiu|dsub|dsubu|dsll|dsrl|dsra|dsllv|dsrlv|dsrav|dsll32|dsrl32|dsra32|dmult|dmultu|ddiv|ddivu|dmfc0|dmtc0")
set(mips32 "mul|madd|maddu|msub|msubu|clz|clo|movn|movz|movf|movt|pref|cache|eret|deret|wait|sdbbp|ssnop|ehb")
set(mips32r2 "wsbh|seb|seh|ext|ins|rotr|rotrv|di|ei|rdhwr|synci|jalr\\.hb|jr\\.hb")
set(fpu "lwc1|swc1|ldc1|sdc1|mfc1|mtc1|cfc1|ctc1|bc1f|bc1t|bc1fl|bc1tl|lwc3|swc3|[a-z]+\\.[sdwl]")
string(REGEX MATCHALL "\n *[0-9a-f]+:\t[0-9a-f]+ \t(${mips2}|${mips3}|${mips32}|${mips32r2}|${fpu})[\t\n][^\n]*"
  bad "${dis}")
if(bad)
  list(LENGTH bad count)
  list(SUBLIST bad 0 10 first)
  string(REPLACE ";" "" first "${first}")
  message(FATAL_ERROR "${ELF}: ${count} instruction(s) the R3000 does not have:${first}")
endif()
file(WRITE ${STAMP} "R3000 only\n")
