# cmake -DOBJECT=<file.bpf.o> -DOUTPUT=<header> -P BpfObjectStamp.cmake
# Writes a header that names the BPF object's content, for the file that embeds the object: the
# compiler cache does not read what `.incbin` pulls in, and would otherwise hand back an object file
# with the old program in it.
file(SHA256 "${OBJECT}" hash)
set(text "// The embedded BPF object's content.\nstatic_assert(sizeof(\"${hash}\") > 1, \"\");\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE "${OUTPUT}" "${text}")
endif()
