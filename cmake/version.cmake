# The library that names this build (src/version.hpp): the project's version
# and the commit it was built from. The commit is read at every build into
# one small generated source (cmake/build_info.cmake), so a new commit
# recompiles that file and relinks the tools, and nothing else.
find_package(Git QUIET)
set(BULLY_BUILD_INFO ${CMAKE_BINARY_DIR}/generated/build_info.cpp)
set(BULLY_BUILD_INFO_COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
    -DOUT=${BULLY_BUILD_INFO} -DGIT=${GIT_EXECUTABLE} -P ${CMAKE_SOURCE_DIR}/cmake/build_info.cmake)
execute_process(COMMAND ${BULLY_BUILD_INFO_COMMAND})
add_custom_target(bully_build_info COMMAND ${BULLY_BUILD_INFO_COMMAND} BYPRODUCTS ${BULLY_BUILD_INFO} VERBATIM)
add_library(bully_version STATIC ${BULLY_BUILD_INFO})
add_dependencies(bully_version bully_build_info)
target_include_directories(bully_version PUBLIC ${CMAKE_SOURCE_DIR}/src)
