# The libraries of the compressed inputs (data/readers/compressed_input.h),
# from Debian's zlib1g-dev, libbz2-dev, liblzma-dev and libzstd-dev
# (scripts/install-deps.sh build). A build from source without one of them
# reads no files of its format and says so when it meets one; with
# BRISVEL_REQUIRE_COMPRESSION (CI) a missing one fails the configure.
option(BRISVEL_REQUIRE_COMPRESSION
  "Fail the configure when a compression library is missing" OFF)

set(BRISVEL_COMPRESSION_LIBS)
set(BRISVEL_COMPRESSION_DEFINITIONS)
set(BRISVEL_COMPRESSION_MISSING)
foreach(entry "ZLIB;zlib.h;z;gzip (.gz);zlib1g-dev"
              "BZIP2;bzlib.h;bz2;bzip2 (.bz2);libbz2-dev"
              "LZMA;lzma.h;lzma;xz (.xz);liblzma-dev"
              "ZSTD;zstd.h;zstd;zstd (.zst);libzstd-dev")
  list(GET entry 0 name)
  list(GET entry 1 header)
  list(GET entry 2 library)
  list(GET entry 3 format)
  list(GET entry 4 package)
  find_path(BRISVEL_${name}_INCLUDE ${header})
  find_library(BRISVEL_${name}_LIBRARY ${library})
  if(BRISVEL_${name}_INCLUDE AND BRISVEL_${name}_LIBRARY)
    list(APPEND BRISVEL_COMPRESSION_LIBS ${library})
    list(APPEND BRISVEL_COMPRESSION_DEFINITIONS BRISVEL_WITH_${name})
  else()
    list(APPEND BRISVEL_COMPRESSION_MISSING "${format}: install ${package}")
  endif()
endforeach()
if(BRISVEL_COMPRESSION_MISSING)
  string(REPLACE ";" "; " missing "${BRISVEL_COMPRESSION_MISSING}")
  if(BRISVEL_REQUIRE_COMPRESSION)
    message(FATAL_ERROR "Compressed inputs: missing libraries (${missing})")
  endif()
  message(WARNING "Compressed inputs: this build reads no files of these "
    "formats (${missing}; scripts/install-deps.sh build installs them all)")
endif()
set_source_files_properties(data/readers/compressed_input.cc PROPERTIES
  COMPILE_DEFINITIONS "${BRISVEL_COMPRESSION_DEFINITIONS}")
# By their names, so that the installed package links them from the
# system's paths.
target_link_libraries(brisvel PRIVATE ${BRISVEL_COMPRESSION_LIBS})
list(TRANSFORM BRISVEL_COMPRESSION_LIBS PREPEND "-l"
  OUTPUT_VARIABLE BRISVEL_PC_COMPRESSION_LIBS)
string(REPLACE ";" " " BRISVEL_PC_COMPRESSION_LIBS "${BRISVEL_PC_COMPRESSION_LIBS}")
