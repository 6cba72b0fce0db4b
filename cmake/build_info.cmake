# Writes the source that names this build: the project's version and the
# commit of the git checkout it is built from ("unknown" when the sources are
# no checkout of their own, as those of a package are; "-dirty" added when
# the checkout holds changes not committed). Run at every build; the file is
# rewritten only when its text changes, so an unchanged commit compiles
# nothing and a new one recompiles this file alone.
#   cmake -DSOURCE_DIR=... -DVERSION=... -DOUT=... [-DGIT=...] -P build_info.cmake
set(commit unknown)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --show-toplevel
                  OUTPUT_VARIABLE top RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  file(REAL_PATH "${SOURCE_DIR}" source)
  if(NOT failed)
    file(REAL_PATH "${top}" top)
  endif()
  # Sources unpacked inside some other checkout are not that checkout's commit.
  if(NOT failed AND top STREQUAL source)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short HEAD
                    OUTPUT_VARIABLE head RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT failed AND head)
      set(commit ${head})
      execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                      OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(changes)
        string(APPEND commit -dirty)
      endif()
    endif()
  endif()
endif()

set(text "// Made by cmake/build_info.cmake at every build.
#include \"version.hpp\"

std::string_view bully::project_version() { return \"${VERSION}\"; }
std::string_view bully::build_commit() { return \"${commit}\"; }
")
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
